/*
 * Builds the plain-text report of a search that found no usable runtime, from the
 * DiscoveryContext. It states the version bounds taken from the settings, then lists each
 * considered runtime with its source and the reason describeRejection gives. logRuntimeAccount
 * only writes those lines to the native log.
 */
#include "discovery/runtime_account.h"

#include "host/native_log.h"
#include "media/config_ids.h"

std::string describeRejection(const ConsideredRuntime& runtime) {
    switch (runtime.reason) {
    case Rejection::Missing:
        return "no java.exe there";
    case Rejection::NoHome:
        return "the key has no home value \"" + runtime.detail + "\"";
    case Rejection::NoDevelopmentKit:
        return "not a development kit, which this installer requires";
    case Rejection::VersionOutOfBounds:
        return "version " + runtime.detail + " is outside the bounds";
    case Rejection::Beta:
        return "version " + runtime.detail + " is a beta, which this installer does not allow";
    case Rejection::Machine:
        return "built for " + runtime.detail + ", not for x64";
    case Rejection::ProbeFailed:
        return "\"java -version\" failed";
    case Rejection::ProbeTimedOut:
        return "\"java -version\" did not end in time";
    case Rejection::NoJvmDll:
        return "no jvm.dll below its bin directory";
    case Rejection::LoadFailed:
        return "jvm.dll did not load (error " + runtime.detail + ")";
    }
    // Reached only for a reason outside the listed cases, since every case above returns.
    return "not usable";
}

std::vector<std::string> runtimeAccount(const DiscoveryContext& context) {
    const std::string minimum = context.settings.text(cfgMinJavaVersion, 2000);
    const std::string maximum = context.settings.text(cfgMaxJavaVersion, 2000);
    // An empty setting means no bound, so a minimum of 11 with no maximum reads "version 11 to
    // any".
    const std::string bounds =
        "version " + (minimum.empty() ? std::string("any") : minimum) + " to " +
        (maximum.empty() ? std::string("any") : maximum);
    std::vector<std::string> lines;
    // With nothing considered, only the heading is returned, worded as nothing found rather than
    // nothing usable.
    if (context.considered.empty()) {
        lines.push_back("No Java runtime found (" + bounds + ").");
        return lines;
    }
    lines.push_back("No usable Java runtime (" + bounds + "); considered:");
    for (const ConsideredRuntime& runtime : context.considered)
        lines.push_back("  " + runtime.path + (runtime.source.empty() ? "" : " (" + runtime.source + ")") + ": " +
                        describeRejection(runtime));
    return lines;
}

void logRuntimeAccount(const DiscoveryContext& context) {
    for (const std::string& line : runtimeAccount(context)) nativeLog(L"%hs", line.c_str());
}
