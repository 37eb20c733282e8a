// Firewall natives of the Java class Win32Firewall: rules added (only when
// no rule matches already) and removed through the firewall policy objects,
// and the active profiles.
#ifndef QLX_NATIVES_FIREWALL_H
#define QLX_NATIVES_FIREWALL_H

#include <windows.h>
#include <jni.h>
#include <netfw.h>

#include <vector>

#include "host/handles.h"

// The rule as the Java side describes it. Null texts are not given.
struct FirewallRuleArguments {
    const wchar_t* applicationName = nullptr;
    const wchar_t* name = nullptr;
    const wchar_t* grouping = nullptr;
    LONG direction = 0;
    LONG protocol = 0;
    const wchar_t* description = nullptr;
    const wchar_t* localPorts = nullptr;
    const wchar_t* localAddresses = nullptr;
    const wchar_t* remotePorts = nullptr;
    const wchar_t* remoteAddresses = nullptr;
};

// The description rules are compared with; addresses in the firewall's own
// form.
struct FirewallRuleSpec {
    ComString applicationName, name, grouping;
    LONG direction = 0;
    LONG protocol = 0;
    ComString description, localPorts, localAddresses, remotePorts, remoteAddresses;
};

using FirewallRulePtr = ComPointer<INetFwRule>;

// The name a rule carries while it is removed, so that removal by name takes
// only that rule.
inline const wchar_t RULE_NAME_FOR_DELETION[] = L"__qlx_firewall_rule_for_deletion";

// The result code of a COM call: 0 on success, 1 access denied, fallback +
// 500 invalid argument, 31 unexpected, else the fallback.
jint mapFirewallResult(HRESULT result, jint fallback);
// The description, with the addresses written to `scratch` and read back in
// canonical form (the protocol is set on it first).
FirewallRuleSpec buildRuleSpec(INetFwRule* scratch, const FirewallRuleArguments& arguments);
// Exact comparison of the given fields; "" and "*" ports or addresses stand
// for "any"; a property that cannot be read means no match.
bool ruleMatches(const FirewallRuleSpec& spec, INetFwRule* rule);
// The matching rules of the collection: 0, or the code of the failure (the
// matches found until then stay in `matches`).
jint findMatchingRules(INetFwRules* rules, const FirewallRuleSpec& spec, std::vector<FirewallRulePtr>& matches);
// Adds `newRule` with the arguments unless a rule matches: 0, -1 when one
// matches, or the failing step's code.
jint addFirewallRule(INetFwRules* rules, INetFwRule* newRule, const FirewallRuleArguments& arguments, LONG profiles,
                     bool enabled);
// Removes every matching rule: minus their number, or the code of the last
// failure.
jint deleteFirewallRules(INetFwRules* rules, INetFwRule* scratch, const FirewallRuleArguments& arguments);

extern "C" {
JNIEXPORT void JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_initialize0(JNIEnv* env,
                                                                                                 jclass cls);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_addRule0(
    JNIEnv* env, jclass cls, jstring applicationName, jstring name, jstring grouping, jint direction, jint protocol,
    jstring description, jstring localPorts, jstring localAddresses, jstring remotePorts, jstring remoteAddresses,
    jint profiles, jboolean enabled);
JNIEXPORT jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_deleteRules0(
    JNIEnv* env, jclass cls, jstring applicationName, jstring name, jstring grouping, jint direction, jint protocol,
    jstring description, jstring localPorts, jstring localAddresses, jstring remotePorts, jstring remoteAddresses);
JNIEXPORT jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_getCurrentProfileTypes0(
    JNIEnv* env, jclass cls);
}

#endif
