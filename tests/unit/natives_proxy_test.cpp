// The Win32Proxy natives: the user's Internet settings from values the test
// writes into the registry, the machine's default WinHTTP setting, the
// automatic proxy from a script served on 127.0.0.1, and both network
// libraries missing in a child process.
#include <gtest/gtest.h>

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <optional>

#include "local_http_server.h"
#include "natives/network.h"
#include "natives_support.h"

using nativestest::HttpRequest;
using nativestest::JavaEnvironment;
using nativestest::LocalHttpServer;

namespace {

// Opened under HKEY_CURRENT_USER; SavedConnectionSettings creates the key if it is absent, so the
// tests also run on a profile that never had Internet settings.
const wchar_t kConnectionsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t kDefaultConnectionSettings[] = L"DefaultConnectionSettings";

// The connection settings value of the current user, put back as it was when
// the holder goes.
class SavedConnectionSettings {
public:
    // The first query passes no buffer and only learns the size; the second fills a string of
    // exactly that size. When the value is absent, saved_ stays empty, and the destructor then
    // deletes whatever the cases wrote.
    SavedConnectionSettings() {
        RegCreateKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
        DWORD size = 0;
        if (RegQueryValueExW(key_, kDefaultConnectionSettings, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            saved_.emplace(size, '\0');
            RegQueryValueExW(key_, kDefaultConnectionSettings, nullptr, nullptr, reinterpret_cast<BYTE*>(saved_->data()),
                             &size);
        }
    }
    // Runs when the test ends, even after failed EXPECTs, so the user's original value comes back,
    // or the value is removed if there was none.
    ~SavedConnectionSettings() {
        write(saved_);
        RegCloseKey(key_);
    }
    // Copies are forbidden because each holder's destructor restores the value and closes key_,
    // which two copies would both do.
    SavedConnectionSettings(const SavedConnectionSettings&) = delete;
    SavedConnectionSettings& operator=(const SavedConnectionSettings&) = delete;
    // The value as it is read by WinHTTP; nullopt removes it.
    void write(const std::optional<std::string>& value) {
        // The size comes from the string, not from a terminator, so the zero bytes inside the
        // headers made by dword() are written as they are.
        if (!value) RegDeleteValueW(key_, kDefaultConnectionSettings);
        else
            RegSetValueExW(key_, kDefaultConnectionSettings, 0, REG_BINARY, reinterpret_cast<const BYTE*>(value->data()),
                           static_cast<DWORD>(value->size()));
    }

private:
    HKEY key_ = nullptr;
    // nullopt means the value did not exist before the test, which is not the same as an empty
    // value.
    std::optional<std::string> saved_;
};

// Gives the four bytes of the DWORD in memory order, little-endian on Windows: dword(0x46) is 46
// 00 00 00.
std::string dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), 4); }
// Puts the byte length in front of the text: counted("abc") is 03 00 00 00 followed by 'a' 'b'
// 'c', seven bytes, and counted("") is four zero bytes.
std::string counted(const std::string& text) { return dword(static_cast<DWORD>(text.size())) + text; }

// The binary settings: version 0x46, a counter, the flags (1 direct, 2
// proxy, 4 configuration URL, 8 automatic detection), the proxy, the bypass
// list and the configuration URL, then 32 zero bytes.
std::string connectionSettings(DWORD flags, const std::string& proxy, const std::string& bypass,
                               const std::string& configUrl) {
    // The fields sit back to back with no padding, so with an empty proxy, bypass and URL the
    // value is 4+4+4+4+4+4+32 = 56 bytes.
    return dword(0x46) + dword(7) + dword(flags) + counted(proxy) + counted(bypass) + counted(configUrl) +
           std::string(32, '\0');
}

using Strings = std::vector<std::optional<std::wstring>>;

// Each slot gets its own marker, so a slot the native left alone can be told apart from one it
// wrote: untouched(3) is untouched0, untouched1, untouched2.
Strings untouched(size_t count) {
    Strings items;
    for (size_t i = 0; i < count; ++i) items.push_back(L"untouched" + std::to_wstring(i));
    return items;
}

