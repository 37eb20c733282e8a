/*
 * Assembles the option list handed to JNI_CreateJavaVM for one launch. assembleVmOptions starts
 * from the launcher properties and adds the configured options, the default options file and, when
 * enabled, the "-J" arguments through a VmOptionSink. It then builds the class path and module
 * path with appendPathEntries, places qlxruntime.jar on one of them, adds the module options and
 * joins module option names with their values. Finally it expands "@" argument files through the
 * runtime's jli.dll, drops empty and "-jvm=" entries, and lets VmInitArgs::setOptions point the
 * init arguments at the texts. getJvmOverride searches the same sources for a "-jvm=" location
 * alone.
 */
#include "launch/vm_arguments.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "host/dynamic_function.h"
#include "host/environment.h"
#include "host/handles.h"
#include "host/native_log.h"
#include "host/paths.h"
#include "host/text.h"
#include "host/utf16_units.h"
#include "launch/vm_options_file.h"
#include "media/config_ids.h"

namespace {

// Options whose value may arrive as the next separate option; joinModuleOptions merges the pair,
// so "--add-opens" followed by "a/b=c" becomes "--add-opens=a/b=c".
const char* const MODULE_OPTION_NAMES[] = {"--upgrade-module-path", "--add-modules", "--limit-modules",
                                           "--add-exports", "--add-opens", "--add-reads", "--patch-module"};

// The list a runtime's launcher library hands out for an argument file.
struct JliList {
    // The fields are read straight out of memory the runtime's library allocated, so their order
    // and types must not change.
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

bool isModuleOptionName(const std::string& option) {
    for (const char* name : MODULE_OPTION_NAMES)
        if (option == name) return true;
    return false;
}

// Family 'i' gets one package; every other value, including 0 when no family was set, gets the
// other. The result names the module in --add-opens and --add-modules.
std::string launcherPackage(char productFamily) {
    return productFamily == 'i' ? "com.quillix.runtime" : "com.vantor.runtime";
}

// Compares the text after the last dot without regard to case: "a.JAR" matches "jar", "a.jar.bak"
// does not, and a name without a dot never matches.
bool hasExtension(const std::string& name, const char* extension) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && _stricmp(name.c_str() + dot + 1, extension) == 0;
}

// The files of `directory` with the extension, sorted by name so that the
// class path does not depend on the order of the directory listing.
std::vector<std::string> archivesIn(const std::string& directory, const char* extension) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    // A missing directory or no matching file gives an invalid handle and an empty list.
    const ScopedFindHandle find(FindFirstFileA((directory + "\\*." + extension).c_str(), &data));
    if (!find.valid()) return names;
    do {
        // The pattern also matches longer extensions through short names.
        if (hasExtension(data.cFileName, extension)) names.emplace_back(data.cFileName);
    } while (FindNextFileA(find.get(), &data));
    // The sort compares bytes and is case-sensitive, so "B.jar" comes before "a.jar".
    std::sort(names.begin(), names.end());
    return names;
}

// Expands "@file" options through the runtime's jli.dll; false when the
// library or its functions are not there (the options stay as they are).
bool expandArgumentFiles(const std::string& directory, std::vector<std::string>& options) {
    // With no runtime library directory the options keep their "@" texts unchanged.
    nativeLog(L"@ argument found %Iu %hs", options.size(), directory.empty() ? "(null)" : directory.c_str());
    if (directory.empty()) return false;
    const std::string path = directory + "\\jli.dll";
    // Stays loaded: the library keeps its state for the process.
    HMODULE jli = LoadLibraryA(path.c_str());
    if (!jli) {
        nativeLog(L"did not find %hs", path.c_str());
        return false;
    }
    const auto init = lookUpFunction<JliInitArgProcessingFunction>(jli, "JLI_InitArgProcessing");
    const auto preprocess = lookUpFunction<JliPreprocessArgFunction>(jli, "JLI_PreprocessArg");
    const auto memFree = lookUpFunction<JliMemFreeFunction>(jli, "JLI_MemFree");
    if (!init || !preprocess || !memFree) {
        nativeLog(L"did not find all list functions %p %p %p", reinterpret_cast<void*>(init),
                  reinterpret_cast<void*>(preprocess), reinterpret_cast<void*>(memFree));
        return false;
    }
    // exchange lets only the first caller in the process, on any thread, run the initialisation.
    // Argument files stay enabled because disableArgFile is false.
    if (!argumentProcessingStarted.exchange(true)) init(JNI_TRUE, JNI_FALSE);
    std::vector<std::string> expanded;
    expanded.reserve(options.size());
    for (const std::string& option : options) {
        // A null result keeps the option as written. Otherwise each element is copied; a null
        // element becomes an empty string, which assembleVmOptions removes later.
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
    // A file may hold a module option name and its value on separate entries, so they are joined
    // again after expansion.
    joinModuleOptions(options);
    return true;
}

}  // namespace

