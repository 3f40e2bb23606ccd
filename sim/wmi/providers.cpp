/*
 * Holds the fixed class tables of the two simulated WMI namespaces and the lookups over them:
 * namespace checks and canonical spelling, case-insensitive class and method search, and object
 * path formatting. Instances builds a class's instances from the machine and then runs any
 * per-class adjust hook on each. Invoke logs every method call with its inputs, dispatches to the
 * encryption or partition handlers, and applies a per-call result hook when the call succeeds.
 */
#include "sim/wmi/providers.h"

#include <string>

#include "platform/win/com_constants.h"
#include "sim/core/machine.h"
#include "sim/core/text.h"
#include "sim/wmi/provider_parts.h"

namespace sim {

namespace {

// Built once. Each entry is a class name with its methods and their input parameter names.
// GetProtectionStatus declares none, so GetMethod gives it no input signature.
const std::vector<WmiClassDef>& EncryptionClasses() {
    static const std::vector<WmiClassDef> classes{
        {u"Win32_EncryptableVolume",
         {{u"GetConversionStatus", {u"PrecisionFactor"}}, {u"GetProtectionStatus", {}}}},
    };
    return classes;
}

const std::vector<WmiClassDef>& StorageClasses() {
    static const std::vector<WmiClassDef> classes{
        {u"MSFT_Disk", {}},
        {u"MSFT_Partition", {{u"GetSupportedSize", {}}, {u"Resize", {u"Size"}}}},
    };
    return classes;
}

// An unknown namespace yields null, so FindClass finds nothing in it.
const std::vector<WmiClassDef>* ClassesOf(std::u16string_view ns) {
    if (EqualsNoCase(ns, kEncryption)) return &EncryptionClasses();
    if (EqualsNoCase(ns, kStorage)) return &StorageClasses();
    return nullptr;
}

// A key value in an object path: in double quotes, with backslashes and quotes escaped.
void AppendPathKey(std::u16string& out, std::u16string_view value) {
    out += u'"';
    for (char16_t c : value) {
        if (c == u'\\' || c == u'"') out += u'\\';
        out += c;
    }
    out += u'"';
}

}  // namespace

// Produces \\host\namespace:Class.Key="value", with the namespace in its canonical spelling so
// paths compare the same whatever case the caller connected with. The reserve counts the value
// twice to cover the case where every character is escaped.
std::u16string ObjectPath(std::u16string_view ns, std::u16string_view cls, std::u16string_view key,
                          std::u16string_view value) {
    // Appended into one buffer: every instance of every enumeration carries its path.
    std::u16string out;
    out.reserve(2 + std::char_traits<char16_t>::length(kSimHostName) + 1 + ns.size() + 1 + cls.size() + 1 +
                key.size() + 3 + 2 * value.size());
    out += u"\\\\";
    out += kSimHostName;
    out += u'\\';
    out += CanonicalNamespace(ns);
    out += u':';
    out += cls;
    out += u'.';
    out += key;
    out += u'=';
    AppendPathKey(out, value);
    return out;
}

// The digits are ASCII, so widening each char is exact, e.g. 1024 becomes u"1024".
std::u16string Decimal(std::uint64_t n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

const WmiMethodDef* WmiClassDef::FindMethod(std::u16string_view method) const {
    for (const auto& m : methods)
        if (EqualsNoCase(m.name, method)) return &m;
    return nullptr;
}

// Machine flags can switch either namespace off. A name that matches neither never exists.
bool NamespaceExists(const Machine& machine, std::u16string_view ns) {
    if (EqualsNoCase(ns, kEncryption)) return machine.wmi.encryptionNamespace;
    if (EqualsNoCase(ns, kStorage)) return machine.wmi.storageNamespace;
    return false;
}

std::u16string CanonicalNamespace(std::u16string_view ns) {
    if (EqualsNoCase(ns, kEncryption)) return kEncryption;
    if (EqualsNoCase(ns, kStorage)) return kStorage;
    return std::u16string(ns);
}

const WmiClassDef* FindClass(std::u16string_view ns, std::u16string_view className) {
    const auto* classes = ClassesOf(ns);
    if (classes == nullptr) return nullptr;
    for (const auto& c : *classes)
        if (EqualsNoCase(c.name, className)) return &c;
    return nullptr;
}

// The namespace argument is ignored. The class is chosen by exact name, which matches because
// callers pass entries from the tables above. A registered, non-empty adjust hook then edits each
// built instance in place.
std::vector<WmiInstance> Instances(Machine& machine, std::u16string_view, const WmiClassDef& cls) {
    std::vector<WmiInstance> out;
    if (cls.name == u"Win32_EncryptableVolume") out = EncryptableVolumes(machine);
    else if (cls.name == u"MSFT_Disk") out = Disks(machine);
    else if (cls.name == u"MSFT_Partition") out = Partitions(machine);
    auto hook = machine.wmi.adjust.find(cls.name);
    if (hook != machine.wmi.adjust.end() && hook->second)
        for (auto& i : out) hook->second(i);
    return out;
}

// The call and its inputs are logged before dispatch, so failed calls are recorded too; a null
// input is logged as an empty instance. Every class other than Win32_EncryptableVolume goes to
// InvokePartition. The result hook is keyed by "Class.Method", e.g. "MSFT_Partition.Resize", and
// runs only when hr is non-negative.
WmiCallResult Invoke(Machine& machine, const WmiClassDef& cls, const WmiInstance& target,
                     const WmiMethodDef& method, const WmiInstance* in) {
    const std::u16string call = cls.name + u"." + method.name;
    machine.wmi.methodCalls.push_back(call);
    machine.wmi.methodInputs.push_back(in != nullptr ? *in : WmiInstance{});
    WmiCallResult r = cls.name == u"Win32_EncryptableVolume" ? InvokeEncryptable(machine, target, method, in)
                                                              : InvokePartition(machine, target, method, in);
    auto hook = machine.wmi.adjustResult.find(call);
    if (r.hr >= 0 && hook != machine.wmi.adjustResult.end() && hook->second) hook->second(r.out);
    return r;
}

}  // namespace sim
