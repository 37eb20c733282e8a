/*
 * Adds and deletes Windows Firewall rules through the firewall's COM policy object, and reads its
 * current profile types, for the Java class Win32Firewall. Each rule native copies its Java
 * strings into JavaRuleArguments, opens the policy and its rules collection, and creates a fresh
 * rule object. buildRuleSpec turns the arguments into BSTRs and puts the address texts into the
 * rule object's own form. findMatchingRules then walks the collection with ruleMatches. Adding
 * sets every property and calls Add only when nothing matches; deleting renames each match and
 * removes it by that name. Results are 0, positive step codes from mapFirewallResult, or negative
 * counts; initialize0 enters a COM apartment on the calling thread, which CoCreateInstance needs
 * there first.
 */
#include "natives/firewall.h"

#include <cwchar>

#include "natives/registration.h"

namespace {

const CLSID POLICY_CLASS = {0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
const IID POLICY_INTERFACE = {0x98325047, 0xC671, 0x4174, {0x8D, 0x81, 0xDE, 0xFC, 0xD3, 0xF0, 0x31, 0x86}};
const CLSID RULE_CLASS = {0x2C5BC43E, 0x3369, 0x4C33, {0xAB, 0x0C, 0xBE, 0x94, 0x69, 0x67, 0x7A, 0xF4}};
const IID RULE_INTERFACE = {0xAF230D27, 0xBABA, 0x4E42, {0xAC, 0xED, 0xF5, 0x24, 0xF2, 0x2C, 0xFC, 0xE2}};
const IID ENUM_VARIANT_INTERFACE = {0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Fallback codes of the steps.
const jint CREATE_POLICY_FAILED = 2;
const jint READ_POLICY_FAILED = 3;
const jint CREATE_NEW_RULE_FAILED = 4;
const jint CREATE_SCRATCH_RULE_FAILED = 5;
const jint RULE_COLLECTION_FAILED = 32;
const jint ITEM_NOT_A_RULE = 100;
const jint RULE_EXISTS = -1;

// A null text gives a null ComString, not an empty BSTR, so "not given" stays apart from "" in
// textMatches and setRuleProperties.
ComString comString(const wchar_t* text) { return ComString(text ? SysAllocString(text) : nullptr); }

bool isEmpty(BSTR text) { return !text || !*text; }
bool isAny(BSTR text) { return isEmpty(text) || wcscmp(text, L"*") == 0; }

using TextProperty = HRESULT (STDMETHODCALLTYPE INetFwRule::*)(BSTR*);

// A text field of the description against the rule's property. `anyValue`:
// "" and "*" both mean "no restriction" (ports and addresses).
bool textMatches(BSTR wanted, INetFwRule* rule, TextProperty property, bool anyValue) {
    // A null wanted text puts no limit on this field, so any rule passes, even one whose property
    // cannot be read.
    if (!wanted) return true;
    BSTR raw = nullptr;
    // A property that cannot be read counts as no match.
    if (FAILED((rule->*property)(&raw))) return false;
    const ComString value(raw);
    // An empty wanted text, or "*" as well for ports and addresses, only matches a rule whose
    // value is also empty or "*"; it does not act as a wildcard.
    if (anyValue ? isAny(wanted) : isEmpty(wanted)) return anyValue ? isAny(value.get()) : isEmpty(value.get());
    // Otherwise the texts must be equal, case included, and a rule with no value fails.
    return value && wcscmp(wanted, value.get()) == 0;
}

// Writes `text` to an address property of the scratch rule and takes the
// text it reads back instead, when both work.
void normaliseAddresses(INetFwRule* scratch, ComString& text, HRESULT (STDMETHODCALLTYPE INetFwRule::*put)(BSTR),
                        TextProperty get) {
    // If the text is absent or the put is refused, the caller's text is kept as given. Reading it
    // back lets ruleMatches compare the firewall's own spelling of the addresses with what
    // existing rules report.
    if (!text || FAILED((scratch->*put)(text.get()))) return;
    BSTR canonical = nullptr;
    if (SUCCEEDED((scratch->*get)(&canonical)) && canonical) text.reset(canonical);
}

// Sets the new rule's properties in their order; 610 + the position of the
// first that fails, else 0. Optional texts are set only when given.
jint setRuleProperties(INetFwRule* rule, const FirewallRuleSpec& spec, LONG profiles, bool enabled) {
    jint step = 610;
    // Each success advances `step`. Optional texts that are not given return S_OK and still
    // advance it, so every property keeps a fixed code: a failing put_Protocol always gives 616,
    // whether or not grouping and description were set.
    const auto failed = [&step](HRESULT result) {
        if (FAILED(result)) return true;
        ++step;
        return false;
    };
    const auto optional = [rule](const ComString& text, HRESULT (STDMETHODCALLTYPE INetFwRule::*put)(BSTR)) {
        return text ? (rule->*put)(text.get()) : S_OK;
    };
    if (failed(rule->put_Name(spec.name.get())) || failed(optional(spec.grouping, &INetFwRule::put_Grouping)) ||
        failed(optional(spec.description, &INetFwRule::put_Description)) ||
        failed(rule->put_Direction(static_cast<NET_FW_RULE_DIRECTION>(spec.direction))) ||
        failed(rule->put_Action(NET_FW_ACTION_ALLOW)) || failed(rule->put_ApplicationName(spec.applicationName.get())) ||
        failed(rule->put_Protocol(spec.protocol)) || failed(rule->put_Profiles(profiles)) ||
        failed(rule->put_Enabled(enabled ? VARIANT_TRUE : VARIANT_FALSE)) ||
        failed(optional(spec.localPorts, &INetFwRule::put_LocalPorts)) ||
        failed(optional(spec.localAddresses, &INetFwRule::put_LocalAddresses)) ||
        failed(optional(spec.remotePorts, &INetFwRule::put_RemotePorts)) ||
        failed(optional(spec.remoteAddresses, &INetFwRule::put_RemoteAddresses)))
        return step;
    return 0;
}

// The Java strings of a rule, copied, and the arguments pointing into them.
struct JavaRuleArguments {
    // `arguments` points into `texts`, so it is only valid while this object lives.
    JavaRuleArguments(JNIEnv* env, jstring applicationName, jstring name, jstring grouping, jint direction,
                      jint protocol, jstring description, jstring localPorts, jstring localAddresses,
                      jstring remotePorts, jstring remoteAddresses)
        : texts{javaStringToWide(env, applicationName), javaStringToWide(env, name),
                javaStringToWide(env, grouping),        javaStringToWide(env, description),
                javaStringToWide(env, localPorts),      javaStringToWide(env, localAddresses),
                javaStringToWide(env, remotePorts),     javaStringToWide(env, remoteAddresses)} {
        arguments = {texts[0].get(), texts[1].get(), texts[2].get(), direction, protocol, texts[3].get(),
                     texts[4].get(), texts[5].get(), texts[6].get(), texts[7].get()};
    }
    WideString texts[8];
    FirewallRuleArguments arguments;
};

template <typename T>
HRESULT createInProcess(const CLSID& cls, const IID& iid, ComPointer<T>& object) {
    // Only an in-process server is accepted.
    return CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, iid, object.receiveVoid());
}

// The policy object and its rules collection: 0, or the code of the step.
jint openRules(ComPointer<INetFwPolicy2>& policy, ComPointer<INetFwRules>& rules) {
    // `policy` must outlive `rules`; both are filled by the caller's pointers.
    HRESULT result = createInProcess(POLICY_CLASS, POLICY_INTERFACE, policy);
    if (FAILED(result)) return mapFirewallResult(result, CREATE_POLICY_FAILED);
    result = policy->get_Rules(rules.receive());
    // On success this maps to 0.
    return mapFirewallResult(result, READ_POLICY_FAILED);
}

}  // namespace

// Success is 0. Access denied is 1 and unexpected failure is 31, whatever the step. Invalid
// arguments add 500 to the step code, so E_INVALIDARG while creating the new rule (4) gives 504.
// Every other failure gives the step's code.
jint mapFirewallResult(HRESULT result, jint fallback) {
    if (SUCCEEDED(result)) return 0;
    switch (static_cast<unsigned long>(result)) {
    case 0x80070005UL: return 1;  // E_ACCESSDENIED
    case 0x80070057UL: return fallback + 500;  // E_INVALIDARG
    case 0x8000FFFFUL: return 31;  // E_UNEXPECTED
    default: return fallback;
    }
}

FirewallRuleSpec buildRuleSpec(INetFwRule* scratch, const FirewallRuleArguments& arguments) {
    // Which addresses and ports are valid depends on the protocol.
    scratch->put_Protocol(arguments.protocol);
    // `scratch` keeps the protocol and addresses written to it here. In addFirewallRule that
    // object is the rule to be added, and setRuleProperties writes them all again.
    FirewallRuleSpec spec;
    spec.applicationName = comString(arguments.applicationName);
    spec.name = comString(arguments.name);
    spec.grouping = comString(arguments.grouping);
    spec.direction = arguments.direction;
    spec.protocol = arguments.protocol;
    spec.description = comString(arguments.description);
    spec.localPorts = comString(arguments.localPorts);
    spec.localAddresses = comString(arguments.localAddresses);
    spec.remotePorts = comString(arguments.remotePorts);
    spec.remoteAddresses = comString(arguments.remoteAddresses);
    normaliseAddresses(scratch, spec.localAddresses, &INetFwRule::put_LocalAddresses, &INetFwRule::get_LocalAddresses);
    normaliseAddresses(scratch, spec.remoteAddresses, &INetFwRule::put_RemoteAddresses,
                       &INetFwRule::get_RemoteAddresses);
    return spec;
}

bool ruleMatches(const FirewallRuleSpec& spec, INetFwRule* rule) {
    // A direction or protocol of 0 matches every rule. Description, profiles and enabled state are
    // never compared.
    if (spec.direction != 0) {
        NET_FW_RULE_DIRECTION direction{};
        if (FAILED(rule->get_Direction(&direction)) || direction != spec.direction) return false;
    }
    if (spec.protocol != 0) {
        LONG protocol = 0;
        if (FAILED(rule->get_Protocol(&protocol)) || protocol != spec.protocol) return false;
    }
    return textMatches(spec.applicationName.get(), rule, &INetFwRule::get_ApplicationName, false) &&
           textMatches(spec.name.get(), rule, &INetFwRule::get_Name, false) &&
           textMatches(spec.grouping.get(), rule, &INetFwRule::get_Grouping, false) &&
           textMatches(spec.localPorts.get(), rule, &INetFwRule::get_LocalPorts, true) &&
           textMatches(spec.localAddresses.get(), rule, &INetFwRule::get_LocalAddresses, true) &&
           textMatches(spec.remotePorts.get(), rule, &INetFwRule::get_RemotePorts, true) &&
           textMatches(spec.remoteAddresses.get(), rule, &INetFwRule::get_RemoteAddresses, true);
}

jint findMatchingRules(INetFwRules* rules, const FirewallRuleSpec& spec, std::vector<FirewallRulePtr>& matches) {
    ComPointer<IUnknown> enumerator;
    HRESULT result = rules->get__NewEnum(enumerator.receive());
    if (FAILED(result)) return mapFirewallResult(result, RULE_COLLECTION_FAILED);
    ComPointer<IEnumVARIANT> items;
    result = enumerator->QueryInterface(ENUM_VARIANT_INTERFACE, items.receiveVoid());
    if (FAILED(result)) return mapFirewallResult(result, RULE_COLLECTION_FAILED);
    // The walk stops at the first Next that does not return S_OK, which includes the end of the
    // collection.
    for (;;) {
        VARIANT item;
        VariantInit(&item);
        ULONG fetched = 0;
        if (items->Next(1, &item, &fetched) != S_OK || fetched == 0) break;
        FirewallRulePtr rule;
        result = E_NOINTERFACE;
        if ((item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN) && item.punkVal)
            result = item.punkVal->QueryInterface(RULE_INTERFACE, rule.receiveVoid());
        // The variant's reference is released here. `rule` keeps its own reference from
        // QueryInterface.
        VariantClear(&item);
        // One item that is not a rule ends the whole search. Matches found before it stay in
        // `matches`.
        if (FAILED(result)) return mapFirewallResult(result, ITEM_NOT_A_RULE);
        if (ruleMatches(spec, rule.get())) matches.push_back(rule);
    }
    return 0;
}

jint addFirewallRule(INetFwRules* rules, INetFwRule* newRule, const FirewallRuleArguments& arguments, LONG profiles,
                     bool enabled) {
    const FirewallRuleSpec spec = buildRuleSpec(newRule, arguments);
    std::vector<FirewallRulePtr> matches;
    const jint collected = findMatchingRules(rules, spec, matches);
    // Matches are checked before the walk's result, so a rule found before the walk failed still
    // yields RULE_EXISTS (-1) and not the failure code.
    if (!matches.empty()) return RULE_EXISTS;
    if (collected != 0) return collected;
    // A property failure leaves the rule object unadded.
    if (const jint failedStep = setRuleProperties(newRule, spec, profiles, enabled)) return failedStep;
    return mapFirewallResult(rules->Add(newRule), RULE_COLLECTION_FAILED);
}

jint deleteFirewallRules(INetFwRules* rules, INetFwRule* scratch, const FirewallRuleArguments& arguments) {
    const FirewallRuleSpec spec = buildRuleSpec(scratch, arguments);
    std::vector<FirewallRulePtr> matches;
    if (const jint collected = findMatchingRules(rules, spec, matches)) return collected;
    // Remove takes a name, and several rules may share one, so each match is given this temporary
    // name and is the rule removed by it.
    const ComString temporaryName(SysAllocString(RULE_NAME_FOR_DELETION));
    jint result = 0;
    for (const FirewallRulePtr& rule : matches) {
        BSTR raw = nullptr;
        const ComString oldName(SUCCEEDED(rule->get_Name(&raw)) ? raw : nullptr);
        HRESULT step = rule->put_Name(temporaryName.get());
        // A failing rule records its code and the loop moves on to the remaining matches.
        if (FAILED(step)) {
            result = mapFirewallResult(step, RULE_COLLECTION_FAILED);
            continue;
        }
        step = rules->Remove(temporaryName.get());
        if (FAILED(step)) {
            result = mapFirewallResult(step, RULE_COLLECTION_FAILED);
            // The old name is restored only if it could be read.
            if (oldName) rule->put_Name(oldName.get());
        }
    }
    // The code of the last failing rule wins. Otherwise the result is minus the number removed,
    // for example -3 for three rules, and 0 when nothing matched.
    return result != 0 ? result : -static_cast<jint>(matches.size());
}

void JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_initialize0(JNIEnv*, jclass) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_addRule0(
    JNIEnv* env, jclass, jstring applicationName, jstring name, jstring grouping, jint direction, jint protocol,
    jstring description, jstring localPorts, jstring localAddresses, jstring remotePorts, jstring remoteAddresses,
    jint profiles, jboolean enabled) {
    const JavaRuleArguments rule(env, applicationName, name, grouping, direction, protocol, description, localPorts,
                                 localAddresses, remotePorts, remoteAddresses);
    ComPointer<INetFwPolicy2> policy;
    ComPointer<INetFwRules> rules;
    if (const jint failed = openRules(policy, rules)) return failed;
    ComPointer<INetFwRule> newRule;
    const HRESULT created = createInProcess(RULE_CLASS, RULE_INTERFACE, newRule);
    if (FAILED(created)) return mapFirewallResult(created, CREATE_NEW_RULE_FAILED);
    // The rule object created here serves both for normalising the addresses and as the rule
    // added.
    return addFirewallRule(rules.get(), newRule.get(), rule.arguments, profiles, enabled != JNI_FALSE);
}

jint JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_deleteRules0(
    JNIEnv* env, jclass, jstring applicationName, jstring name, jstring grouping, jint direction, jint protocol,
    jstring description, jstring localPorts, jstring localAddresses, jstring remotePorts, jstring remoteAddresses) {
    const JavaRuleArguments rule(env, applicationName, name, grouping, direction, protocol, description, localPorts,
                                 localAddresses, remotePorts, remoteAddresses);
    ComPointer<INetFwPolicy2> policy;
    ComPointer<INetFwRules> rules;
    if (const jint failed = openRules(policy, rules)) return failed;
    ComPointer<INetFwRule> scratch;
    const HRESULT created = createInProcess(RULE_CLASS, RULE_INTERFACE, scratch);
    if (FAILED(created)) return mapFirewallResult(created, CREATE_SCRATCH_RULE_FAILED);
    // Here the rule object only normalises addresses and is never added.
    return deleteFirewallRules(rules.get(), scratch.get(), rule.arguments);
}

jlong JNICALL Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_getCurrentProfileTypes0(JNIEnv*,
                                                                                                    jclass) {
    ComPointer<INetFwPolicy2> policy;
    HRESULT result = createInProcess(POLICY_CLASS, POLICY_INTERFACE, policy);
    // Failure codes go in the high 32 bits. Access denied gives 1 << 32 = 4294967296, so a caller
    // can tell it from a profile set.
    if (FAILED(result)) return static_cast<jlong>(mapFirewallResult(result, CREATE_POLICY_FAILED)) << 32;
    long profiles = 0;
    result = policy->get_CurrentProfileTypes(&profiles);
    if (FAILED(result)) return static_cast<jlong>(mapFirewallResult(result, READ_POLICY_FAILED)) << 32;
    // The profile bits are widened as unsigned 32 bits, leaving the high half 0 on success.
    return static_cast<jlong>(static_cast<DWORD>(profiles));
}
