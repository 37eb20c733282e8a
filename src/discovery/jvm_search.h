// The search for a Java runtime when none is given: the preferred and the
// installer locations, the configured search sequence (setting 128),
// relative locations and the two Java home variables. Every candidate that
// passes its probe is loaded at once; the first that loads ends the search.
#ifndef QLX_DISCOVERY_JVM_SEARCH_H
#define QLX_DISCOVERY_JVM_SEARCH_H

#include <windows.h>

#include <string>

#include "discovery/discovery_context.h"

// How the last candidate that passed its probe was found.
enum OutcomeKind {
    OUTCOME_NONE = 0,
    OUTCOME_SEARCH_PATH = 1,   // "S"
    OUTCOME_DIRECTORY = 2,     // a location file, "A", "B", "R", a relative location
    OUTCOME_VARIABLE = 3,      // "E" and the Java home variables; the location is the name
    OUTCOME_REGISTRY = 4,      // "Y", "I", "F"; no location text
};

// What a search found. Everything but `module` and `libraryDirectory`
// describes the last candidate that passed its probe, loaded or not.
struct SearchOutcome {
    HMODULE module = nullptr;       // the loaded jvm.dll; null when none loaded
    std::string libraryDirectory;   // the bin directory it was loaded from
    std::string javaExe;
    std::string versionText;
    int outcomeKind = OUTCOME_NONE;
    std::string location;
    bool previousInstallation = false;  // the runtime of a previous installation ("I")
};

// Searches until a candidate's jvm.dll loads, the search is through, or
// the context says stop (a failure, a cancel).
SearchOutcome searchJvm(DiscoveryContext& context);

// The first line of a location file (at most 6000 bytes, line end
// removed); false when the file is missing, empty or has no line end
// within those bytes.
bool readLocationFile(const std::wstring& path, std::string& line);

#endif
