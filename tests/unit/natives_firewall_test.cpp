// The firewall natives. This system's firewall objects are stubs whose rules
// collection cannot be enumerated, so the natives are run for their failing
// step, and the rule logic (description, matching, adding, removing by the
// temporary name, result codes) runs against stand-in rule objects of the
// test.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "natives/firewall.h"
#include "natives_support.h"

using nativestest::JavaEnvironment;

namespace {

// Identifier that FakeRule::QueryInterface accepts and that FakeRules::Remove and names() ask each
// stored item for; an item that answers E_NOINTERFACE is kept by Remove and skipped by names().
const IID kRuleInterface = {0xAF230D27, 0xBABA, 0x4E42, {0xAC, 0xED, 0xF5, 0x24, 0xF2, 0x2C, 0xFC, 0xE2}};
// Identifier that FakeRules::QueryInterface accepts, alongside IDispatch and IUnknown.
const IID kRulesInterface = {0x9C4C6277, 0x5027, 0x441E, {0xAF, 0xAE, 0xCA, 0x1F, 0x54, 0x2D, 0xA0, 0x09}};
// Identifier that FakeEnumerator::QueryInterface accepts, besides IUnknown; get__NewEnum returns
// that enumerator as a plain IUnknown pointer.
const IID kEnumVariantInterface = {0x00020404, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Class and interface passed to CoCreateInstance in the last test, which creates the system's
// firewall policy object in process.
const CLSID kPolicyClass = {0xE2B3C97F, 0x6AE1, 0x41AC, {0x81, 0x7A, 0xF6, 0xF9, 0x21, 0x66, 0xD7, 0xDD}};
const IID kPolicyInterface = {0x98325047, 0xC671, 0x4174, {0x8D, 0x81, 0xDE, 0xFC, 0xD3, 0xF0, 0x31, 0x86}};

// A further reference to an object.
template <typename T>
ComPointer<IUnknown> shared(T* object) {
    // Takes one more reference before wrapping, so the wrapper holds a reference of its own beside
    // the caller's; the live-object counts checked by the tests balance only if both are given
    // back.
    object->AddRef();
    return ComPointer<IUnknown>(object);
}

// Reference counting of the stand-ins; `live` counts the objects not yet
// deleted, so that a test sees every reference given back.
int g_liveObjects = 0;

// Reference counting shared by every fake: the creator holds the first reference, since references
// starts at 1. The Release that brings the count to zero deletes the object, and the virtual
// destructor lowers g_liveObjects.
template <typename Interface>
struct Counted : Interface {
    Counted() { ++g_liveObjects; }
    virtual ~Counted() { --g_liveObjects; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is returned from the local copy, because once it reaches zero the object,
        // member included, is already deleted.
        const ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }
    ULONG references = 1;
};

// Adds the four IDispatch calls, each failing with E_NOTIMPL, so the rule and rules fakes can
// derive from the dispatch-based firewall interfaces without answering late-bound calls.
template <typename Interface>
struct Dispatch : Counted<Interface> {
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
};

// A firewall rule: text properties absent until set, every property read
// and write logged, failures by property name. Its address properties read
// back in a canonical form: a plain address gets the mask "/255.255.255.255".
struct FakeRule : Dispatch<INetFwRule> {
    // Keyed by property name. A missing key and std::nullopt both read back as a null BSTR with
    // S_OK, which is how a rule without that property is modelled.
    std::map<std::string, std::optional<std::wstring>> texts;
    // Numeric properties. A name never set reads as 0, because getNumber uses operator[], which
    // inserts a zero.
    std::map<std::string, LONG> numbers;
    // Keyed by accessor, such as "get_Name" or "put_LocalPorts". A failing code here makes that
    // one accessor return it without reading or changing the stored value.
    std::map<std::string, HRESULT> failures;
    // Every put, in call order, logged before the failure check, so a refused write still appears;
    // the tests compare this list to pin down the order and number of writes.
    std::vector<std::string> writes;

    // Answers the rule interface, IDispatch and IUnknown with the same pointer and a new
    // reference; for anything else it clears *out and fails.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid != kRuleInterface && iid != IID_IDispatch && iid != IID_IUnknown) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<INetFwRule*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT failure(const std::string& name) const {
        const auto it = failures.find(name);
        return it == failures.end() ? S_OK : it->second;
    }
    HRESULT getText(const std::string& name, BSTR* out) {
        *out = nullptr;
        if (FAILED(failure("get_" + name))) return failure("get_" + name);
        const auto it = texts.find(name);
        if (it == texts.end() || !it->second) return S_OK;
        std::wstring value = *it->second;
        if ((name == "LocalAddresses" || name == "RemoteAddresses") && value != L"*" &&
            value.find(L'/') == std::wstring::npos)
            value += L"/255.255.255.255";
        *out = SysAllocString(value.c_str());
        return S_OK;
    }
    // Logs the write, then stores it unless a failure is set; a null BSTR is stored as
    // std::nullopt, the same as a property never set.
    HRESULT putText(const std::string& name, BSTR value) {
        writes.push_back(name);
        if (FAILED(failure("put_" + name))) return failure("put_" + name);
        texts[name] = value ? std::optional<std::wstring>(value) : std::nullopt;
        return S_OK;
    }
    template <typename T>
    HRESULT getNumber(const std::string& name, T* out) {
        if (FAILED(failure("get_" + name))) return failure("get_" + name);
        *out = static_cast<T>(numbers[name]);
        return S_OK;
    }
    HRESULT putNumber(const std::string& name, LONG value) {
        writes.push_back(name);
        if (FAILED(failure("put_" + name))) return failure("put_" + name);
        numbers[name] = value;
        return S_OK;
    }

// Generates the get_/put_ pair for one text property, routed to getText and putText under the
// property's own name, which is also its key in texts, failures and writes.
#define FAKE_TEXT(Name)                                                                          \
    HRESULT STDMETHODCALLTYPE get_##Name(BSTR* out) override { return getText(#Name, out); }     \
    HRESULT STDMETHODCALLTYPE put_##Name(BSTR value) override { return putText(#Name, value); }
    FAKE_TEXT(Name)
    FAKE_TEXT(Description)
    FAKE_TEXT(ApplicationName)
    FAKE_TEXT(ServiceName)
    FAKE_TEXT(LocalPorts)
    FAKE_TEXT(RemotePorts)
    FAKE_TEXT(LocalAddresses)
    FAKE_TEXT(RemoteAddresses)
    FAKE_TEXT(IcmpTypesAndCodes)
    FAKE_TEXT(InterfaceTypes)
    FAKE_TEXT(Grouping)
#undef FAKE_TEXT
    HRESULT STDMETHODCALLTYPE get_Protocol(LONG* out) override { return getNumber("Protocol", out); }
    HRESULT STDMETHODCALLTYPE put_Protocol(LONG value) override { return putNumber("Protocol", value); }
    HRESULT STDMETHODCALLTYPE get_Direction(NET_FW_RULE_DIRECTION* out) override { return getNumber("Direction", out); }
    HRESULT STDMETHODCALLTYPE put_Direction(NET_FW_RULE_DIRECTION value) override { return putNumber("Direction", value); }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override { return getNumber("Enabled", out); }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL value) override { return putNumber("Enabled", value); }
    HRESULT STDMETHODCALLTYPE get_Profiles(LONG* out) override { return getNumber("Profiles", out); }
    HRESULT STDMETHODCALLTYPE put_Profiles(LONG value) override { return putNumber("Profiles", value); }
    HRESULT STDMETHODCALLTYPE get_EdgeTraversal(VARIANT_BOOL* out) override { return getNumber("EdgeTraversal", out); }
    HRESULT STDMETHODCALLTYPE put_EdgeTraversal(VARIANT_BOOL value) override { return putNumber("EdgeTraversal", value); }
    HRESULT STDMETHODCALLTYPE get_Action(NET_FW_ACTION* out) override { return getNumber("Action", out); }
    HRESULT STDMETHODCALLTYPE put_Action(NET_FW_ACTION value) override { return putNumber("Action", value); }
    // The interfaces property is not modelled; both of its accessors fail with E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE get_Interfaces(VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Interfaces(VARIANT) override { return E_NOTIMPL; }

