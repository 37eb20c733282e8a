// The temporary base directory and the launcher's private temporary
// directory below it.
#ifndef QLX_HOST_TEMP_DIR_H
#define QLX_HOST_TEMP_DIR_H

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/entry.h"

// The private extraction directory (narrow); empty until it is created.
extern std::string tempDir;

// Set when the choice of the base had to go past its first pass.
extern bool tempBaseFirstPassFailed;

// The manual base given with "-temp", else the chosen base. With neither,
// the narrow getter ends the run (message 1015); the wide one returns ""
// unless `fatalIfNone`.
std::string getTempBaseNarrow();
std::wstring getTempBaseWide(bool fatalIfNone);

// A new, empty file "vtr….tmp" in the base (narrow path).
std::string createTempFileName();
// Creates tempDir with an access-control list for Administrators, the
// owner and SYSTEM only; ends the run (1009, "7") after ten failures.
void createTempDir();

// Handles "-temp" / "/temp" followed by a directory in `list`.
void applyTempOption(ArgumentList& list);
// Whether "-temp" gave a usable directory.
bool hasManualTempBase();

// Whether a candidate base works through the narrow (ANSI) or the wide
// file functions. `bad` reports a "!" at the end of a path segment; the
// narrow check may replace `path` with its long form.
bool checkNarrowDir(std::string& path, bool create, bool strict, bool allowLongForm, bool& bad);
bool checkWideDir(const std::wstring& path, bool create, bool strict, bool& bad);

// One row of the ordered search for the base.
struct TempBaseCandidate {
    std::string narrow;
    std::wstring wide;
    bool create = false;
    bool strict = false;
    bool allowLongForm = false;
    // Tried again without strict when the first pass finds nothing, unless
    // a first-pass check reported it bad.
    bool secondPass = false;
};
struct TempBaseChoice {
    bool found = false;
    std::string narrow;
    std::wstring wide;
    bool firstPassFailed = false;
};
// The launcher's candidates in their order (configuration and environment).
std::vector<TempBaseCandidate> tempBaseCandidates();
// The first candidate whose narrow and wide forms both pass.
TempBaseChoice chooseTempBaseFrom(const std::vector<TempBaseCandidate>& candidates);
// Forgets the chosen and the manual base (tests).
void resetTempBase();

// The access-control list of tempDir.
constexpr wchar_t TEMP_DIR_SDDL[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)";
// A security descriptor built from SDDL text, freed with LocalFree.
struct LocalFreeDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;
SecurityDescriptor securityDescriptorFromSddl(const wchar_t* sddl);
// Creates the directory with `sddl`; when that descriptor cannot be built,
// logs it and creates the directory with default security.
bool createSecuredDirectory(const std::string& path, const wchar_t* sddl);

#endif