TEST(Win32ProxyNatives, InternetSettingsOfTheUserAreReadFromTheRegistry) {
    JavaEnvironment java;
    // The getter is called only after loadFunctions0 has succeeded; ASSERT stops the test at once
    // if loading fails, so the cases do not all report wrong results.
    ASSERT_TRUE(Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_loadFunctions0(java.env, nullptr));
    // The snapshot is taken before any case writes, so the destructor restores the user's own
    // value and not one written by a case.
    SavedConnectionSettings settings;
    // More than 5000 characters; the case expects the whole text back, widened character by
    // character.
    const std::string longProxy = "proxy-" + std::string(5000, 'p') + ":8080";
    struct Case {
        const char* what;
        std::optional<std::string> value;
        jint result;
        // In each case that returns 0, slot 0 holds "true" or "false"; the other slots keep their
        // markers when their text is empty, and the proxy slot also keeps its marker when flag 2
        // is not set.
        Strings out;  // autodetect, configuration URL, proxy, bypass
    };
    // Serves both as the array passed in and as the expected value of every slot the native does
    // not write.
    const Strings keep = untouched(4);
    // A value that is absent, only a header, unreadable or of another version gives the same
    // result as no value: success, autodetection "true" and nothing else written. Only the value
    // that breaks off after the proxy fails.
    const Case cases[] = {
        {"everything", connectionSettings(1 | 2 | 4 | 8, "127.0.0.1:3128", "<local>;*.corp", "http://127.0.0.1/x.pac"),
         0, {L"true", L"http://127.0.0.1/x.pac", L"127.0.0.1:3128", L"<local>;*.corp"}},
        {"direct, empty lists", connectionSettings(1, "", "", ""), 0, {L"false", keep[1], keep[2], keep[3]}},
        {"proxy text without its flag", connectionSettings(1, "127.0.0.1:3128", "", ""), 0,
         {L"false", keep[1], keep[2], keep[3]}},
        {"long proxy", connectionSettings(2, longProxy, "", ""), 0,
         {L"false", keep[1], qlxtest::widen(longProxy), keep[3]}},
        {"missing value: the defaults", std::nullopt, 0, {L"true", keep[1], keep[2], keep[3]}},
        {"only the header", dword(0x46) + dword(1), 0, {L"true", keep[1], keep[2], keep[3]}},
        {"garbage", std::string(40, '\xAB'), 0, {L"true", keep[1], keep[2], keep[3]}},
        {"other version", dword(0x3C) + dword(1) + dword(2) + counted("127.0.0.1:3128") + std::string(40, '\0'), 0,
         {L"true", keep[1], keep[2], keep[3]}},
        // WinHTTP fails without naming an error: still a failure.
        {"cut after the proxy", dword(0x46) + dword(1) + dword(2) + counted("abc"), ERROR_WINHTTP_INTERNAL_ERROR, keep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // nullopt deletes the value, so the "missing value" case really runs with no value at all.
        settings.write(c.value);
        // Each case gets a fresh array, so a slot written by an earlier case cannot pass for a
        // later case's result.
        jobjectArray out = jnienv::newStringArray(java.env, keep);
        // The return is an error code. In the failing case, all four slots keep their markers,
        // slot 0 included, so a failure writes nothing.
        EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getIEConfig0(java.env, nullptr, out),
                  c.result);
        EXPECT_EQ(jnienv::stringArrayItems(java.env, out), c.out);
    }
}

TEST(Win32ProxyNatives, InternetSettingsWithALengthBeyondTheValue) {
    // The value dword(0x46) + dword(1) + dword(2) + dword(0xFFFFFFF0) + "abc"
    // makes this system's reader run past the value's end and end the
    // process; the native has no say in it.
    GTEST_SKIP() << "WinHttpGetIEProxyConfigForCurrentUser reads past a DefaultConnectionSettings value whose proxy "
                    "length exceeds it (Wine 8 crashes)";
}