    // Raw stored value for assertions, without the canonical address form that getText adds; a
    // value seen here in canonical form was written that way by the code under test.
    std::optional<std::wstring> text(const std::string& name) const {
        const auto it = texts.find(name);
        return it == texts.end() ? std::nullopt : it->second;
    }
};

// Returns the only reference, the one from `new`; releasing the pointer deletes the rule unless a
// collection took a reference of its own through shared().
ComPointer<FakeRule> fakeRule(std::map<std::string, std::optional<std::wstring>> texts,
                          std::map<std::string, LONG> numbers = {}) {
    ComPointer<FakeRule> rule(new FakeRule);
    rule->texts = std::move(texts);
    rule->numbers = std::move(numbers);
    return rule;
}

// An object that is no firewall rule.
struct NotARule : Counted<IUnknown> {
    // Answers IUnknown only, so a query for the rule interface fails; a test puts one of these
    // into a rules collection to see how the walk handles an item that is no rule.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IUnknown) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
};

// Hands out the collection's items as they were when get__NewEnum was called, one per Next call.
struct FakeEnumerator : Counted<IEnumVARIANT> {
    std::vector<ComPointer<IUnknown>> items;
    size_t next = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != kEnumVariantInterface && iid != IID_IUnknown) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    // Returns one item per call, whatever count is asked for, with a new reference that the
    // receiver owns and must release. After the last item it reports S_FALSE with *fetched at 0.
    HRESULT STDMETHODCALLTYPE Next(ULONG, VARIANT* item, ULONG* fetched) override {
        *fetched = 0;
        if (next == items.size()) return S_FALSE;
        item->vt = VT_UNKNOWN;
        item->punkVal = items[next++].get();
        item->punkVal->AddRef();
        *fetched = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }
};