// Each optionString points into a buffer of `texts`, so the texts must not change or move after
// this call. This is why copying is deleted. ignoreUnrecognized keeps unknown options from failing
// creation.
void VmInitArgs::setOptions(std::vector<std::string> optionTexts) {
    texts = std::move(optionTexts);
    options.assign(texts.size(), JavaVMOption{});
    for (size_t i = 0; i < texts.size(); ++i) options[i].optionString = texts[i].data();
    args.version = JNI_VERSION_1_2;
    args.nOptions = static_cast<jint>(options.size());
    args.options = options.data();
    args.ignoreUnrecognized = JNI_TRUE;
}

// A name in last position has no value and stays as it is. An already joined "--add-opens=x" is
// not a name, so joining twice changes nothing.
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

// Each entry is a type letter, a required flag ('1' means required) and a value. For example,
// "A0lib\\x.jar" is type A, optional, with value "lib\\x.jar". Entries shorter than two characters
// and unknown types are skipped.
Status appendPathEntries(const LaunchInputs& inputs, int entryId, std::string& target) {
    const std::string raw = inputs.settings.text(entryId);
    nativeLog(L"entry %hs", raw.c_str());
    const std::vector<std::string> entries = splitList(raw);
    nativeLog(L"entries %Iu", entries.size());
    for (const std::string& entry : entries) {
        if (entry.size() < 2) continue;
        const char type = entry[0];
        const bool required = entry[1] == '1';
        std::string value = entry.substr(2);
        expandPlaceholdersNarrow(value, inputs.placeholders());
        // Only a required entry needs the file system's answer (a look-up
        // costs far more than the rest of an entry).
        bool exists = true;
        // A and D values are resolved as path lists. Their existence is checked only when the
        // entry is required.
        if (type == 'A' || type == 'D') {
            std::string resolved;
            makeAbsoluteList(resolved, value);
            exists = !required || fileExists(resolved);
            target += resolved + ";";
        } else if (type == 'S') {
            std::string directory;
            makeAbsoluteList(directory, value);
            exists = !required || fileExists(directory);
            // On the class path an S directory contributes each of its .jar files and then each
            // .zip file, and never the directory itself. On the module path the directory is added
            // as it is.
            if (entryId == cfgClassPath) {
                // For example, "C:\\lib" becomes the prefix "C:\\lib\\", giving "C:\\lib\\a.jar;".
                const std::string prefix = directory.empty() || directory.back() != '\\' ? directory + "\\" : directory;
                for (const char* extension : {"jar", "zip"})
                    for (const std::string& name : archivesIn(directory, extension)) target += prefix + name + ";";
            } else {
                target += directory + ";";
            }
        } else if (type == 'E') {
            // An unset variable fails with 1008 only when the entry is required. `exists` stays
            // true here, so the 1006 check below never applies to variables. Surrounding quotes
            // are stripped and a ';' is ensured.
            std::string variable;
            if (!readVariable(value.c_str(), variable)) {
                if (required) return Failure::message(1008, toWideText(value));
                continue;
            }
            if (variable.size() >= 2 && variable.front() == '"' && variable.back() == '"')
                variable = variable.substr(1, variable.size() - 2);
            target += variable;
            if (variable.empty() || variable.back() != ';') target += ';';
        } else {
            continue;
        }
        // Reached for A, D and S entries. The entry's path has already been appended to `target`
        // before the failure is returned.
        if (required && !exists) return Failure::message(1006, toWideText(value));
    }
    return Status::success();
}

