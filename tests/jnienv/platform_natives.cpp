// The natives of the installer runtime's platform classes, as declared.
#include "platform_natives.h"

#include <regex>
#include <sstream>

namespace jnienv {

namespace {

// Package path put in front of each class name from the list; it ends in a slash, so
// "wininet/WinInet" becomes this prefix followed directly by "wininet/WinInet".
const char kPlatform[] = "com/quillix/runtime/installer/platform/win32/";

// One line per class: number, name, count of natives, then each native's
// name and signature.
const char kDeclaredNatives[] = R"natives(
1. `ACLHandling` (1): `addACE` "(Ljava/lang/String;ZZZZZILjava/lang/String;I)Z".
2. `FileVersion` (1): `compare0` "(Ljava/lang/String;Ljava/lang/String;)I".
3. `FolderInfo` (7): `getSpecialFolder0` "(IZ)Ljava/lang/String;"; `getPathFromRegistry0` "(Ljava/lang/String;)Ljava/lang/String;"; `getWindowsDirectory0` "()Ljava/lang/String;"; `getSystemDirectory0` "()Ljava/lang/String;"; `getDriveType0` "(Ljava/lang/String;)I"; `getShortPathName0` "(Ljava/lang/String;)Ljava/lang/String;"; `getUniversalPathName0` "(Ljava/lang/String;)Ljava/lang/String;".
4. `Misc` (16): `reboot0` "()V"; `getRunningModules0` "(Z)[Ljava/lang/String;"; `getEnvVarPairs0` "()[Ljava/lang/String;"; `broadcastSettingChange0` "()V"; `getPhysicalMemory0` "()J"; `getFreeDiskSpace0` "(Ljava/lang/String;)J"; `moveWithDelayUntilReboot0` "(Ljava/lang/String;Ljava/lang/String;)Z"; `toFront0` "()V"; `terminateProcesses0` "([IZI)I"; `getWindowTitle0` "(I)Ljava/lang/String;"; `setForegroundWindow0` "(J)V"; `getTopLevelWindows0` "(Ljava/lang/Class;I)[Lcom/quillix/api/windows/WindowInfo;"; `getPidFromHandle0` "(J)I"; `registerExtensionFunctions0` "(Ljava/lang/ClassLoader;Ljava/lang/String;Ljava/lang/String;)Z"; `getMachine0` "()I"; `getOsBuildNumber0` "()I".
5. `ObjectPicker` (1): `show0` "(ZZZZZ)[Lcom/quillix/runtime/installer/platform/win32/ObjectPicker$Result;".
6. `Registry` (11): `keyExists0` "(ILjava/lang/String;I)Z"; `createKey0` "(ILjava/lang/String;I)Z"; `getValue0` "(ILjava/lang/String;Ljava/lang/String;I)Ljava/lang/Object;"; `setValue0` "(ILjava/lang/String;Ljava/lang/String;Ljava/lang/Object;II)Z"; `deleteValue0` "(ILjava/lang/String;Ljava/lang/String;I)V"; `deleteKey0` "(ILjava/lang/String;ZI)V"; `saveKey0` "(ILjava/lang/String;Ljava/lang/String;I)Z"; `restoreKey0` "(ILjava/lang/String;Ljava/lang/String;I)Z"; `enumSubKeys0` "(ILjava/lang/String;I)[Ljava/lang/String;"; `enumValues0` "(ILjava/lang/String;I)[Ljava/lang/String;"; `changeNotifyAssociations0` "()V".
7. `ShellLink` (4): `createWide0` "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZLjava/lang/String;I)Z"; `changeNotifyString0` "(Ljava/lang/String;Ljava/lang/String;)Z"; `initialize0` "()Z"; `uninitialize` "()Z".
8. `VistaFileChooser` (2): `initialize0` "()V"; `displayDialog0` "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZLjava/lang/String;[Ljava/lang/String;[Ljava/lang/String;I[Ljava/lang/String;[Z)[Ljava/lang/String;".
9. `VistaTaskDialog` (2): `show0` "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;IIILjava/lang/String;[Ljava/lang/String;I)I"; `init0` "()V".
10. `Win32CommunicationBackend` (11): `getInvalidHandle0` "()J"; `createListener0` "(Ljava/lang/String;J)J"; `readDataBlock0` "(J)[B"; `writeDataBlock0` "(J[B)Z"; `connectClient0` "(Ljava/lang/String;)J"; `connectNamedPipe0` "(J)Z"; `disconnectNamedPipe0` "(J)V"; `closeHandle0` "(J)V"; `createCurrentUserSecurityAttributes0` "()J"; `isProcessAlive0` "(I)Z"; `getCurrentProcessId0` "()I".
11. `Win32Exec` (1): `launch0` "(Ljava/lang/String;Ljava/lang/String;)I".
12. `Win32Firewall` (4): `initialize0` "()V"; `addRule0` "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IZ)I"; `deleteRules0` "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"; `getCurrentProfileTypes0` "()J".
13. `Win32Handle` (3): `list0` "()[Ljava/lang/Object;"; `close0` "(I)Z"; `getDeviceName0` "(Ljava/lang/String;)Ljava/lang/String;".
14. `Win32Proxy` (4): `getIEConfig0` "([Ljava/lang/String;)I"; `getDefaultConfig0` "([Ljava/lang/String;)I"; `getAutoProxyConfig0` "([Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IIZ)J"; `loadFunctions0` "()Z".
15. `Win32Services` (10): `installService0` "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"; `changeServiceConfig0` "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;IILjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I"; `setRestartServiceConfig0` "(Ljava/lang/String;ZIII)I"; `setDelayedAutoStart0` "(Ljava/lang/String;Z)I"; `stopService0` "(Ljava/lang/String;I)I"; `startService0` "(Ljava/lang/String;[Ljava/lang/String;)I"; `uninstallService0` "(Ljava/lang/String;)I"; `queryStatus0` "(Ljava/lang/String;)I"; `getStartType0` "(Ljava/lang/String;)I"; `getServiceBinary0` "(Ljava/lang/String;)Ljava/lang/String;".
16. `Win32UserInfo` (10): `isMemberOfGroup0` "(I)Z"; `executeElevated0` "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;I)Z"; `getElevationType0` "()I"; `addUser0` "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;ZZ)Ljava/lang/String;"; `deleteUser0` "(Ljava/lang/String;Ljava/lang/String;)I"; `deleteLocalGroup0` "(Ljava/lang/String;Ljava/lang/String;)I"; `getAccountName0` "(Ljava/lang/String;Z)Ljava/lang/String;"; `getUserProfileDirectory0` "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;"; `getUserSid0` "()Ljava/lang/String;"; `setLsaAccountRight0` "(Ljava/lang/String;Ljava/lang/String;Z)Z".
17. `WinGuiHelper` (5): `getPeer0` "(Ljava/awt/Window;Ljava/lang/Class;)Ljava/lang/Object;"; `getHwnd0` "(Ljava/lang/Object;Ljava/lang/reflect/Method;)J"; `destroyHIcon0` "(J)V"; `createHIcon0` "([BII)J"; `flashWindow0` "(JZ)V".
18. `WinTaskBar` (4): `initTaskBar0` "()V"; `setOverlayIcon0` "(JJ)V"; `setProgress0` "(JJJ)V"; `setState0` "(JI)V".
19. `wininet/WinInet` (14): `init0` "()Z"; `getErrorMessage0` "(I)Ljava/lang/String;"; `getErrorCode0` "(J)I"; `getErrorLocation0` "(J)I"; `clearError0` "(J)V"; `destroy0` "(J)V"; `connect0` "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;ILjava/lang/String;II)J"; `openRequest0` "(JLjava/lang/String;Ljava/lang/String;II)V"; `getHeaders0` "(J)[B"; `read0` "(J[BII)I"; `internetErrorDlg0` "(JIIJ)I"; `sendRequest0` "(JLjava/lang/String;[B)I"; `setOption0` "(JI[B)V"; `setDwordOption0` "(JII)V".
)natives";

}  // namespace

