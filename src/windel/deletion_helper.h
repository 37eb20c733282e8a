// The deletion helper: the process mode that removes temporary files after
// the launcher has gone.
#ifndef QLX_WINDEL_DELETION_HELPER_H
#define QLX_WINDEL_DELETION_HELPER_H

#include <string>

// Works through the list file; returns the process exit code.
int runDeletionHelper(const std::wstring& listFile);

#endif