// The rules collection: removal by name removes every rule of that name.
struct FakeRules : Dispatch<INetFwRules> {
    // Each entry holds its own reference, taken through shared() when the item is added.
    std::vector<ComPointer<IUnknown>> items;
    // Failure codes that make get__NewEnum, Add and Remove return early; S_OK lets each of these
    // calls go ahead.
    HRESULT enumFailure = S_OK, addFailure = S_OK, removeFailure = S_OK;
    // Every name Remove was called with, recorded even when the removal then fails.
    std::vector<std::wstring> removedNames;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != kRulesInterface && iid != IID_IDispatch && iid != IID_IUnknown) return E_NOINTERFACE;
        *out = static_cast<INetFwRules*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Count(LONG* count) override {
        *count = static_cast<LONG>(items.size());
        return S_OK;
    }
    // Keeps the given rule under a reference of its own, so the caller may release its pointer
    // afterwards.
    HRESULT STDMETHODCALLTYPE Add(INetFwRule* rule) override {
        if (FAILED(addFailure)) return addFailure;
        items.push_back(shared(rule));
        return S_OK;
    }
    // Removes every item whose name equals `name` exactly, compared case-sensitively by wcscmp. An
    // item that is no rule, or whose name is null or cannot be read, stays. Because all same-named
    // rules go, the deletion test can show that the natives remove through the temporary name.
    HRESULT STDMETHODCALLTYPE Remove(BSTR name) override {
        removedNames.emplace_back(name);
        if (FAILED(removeFailure)) return removeFailure;
        std::erase_if(items, [name](const ComPointer<IUnknown>& item) {
            ComPointer<INetFwRule> rule;
            BSTR itemName = nullptr;
            if (FAILED(item.query(kRuleInterface, rule)) || FAILED(rule->get_Name(&itemName))) return false;
            const bool same = itemName && wcscmp(itemName, name) == 0;
            SysFreeString(itemName);
            return same;
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(BSTR, INetFwRule**) override { return E_NOTIMPL; }
    // Clears *out, then, unless enumFailure is set, returns a new enumerator whose starting
    // reference passes to the caller. It copies the item list at this moment, so later changes to
    // items do not reach it.
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override {
        *out = nullptr;
        if (FAILED(enumFailure)) return enumFailure;
        auto* enumerator = new FakeEnumerator;
        enumerator->items = items;
        *out = enumerator;
        return S_OK;
    }
    // Names of the items in order, for assertions: items that are no rule are skipped and a null
    // name becomes an empty string.
    std::vector<std::wstring> names() const {
        std::vector<std::wstring> result;
        for (const ComPointer<IUnknown>& item : items) {
            ComPointer<INetFwRule> asRule;
            if (SUCCEEDED(item.query(kRuleInterface, asRule))) {
                BSTR name = nullptr;
                asRule->get_Name(&name);
                result.emplace_back(name ? name : L"");
                SysFreeString(name);
            }
        }
        return result;
    }
};

// Builds a collection holding a further reference to each rule, so the pointers in the temporary
// vector can be dropped without deleting the rules.
ComPointer<FakeRules> fakeRules(std::vector<ComPointer<FakeRule>> rules) {
    ComPointer<FakeRules> collection(new FakeRules);
    for (const ComPointer<FakeRule>& rule : rules) collection->items.push_back(shared(static_cast<INetFwRule*>(rule.get())));
    return collection;
}

// Shows a null BSTR as "(null)", because a std::wstring cannot be built from a null pointer.
std::wstring text(BSTR value) { return value ? value : L"(null)"; }

// The expected codes give the mapping: S_OK and S_FALSE give 0, E_ACCESSDENIED gives 1 whatever
// the fallback, E_INVALIDARG gives 500 plus the fallback (fallback 4 gives 504, fallback 32 gives
// 532), E_UNEXPECTED gives 31, and any other failure returns the fallback itself, as E_FAIL with 5
// gives 5.
TEST(FirewallRules, ResultsMapTheAccessTheArgumentAndTheUnexpected) {
    struct Case {
        HRESULT result;
        jint fallback;
        jint code;
    };
    const Case cases[] = {
        {S_OK, 32, 0},          {S_FALSE, 32, 0},        {E_ACCESSDENIED, 32, 1}, {E_ACCESSDENIED, 2, 1},
        {E_INVALIDARG, 32, 532}, {E_INVALIDARG, 4, 504}, {E_UNEXPECTED, 100, 31}, {E_NOTIMPL, 32, 32},
        {E_FAIL, 5, 5},          {static_cast<HRESULT>(0x800706BA), 3, 3},
    };
    // The result and the fallback are both printed in hex, so a failing case names itself.
    for (const Case& c : cases)
        EXPECT_EQ(mapFirewallResult(c.result, c.fallback), c.code) << std::hex << c.result << " " << c.fallback;
}

// buildRuleSpec writes the wanted values into a scratch rule and reads the addresses back, so the
// spec holds them in the form a rule itself returns, and matching compares like with like.
TEST(FirewallRules, DescriptionTakesTheAddressesInTheFirewallsForm) {
    ComPointer<FakeRule> scratch = fakeRule({});
    FirewallRuleArguments arguments;
    arguments.name = L"Rule";
    arguments.protocol = 6;
    arguments.direction = 1;
    arguments.localAddresses = L"10.0.0.1";
    arguments.remoteAddresses = L"*";
    FirewallRuleSpec spec = buildRuleSpec(scratch.get(), arguments);
    EXPECT_EQ(text(spec.localAddresses.get()), L"10.0.0.1/255.255.255.255");
    EXPECT_EQ(text(spec.remoteAddresses.get()), L"*");
    EXPECT_EQ(text(spec.name.get()), L"Rule");
    // No grouping was given, so the spec holds a null pointer rather than an empty string.
    EXPECT_EQ(spec.grouping, nullptr);
    EXPECT_EQ(spec.direction, 1);
    // The protocol first: which addresses are valid depends on it.
    EXPECT_EQ(scratch->writes, (std::vector<std::string>{"Protocol", "LocalAddresses", "RemoteAddresses"}));

    // A scratch rule that refuses the text, or gives none back: the text stays.
    for (const char* failing : {"put_LocalAddresses", "get_LocalAddresses"}) {
        // Either failure makes the spec keep the text as given, without the mask.
        ComPointer<FakeRule> refusing = fakeRule({});
        refusing->failures[failing] = E_INVALIDARG;
        spec = buildRuleSpec(refusing.get(), arguments);
        EXPECT_EQ(text(spec.localAddresses.get()), L"10.0.0.1") << failing;
    }
}

// From the cases: an unset field is not compared, and text fields compare exactly and
// case-sensitively. A wanted empty grouping accepts a rule with no grouping or an empty one.
// Wanted ports "*" accept no ports or "*" but not "80". Wanted empty ports accept "*". The
// description is never compared, and a failed property read means no match.
TEST(FirewallRules, MatchingComparesGivenFieldsExactlyWithEmptyAndStarForAny) {
    using Texts = std::map<std::string, std::optional<std::wstring>>;
    struct Case {
        const char* what;
        FirewallRuleArguments wanted;
        Texts rule;
        std::map<std::string, LONG> numbers;
        bool matches;
        const char* failing = nullptr;  // a property read that fails
    };
    FirewallRuleArguments byName;
    byName.name = L"App";
    FirewallRuleArguments emptyGrouping;
    emptyGrouping.grouping = L"";
    FirewallRuleArguments anyPorts;
    anyPorts.localPorts = L"*";
    FirewallRuleArguments noPorts;
    noPorts.localPorts = L"";
    FirewallRuleArguments port80;
    port80.localPorts = L"80";
    FirewallRuleArguments inbound;
    inbound.direction = 1;
    inbound.protocol = 6;
    FirewallRuleArguments everything;
    everything.applicationName = L"C:\\app.exe";
    everything.name = L"App";
    everything.remoteAddresses = L"10.0.0.1";
    everything.description = L"ignored";
    const Case cases[] = {
        {"nothing given matches anything", {}, {{"Name", L"Other"}}, {}, true},
        {"same name", byName, {{"Name", L"App"}}, {}, true},
        {"name differs in case", byName, {{"Name", L"app"}}, {}, false},
        {"rule without a name", byName, {}, {}, false},
        {"empty grouping, rule without one", emptyGrouping, {}, {}, true},
        {"empty grouping, rule with an empty one", emptyGrouping, {{"Grouping", L""}}, {}, true},
        {"empty grouping, rule in a group", emptyGrouping, {{"Grouping", L"G"}}, {}, false},
        {"ports *, rule without ports", anyPorts, {}, {}, true},
        {"ports *, rule with *", anyPorts, {{"LocalPorts", L"*"}}, {}, true},
        {"ports *, rule with 80", anyPorts, {{"LocalPorts", L"80"}}, {}, false},
        {"ports empty, rule with *", noPorts, {{"LocalPorts", L"*"}}, {}, true},
        {"ports 80, rule with 80", port80, {{"LocalPorts", L"80"}}, {}, true},
        {"ports 80, rule with *", port80, {{"LocalPorts", L"*"}}, {}, false},
        {"direction and protocol", inbound, {}, {{"Direction", 1}, {"Protocol", 6}}, true},
        {"other direction", inbound, {}, {{"Direction", 2}, {"Protocol", 6}}, false},
        {"other protocol", inbound, {}, {{"Direction", 1}, {"Protocol", 17}}, false},
        {"all fields, addresses canonical, description not compared", everything,
         {{"ApplicationName", L"C:\\app.exe"}, {"Name", L"App"}, {"RemoteAddresses", L"10.0.0.1"},
          {"Description", L"other"}},
         {}, true},
        {"unreadable name", byName, {{"Name", L"App"}}, {}, false, "get_Name"},
        {"unreadable direction", inbound, {}, {{"Direction", 1}, {"Protocol", 6}}, false, "get_Direction"},
    };
    // Each case builds its spec from a fresh scratch rule, so the stored values of one case cannot
    // carry over into the next.
    for (const Case& c : cases) {
        ComPointer<FakeRule> scratch = fakeRule({});
        const FirewallRuleSpec spec = buildRuleSpec(scratch.get(), c.wanted);
        ComPointer<FakeRule> rule = fakeRule(c.rule, c.numbers);
        // The failure is set only on the compared rule, never on the scratch rule that built the
        // spec.
        if (c.failing) rule->failures[c.failing] = E_FAIL;
        EXPECT_EQ(ruleMatches(spec, rule.get()), c.matches) << c.what;
    }
}

TEST(FirewallRules, CollectingStopsAtAnItemThatIsNoRuleAndMapsEnumerationFailures) {
    // Starting count, so the check at the end shows that walking the collection gives back every
    // rule and enumerator it was handed.
    const int live = g_liveObjects;
    FirewallRuleArguments byName;
    byName.name = L"App";
    ComPointer<FakeRule> scratch = fakeRule({});
    const FirewallRuleSpec spec = buildRuleSpec(scratch.get(), byName);
    {
        ComPointer<FakeRules> rules = fakeRules({fakeRule({{"Name", L"App"}}), fakeRule({{"Name", L"Other"}}),
                                             fakeRule({{"Name", L"App"}})});
        std::vector<FirewallRulePtr> matches;
        // Two of the three items carry the wanted name; the result 0 means the walk ended
        // normally.
        EXPECT_EQ(findMatchingRules(rules.get(), spec, matches), 0);
        EXPECT_EQ(matches.size(), 2u);
        // A non-rule item after the first match: the walk returns 100 and keeps only the match
        // found before it, so the third rule is never reached.
        rules->items.insert(rules->items.begin() + 1, ComPointer<IUnknown>(new NotARule));
        matches.clear();
        EXPECT_EQ(findMatchingRules(rules.get(), spec, matches), 100);
        EXPECT_EQ(matches.size(), 1u);
    }
    // Enumeration failures are mapped with fallback 32: E_NOTIMPL gives 32, E_ACCESSDENIED gives 1
    // and E_INVALIDARG gives 532, and nothing is collected.
    for (const auto& [failure, code] : {std::pair{E_NOTIMPL, 32}, std::pair{E_ACCESSDENIED, 1},
                                        std::pair{E_INVALIDARG, 532}}) {
        ComPointer<FakeRules> rules = fakeRules({fakeRule({{"Name", L"App"}})});
        rules->enumFailure = failure;
        std::vector<FirewallRulePtr> matches;
        EXPECT_EQ(findMatchingRules(rules.get(), spec, matches), code);
        EXPECT_TRUE(matches.empty());
    }
    EXPECT_EQ(g_liveObjects, live + 1);  // the scratch rule
}

// Sets every field the adding code writes. The local address is plain and gains the mask on
// read-back; the remote one already contains a slash and stays as given.
FirewallRuleArguments webRule() {
    FirewallRuleArguments rule;
    rule.applicationName = L"C:\\Program Files\\App\\app.exe";
    rule.name = L"App web";
    rule.grouping = L"App";
    rule.direction = 1;
    rule.protocol = 6;
    rule.description = L"Lets the app serve";
    rule.localPorts = L"8080";
    rule.localAddresses = L"10.0.0.1";
    rule.remotePorts = L"*";
    rule.remoteAddresses = L"LocalSubnet/24";
    return rule;
}

// addFirewallRule is called with the collection, the new rule, the arguments, the profiles and the
// enabled flag. It returns 0 after adding, or -1 when a rule matching the arguments already
// exists; in that case nothing is added.
TEST(FirewallRules, AddingSetsEveryPropertyInOrderAndOnlyOnce) {
    ComPointer<FakeRules> rules = fakeRules({fakeRule({{"Name", L"Unrelated"}})});
    ComPointer<FakeRule> first = fakeRule({});
    EXPECT_EQ(addFirewallRule(rules.get(), first.get(), webRule(), 6, true), 0);
    ASSERT_EQ(rules->items.size(), 2u);
    // The first three writes come from describing the rule; then come the properties themselves in
    // this order, with Protocol written a second time.
    EXPECT_EQ(first->writes,
              (std::vector<std::string>{"Protocol", "LocalAddresses", "RemoteAddresses",  // the description
                                        "Name", "Grouping", "Description", "Direction", "Action", "ApplicationName",
                                        "Protocol", "Profiles", "Enabled", "LocalPorts", "LocalAddresses",
                                        "RemotePorts", "RemoteAddresses"}));
    // The native writes the canonical address taken from the description, not the text as given.
    EXPECT_EQ(first->text("LocalAddresses"), L"10.0.0.1/255.255.255.255");
    EXPECT_EQ(first->numbers["Action"], NET_FW_ACTION_ALLOW);
    EXPECT_EQ(first->numbers["Profiles"], 6);
    EXPECT_EQ(first->numbers["Enabled"], VARIANT_TRUE);

    // The same rule again: it matches the first and nothing is added.
    ComPointer<FakeRule> second = fakeRule({});
    // The second rule is only described and matched against the first, so its name is never set
    // and the collection keeps two items.
    EXPECT_EQ(addFirewallRule(rules.get(), second.get(), webRule(), 6, false), -1);
    EXPECT_EQ(rules->items.size(), 2u);
    EXPECT_EQ(second->text("Name"), std::nullopt);

    // Optional texts that are not given are not set; a disabled rule.
    FirewallRuleArguments bare;
    bare.name = L"Bare";
    ComPointer<FakeRule> third = fakeRule({});
    // Only a name is given: Grouping, Description, the ports and the addresses are skipped, while
    // ApplicationName is still written; profiles 1 and enabled false.
    EXPECT_EQ(addFirewallRule(rules.get(), third.get(), bare, 1, false), 0);
    EXPECT_EQ(third->writes, (std::vector<std::string>{"Protocol", "Name", "Direction", "Action", "ApplicationName",
                                                       "Protocol", "Profiles", "Enabled"}));
    EXPECT_EQ(third->numbers["Enabled"], VARIANT_FALSE);
}

// Each refused property gives 610 plus its index in this list, from Name at 610 to RemoteAddresses
// at 622, and nothing is added.
TEST(FirewallRules, AddingFailsWithTheStepsCode) {
    const char* const properties[] = {"Name",     "Grouping",        "Description", "Direction", "Action",
                                      "ApplicationName", "Protocol", "Profiles",    "Enabled",   "LocalPorts",
                                      "LocalAddresses",  "RemotePorts", "RemoteAddresses"};
    // A property the rule refuses fails the step whatever the error; the
    // protocol and addresses written while describing the rule do not count.
    jint expected = 610;
    // Every put is refused with E_ACCESSDENIED, which mapping would turn into 1; getting 610 and
    // up shows that each step returns its own code instead.
    for (const char* property : properties) {
        ComPointer<FakeRules> rules = fakeRules({});
        ComPointer<FakeRule> rule = fakeRule({});
        rule->failures["put_" + std::string(property)] = E_ACCESSDENIED;
        EXPECT_EQ(addFirewallRule(rules.get(), rule.get(), webRule(), 1, true), expected) << property;
        EXPECT_TRUE(rules->items.empty()) << property;
        ++expected;
    }
    // The property steps are not mapped: an invalid port text gives 619.
    ComPointer<FakeRules> rules = fakeRules({});
    ComPointer<FakeRule> rule = fakeRule({});
    // LocalPorts is the tenth property, index 9, so 610 + 9 gives 619 even with E_INVALIDARG,
    // which mapping would have turned into 532.
    rule->failures["put_LocalPorts"] = E_INVALIDARG;
    EXPECT_EQ(addFirewallRule(rules.get(), rule.get(), webRule(), 1, true), 619);

    // The final add is mapped.
    for (const auto& [failure, code] : {std::pair{E_ACCESSDENIED, 1}, std::pair{E_INVALIDARG, 532},
                                        std::pair{E_UNEXPECTED, 31}, std::pair{E_FAIL, 32}}) {
        // A refused Add is mapped with fallback 32, so E_FAIL gives 32 and E_UNEXPECTED gives 31.
        ComPointer<FakeRules> refusing = fakeRules({});
        refusing->addFailure = failure;
        ComPointer<FakeRule> newRule = fakeRule({});
        EXPECT_EQ(addFirewallRule(refusing.get(), newRule.get(), webRule(), 1, true), code);
    }
    // Rules that cannot be listed: the enumeration's code.
    ComPointer<FakeRules> unlisted = fakeRules({});
    // The enumeration fails before any property is set, so the new rule is left without a name.
    unlisted->enumFailure = E_NOTIMPL;
    ComPointer<FakeRule> newRule = fakeRule({});
    EXPECT_EQ(addFirewallRule(unlisted.get(), newRule.get(), webRule(), 1, true), 32);
    EXPECT_TRUE(newRule->text("Name") == std::nullopt);
}

// deleteFirewallRules returns minus the number of rules removed, 0 when nothing matches, or a
// positive mapped code on failure.
TEST(FirewallRules, DeletingRemovesEachMatchThroughTheTemporaryName) {
    const int live = g_liveObjects;
    FirewallRuleArguments byName;
    byName.name = L"Shared";
    FirewallRuleArguments byNameAndPort = byName;
    byNameAndPort.localPorts = L"80";
    {
        // Two of three rules named "Shared" match; the third stays.
        ComPointer<FakeRules> rules =
            fakeRules({fakeRule({{"Name", L"Shared"}, {"LocalPorts", L"80"}}), fakeRule({{"Name", L"Shared"}, {"LocalPorts", L"443"}}),
                       fakeRule({{"Name", L"Other"}}), fakeRule({{"Name", L"Shared"}, {"LocalPorts", L"80"}})});
        ComPointer<FakeRule> scratch = fakeRule({});
        // Both matches were removed under RULE_NAME_FOR_DELETION, one Remove call each. The fake
        // removes every rule of a name, so the Shared rule on port 443 surviving shows that the
        // real name was never used for removal.
        EXPECT_EQ(deleteFirewallRules(rules.get(), scratch.get(), byNameAndPort), -2);
        EXPECT_EQ(rules->names(), (std::vector<std::wstring>{L"Shared", L"Other"}));
        EXPECT_EQ(rules->removedNames, (std::vector<std::wstring>{RULE_NAME_FOR_DELETION, RULE_NAME_FOR_DELETION}));
        // By name only: every rule of the name, one at a time.
        EXPECT_EQ(deleteFirewallRules(rules.get(), scratch.get(), byName), -1);
        EXPECT_EQ(rules->names(), (std::vector<std::wstring>{L"Other"}));
        // Nothing is left to match, so the result is 0 rather than a negative count.
        EXPECT_EQ(deleteFirewallRules(rules.get(), scratch.get(), byName), 0);
    }
    {
        // Removal refused: the rule gets its name back, the code is mapped.
        ComPointer<FakeRules> rules = fakeRules({fakeRule({{"Name", L"Shared"}})});
        // E_ACCESSDENIED maps to 1; names() still showing "Shared" means the rule was renamed back
        // after the failed removal.
        rules->removeFailure = E_ACCESSDENIED;
        ComPointer<FakeRule> scratch = fakeRule({});
        EXPECT_EQ(deleteFirewallRules(rules.get(), scratch.get(), byName), 1);
        EXPECT_EQ(rules->names(), (std::vector<std::wstring>{L"Shared"}));
    }
    {
        // Renaming refused: nothing removed, the code is mapped.
        ComPointer<FakeRule> locked = fakeRule({{"Name", L"Shared"}});
        // E_FAIL maps to the fallback 32, and Remove is never called.
        locked->failures["put_Name"] = E_FAIL;
        ComPointer<FakeRules> rules = fakeRules({locked});
        ComPointer<FakeRule> scratch = fakeRule({});
        EXPECT_EQ(deleteFirewallRules(rules.get(), scratch.get(), byName), 32);
        EXPECT_TRUE(rules->removedNames.empty());
        EXPECT_EQ(rules->names(), (std::vector<std::wstring>{L"Shared"}));
    }
    {
        ComPointer<FakeRules> rules = fakeRules({fakeRule({{"Name", L"Shared"}})});
        // E_UNEXPECTED maps to 31.
        rules->enumFailure = E_UNEXPECTED;
        ComPointer<FakeRule> scratch = fakeRule({});
        EXPECT_EQ(deleteFirewallRules(rules.get(), scratch.get(), byName), 31);
    }
    // Every fake created in the blocks above has been deleted, the scratch rules and the
    // enumerators handed out included.
    EXPECT_EQ(g_liveObjects, live);
}

// The firewall objects here answer, but their rules cannot be enumerated and
// the profiles cannot be read: both natives end at the enumeration step.
TEST(Win32FirewallNatives, StubFirewallEndsAtTheEnumerationStep) {
    JavaEnvironment java;
    // The calls below reach the system's firewall objects, whose rule list cannot be enumerated,
    // so each rule native returns the enumeration step's fallback 32.
    Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_initialize0(java.env, nullptr);
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_addRule0(
                  java.env, nullptr, java.str(L"C:\\app.exe"), java.str(L"App"), nullptr, 1, 6, nullptr,
                  java.str(L"8080"), nullptr, nullptr, nullptr, 7, JNI_TRUE),
              32);
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_deleteRules0(
                  java.env, nullptr, nullptr, java.str(L"App"), nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr,
                  nullptr),
              32);
    // The expected value has 3 in its upper 32 bits and zero in the lower 32.
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_getCurrentProfileTypes0(java.env, nullptr),
              static_cast<jlong>(3) << 32);
    // Every Java string handed to the natives was released, on the failing path too.
    EXPECT_EQ(jnienv::outstandingBuffers(*java.vm), 0u);
}

