/*
 * Runs a callable on a thread of its own and waits at most a given time for it, reporting whether
 * it finished in that time.
 */
#include "host/bounded_call.h"

#include <memory>
#include <new>

#include "host/handles.h"

namespace {

// After the cancel, the call gets this long to return before it is left.
const DWORD CANCEL_GRACE_MS = 1000;

DWORD WINAPI runBoundedCall(void* parameter) {
    // The thread owns the callable and deletes it when the call returns, so a call still running
    // after a timeout keeps its callable alive.
    const std::unique_ptr<std::function<void()>> call(static_cast<std::function<void()>*>(parameter));
    (*call)();
    return 0;
}

}  // namespace

bool callWithTimeout(std::function<void()> call, DWORD timeoutMs) {
    auto* owned = new (std::nothrow) std::function<void()>(std::move(call));
    if (!owned) return false;
    const ScopedHandle thread(CreateThread(nullptr, 0, runBoundedCall, owned, 0, nullptr));
    if (!thread.valid()) {
        delete owned;
        return false;
    }
    if (WaitForSingleObject(thread.get(), timeoutMs) == WAIT_OBJECT_0) return true;
    CancelSynchronousIo(thread.get());
    WaitForSingleObject(thread.get(), CANCEL_GRACE_MS);
    return false;
}
