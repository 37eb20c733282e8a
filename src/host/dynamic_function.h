// Functions resolved at run time: those that older Windows versions lack and
// those of libraries the launcher loads only when it needs them. One typed
// look-up instead of GetProcAddress casts at every call site.
#ifndef QLX_HOST_DYNAMIC_FUNCTION_H
#define QLX_HOST_DYNAMIC_FUNCTION_H

#include <windows.h>

#include <type_traits>

// A system library: the module already in the process, else the one loaded
// from system32 (never from the application's directory). Stays loaded.
inline HMODULE systemLibrary(const wchar_t* name) {
    HMODULE module = GetModuleHandleW(name);
    return module ? module : LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The export `name` of `module` as a pointer of type `Function`; null when
// the module is null or lacks it. `Function` names the exact signature, so
// the cast lives here only.
template <class Function>
Function lookUpFunction(HMODULE module, const char* name) {
    static_assert(std::is_pointer_v<Function> && std::is_function_v<std::remove_pointer_t<Function>>,
                  "lookUpFunction takes a function pointer type");
    if (!module) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The export `name` of the system library `library` (see systemLibrary).
template <class Function>
Function systemFunction(const wchar_t* library, const char* name) {
    return lookUpFunction<Function>(systemLibrary(library), name);
}

#endif