TEST(Win32FirewallNatives, RealRulesAreAddedOnceAndDeleted) {
    // COM is initialized on this thread, apartment-threaded, before CoCreateInstance is called.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ComPointer<INetFwPolicy2> policy;
    ComPointer<INetFwRules> rules;
    ComPointer<IUnknown> enumerator;
    ASSERT_EQ(CoCreateInstance(kPolicyClass, nullptr, CLSCTX_INPROC_SERVER, kPolicyInterface,
                               policy.receiveVoid()),
              S_OK);
    ASSERT_EQ(policy->get_Rules(rules.receive()), S_OK);
    // Probes the enumeration directly: where it is not implemented no rule can be found, so the
    // checks for adding once and deleting could not pass.
    if (rules->get__NewEnum(enumerator.receive()) == E_NOTIMPL)
        GTEST_SKIP() << "INetFwRules::get__NewEnum is not implemented (E_NOTIMPL), so no rule can be found; "
                        "the rule logic is tested with stand-in rules (FirewallRules.*)";
    JavaEnvironment java;
    // A unique name keeps this rule apart from existing rules and from rules left by other runs.
    const std::wstring name = qlxtest::uniqueName(L"QlxFirewall");
    const auto add = [&] {
        return Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_addRule0(
            java.env, nullptr, nullptr, java.str(name), nullptr, 1, 6, nullptr, java.str(L"47123"), nullptr, nullptr,
            nullptr, 7, JNI_FALSE);
    };
    EXPECT_EQ(add(), 0);
    // The first call adds the rule; the second finds it as a match and returns -1 without adding.
    EXPECT_EQ(add(), -1);
    // Deleting by name alone removes the one rule added, giving -1, so the test leaves no rule
    // behind.
    EXPECT_EQ(Java_com_quillix_runtime_installer_platform_win32_Win32Firewall_deleteRules0(
                  java.env, nullptr, nullptr, java.str(name), nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
}

}  // namespace
