/*
 * One atomic flag holds the cancel state; noProgress returns a single shared Progress that does
 * nothing.
 */
#include "host/progress.h"

#include <atomic>
#include <cstdint>

namespace {

std::atomic<uint16_t> cancelRequested{0};

}  // namespace

Progress& noProgress() {
    static Progress none;
    return none;
}

void requestCancel() { cancelRequested.fetch_or(1); }

bool isCancelled() { return cancelRequested.load() == 1; }
