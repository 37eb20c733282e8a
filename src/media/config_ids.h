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

struct ConfigIdName {
    int id;
    const char* name;
};

// Every setting that has a single id, by name.
constexpr ConfigIdName CONFIG_ID_NAMES[] = {
    {cfgLauncherParamA, "cfgLauncherParamA"},
    {cfgLauncherParamAText, "cfgLauncherParamAText"},
    {cfgLauncherParamB, "cfgLauncherParamB"},
    {cfgLauncherParamBText, "cfgLauncherParamBText"},
    {cfgLauncherParamC, "cfgLauncherParamC"},
    {cfgApplicationType, "cfgApplicationType"},
    {cfgSplashTextEnabled, "cfgSplashTextEnabled"},
    {cfgClassPath, "cfgClassPath"},
    {cfgMainClass, "cfgMainClass"},
    {cfgVmOptionLine, "cfgVmOptionLine"},
    {cfgExtraArguments, "cfgExtraArguments"},
    {cfgJavaOptionsFromArguments, "cfgJavaOptionsFromArguments"},
    {cfgMinJavaVersion, "cfgMinJavaVersion"},
    {cfgMaxJavaVersion, "cfgMaxJavaVersion"},
    {cfgJvmSearchSequence, "cfgJvmSearchSequence"},
    {cfgAllowBetaJvm, "cfgAllowBetaJvm"},
    {cfgRequireJdk, "cfgRequireJdk"},
    {cfgModulePath, "cfgModulePath"},
    {cfgMainClassInModule, "cfgMainClassInModule"},
    {cfgTrustSearchDirs, "cfgTrustSearchDirs"},
    {cfgWorkingDirectory, "cfgWorkingDirectory"},
    {cfgJreArchiveSize, "cfgJreArchiveSize"},
    {cfgJvmSubdirectory, "cfgJvmSubdirectory"},
    {cfgJrePacked, "cfgJrePacked"},
    {cfgNoProgressDialog, "cfgNoProgressDialog"},
    {cfgGlobalSingleInstance, "cfgGlobalSingleInstance"},
    {cfgNoJavaWindowTimeout, "cfgNoJavaWindowTimeout"},
    {cfgApplicationId, "cfgApplicationId"},
    {cfgSplashFlag, "cfgSplashFlag"},
    {cfgNoRegistrySearch, "cfgNoRegistrySearch"},
    {cfgUseDefaultVmOptionsFile, "cfgUseDefaultVmOptionsFile"},
    {cfgSessionSingleInstance, "cfgSessionSingleInstance"},
    {cfgProductFamily, "cfgProductFamily"},
    {cfgIncludedFileCount, "cfgIncludedFileCount"},
    {cfgIncludedFileNames, "cfgIncludedFileNames"},
    {cfgPreferredJreHome, "cfgPreferredJreHome"},
    {cfgNativeLibDirs, "cfgNativeLibDirs"},
    {cfgSingleInstance, "cfgSingleInstance"},
    {cfgActivateOtherInstance, "cfgActivateOtherInstance"},
    {cfgTempDirFlag, "cfgTempDirFlag"},
    {cfgReducePath, "cfgReducePath"},
    {cfgIgnoreJavaOptionsEnv, "cfgIgnoreJavaOptionsEnv"},
    {cfgDarkMode, "cfgDarkMode"},
    {cfgAllowJreChooser, "cfgAllowJreChooser"},
    {cfgTempDirMode, "cfgTempDirMode"},
    {cfgVersionOptionCount, "cfgVersionOptionCount"},
};

// The name of a setting id, or nullptr for ids without a name of their own.
inline const char* configIdName(int id) {
    for (const ConfigIdName& entry : CONFIG_ID_NAMES)
        if (entry.id == id) return entry.name;
    return nullptr;
}

#endif
