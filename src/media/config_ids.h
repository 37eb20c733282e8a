// Setting ids of the configuration block: the shared vocabulary between the
// builder, which writes settings by id or by name, and every part of the
// launcher, which reads them by id. Portable C++.
#ifndef QLX_CONFIG_IDS_H
#define QLX_CONFIG_IDS_H

#include <cstddef>

constexpr int cfgLauncherParamA = 102;
constexpr int cfgLauncherParamAText = 103;
constexpr int cfgLauncherParamB = 104;
constexpr int cfgLauncherParamBText = 105;
constexpr int cfgLauncherParamC = 106;
constexpr int cfgApplicationType = 107;
constexpr int cfgSplashTextEnabled = 108;
constexpr int cfgClassPath = 121;
constexpr int cfgMainClass = 122;
constexpr int cfgVmOptionLine = 123;
constexpr int cfgExtraArguments = 124;
constexpr int cfgJavaOptionsFromArguments = 125;
constexpr int cfgMinJavaVersion = 126;
constexpr int cfgMaxJavaVersion = 127;
constexpr int cfgJvmSearchSequence = 128;
constexpr int cfgAllowBetaJvm = 130;
constexpr int cfgRequireJdk = 131;
constexpr int cfgModulePath = 132;
constexpr int cfgMainClassInModule = 133;
constexpr int cfgTrustSearchDirs = 134;
constexpr int cfgWorkingDirectory = 146;
constexpr int cfgJreArchiveSize = 151;
constexpr int cfgJvmSubdirectory = 152;
constexpr int cfgJrePacked = 153;
constexpr int cfgNoProgressDialog = 155;
constexpr int cfgGlobalSingleInstance = 158;
constexpr int cfgNoJavaWindowTimeout = 159;
constexpr int cfgApplicationId = 160;
constexpr int cfgSplashFlag = 163;
constexpr int cfgNoRegistrySearch = 165;
constexpr int cfgUseDefaultVmOptionsFile = 166;
constexpr int cfgSessionSingleInstance = 200;
constexpr int cfgProductFamily = 2001;
constexpr int cfgIncludedFileCount = 2002;
constexpr int cfgIncludedFileNames = 2003;
constexpr int cfgPreferredJreHome = 10003;
constexpr int cfgNativeLibDirs = 10004;
constexpr int cfgSingleInstance = 10005;
constexpr int cfgActivateOtherInstance = 10008;
constexpr int cfgTempDirFlag = 10009;
constexpr int cfgReducePath = 10010;
constexpr int cfgIgnoreJavaOptionsEnv = 10012;
constexpr int cfgDarkMode = 10013;
constexpr int cfgAllowJreChooser = 10014;
constexpr int cfgTempDirMode = 10015;
// Splash texts: 10109 to 10122 (texts at 10111, 10114, 10118, 10121).
constexpr int cfgSplashTextsFirst = 10109;
constexpr int cfgSplashTextsLast = 10122;
// Version-specific VM option lines: count, then spec and line of line i at
// cfgVersionOptionSpec + 2i and cfgVersionOptionLine + 2i.
constexpr int cfgVersionOptionCount = 10200;
constexpr int cfgVersionOptionSpec = 10201;
constexpr int cfgVersionOptionLine = 10202;

// The kinds of the search sequence's entries (setting 128): each entry is
// one of these letters followed by its location. A: a Java home; B, R: a
// Java home, tried again later where relative; E: an environment variable
// naming a home; S: the system search path; I: a previous installation;
// Y: the vendors' registry keys and located runtimes; F: the vendors'
// install folders; Q: reserved, skipped. A launcher skips a letter it does
// not know, so media with a newer kind still run with an older launcher.
constexpr char SEARCH_ENTRY_KINDS[] = "ABRESIYFQ";

// How the launcher reads a setting (every value is stored as text).
enum class SettingType { Text, Flag, Number, Version, Path, List };

struct ConfigIdName {
    int id;
    const char* name;
    SettingType type;
    const char* defaultValue;  // what the launcher does without the setting
    const char* meaning;
};

