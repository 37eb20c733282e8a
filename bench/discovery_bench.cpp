// The Windows side of bench/discovery_cache.py:
//
//   qlx_discovery_bench INSTALLER
//
// starts like the launcher with INSTALLER's settings (restricted DLL search,
// settings and messages from its media), searches and loads a runtime and
// calls its JNI_CreateJavaVM with no options. The stand-in jvm.dll, told by
// QLX_STANDIN_JVM_STAMP, records the time since process start there and
// ends the process with exit code 0. Exit code 2: wrong arguments or a
// media that cannot be read; 3: no runtime was loaded; 4: the creation
// returned (the stamp was not asked for).
#include <windows.h>

#include <jni.h>

#include "discovery/discovery_context.h"
#include "discovery/jvm_loader.h"
#include "host/dll_path.h"
#include "host/native_log.h"
#include "host/temp_dir.h"
#include "media/media_file.h"
#include "media/settings.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    static TempBase tempBase;
    configureNativeLog({false, false, [] { return tempBase.wide(); }});
    const Result<ConfigBlock> media = readConfiguration(argv[1]);
    if (!media) return 2;
    const Settings settings(media->settings);
    restrictDllDirectories();
    if (!selectMessages(*media, {argv[1]})) return 2;
    DiscoveryContext discovery(settings);
    const Result<LoadedJvm> jvm = LoadDLL(discovery, false, nullptr, false);
    if (!jvm) return 3;
    JavaVMInitArgs arguments{JNI_VERSION_1_2, 0, nullptr, JNI_TRUE};
    JavaVM* vm = nullptr;
    void* env = nullptr;
    jvm->createJavaVM(&vm, &env, &arguments);
    return 4;
}
