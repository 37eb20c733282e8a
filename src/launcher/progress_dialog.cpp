#include "launcher/progress_dialog.h"

#include "launcher/work_sequence.h"

// Stands in until the progress dialog is built: there is no class to
// register yet.
void registerDialogClass() {}

// Stands in until the progress dialog is built: runs the work sequence
// directly on the calling thread, without a window.
void showProgressDialog(HINSTANCE) { runWorkSequence(nullptr); }
