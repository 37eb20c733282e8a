// The library beside the runtime's bin directory that the stand-in jvm.dll
// imports, as a real jvm.dll imports the runtime's own C library: loading
// jvm.dll succeeds only when bin is searched for dependencies.
#ifndef QLX_STANDIN_JVMDEP_H
#define QLX_STANDIN_JVMDEP_H

#ifdef QLX_BUILDING_JVMDEP
#define QLX_JVMDEP_API __declspec(dllexport)
#else
#define QLX_JVMDEP_API __declspec(dllimport)
#endif

extern "C" QLX_JVMDEP_API int jvmdepTouch(void);

#endif
