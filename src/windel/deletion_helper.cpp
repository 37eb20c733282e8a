#include "windel/deletion_helper.h"

// Stands in until the deletion helper is built: deletes nothing and reports
// success.
int runDeletionHelper(const std::wstring&) { return 0; }
