/*
 * Sets up the search context from the run's settings and progress.
 */
#include "discovery/discovery_context.h"

#include "host/paths.h"

DiscoveryContext::DiscoveryContext(const Settings& runSettings, Progress& runProgress)
    : settings(runSettings), launcherDirectory(::launcherDirectory()), progress(&runProgress) {}
