// The executor's drive-layout check on a reply it did not make: a plan (136 bytes), the
// amount, the mode, then the reply.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "boot/executor/table_checks.h"
#include "common/boot_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHead = velta::kBootPlanSize + 9;
    if (size < kHead) return 0;
    velta::BootPlan plan;
    if (!velta::DecodeBootPlan(data, velta::kBootPlanSize, &plan)) return 0;
    std::uint64_t amount = 0;
    std::memcpy(&amount, data + velta::kBootPlanSize, 8);
    const auto mode = (data[velta::kBootPlanSize + 8] & 1) ? velta::boot::TableCheckMode::After
                                                           : velta::boot::TableCheckMode::Before;
    // As at boot: the reply sits in a larger buffer, of which `returned` bytes are valid.
    std::vector<std::uint8_t> reply(data + kHead, data + size);
    velta::boot::LayoutFacts facts;
    const auto status =
        velta::boot::CheckDriveLayout(reply.data(), reply.size(), plan, amount, mode, &facts);
    if (status == 0 && facts.layoutSize > reply.size()) __builtin_trap();
    return 0;
}
