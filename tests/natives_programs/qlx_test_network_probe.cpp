// Calls the network natives once each and prints what they gave, for the
// test that runs it with WinHTTP and WinINet switched off.
#include <windows.h>

#include <cstdio>
#include <string>

#include "jnienv.h"
#include "natives/network.h"

int main() {
    // Creates the test VM and attaches the current thread to get the JNIEnv that every native call
    // below receives.
    jnienv::VmPtr vm = jnienv::createVm();
    JNIEnv* env = jnienv::attach(*vm);
    const bool loaded = Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_loadFunctions0(env, nullptr);
    printf("loadFunctions0 %s\n", loaded ? "true" : "false");
    // One three-element string array serves as the output argument of all three proxy natives, so
    // the describe call after them prints what they left in it.
    jobjectArray out = jnienv::newStringArray(env, {L"a", L"b", L"c"});
    printf("getIEConfig0 %d\n", Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getIEConfig0(env, nullptr, out));
    printf("getDefaultConfig0 %d\n",
           Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getDefaultConfig0(env, nullptr, out));
    printf("getAutoProxyConfig0 %lld\n",
           static_cast<long long>(Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getAutoProxyConfig0(
               env, nullptr, out, jnienv::newString(env, L"http://example.test/"), nullptr, 1, 3, JNI_FALSE)));
    printf("out %s\n", jnienv::describe(env, out).c_str());
    // Flushes the proxy results before the WinINet natives run.
    fflush(stdout);
    const bool initialised = Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_init0(env, nullptr);
    printf("init0 %s\n", initialised ? "true" : "false");
    // The session value from connect0 is queried for its error location and code and then passed
    // to destroy0.
    const jlong session = Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_connect0(
        env, nullptr, jnienv::newString(env, L"probe"), 1, nullptr, nullptr, 0, jnienv::newString(env, L"127.0.0.1"), 80,
        0);
    printf("connect0 location %d code %d\n",
           Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorLocation0(env, nullptr, session),
           Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_getErrorCode0(env, nullptr, session));
    Java_com_quillix_runtime_installer_platform_win32_wininet_WinInet_destroy0(env, nullptr, session);
    return 0;
}
