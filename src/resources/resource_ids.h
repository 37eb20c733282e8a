// Resource ids of the launcher image, shared by the .rc file and the code.
#ifndef QLX_RESOURCE_IDS_H
#define QLX_RESOURCE_IDS_H

#define IDI_LAUNCHER 1001

#endif
