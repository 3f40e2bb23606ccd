// What a failed COM or WMI call is reported as: the step texts the layer may give it and the
// code it carries.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace velta::testing {

// Namespace paths used as step texts: a failed IWbemLocator::ConnectServer may be reported under
// either one, since its promise lists both.
inline constexpr char kEncryptionNamespace[] = "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption";
inline constexpr char kStorageNamespace[] = "ROOT\\Microsoft\\Windows\\Storage";

// Matches by prefix alone, so a call-site name such as "IWbemClassObject::Get(Size)" also counts
// as a WMI call.
inline bool IsWmiCall(std::string_view call) {
    return call.substr(0, 2) == "Co" || call.substr(0, 3) == "Sys" || call.substr(0, 9) == "SafeArray" ||
           call.substr(0, 5) == "IWbem" || call.substr(0, 9) == "IEnumWbem" || call == "CLSIDFromString";
}

// Text between the parentheses of a call-site name such as "IWbemClassObject::Get(Size)".
inline std::string SiteOf(std::string_view call) {
    // Example: for "IWbemClassObject::Get(Size)" the '(' is at index 21 and the length is 27, so
    // the copy starts at 22 and takes 27 - 21 - 2 = 4 units, giving "Size".
    auto open = call.find('(');
    // The npos test comes first, so an empty name returns before back() is reached; a name with no
    // parentheses gives an empty site.
    if (open == std::string_view::npos || call.back() != ')') return {};
    return std::string(call.substr(open + 1, call.size() - open - 2));
}

// The layer may report any one of these steps, but it must carry this code; an empty set with code
// 0 is what an unknown call gets.
struct WmiPromise {
    std::set<std::string> steps;
    std::uint32_t code = 0;
};

// Most calls keep the injected code, but SysAllocString is promised 0x8007000E and CLSIDFromString
// 0x80041008, whatever code was injected.
inline WmiPromise WmiPromiseFor(std::string_view call, std::uint32_t injected) {
    const std::set<std::string> classes = {"Win32_EncryptableVolume", "MSFT_Disk", "MSFT_Partition"};
    const std::set<std::string> methods = {"GetConversionStatus", "GetProtectionStatus", "GetSupportedSize",
                                           "Resize"};
    if (call == "CoInitializeEx") return {{"CoInitializeEx"}, injected};
    if (call == "CoCreateInstance") return {{"WMI locator"}, injected};
    if (call == "SysAllocString") return {{"SysAllocString"}, 0x8007000E};
    if (call == "IWbemLocator::ConnectServer") return {{kEncryptionNamespace, kStorageNamespace}, injected};
    // A failed proxy blanket may surface as "WMI security" or under any of the three class names
    // the queries use.
    if (call == "CoSetProxyBlanket") {
        std::set<std::string> s = classes;
        s.insert("WMI security");
        return {s, injected};
    }
    if (call == "IWbemServices::ExecQuery" || call == "IEnumWbemClassObject::Next") return {classes, injected};
    if (call == "IWbemServices::GetObject") return {{"Win32_EncryptableVolume", "MSFT_Partition"}, injected};
    if (call == "IWbemClassObject::GetMethod" || call == "IWbemClassObject::SpawnInstance" ||
        call == "IWbemClassObject::Put")
        return {methods, injected};
    // A call-site name carries its own step, the text in its parentheses, so
    // "IWbemServices::ExecMethod(Resize)" promises step "Resize"; the prefix lengths 22 and 26
    // include the '('.
    if (call.substr(0, 22) == "IWbemClassObject::Get(" || call.substr(0, 26) == "IWbemServices::ExecMethod(")
        return {{SiteOf(call)}, injected};
    if (call.substr(0, 9) == "SafeArray") return {{"AccessPaths"}, injected};
    if (call == "CLSIDFromString") return {{"GPT GUID changed"}, 0x80041008};
    return {};
}

// Steps that only the BitLocker part of the checks can report.
inline bool OnlyInBitLockerPart(const std::string& step) {
    // A function-local static set is built once, on first use, and then shared by every call.
    static const std::set<std::string> steps = {kEncryptionNamespace, "Win32_EncryptableVolume",
                                                "GetConversionStatus", "GetProtectionStatus", "ConversionStatus",
                                                "ProtectionStatus", "PrecisionFactor"};
    return steps.count(step) != 0;
}

// Steps that the BitLocker part can report at all.
inline bool PossibleInBitLockerPart(const std::string& step) {
    // These steps are also reported by other parts of the checks, so seeing one of them does not
    // show that the BitLocker part was the one that failed.
    static const std::set<std::string> shared = {"WMI locator", "SysAllocString", "WMI security", "__PATH",
                                                 "ReturnValue"};
    return OnlyInBitLockerPart(step) || shared.count(step) != 0;
}

}  // namespace velta::testing
