// What the search for a Java runtime needs of the run, handed to every step
// of it, and what the steps keep between one another: the list of runtimes
// whose jvm.dll did not load, and a failure that ends the search.
#ifndef QLX_DISCOVERY_DISCOVERY_CONTEXT_H
#define QLX_DISCOVERY_DISCOVERY_CONTEXT_H

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "host/failure.h"
#include "host/placeholders.h"
#include "host/progress.h"
#include "media/settings.h"

struct DiscoveryContext {
    explicit DiscoveryContext(const Settings& runSettings, Progress& runProgress = noProgress())
        : settings(runSettings), progress(&runProgress) {}

    const Settings& settings;
    // Where the run extracted its files ("inst_jre.cfg" lies there); empty
    // before there is such a directory.
    std::string extractionDir;
    // A language restart takes a trusted Java home without a probe.
    bool languageRestart = false;
    // The keys the registry scans read or create (vendor keys, located
    // runtimes, installations) lie below this prefix, for example
    // "SOFTWARE\qlxtest\<name>\"; empty: the keys themselves.
    std::string registryPrefix;
    // How long "java.exe -version" may run.
    DWORD versionTimeoutMs = 60000;
    // Cancellation (and nothing else: the search reports no progress).
    Progress* progress;

    // The java.exe paths whose jvm.dll failed to load; the probe refuses them.
    std::vector<std::string> nonWorking;
    // A step that could not go on (the unpack tool of a runtime did not
    // start): the search ends and the launcher reports it.
    std::optional<Failure> failure;

    bool cancelled() const { return progress->cancelled(); }
    // Whether the search is to end now: a failure or a cancel.
    bool stopped() const { return failure.has_value() || cancelled(); }
    // The placeholder values of the search (no runtime is loaded yet).
    PlaceholderValues placeholders() const { return {extractionDir, {}}; }
};

#endif