TEST(Win32ProxyNatives, DefaultConfigurationIsTheMachinesWinHttpSetting) {
    JavaEnvironment java;
    ASSERT_TRUE(Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_loadFunctions0(java.env, nullptr));
    // Resolved, as the natives do, so that the test links no WinHTTP either.
    using ProxyFunction = BOOL(WINAPI*)(WINHTTP_PROXY_INFO*);
    // GetModuleHandleW finds only a module that is already loaded, so this step depends on
    // loadFunctions0 having brought winhttp.dll into the process.
    HMODULE winHttp = GetModuleHandleW(L"winhttp.dll");
    ASSERT_NE(winHttp, nullptr);
    auto get = reinterpret_cast<ProxyFunction>(GetProcAddress(winHttp, "WinHttpGetDefaultProxyConfiguration"));
    auto set = reinterpret_cast<ProxyFunction>(GetProcAddress(winHttp, "WinHttpSetDefaultProxyConfiguration"));
    ASSERT_TRUE(get && set);
    // The machine's setting is saved before the cases change it and restored after the loop. Its
    // two strings are released with GlobalFree, which is how WinHTTP hands them to the caller.
    WINHTTP_PROXY_INFO original{};
    ASSERT_TRUE(get(&original));

    struct Case {
        DWORD accessType;
        const wchar_t* proxy;
        const wchar_t* bypass;
        Strings out;
    };
    // Three slots here: the flag, the proxy and the bypass list.
    const Strings keep = untouched(3);
    const Case cases[] = {
        {WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"127.0.0.1:3128", L"<local>;*.corp",
         {L"true", L"127.0.0.1:3128", L"<local>;*.corp"}},
        {WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, {L"false", keep[1], keep[2]}},
    };
    for (const Case& c : cases) {
        // The struct's string fields are non-const pointers, hence the const_casts; they are null
        // in the no-proxy case.
        WINHTTP_PROXY_INFO wanted{c.accessType, const_cast<LPWSTR>(c.proxy), const_cast<LPWSTR>(c.bypass)};
        ASSERT_TRUE(set(&wanted));
        jobjectArray out = jnienv::newStringArray(java.env, keep);
        // Both cases return 0; only the array shows which setting was read.
        EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getDefaultConfig0(java.env, nullptr, out), 0);
        EXPECT_EQ(jnienv::stringArrayItems(java.env, out), c.out);
    }
    set(&original);
    GlobalFree(original.lpszProxy);
    GlobalFree(original.lpszProxyBypass);
}

