#include "launch/vm_arguments.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "discovery/jvm_loader.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/temp_dir.h"
#include "launch/placeholders.h"
#include "launch/vm_options_file.h"
#include "launcher/exit.h"
#include "launcher/run_flags.h"
#include "media/config.h"
#include "media/config_ids.h"

namespace {

const char* const JAVA_OPTION_VARIABLES[] = {"_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS"};

const char* const MODULE_OPTION_NAMES[] = {"--upgrade-module-path", "--add-modules", "--limit-modules",
                                           "--add-exports", "--add-opens", "--add-reads", "--patch-module"};

// The list a runtime's launcher library hands out for an argument file.
struct JliList {
    char** elements;
    size_t size;
    size_t capacity;
};
using JliInitArgProcessingFunction = void(JNICALL*)(jboolean hasJavaArgs, jboolean disableArgFile);
using JliPreprocessArgFunction = JliList*(JNICALL*)(const char* arg, jboolean expandSourceOpt);
using JliMemFreeFunction = void(JNICALL*)(void* block);

// JLI_InitArgProcessing keeps process-wide state in the runtime's library,
// and a second call counts there as a relaunch that turns argument files
// off: it is called once per process.
std::atomic<bool> argumentProcessingStarted{false};

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool isModuleOptionName(const std::string& option) {
    for (const char* name : MODULE_OPTION_NAMES)
        if (option == name) return true;
    return false;
}

std::string launcherPackage() { return productFamily == 'i' ? "com.quillix.runtime" : "com.vantor.runtime"; }

std::vector<std::string> splitNonEmpty(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool hasExtension(const std::string& name, const char* extension) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && _stricmp(name.c_str() + dot + 1, extension) == 0;
}

// The files of `directory` with the extension, sorted by name so that the
// class path does not depend on the order of the directory listing.
std::vector<std::string> archivesIn(const std::string& directory, const char* extension) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((directory + "\\*." + extension).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        // The pattern also matches longer extensions through short names.
        if (hasExtension(data.cFileName, extension)) names.emplace_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// Expands "@file" options through the runtime's jli.dll; false when the
// library or its functions are not there (the options stay as they are).
bool expandArgumentFiles(std::vector<std::string>& options) {
    const std::string& directory = loadedJvm.libraryDirectory;
    nativeLog(L"@ argument found %zu %hs", options.size(), directory.empty() ? "(null)" : directory.c_str());
    if (directory.empty()) return false;
    const std::string path = directory + "\\jli.dll";
    // Stays loaded: the library keeps its state for the process.
    HMODULE jli = LoadLibraryA(path.c_str());
    if (!jli) {
        nativeLog(L"did not find %hs", path.c_str());
        return false;
    }
    const auto init = reinterpret_cast<JliInitArgProcessingFunction>(
        reinterpret_cast<void*>(GetProcAddress(jli, "JLI_InitArgProcessing")));
    const auto preprocess = reinterpret_cast<JliPreprocessArgFunction>(
        reinterpret_cast<void*>(GetProcAddress(jli, "JLI_PreprocessArg")));
    const auto memFree =
        reinterpret_cast<JliMemFreeFunction>(reinterpret_cast<void*>(GetProcAddress(jli, "JLI_MemFree")));
    if (!init || !preprocess || !memFree) {
        nativeLog(L"did not find all list functions %p %p %p", reinterpret_cast<void*>(init),
                  reinterpret_cast<void*>(preprocess), reinterpret_cast<void*>(memFree));
        return false;
    }
    if (!argumentProcessingStarted.exchange(true)) init(JNI_TRUE, JNI_FALSE);
    std::vector<std::string> expanded;
    expanded.reserve(options.size());
    for (const std::string& option : options) {
        JliList* list = preprocess(option.c_str(), JNI_TRUE);
        if (!list) {
            expanded.push_back(option);
            continue;
        }
        for (size_t i = 0; i < list->size; ++i) expanded.emplace_back(list->elements[i] ? list->elements[i] : "");
        memFree(list->elements);
        memFree(list);
    }
    options = std::move(expanded);
    joinModuleOptions(options);
    return true;
}

}  // namespace

void VmInitArgs::setOptions(std::vector<std::string> optionTexts) {
    texts = std::move(optionTexts);
    options.assign(texts.size(), JavaVMOption{});
    for (size_t i = 0; i < texts.size(); ++i) options[i].optionString = texts[i].data();
    args.version = JNI_VERSION_1_2;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_TRUE;
}

void joinModuleOptions(std::vector<std::string>& options) {
    std::vector<std::string> joined;
    joined.reserve(options.size());
    for (size_t i = 0; i < options.size(); ++i) {
        if (isModuleOptionName(options[i]) && i + 1 < options.size()) {
            joined.push_back(options[i] + "=" + options[i + 1]);
            ++i;
        } else {
            joined.push_back(std::move(options[i]));
        }
    }
    options = std::move(joined);
}

void appendPathEntries(int entryId, std::string& target) {
    const std::string raw = getConfigStringCopy(entryId);
    nativeLog(L"entry %hs", raw.c_str());
    const std::vector<std::string> entries = splitNonEmpty(raw, ';');
    nativeLog(L"entries %zu", entries.size());
    for (const std::string& entry : entries) {
        if (entry.size() < 2) continue;
        const char type = entry[0];
        const bool required = entry[1] == '1';
        std::string value = entry.substr(2);
        expandPlaceholdersNarrow(value);
        // Only a required entry needs the file system's answer (a look-up
        // costs far more than the rest of an entry).
        bool exists = true;
        if (type == 'A' || type == 'D') {
            std::string resolved;
            makeAbsoluteList(resolved, value);
            exists = !required || fileExists(resolved);
            target += resolved + ";";
        } else if (type == 'S') {
            std::string directory;
            makeAbsoluteList(directory, value);
            exists = !required || fileExists(directory);
            if (entryId == cfgClassPath) {
                const std::string prefix = directory.empty() || directory.back() != '\\' ? directory + "\\" : directory;
                for (const char* extension : {"jar", "zip"})
                    for (const std::string& name : archivesIn(directory, extension)) target += prefix + name + ";";
            } else {
                target += directory + ";";
            }
        } else if (type == 'E') {
            std::string variable;
            if (!readVariableNarrow(value.c_str(), variable)) {
                if (required) fatalErrorById(1008, value.c_str());
                continue;
            }
            if (variable.size() >= 2 && variable.front() == '"' && variable.back() == '"')
                variable = variable.substr(1, variable.size() - 2);
            target += variable;
            if (variable.empty() || variable.back() != ';') target += ';';
        } else {
            continue;
        }
        if (required && !exists) fatalErrorById(1006, value.c_str());
    }
}

void assembleVmOptions(const std::vector<std::string>& launcherProperties, const ArgumentList& programArguments,
                       VmInitArgs& initArgs) {
    VmOptionSink sink;
    sink.options = launcherProperties;
    addConfiguredVmOptions(programArguments, sink);
    if (getConfigInt(cfgUseDefaultVmOptionsFile) != 0) {
        const ScopedHandle file = openDefaultVmOptionsFile();
        nativeLog(L"default vmoptions file: %d", file.valid() ? 1 : 0);
        readVmOptionsStream(nullptr, file.get(), sink);
    }
    if (getConfigInt(cfgJavaOptionsFromArguments) != 0) {
        for (const std::wstring& argument : programArguments)
            if (argument.rfind(L"-J", 0) == 0) addVmOption(nullptr, argument.substr(2), sink);
    }

    std::vector<std::string>& options = sink.options;
    std::string classPath = "-Djava.class.path=";
    std::string modulePath;
    nativeLog(L"adding preconfigured modulepath");
    appendPathEntries(cfgModulePath, modulePath);
    if (sink.classPathPrefix) classPath += *sink.classPathPrefix + ";";
    const bool mainClassInModule = getConfigInt(cfgMainClassInModule) != 0;
    std::string& runtimeJarPath = !modulePath.empty() || mainClassInModule ? modulePath : classPath;
    runtimeJarPath += tempDir;
    if (tempDir.empty() || tempDir.back() != '\\') runtimeJarPath += '\\';
    runtimeJarPath += "qlxruntime.jar;";
    if (sink.classPath) {
        classPath += *sink.classPath;
    } else {
        nativeLog(L"adding preconfigured classpath");
        appendPathEntries(cfgClassPath, classPath);
    }
    if (sink.classPathSuffix) {
        if (classPath.back() != ';') classPath += ';';
        classPath += *sink.classPathSuffix;
    }
    if (classPath.back() == ';') classPath.pop_back();
    options.push_back(classPath);
    if (!modulePath.empty()) {
        modulePath.insert(0, "--module-path=");
        if (modulePath.back() == ';') modulePath.pop_back();
        options.push_back(modulePath);
        std::string addModules = "--add-modules=";
        if (mainClassInModule) {
            std::string mainClass = getConfigStringCopy(cfgMainClass);
            if (const size_t slash = mainClass.find('/'); slash != std::string::npos) {
                if (mainClass.find('.', slash + 1) != std::string::npos)
                    options.push_back("--add-opens=" + mainClass.substr(0, mainClass.rfind('.')) + "=" +
                                      launcherPackage());
                mainClass.resize(slash);
            }
            addModules += mainClass;
            addModules += ',';
        }
        addModules += launcherPackage();
        options.push_back(addModules);
    }
    joinModuleOptions(options);

    if (std::any_of(options.begin(), options.end(), [](const std::string& o) { return startsWith(o, "@"); }))
        expandArgumentFiles(options);
    options.erase(std::remove_if(options.begin(), options.end(),
                                 [](const std::string& o) { return o.empty() || startsWith(o, "-jvm="); }),
                  options.end());

    nativeLog(L"vmoption count %d", static_cast<int>(options.size()));
    for (size_t i = 0; i < options.size(); ++i) nativeLog(L"vmoption %d: %hs", static_cast<int>(i), options[i].c_str());
    initArgs.setOptions(std::move(options));
}

std::string getJvmOverride(const ArgumentList& programArguments) {
    if (getConfigInt(cfgJavaOptionsFromArguments) != 0) {
        for (const std::wstring& argument : programArguments) {
            if (argument.rfind(L"-J-jvm=", 0) != 0) continue;
            bool lossy = true;
            const std::string location = toFileCodePage(argument.substr(7), &lossy);
            if (!lossy) {
                nativeLog(L"JVM override location from command line %hs", location.c_str());
                return location;
            }
            break;
        }
    }
    VmOptionSink sink;
    addConfiguredOptionLine(sink);
    if (getConfigInt(cfgUseDefaultVmOptionsFile) != 0) {
        const ScopedHandle file = openDefaultVmOptionsFile();
        readVmOptionsStream(nullptr, file.get(), sink);
    }
    for (auto option = sink.options.rbegin(); option != sink.options.rend(); ++option) {
        if (!startsWith(*option, "-jvm=")) continue;
        const std::string location = option->substr(5);
        nativeLog(L"JVM override location from vmoptions %hs", location.c_str());
        return location;
    }
    return {};
}

void clearJavaOptionsEnvironment() {
    for (const char* name : JAVA_OPTION_VARIABLES) SetEnvironmentVariableA(name, nullptr);
    for (const char* name : JAVA_OPTION_VARIABLES) _putenv_s(name, "");
    using PutenvFunction = int(__cdecl*)(const char*, const char*);
    HMODULE ucrt = GetModuleHandleW(L"ucrtbase.dll");
    const auto ucrtPutenv =
        ucrt ? reinterpret_cast<PutenvFunction>(reinterpret_cast<void*>(GetProcAddress(ucrt, "_putenv_s"))) : nullptr;
    if (!ucrtPutenv) return;
    nativeLog(L"using _putenv_s in ucrtbase.dll %p %p", reinterpret_cast<void*>(ucrtPutenv),
              reinterpret_cast<void*>(&_putenv_s));
    for (const char* name : JAVA_OPTION_VARIABLES) ucrtPutenv(name, "");
}
