// Resource ids of the launcher image, shared by the .rc file and the code.
#ifndef QLX_RESOURCE_IDS_H
#define QLX_RESOURCE_IDS_H

// The launcher's icon; the template carries none (an installer may add it).
#define IDI_LAUNCHER 1001

// The progress dialog (class "MyDialogClass") and the runtime chooser.
#define IDD_PROGRESS 103
#define IDD_JRE_CHOOSER 104

#endif