TEST(Win32ProxyNatives, AutomaticProxyComesFromTheScriptOrNamesTheFailingStep) {
    const std::string script =
        "function FindProxyForURL(url, host) { if (host == \"match.test\") return \"PROXY 127.0.0.1:3128\"; "
        "return \"DIRECT\"; }";
    // Only the request line is inspected. The spaces around " /proxy.pac " make the whole path
    // field match, so a longer path or one with a query string falls through to the 404.
    LocalHttpServer server([&](const HttpRequest& request) {
        const std::string line = request.requestLine();
        if (line.find(" /proxy.pac ") != std::string::npos)
            return nativestest::httpReply("HTTP/1.1 200 OK", "Content-Type: application/x-ns-proxy-autoconfig\r\n", script);
        // Served with status 200, so the download succeeds and the failure can only come from
        // running the text.
        if (line.find(" /broken.pac ") != std::string::npos)
            return nativestest::httpReply("HTTP/1.1 200 OK", "", "this is {{{ no script");
        // Every other path, /missing.pac among them, gets a 404, which the native reports as step
        // 2 with ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT.
        return nativestest::httpReply("HTTP/1.1 404 Not Found", "", "");
    });
    JavaEnvironment java;
    const Strings keep = untouched(3);
    // The same script path on a port from closedPort(), so the connection is refused instead of
    // answered with a 404.
    const std::wstring closed = L"http://127.0.0.1:" + std::to_wstring(nativestest::closedPort()) + L"/proxy.pac";
    struct Case {
        const char* what;
        std::optional<std::wstring> url;
        std::optional<std::wstring> configUrl;
        jint flags;
        jint autoDetectFlags;
        std::optional<jlong> result;  // nullopt: step 2 with some error
        Strings out;
    };
    const Case cases[] = {
        {"host the script names", L"http://match.test/page", server.url("/proxy.pac"), WINHTTP_AUTOPROXY_CONFIG_URL, 0,
         0, {L"true", L"127.0.0.1:3128", keep[2]}},
        {"other host", L"http://other.test/page", server.url("/proxy.pac"), WINHTTP_AUTOPROXY_CONFIG_URL, 0, 0,
         {L"false", keep[1], keep[2]}},
        {"script not found", L"http://match.test/page", server.url("/missing.pac"), WINHTTP_AUTOPROXY_CONFIG_URL, 0,
         (2LL << 32) | ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, keep},
        {"script server refuses", L"http://match.test/page", closed, WINHTTP_AUTOPROXY_CONFIG_URL, 0,
         (2LL << 32) | ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, keep},
        {"script that does not run", L"http://match.test/page", server.url("/broken.pac"), WINHTTP_AUTOPROXY_CONFIG_URL,
         0, std::nullopt, keep},
        {"detection finds nothing", L"http://match.test/page", std::nullopt, WINHTTP_AUTOPROXY_AUTO_DETECT,
         WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A,
         (2LL << 32) | ERROR_WINHTTP_AUTODETECTION_FAILED, keep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jobjectArray out = jnienv::newStringArray(java.env, keep);
        // A null Java string is passed when a case has no URL or no configuration URL.
        const jlong result = Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getAutoProxyConfig0(
            java.env, nullptr, out, c.url ? java.str(*c.url) : nullptr, c.configUrl ? java.str(*c.configUrl) : nullptr,
            c.flags, c.autoDetectFlags, JNI_FALSE);
        if (c.result) {
            EXPECT_EQ(result, *c.result);
        } else {
            // The broken script is pinned only to step 2 with some nonzero code, not to one
            // particular error.
            EXPECT_EQ(result >> 32, 2);
            EXPECT_NE(result & 0xFFFFFFFF, 0);
        }
        EXPECT_EQ(jnienv::stringArrayItems(java.env, out), c.out);
    }
    // Without a URL: 0, the array as it was, and nothing fetched.
    const size_t fetched = server.requests().size();
    jobjectArray out = jnienv::newStringArray(java.env, keep);
    // A null target URL together with a usable configuration URL, so the native could fetch the
    // script but is expected not to.
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Win32Proxy_getAutoProxyConfig0(
                  java.env, nullptr, out, nullptr, java.str(server.url("/proxy.pac")), WINHTTP_AUTOPROXY_CONFIG_URL, 0,
                  JNI_FALSE),
              0);
    EXPECT_EQ(jnienv::stringArrayItems(java.env, out), keep);
    EXPECT_EQ(server.requests().size(), fetched);
}

// Both libraries switched off for a child process (a Wine setting for that
// program only): every proxy native gives 100000, init0 false with its line,
// and a session made anyway records that it could not be opened.
TEST(NetworkNatives, MissingLibrariesGiveTheirFailureValues) {
    // The key is named after the probe's executable, so the override applies only to that child
    // process and not to the test itself.
    const std::wstring overrides = L"Software\\Wine\\AppDefaults\\qlx_test_network_probe.exe\\DllOverrides";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, overrides.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Each library gets an empty REG_SZ, sizeof(wchar_t) bytes, which is only the terminator.
    for (const wchar_t* library : {L"winhttp", L"wininet"})
        RegSetValueExW(key, library, 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    RegCloseKey(key);
    const qlxtest::ProcessResult run =
        qlxtest::runProcess(qlxtest::quoteArg(nativestest::testProgram(L"qlx_test_network_probe.exe")));
    // Deletes the whole per-program key, one level above DllOverrides, before any ASSERT can end
    // the test, so a failed run leaves no override behind.
    RegDeleteTreeW(HKEY_CURRENT_USER, overrides.substr(0, overrides.rfind(L'\\')).c_str());
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    std::string out = run.out;
    // Carriage returns are dropped, so the expected text can use bare newlines.
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    // The out line shows the array the probe passed in with its items unchanged after the failing
    // calls.
    EXPECT_EQ(out,
              "loadFunctions0 false\n"
              "getIEConfig0 100000\n"
              "getDefaultConfig0 100000\n"
              "getAutoProxyConfig0 100000\n"
              "out java/lang/String[]{\"a\",\"b\",\"c\"}\n"
              "Could not load wininet.dll\n"
              "init0 false\n"
              "connect0 location 1 code 127\n");
}

}  // namespace
