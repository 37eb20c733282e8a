// The account that ends a search without a usable runtime: every runtime
// considered, where it came from and why it was not taken.
#ifndef QLX_DISCOVERY_RUNTIME_ACCOUNT_H
#define QLX_DISCOVERY_RUNTIME_ACCOUNT_H

#include <string>
#include <vector>

#include "discovery/discovery_context.h"

// Why a runtime was not taken, in words, e.g. "version 21 is outside the
// bounds".
std::string describeRejection(const ConsideredRuntime& runtime);

// A heading with the version bounds, then one line per runtime considered
// ("  <path> (<source>): <reason>"), in the order the search met them.
std::vector<std::string> runtimeAccount(const DiscoveryContext& context);

// Writes the account to the log, one entry per line.
void logRuntimeAccount(const DiscoveryContext& context);

#endif
