// The executor's MBR chain check on sectors it did not write: a plan (136 bytes), the
// neighbour's start, the mode, then the MBR and up to two EBRs (512 bytes each).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "boot/executor/table_checks.h"
#include "common/boot_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHead = velta::kBootPlanSize + 9;
    if (size < kHead + 512) return 0;
    velta::BootPlan plan;
    if (!velta::DecodeBootPlan(data, velta::kBootPlanSize, &plan)) return 0;
    std::uint64_t neighbourStart = 0;
    std::memcpy(&neighbourStart, data + velta::kBootPlanSize, 8);
    const auto mode = (data[velta::kBootPlanSize + 8] & 1) ? velta::boot::TableCheckMode::After
                                                           : velta::boot::TableCheckMode::Before;
    std::uint8_t sectors[3][512] = {};
    const std::size_t rest = size - kHead;
    std::memcpy(sectors, data + kHead, rest < sizeof sectors ? rest : sizeof sectors);

    velta::boot::ChainFacts facts;
    if (velta::boot::CheckChainMbr(sectors[0], plan, neighbourStart, mode, &facts) != 0) return 0;
    bool needSecond = false;
    if (velta::boot::CheckChainFirstEbr(sectors[1], plan, neighbourStart, mode, &facts, &needSecond) != 0) return 0;
    if (facts.extendedIndex > 3) __builtin_trap();
    if (needSecond) velta::boot::CheckChainSecondEbr(sectors[2], facts);
    return 0;
}
