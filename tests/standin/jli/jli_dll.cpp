// Stand-in jli.dll: the argument-file functions of a runtime's launcher
// library. An argument beginning with "@" names a file whose words replace
// it; every other argument gives no result.
#include <windows.h>

#include <jni.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "transcript.h"

// The list a runtime's launcher library hands out: the element array, the
// number of elements and the capacity of the array.
struct JliList {
    char** elements;
    size_t size;
    size_t capacity;
};

namespace {

std::mutex g_lock;
bool g_disabled = false;
std::map<void*, const char*> g_allocations;  // what each block handed out is: "list", "elements", "element"

const size_t kMaxFileSize = 16u << 20;  // larger files are refused as unreadable

void note(const std::string& event, const std::vector<std::optional<std::string>>& fields) {
    wchar_t path[32768];
    const DWORD n = GetEnvironmentVariableW(L"QLX_STANDIN_JLI_TRANSCRIPT", path, static_cast<DWORD>(std::size(path)));
    if (n > 0 && n < std::size(path)) qlxtranscript::appendLine(std::wstring(path, n), event, fields);
}

void* allocate(size_t size, const char* kind) {
    void* block = malloc(size ? size : 1);
    g_allocations[block] = kind;
    return block;
}

bool readFile(const char* path, std::string& data) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) <= kMaxFileSize;
    char buffer[65536];
    DWORD got = 0;
    while (ok && ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
    CloseHandle(file);
    return ok;
}

// Words separated by blanks (space, tab, line breaks, form feed, NUL);
// "..." and '...' quote (the quotes go); "#" at the start of a word makes
// the rest of the line a comment. An unterminated quote runs to the end.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
            else word += c;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0') {
            if (inWord) out.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '#' && !inWord) {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) out.push_back(word);
    return out;
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL JLI_InitArgProcessing(jboolean hasJavaArgs, jboolean disableArgFile) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_disabled = disableArgFile != JNI_FALSE;
    note("init", {hasJavaArgs ? "1" : "0", disableArgFile ? "1" : "0"});
}

JNIEXPORT JliList* JNICALL JLI_PreprocessArg(const char* arg, jboolean expandSourceOpt) {
    std::lock_guard<std::mutex> hold(g_lock);
    const std::optional<std::string> shown =
        arg ? std::optional<std::string>(qlxtranscript::fromCodePage(arg, CP_ACP)) : std::nullopt;
    if (!arg || arg[0] != '@' || g_disabled) {
        note("preprocess", {shown, "kept"});
        return nullptr;
    }
    std::string text;
    if (!readFile(arg + 1, text)) {
        note("preprocess", {shown, "unreadable"});
        return nullptr;
    }
    const std::vector<std::string> items = words(text);
    auto* list = static_cast<JliList*>(allocate(sizeof(JliList), "list"));
    list->size = items.size();
    list->capacity = items.size() + 1;
    list->elements = static_cast<char**>(allocate(sizeof(char*) * list->capacity, "elements"));
    for (size_t i = 0; i < items.size(); ++i) {
        list->elements[i] = static_cast<char*>(allocate(items[i].size() + 1, "element"));
        memcpy(list->elements[i], items[i].c_str(), items[i].size() + 1);
    }
    list->elements[items.size()] = nullptr;
    note("preprocess", {shown, "expanded", std::to_string(items.size())});
    return list;
}

JNIEXPORT void JNICALL JLI_MemFree(void* block) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!block) {
        note("free", {"null"});
        return;
    }
    auto found = g_allocations.find(block);
    if (found == g_allocations.end()) {  // not handed out here, or freed already: left alone
        note("free", {"unknown"});
        return;
    }
    note("free", {found->second});
    g_allocations.erase(found);
    free(block);
}

}  // extern "C"
