#include "launcher/work_sequence.h"

#include "media/media_reader.h"

// Stands in until the work sequence is built: verifies the media and
// returns, so that a run ends with exit code 0 after the check.
int runWorkSequence(HWND progressWindow) {
    verifyMedia(progressWindow);
    return 0;
}
