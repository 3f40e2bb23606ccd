// A simulated PC's handoff surface as tests see it: the Session Manager key as a fresh
// Windows leaves it, the two paths, and a full picture of the key and the files to compare
// before and after an operation.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/boot_records.h"
#include "common/handoff_names.h"
#include "sim/core/machine.h"
#include "sim/core/registry.h"
#include "sim/core/text.h"

namespace velta::testing {

inline const std::u16string kChkdsk = u"autocheck autochk *";  // 19 units
inline const std::u16string kEntry = u"autocheck VeltamoorMarker";
inline const std::u16string kImagePath = u"C:\\Windows\\System32\\VeltamoorMarker.exe";
inline const std::u16string kClaimPath = u"C:\\Windows\\VeltamoorMoveLab.claim";

// The units of a REG_MULTI_SZ: each element with its zero, then the zero that ends the list.
inline std::vector<char16_t> MultiSz(std::initializer_list<std::u16string_view> elements) {
    std::vector<char16_t> units;
    for (auto e : elements) {
        units.insert(units.end(), e.begin(), e.end());
        units.push_back(0);
    }
    units.push_back(0);
    if (units.size() == 1) units.push_back(0);  // the empty list is two zeros
    return units;
}

inline std::vector<std::uint8_t> UnitBytes(const std::vector<char16_t>& units) {
    std::vector<std::uint8_t> bytes;
    for (char16_t c : units) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

inline void SetValue(sim::Machine& m, std::u16string_view name, std::uint32_t type, std::vector<std::uint8_t> data) {
    m.registry.Set(sim::kSessionManagerKey, name, sim::RegistryValue{type, std::move(data)});
}

inline void SetBootExecute(sim::Machine& m, const std::vector<char16_t>& units) {
    SetValue(m, kBootExecute, sim::REG_MULTI_SZ, UnitBytes(units));
}

inline std::vector<char16_t> BootExecuteUnits(sim::Machine& m) {
    std::vector<char16_t> units;
    auto v = m.registry.Get(sim::kSessionManagerKey, kBootExecute);
    if (!v) return units;
    for (std::size_t i = 0; i + 1 < v->data.size(); i += 2)
        units.push_back(static_cast<char16_t>(v->data[i] | (v->data[i + 1] << 8)));
    return units;
}

inline bool HasValue(sim::Machine& m, std::u16string_view name) {
    return m.registry.Get(sim::kSessionManagerKey, name).has_value();
}

// The key as a fresh Windows installation leaves it, with neighbours that nothing may touch.
inline void InstallSessionManager(sim::Machine& m) {
    SetBootExecute(m, MultiSz({kChkdsk}));
    m.registry.SetDword(sim::kSessionManagerKey, u"ProtectionMode", 1);
    SetValue(m, u"PendingFileRenameOperations", sim::REG_MULTI_SZ, UnitBytes(MultiSz({u"\\??\\C:\\x.tmp", u""})));
    m.registry.SetDword(u"HKLM\\SYSTEM\\CurrentControlSet\\Control", u"BootDriverFlags", 0);
}

// Everything of the handoff that can be observed: every value of the Session Manager key
// (type and bytes, in the order the key lists them) and every file with bytes and attributes.
struct HandoffState {
    std::vector<std::pair<std::u16string, sim::RegistryValue>> values;
    std::map<std::u16string, std::pair<std::vector<std::uint8_t>, std::uint32_t>> files;
    bool keyExists = false;

    bool operator==(const HandoffState&) const = default;

    // The same picture with the eight handoff values and the staging time gone, as a rollback
    // or clean-up leaves it.
    HandoffState WithoutHandoffValues() const {
        HandoffState s = *this;
        std::erase_if(s.values, [](const auto& v) {
            if (sim::EqualsNoCase(v.first, kVeltamoorStagedUtc)) return true;
            for (const char16_t* name : kHandoffValueNames)
                if (sim::EqualsNoCase(v.first, name)) return true;
            return false;
        });
        return s;
    }
};

inline HandoffState Capture(sim::Machine& m) {
    HandoffState s;
    if (sim::RegistryKey* key = m.registry.Open(sim::kSessionManagerKey)) {
        s.keyExists = true;
        for (const auto& name : key->ValueNames()) s.values.emplace_back(name, *key->Value(name));
    }
    for (const auto& path : m.files.Paths())
        s.files[sim::FoldCase(path)] = {*m.files.Get(path), m.files.Attributes(path)};
    return s;
}

inline void PrintTo(const HandoffState& s, std::ostream* os) {
    *os << "{values:";
    for (const auto& [name, value] : s.values)
        *os << " " << sim::ToUtf8(name) << "(type " << value.type << ", " << value.data.size() << " bytes)";
    *os << "; files:";
    for (const auto& [path, file] : s.files) *os << " " << sim::ToUtf8(path) << "(" << file.first.size() << " bytes)";
    *os << "}";
}

inline std::vector<std::uint8_t> DwordBytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

template <std::size_t N>
std::vector<std::uint8_t> ImageBytes(const std::uint8_t (&image)[N]) {
    return std::vector<std::uint8_t>(image, image + N);
}

// A plan image and a grow image with recognisable contents; staging copies them as bytes.
struct PlanImages {
    std::uint8_t plan[kBootPlanSize] = {};
    std::uint8_t grow[kGrowPlanSize] = {};
    PlanImages() {
        for (std::size_t i = 0; i < kBootPlanSize; ++i) plan[i] = static_cast<std::uint8_t>(i * 7 + 1);
        for (std::size_t i = 0; i < kGrowPlanSize; ++i) grow[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
};

}  // namespace velta::testing