// Parses the declaration text on every call and returns a new vector, with the classes and each
// class's natives in the order the text lists them.
std::vector<DeclaredClass> platformNatives() {
    std::vector<DeclaredClass> classes;
    // Matches a whole class line: group 2 is the class name between backticks, group 3 the count
    // in parentheses, group 4 everything after the colon up to the line's last period, which the
    // greedy .* reaches because that period is the last character.
    const std::regex classLine(R"((\d+)\. `([^`]+)` \((\d+)\): (.*)\.)");
    // Matches one native: group 1 the name between backticks, group 2 the signature between double
    // quotes; the "; " between natives lies outside every match and is passed over by the
    // iterator.
    const std::regex native(R"re(`([^`]+)` "([^"]+)")re");
    // The raw string starts with a line feed, so the first line read is empty.
    std::istringstream in(kDeclaredNatives);
    // std::getline splits on line feeds and drops them, so each line reaches the regex without its
    // terminator.
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        // Lines that do not match the whole pattern, the leading empty one among them, are skipped
        // rather than reported.
        if (!std::regex_match(line, match, classLine)) continue;
        // For "3. `FolderInfo` (7): ..." this gives the prefix plus "FolderInfo" and a declared
        // count of 7, with natives still empty; the count is taken from the text as written and is
        // not compared with the natives found here.
        DeclaredClass declared{kPlatform + match[2].str(), std::stoul(match[3].str()), {}};
        // Kept in a named string because the iterator below holds positions into the text it
        // searches, and a temporary from match[4].str() would be gone before the loop runs.
        const std::string list = match[4].str();
        // Each successive match appends one (name, signature) pair; a list with no matching pair
        // leaves natives empty.
        for (std::sregex_iterator it(list.begin(), list.end(), native), end; it != end; ++it)
            declared.natives.emplace_back((*it)[1].str(), (*it)[2].str());
        // The class is appended after all its natives, so each matched class line contributes
        // exactly one entry even when its list is empty.
        classes.push_back(declared);
    }
    return classes;
}

}  // namespace jnienv
