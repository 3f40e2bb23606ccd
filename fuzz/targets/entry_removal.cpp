// The removal of the boot-list entry from a BootExecute value as the registry returned it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/entry_removal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char16_t> units(size / 2);
    if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
    const std::vector<char16_t> before = units;
    auto count = static_cast<std::uint32_t>(units.size());
    const velta::EntryRemovalResult r = velta::RemoveBootEntry(units.data(), &count);
    // What the programs then write back must lie inside what they read, and only a removal
    // may change it.
    if (count > before.size()) __builtin_trap();
    if (r != velta::EntryRemovalResult::Removed && (count != before.size() || units != before)) __builtin_trap();
    if (r == velta::EntryRemovalResult::Removed && count >= before.size() && before.size() > 2) __builtin_trap();
    return 0;
}
