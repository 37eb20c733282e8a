// What the search for a Java runtime needs of the run, handed to every step
// of it, and what the steps keep between one another: the list of runtimes
// whose jvm.dll did not load, and a failure that ends the search.
#ifndef QLX_DISCOVERY_DISCOVERY_CONTEXT_H
#define QLX_DISCOVERY_DISCOVERY_CONTEXT_H

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/failure.h"
#include "host/placeholders.h"
#include "host/progress.h"
#include "media/settings.h"

// Why the search did not take a runtime it looked at.
enum class Rejection {
    Missing,             // no java.exe where the source pointed
    NoHome,              // a registry entry without a home value
    NoDevelopmentKit,    // a runtime where a development kit is required
    VersionOutOfBounds,  // the version lies outside the configured bounds
    Beta,                // a beta version where none is allowed
    Machine,             // java.exe is built for another processor
    ProbeFailed,         // "java -version" did not start, failed or printed no version
    ProbeTimedOut,       // "java -version" did not end in time
    NoJvmDll,            // no jvm.dll below the runtime's bin directory
    LoadFailed,          // jvm.dll is there but did not load
};

// One runtime the search looked at and did not take.
struct ConsideredRuntime {
    std::string path;    // the java.exe, or the home or key that gave none
    std::string source;  // where the search found it
    Rejection reason;
    std::string detail;  // the version, the machine, the system error
};

struct DiscoveryContext {
    // Over the run's settings; the launcher's directory as the host finds it.
    explicit DiscoveryContext(const Settings& runSettings, Progress& runProgress = noProgress());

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
    // The launcher's directory in the file code page, against which relative
    // locations are resolved; empty when it has no such form (its name
    // holds characters the code page lacks and the volume makes no 8.3
    // names): relative locations are then skipped.
    std::string launcherDirectory;
    // How long "java.exe -version" may run.
    DWORD versionTimeoutMs = 60000;
    // Cancellation (and nothing else: the search reports no progress).
    Progress* progress;

    // The java.exe paths whose jvm.dll failed to load; the probe refuses them.
    std::vector<std::string> nonWorking;
    // A step that could not go on (the unpack tool of a runtime did not
    // start): the search ends and the launcher reports it.
    std::optional<Failure> failure;

    // Where the candidate now being judged came from ("registry ...",
    // "search entry ...", ...); set by each step for the probes below it.
    std::string source;
    // Every runtime the search looked at and did not take, once each, for
    // the account that ends a search without a usable runtime.
    std::vector<ConsideredRuntime> considered;
    // The source under which each java.exe passed its probe, so that a
    // load that fails later is accounted to where the runtime came from.
    std::map<std::string, std::string> passedSources;
    void reject(const std::string& path, Rejection reason, const std::string& detail = {}) {
        for (const ConsideredRuntime& known : considered)
            if (known.path == path && known.source == source && known.reason == reason) return;
        considered.push_back({path, source, reason, detail});
    }

    bool cancelled() const { return progress->cancelled(); }
    // Whether the search is to end now: a failure or a cancel.
    bool stopped() const { return failure.has_value() || cancelled(); }
    // The placeholder values of the search (no runtime is loaded yet).
    PlaceholderValues placeholders() const { return {extractionDir, {}}; }
};

// Names the source of the probes of one step; the former source comes back
// at the end of the scope.
class SourceScope {
public:
    SourceScope(DiscoveryContext& context, std::string source) : context_(context), former_(context.source) {
        context_.source = std::move(source);
    }
    ~SourceScope() { context_.source = std::move(former_); }
    SourceScope(const SourceScope&) = delete;
    SourceScope& operator=(const SourceScope&) = delete;

private:
    DiscoveryContext& context_;
    std::string former_;
};

#endif
