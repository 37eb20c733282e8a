// The InstallStarted marker below HKCU "SOFTWARE\brelmont\vantor":
// "InstallStarted" (global) and "InstallStarted_<pid>" (per process). The
// launcher writes 1 before a runtime starts and deletes the values when the
// run ends without one; 2 in the per-process value, written by the Java
// side, ends the wait for the Java window.
#ifndef QLX_LAUNCHER_INSTALL_MARKER_H
#define QLX_LAUNCHER_INSTALL_MARKER_H

#include <windows.h>

#include <string>

class InstallMarker {
public:
    static constexpr char KEY[] = "SOFTWARE\\brelmont\\vantor";

    // A language restart leaves the marker alone. `key` is where the values
    // live (tests use a key of their own).
    explicit InstallMarker(bool languageRestart = false, std::string key = KEY)
        : languageRestart_(languageRestart), key_(std::move(key)) {}

    // With `set` DWORD 1 goes into the chosen values, else they are deleted.
    void mark(bool set, bool perProcess, bool global) const;
    // The per-process or the global value; 0 when absent.
    DWORD read(bool perProcess) const;

private:
    bool languageRestart_;
    std::string key_;
};

#endif
