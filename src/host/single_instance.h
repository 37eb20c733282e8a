// Single-instance control.
#ifndef QLX_HOST_SINGLE_INSTANCE_H
#define QLX_HOST_SINGLE_INSTANCE_H

// Returns only when this process may go on.
void applySingleInstance();

#endif