// Every setting that has a single id, by name, with its type, default and
// meaning: the one table behind the builder's names and docs/settings.md.
constexpr ConfigIdName CONFIG_ID_NAMES[] = {
    {cfgLauncherParamA, "cfgLauncherParamA", SettingType::Flag, "off",
     "Pass the path of setting 103 to the launcher class as its first path parameter."},
    {cfgLauncherParamAText, "cfgLauncherParamAText", SettingType::Path, "empty",
     "The first path parameter (placeholders expanded, made absolute unless it starts with `$`); used when 102 is on."},
    {cfgLauncherParamB, "cfgLauncherParamB", SettingType::Flag, "off",
     "Pass the path of setting 105 to the launcher class as its second path parameter."},
    {cfgLauncherParamBText, "cfgLauncherParamBText", SettingType::Path, "empty",
     "The second path parameter, like 103; used when 104 is on."},
    {cfgLauncherParamC, "cfgLauncherParamC", SettingType::Flag, "off",
     "The third parameter of the launcher class: `true` when on, else `false`."},
    {cfgApplicationType, "cfgApplicationType", SettingType::Number, "0",
     "1 or 5: failures are shown in message boxes (other values: on standard output only); with 1 the runtime is started through its `javaw.exe`, which must be present."},
    {cfgSplashTextEnabled, "cfgSplashTextEnabled", SettingType::Flag, "off",
     "Hand the splash texts (10109 to 10122) to the Java side."},
    {cfgClassPath, "cfgClassPath", SettingType::List, "empty",
     "Class-path entries, placeholders expanded."},
    {cfgMainClass, "cfgMainClass", SettingType::Text, "empty",
     "The main class the launcher class starts."},
    {cfgVmOptionLine, "cfgVmOptionLine", SettingType::Text, "empty",
     "Virtual-machine options, one line, split like a command line; placeholders expanded."},
    {cfgExtraArguments, "cfgExtraArguments", SettingType::Text, "empty",
     "Further arguments of the run, as on the command line (a `-temp` among them chooses the temporary directory)."},
    {cfgJavaOptionsFromArguments, "cfgJavaOptionsFromArguments", SettingType::Flag, "off",
     "Take `-J` arguments of the command line as virtual-machine options."},
    {cfgMinJavaVersion, "cfgMinJavaVersion", SettingType::Version, "empty (any)",
     "The lowest Java version accepted, e.g. `11` or `1.8.0_45`."},
    {cfgMaxJavaVersion, "cfgMaxJavaVersion", SettingType::Version, "empty (any)",
     "The highest Java version accepted."},
    {cfgJvmSearchSequence, "cfgJvmSearchSequence", SettingType::List, "empty",
     "Where runtimes are looked for, entries separated by `;`, each a kind letter (A, B, R, E, S, I, Y, F, Q) followed by its location."},
    {cfgAllowBetaJvm, "cfgAllowBetaJvm", SettingType::Flag, "off",
     "Accept early-access and beta runtimes."},
    {cfgRequireJdk, "cfgRequireJdk", SettingType::Flag, "off",
     "Accept only development kits, not plain runtimes."},
    {cfgModulePath, "cfgModulePath", SettingType::List, "empty",
     "Module-path entries, placeholders expanded."},
    {cfgMainClassInModule, "cfgMainClassInModule", SettingType::Flag, "off",
     "The main class names a module (`module/class`)."},
    {cfgTrustSearchDirs, "cfgTrustSearchDirs", SettingType::Flag, "off",
     "Take a runtime of the search sequence's directories without running `java -version` (its processor is still checked)."},
    {cfgWorkingDirectory, "cfgWorkingDirectory", SettingType::Path, "empty (unchanged)",
     "The working directory of the run."},
    {cfgJreArchiveSize, "cfgJreArchiveSize", SettingType::Number, "filled in by qlxpack",
     "The uncompressed size of the included `jre.tar.gz`."},
    {cfgJvmSubdirectory, "cfgJvmSubdirectory", SettingType::Path, "empty",
     "The subdirectory of the runtime's `bin` tried first for `jvm.dll`."},
    {cfgJrePacked, "cfgJrePacked", SettingType::Flag, "off",
     "The included runtime holds packed archives that `unpack200` unpacks after the untar."},
    {cfgNoProgressDialog, "cfgNoProgressDialog", SettingType::Flag, "off",
     "Run without the progress dialog."},
    {cfgGlobalSingleInstance, "cfgGlobalSingleInstance", SettingType::Flag, "off",
     "Single instance across every session of the machine."},
    {cfgNoJavaWindowTimeout, "cfgNoJavaWindowTimeout", SettingType::Flag, "off",
     "Keep the progress dialog until a Java window shows, without a time limit."},
    {cfgApplicationId, "cfgApplicationId", SettingType::Text, "empty",
     "The application's id, looked up among previous installations (search entry I)."},
    {cfgSplashFlag, "cfgSplashFlag", SettingType::Flag, "off",
     "The splash flag handed to the Java side."},
    {cfgNoRegistrySearch, "cfgNoRegistrySearch", SettingType::Flag, "off",
     "Skip the vendors' registry keys when searching."},
    {cfgUseDefaultVmOptionsFile, "cfgUseDefaultVmOptionsFile", SettingType::Flag, "off",
     "Read the VM options file beside the installer."},
    {cfgSessionSingleInstance, "cfgSessionSingleInstance", SettingType::Flag, "off",
     "Single instance within the user's session."},
    {cfgProductFamily, "cfgProductFamily", SettingType::Text, "empty",
     "One letter that names the product family (shown names and paths follow it)."},
    {cfgIncludedFileCount, "cfgIncludedFileCount", SettingType::Number, "filled in by qlxpack",
     "How many included files the media holds."},
    {cfgIncludedFileNames, "cfgIncludedFileNames", SettingType::List, "filled in by qlxpack",
     "The included files' names, separated by `;`."},
    {cfgPreferredJreHome, "cfgPreferredJreHome", SettingType::Path, "empty",
     "The directory of the preferred-location file of the runtime search."},
    {cfgNativeLibDirs, "cfgNativeLibDirs", SettingType::List, "empty",
     "Directories added to the search path of native libraries, placeholders expanded."},
    {cfgSingleInstance, "cfgSingleInstance", SettingType::Flag, "off",
     "Allow only one running instance."},
    {cfgActivateOtherInstance, "cfgActivateOtherInstance", SettingType::Flag, "off",
     "When another instance runs, bring its window to the front."},
    {cfgTempDirFlag, "cfgTempDirFlag", SettingType::Flag, "off",
     "A short (narrow) temporary directory may be replaced by its long form."},
    {cfgReducePath, "cfgReducePath", SettingType::Flag, "off",
     "Reduce `PATH` to its entries below the Windows directory."},
    {cfgIgnoreJavaOptionsEnv, "cfgIgnoreJavaOptionsEnv", SettingType::Flag, "off",
     "Ignore the Java option environment variables."},
    {cfgDarkMode, "cfgDarkMode", SettingType::Number, "0",
     "Dialog look on Windows 11: 0 follows the system's app setting, 2 always dark, others light."},
    {cfgAllowJreChooser, "cfgAllowJreChooser", SettingType::Flag, "off",
     "Offer the runtime chooser when no runtime is found."},
    {cfgTempDirMode, "cfgTempDirMode", SettingType::Flag, "off",
     "Try the per-user local application data folder first for the temporary directory."},
    {cfgVersionOptionCount, "cfgVersionOptionCount", SettingType::Number, "0",
     "How many version-specific VM option lines follow (spec at 10201 + 2i, line at 10202 + 2i)."},
};

// The name of a setting id, or nullptr for ids without a name of their own.
inline const char* configIdName(int id) {
    for (const ConfigIdName& entry : CONFIG_ID_NAMES)
        if (entry.id == id) return entry.name;
    return nullptr;
}

#endif
