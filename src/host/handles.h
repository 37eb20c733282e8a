// The owning holders of the system's resources, one per kind, so that every
// path gives back what it opened: kernel handles, find handles, registry
// keys, service handles, loaded modules, memory of LocalAlloc, GlobalAlloc,
// CoTaskMemAlloc and SysAllocString, identifiers of AllocateAndInitializeSid,
// environment blocks, C runtime streams, storage media, COM interface
// pointers, and the resources closed by a function looked up at run time
// (policy handles, network management buffers, WinHTTP handles, GDI
// objects). Every holder of the launcher and the natives comes from here.
#ifndef QLX_HOST_HANDLES_H
#define QLX_HOST_HANDLES_H

#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <oleauto.h>
#include <unknwn.h>

#include <cstdio>
#include <memory>
#include <utility>

// A value of type T closed by Traits::close when the holder goes. Movable,
// not copyable. Traits: none() (the empty value), valid(value), close(value).
template <class T, class Traits>
class UniqueHolder {
public:
    UniqueHolder() = default;
    explicit UniqueHolder(T value) : value_(value) {}
    ~UniqueHolder() { reset(); }
    UniqueHolder(const UniqueHolder&) = delete;
    UniqueHolder& operator=(const UniqueHolder&) = delete;
    UniqueHolder(UniqueHolder&& other) noexcept : value_(other.release()) {}
    UniqueHolder& operator=(UniqueHolder&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    bool valid() const { return Traits::valid(value_); }
    explicit operator bool() const { return valid(); }
    T get() const { return value_; }
    T release() { return std::exchange(value_, Traits::none()); }
    void reset(T value = Traits::none()) {
        if (valid()) Traits::close(value_);
        value_ = value;
    }
    // Where a call stores a new value; what was held is closed first.
    T* out() {
        reset();
        return &value_;
    }

private:
    T value_ = Traits::none();
};

struct KernelHandleTraits {
    static HANDLE none() { return nullptr; }
    // Both null and INVALID_HANDLE_VALUE mean "no handle".
    static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) { CloseHandle(handle); }
};
using ScopedHandle = UniqueHolder<HANDLE, KernelHandleTraits>;

struct FindHandleTraits {
    static HANDLE none() { return INVALID_HANDLE_VALUE; }
    static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    static void close(HANDLE handle) { FindClose(handle); }
};
using ScopedFindHandle = UniqueHolder<HANDLE, FindHandleTraits>;

struct RegKeyTraits {
    static HKEY none() { return nullptr; }
    static bool valid(HKEY key) { return key != nullptr; }
    static void close(HKEY key) { RegCloseKey(key); }
};
using ScopedRegKey = UniqueHolder<HKEY, RegKeyTraits>;

struct ServiceHandleTraits {
    static SC_HANDLE none() { return nullptr; }
    static bool valid(SC_HANDLE handle) { return handle != nullptr; }
    static void close(SC_HANDLE handle) { CloseServiceHandle(handle); }
};
using ScopedServiceHandle = UniqueHolder<SC_HANDLE, ServiceHandleTraits>;

// A module loaded with LoadLibrary (not one of GetModuleHandle, which holds
// no reference).
struct LibraryTraits {
    static HMODULE none() { return nullptr; }
    static bool valid(HMODULE module) { return module != nullptr; }
    static void close(HMODULE module) { FreeLibrary(module); }
};
using ScopedLibrary = UniqueHolder<HMODULE, LibraryTraits>;

// Memory the system hands out with LocalAlloc (SIDs as text, security
// descriptors, FormatMessage buffers, CommandLineToArgvW).
struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
template <class T>
using LocalMemory = std::unique_ptr<T, LocalFreeDeleter>;

// Memory the system hands out with GlobalAlloc (WinHTTP's proxy texts).
struct GlobalFreeDeleter {
    void operator()(void* memory) const { GlobalFree(memory); }
};
template <class T>
using GlobalMemory = std::unique_ptr<T, GlobalFreeDeleter>;

// An identifier made by AllocateAndInitializeSid, freed with FreeSid.
struct FreeSidDeleter {
    void operator()(void* sid) const { FreeSid(sid); }
};
using SidMemory = std::unique_ptr<void, FreeSidDeleter>;

// Memory of the COM allocator (known-folder paths, shell item names).
struct CoTaskMemFreeDeleter {
    void operator()(void* memory) const { CoTaskMemFree(memory); }
};
template <class T>
using CoTaskMemory = std::unique_ptr<T, CoTaskMemFreeDeleter>;

