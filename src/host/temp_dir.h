// The temporary base directory and the launcher's private extraction
// directory below it.
#ifndef QLX_HOST_TEMP_DIR_H
#define QLX_HOST_TEMP_DIR_H

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/failure.h"
#include "host/handles.h"

// The longest base the launcher takes: its extraction directory (some 30
// characters more) must stay a usable current directory, which Windows
// limits to MAX_PATH.
constexpr size_t MAX_TEMP_BASE_UNITS = MAX_PATH - 40;

// The settings that shape the choice of the base.
struct TempBaseSettings {
    bool localAppDataFirst = false;  // try the per-user local application data folder first
    bool allowLongForm = false;      // a narrow candidate may be replaced by its long form
};

// Whether a candidate base works through the narrow (ANSI) or the wide
// file functions. `bad` reports a "!" at the end of a path segment; the
// narrow check may replace `path` with its long form. A path longer than
// MAX_TEMP_BASE_UNITS is not usable (and not handed to any system call).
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
    // Non-zero: a shell folder (CSIDL) whose "\quillix" (made) + `shellLeaf`
    // is the candidate, asked for only when the row is reached, so that a run
    // whose TMP works neither loads shell32 nor makes the folder.
    int shellFolder = 0;
    const char* shellLeaf = "";
};
struct TempBaseChoice {
    bool found = false;
    std::string narrow;
    std::wstring wide;
    bool firstPassFailed = false;
};
// A shell folder's narrow and wide path (SHGetFolderPathA/W); false when the
// shell cannot tell it. A test sets it to see which folders a choice asks for.
extern bool (*g_shellFolderPath)(int csidl, std::string& narrow, std::wstring& wide);
// The launcher's candidates in their order (settings and environment).
std::vector<TempBaseCandidate> tempBaseCandidates(const TempBaseSettings& settings);
// The first candidate whose narrow and wide forms both pass.
TempBaseChoice chooseTempBaseFrom(std::vector<TempBaseCandidate> candidates);

// The temporary base of a run: the manual base given with "-temp" when
// there is one, else the base chosen from the candidates on first use.
class TempBase {
public:
    explicit TempBase(TempBaseSettings settings = {}) : settings_(settings) {}

    // Handles "-temp" / "/temp" followed by a directory in `list`: a usable
    // directory becomes the manual base and stays in the list; an unusable
    // one is removed from it with the option. Returns what a console run
    // tells the user about a directory it did not take (empty otherwise).
    std::wstring applyTempOption(ArgumentList& list);
    bool hasManual() const { return !manualWide_.empty(); }

    // The base; without one, failure 1015.
    Result<std::string> narrow();
    // The base; empty without one.
    std::wstring wide();
    // Whether the choice had to go past its first pass.
    bool firstPassFailed();

private:
    const TempBaseChoice& chosen();

    TempBaseSettings settings_;
    std::wstring manualWide_;
    std::string manualNarrow_;
    std::optional<TempBaseChoice> chosen_;
};

// A new, empty file "vtr….tmp" in the base (narrow path).
Result<std::string> createTempFileName(TempBase& base);
// Creates a new private extraction directory below the base, with an
// access-control list for Administrators, the owner and SYSTEM only.
// Failure 1009 "7" after ten attempts.
Result<std::string> createTempDir(TempBase& base);

// The access-control list of the extraction directory.
constexpr wchar_t TEMP_DIR_SDDL[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)";
// A security descriptor built from SDDL text.
using SecurityDescriptor = LocalMemory<void>;
SecurityDescriptor securityDescriptorFromSddl(const wchar_t* sddl);
// Creates the directory with `sddl`; when that descriptor cannot be built,
// logs it and creates the directory with default security.
bool createSecuredDirectory(const std::string& path, const wchar_t* sddl);

#endif
