#include "host/single_instance.h"

// Stands in until single-instance control is built: every process may go on.
void applySingleInstance() {}