// A BSTR, freed with SysFreeString.
struct SysFreeStringDeleter {
    void operator()(BSTR text) const { SysFreeString(text); }
};
using ComString = std::unique_ptr<OLECHAR, SysFreeStringDeleter>;

// An environment block of GetEnvironmentStrings.
struct FreeEnvironmentStringsDeleter {
    void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
    void operator()(char* block) const { FreeEnvironmentStringsA(block); }
};
template <class Char>
using EnvironmentStrings = std::unique_ptr<Char, FreeEnvironmentStringsDeleter>;

// A C runtime stream, closed with fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using ScopedFile = std::unique_ptr<std::FILE, FileCloser>;

// A storage medium a data object handed out (IDataObject::GetData), given
// back with ReleaseStgMedium. Takes the medium once the call has filled it.
class ScopedStgMedium {
public:
    explicit ScopedStgMedium(const STGMEDIUM& medium) : medium_(medium) {}
    ~ScopedStgMedium() { ReleaseStgMedium(&medium_); }
    ScopedStgMedium(const ScopedStgMedium&) = delete;
    ScopedStgMedium& operator=(const ScopedStgMedium&) = delete;

    const STGMEDIUM& get() const { return medium_; }

private:
    STGMEDIUM medium_;
};

// A value closed by a function the caller looked up at run time, for the
// libraries that are loaded only when needed: the holder keeps the function
// beside the value. Null is "none"; a holder without a function closes
// nothing. Movable, not copyable.
template <class T, class CloseFunction>
class LookedUpHolder {
public:
    LookedUpHolder() = default;
    explicit LookedUpHolder(CloseFunction close) : close_(close) {}
    LookedUpHolder(T value, CloseFunction close) : value_(value), close_(close) {}
    ~LookedUpHolder() { reset(); }
    LookedUpHolder(const LookedUpHolder&) = delete;
    LookedUpHolder& operator=(const LookedUpHolder&) = delete;
    LookedUpHolder(LookedUpHolder&& other) noexcept : value_(other.release()), close_(other.close_) {}
    LookedUpHolder& operator=(LookedUpHolder&& other) noexcept {
        if (this != &other) {
            reset(other.release());
            close_ = other.close_;
        }
        return *this;
    }

    bool valid() const { return value_ != T(); }
    explicit operator bool() const { return valid(); }
    T get() const { return value_; }
    T release() { return std::exchange(value_, T()); }
    void reset(T value = T()) {
        if (valid() && close_) close_(value_);
        value_ = value;
    }
    // Where a call stores a new value; what was held is closed first.
    T* out() {
        reset();
        return &value_;
    }

private:
    T value_ = T();
    CloseFunction close_ = nullptr;
};

// An LSA policy handle (LsaOpenPolicy), closed with LsaClose of advapi32.
using LsaPolicyHandle = LookedUpHolder<void*, LONG(WINAPI*)(void*)>;
// A buffer of the network management functions of netapi32, freed with
// NetApiBufferFree.
using NetApiMemory = LookedUpHolder<BYTE*, DWORD(WINAPI*)(void*)>;
// A WinHTTP session or request, closed with WinHttpCloseHandle.
using WinHttpHandle = LookedUpHolder<void*, BOOL(WINAPI*)(void*)>;
// A GDI object (a brush, a pen, a font, a bitmap), deleted with DeleteObject.
template <class T>
using ScopedGdiObject = LookedUpHolder<T, BOOL(WINAPI*)(HGDIOBJ)>;

// An owned COM interface pointer, released when the holder goes.
template <typename T>
class ComPointer {
public:
    ComPointer() = default;
    // Takes over the reference the caller holds.
    explicit ComPointer(T* owned) : pointer_(owned) {}
    ComPointer(const ComPointer& other) : pointer_(other.pointer_) {
        if (pointer_) pointer_->AddRef();
    }
    ComPointer(ComPointer&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPointer& operator=(ComPointer other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }
    ~ComPointer() { reset(); }

    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    void reset() {
        if (pointer_) std::exchange(pointer_, nullptr)->Release();
    }
    // Where a call stores a new reference; what was held is released first.
    T** receive() {
        reset();
        return &pointer_;
    }
    void** receiveVoid() { return reinterpret_cast<void**>(receive()); }
    // Another interface of the same object.
    template <typename U>
    HRESULT query(const IID& iid, ComPointer<U>& other) const {
        return pointer_->QueryInterface(iid, other.receiveVoid());
    }

private:
    T* pointer_ = nullptr;
};

#endif