Status assembleVmOptions(const LaunchInputs& inputs, const std::vector<std::string>& launcherProperties,
                         VmInitArgs& initArgs) {
    const Settings& settings = inputs.settings;
    VmOptionSink sink;
    // Order counts: launcher properties come first, then configured options, the default file and
    // the "-J" arguments.
    sink.options = launcherProperties;
    addConfiguredVmOptions(inputs, sink);
    if (settings.flag(cfgUseDefaultVmOptionsFile)) readDefaultVmOptionsFile(inputs, sink);
    if (settings.flag(cfgJavaOptionsFromArguments)) {
        for (const std::wstring& argument : inputs.arguments)
            if (startsWith(argument, L"-J")) addVmOption(inputs, nullptr, argument.substr(2), sink);
    }

    std::vector<std::string>& options = sink.options;
    std::string classPath = "-Djava.class.path=";
    std::string modulePath;
    nativeLog(L"adding preconfigured modulepath");
    // The module path is built first because the runtime jar's place depends on whether it is
    // empty.
    if (Status status = appendPathEntries(inputs, cfgModulePath, modulePath); !status) return status;
    if (sink.classPathPrefix) classPath += *sink.classPathPrefix + ";";
    const bool mainClassInModule = settings.flag(cfgMainClassInModule);
    // For example, with no configured module path and the main class not in a module, the jar goes
    // onto the class path after any prefix. Otherwise it is appended to the module path.
    std::string& runtimeJarPath = !modulePath.empty() || mainClassInModule ? modulePath : classPath;
    const std::string& extractionDir = inputs.extractionDir;
    runtimeJarPath += extractionDir;
    if (extractionDir.empty() || extractionDir.back() != '\\') runtimeJarPath += '\\';
    runtimeJarPath += "qlxruntime.jar;";
    // A class path given in the options replaces the configured entries entirely; the prefix and
    // suffix still apply.
    if (sink.classPath) {
        classPath += *sink.classPath;
    } else {
        nativeLog(L"adding preconfigured classpath");
        if (Status status = appendPathEntries(inputs, cfgClassPath, classPath); !status) return status;
    }
    if (sink.classPathSuffix) {
        if (classPath.back() != ';') classPath += ';';
        classPath += *sink.classPathSuffix;
    }
    // classPath always starts with "-Djava.class.path=", so back() is valid. The option is added
    // even when no entries follow.
    if (classPath.back() == ';') classPath.pop_back();
    options.push_back(classPath);
    if (!modulePath.empty()) {
        modulePath.insert(0, "--module-path=");
        if (modulePath.back() == ';') modulePath.pop_back();
        options.push_back(modulePath);
        std::string addModules = "--add-modules=";
        if (mainClassInModule) {
            std::string mainClass = settings.text(cfgMainClass);
            // For "mod/pkg.Main" the text before the last dot gives
            // "--add-opens=mod/pkg=<package>". The resize then leaves "mod", giving
            // "--add-modules=mod,<package>". Without a slash the whole setting is taken as the
            // module name.
            if (const size_t slash = mainClass.find('/'); slash != std::string::npos) {
                if (mainClass.find('.', slash + 1) != std::string::npos)
                    options.push_back("--add-opens=" + mainClass.substr(0, mainClass.rfind('.')) + "=" +
                                      launcherPackage(inputs.productFamily));
                mainClass.resize(slash);
            }
            addModules += mainClass;
            addModules += ',';
        }
        addModules += launcherPackage(inputs.productFamily);
        options.push_back(addModules);
    }
    // The configured sources may give module names and values as separate options.
    joinModuleOptions(options);

    if (std::any_of(options.begin(), options.end(), [](const std::string& o) { return startsWith(o, "@"); }))
        expandArgumentFiles(inputs.jvm.libraryDirectory, options);
    // The removal runs after argument-file expansion, so "-jvm=" entries and empty elements that
    // came from files are removed too.
    options.erase(std::remove_if(options.begin(), options.end(),
                                 [](const std::string& o) { return o.empty() || startsWith(o, "-jvm="); }),
                  options.end());

    nativeLog(L"vmoption count %d", static_cast<int>(options.size()));
    for (size_t i = 0; i < options.size(); ++i) nativeLog(L"vmoption %d: %hs", static_cast<int>(i), options[i].c_str());
    initArgs.setOptions(std::move(options));
    return Status::success();
}

std::string getJvmOverride(const LaunchInputs& inputs, std::vector<std::wstring>* notices) {
    // Only the first "-J-jvm=" argument counts. If it cannot be written in the file code page, the
    // search stops and falls to the configured sources.
    if (inputs.settings.flag(cfgJavaOptionsFromArguments)) {
        for (const std::wstring& argument : inputs.arguments) {
            if (!startsWith(argument, L"-J-jvm=")) continue;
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
    // Reads only the configured line and the default file; version rows and locale options are not
    // consulted.
    addConfiguredOptionLine(inputs, sink);
    if (inputs.settings.flag(cfgUseDefaultVmOptionsFile)) readDefaultVmOptionsFile(inputs, sink);
    if (notices)
        for (const std::u16string& notice : sink.notices) notices->push_back(wideUnits(notice));
    // The search runs backwards, so the last "-jvm=" wins. For example, "-jvm=a" then "-jvm=b"
    // gives "b".
    for (auto option = sink.options.rbegin(); option != sink.options.rend(); ++option) {
        if (!startsWith(*option, "-jvm=")) continue;
        const std::string location = option->substr(5);
        nativeLog(L"JVM override location from vmoptions %hs", location.c_str());
        return location;
    }
    return {};
}
