// The records of a recovery move, built from an inspection alone: the recovery partition keeps
// its length, moves by the whole amount, and nothing is shrunk before the restart.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "app/handoff/resize_plan.h"
#include "common/plan_check.h"
#include "common/units.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t kGiB = kGibibyte;
// The two ids differ only in their last byte, so a plan that carried C:'s id in place of the
// recovery partition's would fail the comparison.
const Guid kRecoveryId = {0x22222222, 0x3333, 0x4444, {0x85, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x05}};
const Guid kWindowsId = {0x22222222, 0x3333, 0x4444, {0x85, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x03}};

// Stub reader: any non-empty text reads, giving a GUID built from the text's length. Only empty
// text fails, so these tests never refuse for unreadable GUID text.
bool AnyGuid(std::u16string_view text, Guid* out) {
    *out = Guid{static_cast<std::uint32_t>(text.size()), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    return !text.empty();
}
// The same stub serves both readers.
const GuidReaders kReaders{AnyGuid, AnyGuid};

// GPT, 100 GiB: C: (number 3) from 1 GiB for 40 GiB, the 1 GiB recovery partition (number 4)
// right after it, then 20 GiB that the move may cross.
LayoutInspection GptRecovery() {
    LayoutInspection in;
    LayoutSnapshot& s = in.snapshot;
    s.windowsPartitionNumber = 3;
    s.logicalSectorSize = 512;
    s.isGpt = true;
    s.planKind = PlanKind::MoveRecovery;
    s.status = ResizeStatus::RestartRequired;
    s.windowsPartitionLength = 40 * kGiB;
    // maximumIncrease is the 20 GiB after the recovery partition, the upper bound the amount is
    // checked against.
    s.maximumIncrease = 20 * kGiB;
    s.windowsVolumePath = u"\\\\?\\Volume{6F1D2B8A-1C3E-4D5F-9A0B-1C2D3E4F5A6B}\\";
    in.windowsEntry = {1 * kGiB, 40 * kGiB, 3, PartitionKind::Data};
    in.sourceEntry = {41 * kGiB, 1 * kGiB, 4, PartitionKind::Other};
    in.partitions = {in.windowsEntry, in.sourceEntry};
    in.gptPartitionIds = {{3, kWindowsId}, {4, kRecoveryId}};
    // neighbourStart equals the recovery partition's start, with no gap after C:'s end at 41 GiB.
    in.neighbourStart = 41 * kGiB;
    in.diskGuidText = u"{8E3B5A21-4C7D-4F9E-A1B2-C3D4E5F60718}";
    in.diskSize = 100 * kGiB;
    return in;
}

TEST(RecoveryResizePlan, TheRecoveryPartitionMovesByTheWholeAmount) {
    // Amounts from one MiB up to the full 20 GiB each move the recovery partition by exactly the
    // amount, keep its 1 GiB length, and grow C: by the same amount.
    for (std::uint64_t amount : {kMebibyte, 7 * kGiB, 20 * kGiB}) {
        const ResizePlan r = BuildResizePlan(GptRecovery(), amount, kReaders);
        ASSERT_FALSE(r.Refused()) << amount;
        EXPECT_EQ(r.plan.magic, static_cast<std::uint32_t>(BootPlanKind::MoveRecovery));
        EXPECT_EQ(r.plan.sourcePartitionNumber, 4u);
        EXPECT_EQ(r.plan.sourcePartitionId, kRecoveryId);
        EXPECT_EQ(r.plan.sourceVolumeId, Guid{}) << "no volume is opened at boot";
        EXPECT_EQ(r.plan.sourceStart, 41 * kGiB);
        EXPECT_EQ(r.plan.sourceLength, 1 * kGiB);
        EXPECT_EQ(r.plan.shift, amount);
        EXPECT_EQ(r.grow.growBy, amount);
        EXPECT_EQ(r.grow.neighbourStart, 41 * kGiB);
        EXPECT_FALSE(r.Shrinks()) << "nothing is shrunk online";
        EXPECT_TRUE(IsPlanWellFormed(r.plan, r.grow.growBy, r.grow.neighbourStart, true));
    }
}

TEST(RecoveryResizePlan, RefusesWhatTheInspectionDoesNotOffer) {
    struct Case {
        const char* name;
        std::function<void(LayoutInspection&)> change;
        std::uint64_t amount;
        PlanRefusal refusal;
    };
    // 20 GiB + 1 MiB exceeds maximumIncrease, and 1 GiB + 4096 is not a whole MiB. An emptied
    // sourceEntry or a dropped recovery id each give their own refusal.
    const Case cases[] = {
        {"beyond the free space", [](LayoutInspection&) {}, 20 * kGiB + kMebibyte, PlanRefusal::Amount},
        {"not whole MiB", [](LayoutInspection&) {}, kGiB + 4096, PlanRefusal::Amount},
        {"no recovery partition recorded", [](LayoutInspection& in) { in.sourceEntry = {}; }, kGiB, PlanRefusal::Source},
        {"no GUID for the recovery partition", [](LayoutInspection& in) { in.gptPartitionIds.pop_back(); }, kGiB,
         PlanRefusal::SourcePartitionId},
        {"a gap before it", [](LayoutInspection& in) {
             // Both starts move together, so they stay equal, but a 1 MiB gap now lies after C:'s
             // end, which the well-formedness check refuses.
             in.sourceEntry.start += kMebibyte;
             in.neighbourStart = in.sourceEntry.start;
         }, kGiB, PlanRefusal::NotWellFormed},
    };
    for (const auto& c : cases) {
        LayoutInspection in = GptRecovery();
        c.change(in);
        EXPECT_EQ(BuildResizePlan(in, c.amount, kReaders).refusal, c.refusal) << c.name;
    }
}

}  // namespace
}  // namespace velta::testing
