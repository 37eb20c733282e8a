// The Windows side of bench/discovery_cache.py:
//
//   qlx_discovery_bench INSTALLER
//
// starts like the launcher with INSTALLER's settings (restricted DLL search,
// settings and messages from its media), searches and loads a runtime and
// calls its JNI_CreateJavaVM with no options. The stand-in jvm.dll, told by
// QLX_STANDIN_JVM_STAMP, records the time since process start there and
// ends the process with exit code 0. Exit code 3: no runtime was loaded;
// 4: the creation returned (the stamp was not asked for).
#include <windows.h>

#include <jni.h>

#include "discovery/jvm_loader.h"
#include "host/dll_path.h"
#include "media/config.h"
#include "media/media_reader.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    setMediaPath(argv[1]);
    readConfigStrings();
    restrictDllDirectories();
    readMessagesAndLanguage({argv[1]});
    if (!LoadDLL(false, nullptr, false)) return 3;
    JavaVMInitArgs arguments{JNI_VERSION_1_2, 0, nullptr, JNI_TRUE};
    JavaVM* vm = nullptr;
    void* env = nullptr;
    loadedJvm.createJavaVM(&vm, &env, &arguments);
    return 4;
}
