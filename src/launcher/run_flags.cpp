/*
 * Defines the process-wide run flags with their start values. The cancel request is kept in an
 * atomic so that the dialog thread and worker threads agree on it. resetRunFlags puts every flag
 * back to its start value, the cancel flag included.
 */
#include "launcher/run_flags.h"

#include <atomic>
#include <cstdint>

bool deletionHelperMode = false;
bool msiWrapperMode = false;
bool noProgressDialog = false;
bool quietMode = false;
bool languageRestart = false;
bool extractAndExit = false;
bool restartFilesMissing = false;
bool integrityCheckEnabled = true;
bool manualJvmSelection = false;
bool createLogRequested = false;
bool consoleOutput = false;
bool showErrorDialogs = true;
HANDLE workerThread = nullptr;
std::string jvmOverride;
char productFamily = 0;
std::string productNameNarrow = "quillix";
std::wstring productName = L"quillix";
HINSTANCE instanceHandle = nullptr;
HWND msiWrapperWindow = nullptr;

namespace {
std::atomic<uint16_t> cancelRequested{0};
}

// fetch_or makes repeated requests harmless: the value stays 1.
void requestCancel() { cancelRequested.fetch_or(1); }

bool isCancelled() { return cancelRequested.load() == 1; }

void resetRunFlags() {
    deletionHelperMode = msiWrapperMode = noProgressDialog = quietMode = false;
    languageRestart = extractAndExit = restartFilesMissing = false;
    manualJvmSelection = createLogRequested = consoleOutput = false;
    integrityCheckEnabled = showErrorDialogs = true;
    workerThread = nullptr;
    jvmOverride.clear();
    productFamily = 0;
    productNameNarrow = "quillix";
    productName = L"quillix";
    instanceHandle = nullptr;
    msiWrapperWindow = nullptr;
    // Clearing the cancel flag happens only here.
    cancelRequested.store(0);
}
