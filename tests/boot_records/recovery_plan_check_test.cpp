// The well-formed rules of a plan that moves the recovery partition after C:.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "common/boot_records.h"
#include "common/plan_check.h"

namespace velta {
namespace {

constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t GiB = 1ull << 30;

struct Checked {
    BootPlan plan;
    std::uint64_t growBy = 0;
    std::uint64_t neighbourStart = 0;
    // The same check as in the other plan tests, with the grow value always passed as full.
    std::uint32_t Rule() const { return FirstBrokenPlanRule(plan, growBy, neighbourStart, true); }
};

// GPT disk of 100 GiB: C: at 16 MiB, 40 GiB long, the 1 GiB recovery partition right after it
// moves right by 20 GiB.
Checked MoveRecovery() {
    Checked c;
    c.plan.magic = static_cast<std::uint32_t>(BootPlanKind::MoveRecovery);
    c.plan.windowsPartitionNumber = 3;
    c.plan.sourcePartitionNumber = 4;
    c.plan.bytesPerSector = 512;
    c.plan.diskSize = 100 * GiB;
    c.plan.windowsStart = 16 * MiB;
    c.plan.windowsLength = 40 * GiB;
    // The recovery partition starts exactly at C:'s end; a gap between them breaks rule 14.
    c.plan.sourceStart = c.plan.windowsStart + c.plan.windowsLength;
    c.plan.sourceLength = GiB;
    c.plan.shift = 20 * GiB;
    c.neighbourStart = c.plan.sourceStart;
    // C: grows by exactly the move; growing by one MiB more breaks rule 11.
    c.growBy = c.plan.shift;
    return c;
}

TEST(RecoveryPlanCheck, RulesOfTheRecoveryMove) {
    struct Case {
        const char* name;
        std::function<void(Checked&)> change;
        std::uint32_t rule;
    };
    // The zero-result limit puts the recovery end at the disk end: 100 GiB - 16 MiB - 41 GiB = 59
    // GiB - 16 MiB of shift.
    const Case cases[] = {
        {"as made", [](Checked&) {}, 0},
        {"the shift up to the disk's end", [](Checked& c) { c.plan.shift = c.growBy = 100 * GiB - 16 * MiB - 41 * GiB; }, 0},
        {"a gap between C: and the recovery partition",
         [](Checked& c) {
             c.plan.sourceStart += MiB;
             c.neighbourStart = c.plan.sourceStart;
             // growBy takes in the new gap, yet rule 14 still rejects any gap before the recovery
             // partition.
             c.growBy = c.plan.shift + MiB;
         },
         14},
        {"the neighbour's start before the source", [](Checked& c) { c.plan.sourceStart += MiB; }, 14},
        {"C: grows by more than the move", [](Checked& c) { c.growBy += MiB; }, 11},
        {"the shift past the disk's end", [](Checked& c) { c.plan.shift = c.growBy = 60 * GiB; }, 9},
        {"no source partition", [](Checked& c) { c.plan.sourcePartitionNumber = 0; }, 11},
        {"a length that is not whole MiB", [](Checked& c) { c.plan.sourceLength -= 4096; }, 11},
    };
    for (const auto& c : cases) {
        // Each case starts from a freshly made plan, so its change is the only difference.
        Checked k = MoveRecovery();
        c.change(k);
        EXPECT_EQ(k.Rule(), c.rule) << c.name;
    }
}

}  // namespace
}  // namespace velta
