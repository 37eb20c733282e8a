#include "jvmdep.h"

extern "C" QLX_JVMDEP_API int jvmdepTouch(void) { return 1; }
