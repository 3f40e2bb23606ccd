// The recovery partition moved right across the free space behind it: it keeps its type, its
// GUID and its attributes at the new place, and a plan that does not match the disk exactly
// is refused before anything changes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../executor_support/move_machine.h"
#include "common/disk_layout.h"

namespace velta::testing {
namespace {

// By default the change does nothing, so Recovery(table) alone gives the default recovery move on
// that table.
MoveSetup Recovery(TableKind table, std::function<void(MoveSetup&)> change = [](MoveSetup&) {}) {
    MoveSetup s;
    s.kind = BootPlanKind::MoveRecovery;
    s.table = table;
    change(s);
    return s;
}

// Returns the first partition entry that starts exactly at `offset`, or null. The pointer points
// into `t`.
const sim::LayoutEntry* At(const sim::TableView& t, std::uint64_t offset) {
    for (const auto& e : t.entries)
        if (e.IsPartition() && e.offset == offset) return &e;
    return nullptr;
}

TEST(RecoveryMove, KeepsTypeGuidAndAttributesAtTheNewPlace) {
    for (TableKind table : {TableKind::Gpt, TableKind::Mbr}) {
        SCOPED_TRACE(table == TableKind::Gpt ? "GPT" : "MBR");
        MoveMachine mm(Recovery(table));
        const MoveSetup& s = mm.setup();
        // The entry is copied, not pointed to, because the TableView it came from is a temporary.
        const sim::LayoutEntry before = *At(mm.disk().Table(), mm.plan.sourceStart);
        mm.Restart();
        auto result = mm.Result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->stage, MoveStage::Done);
        EXPECT_EQ(result->status, 0);

        const sim::TableView t = mm.disk().Table();
        const sim::LayoutEntry* moved = At(t, mm.plan.sourceStart + s.shift);
        ASSERT_NE(moved, nullptr);
        // The number, length, GPT type, GUID, attributes and name are compared with the entry
        // saved before the run, or with the setup constants for GPT.
        EXPECT_EQ(moved->number, before.number);
        EXPECT_EQ(moved->length, before.length);
        if (table == TableKind::Gpt) {
            EXPECT_EQ(moved->type, sim::gpt_type::Recovery);
            EXPECT_EQ(moved->id, kSourcePartitionId);
            EXPECT_EQ(moved->attributes, kRecoveryAttributes);
            EXPECT_EQ(moved->name, before.name);
        } else {
            EXPECT_EQ(moved->mbrType, 0x27);
            EXPECT_FALSE(moved->active);
        }
        EXPECT_TRUE(mm.Read(moved->offset, s.sourceLength) == mm.sourceBefore);
        // C: grows by exactly the shift, taking the space the recovery partition left behind.
        EXPECT_EQ(t.FindPartition(1)->length, s.windowsLength + s.shift);
    }
}

// Each case changes the disk after the plan was made; the run must refuse at the named stage
// and leave every byte of the disk as it was.
TEST(RecoveryMove, RefusesADiskThePlanDoesNotDescribe) {
    // Each case has a change applied to a freshly built machine and the stage at which the run is
    // expected to stop.
    struct Case {
        const char* name;
        TableKind table;
        std::function<void(MoveMachine&)> change;
        MoveStage stage;
    };
    const Case cases[] = {
        {"an encrypted volume in the recovery partition", TableKind::Gpt,
         [](MoveMachine& mm) {
             // Overwrites the 8-byte OEM ID at byte 3 of the source boot sector with the BitLocker
             // signature.
             const char fve[] = "-FVE-FS-";
             mm.disk().bytes.Write(mm.plan.sourceStart + 3, fve, 8);
         },
         MoveStage::CheckSourceNtfs},
        {"NTFS that claims the whole partition", TableKind::Mbr,
         [](MoveMachine& mm) {
             std::uint8_t sectors[8] = {};
             // Writes sourceLength / bytesPerSector, little-endian, into the NTFS total-sectors
             // field at 0x28. For example, 8 MiB at 512 bytes per sector gives 16384, so the
             // volume claims every sector of its partition.
             const std::uint64_t n = mm.plan.sourceLength / mm.plan.bytesPerSector;
             for (int i = 0; i < 8; ++i) sectors[i] = static_cast<std::uint8_t>(n >> (8 * i));
             mm.disk().bytes.Write(mm.plan.sourceStart + 0x28, sectors, 8);
         },
         MoveStage::CheckSourceNtfs},
        {"a basic data partition where the plan has the recovery partition", TableKind::Gpt,
         [](MoveMachine& mm) {
             mm.plan.magic = static_cast<std::uint32_t>(BootPlanKind::MoveRecovery);
             std::vector<sim::GptPartitionSpec> parts = {
                 {mm.plan.windowsStart, mm.plan.windowsLength, sim::gpt_type::BasicData, kWindowsPartitionId, 0, u"Windows"},
                 {mm.plan.sourceStart, mm.plan.sourceLength, sim::gpt_type::BasicData, kSourcePartitionId, kRecoveryAttributes,
                  u"Recovery"}};
             sim::WriteGpt(mm.disk().bytes, 512, kDiskId, parts);
         },
         MoveStage::CheckLayout},
        {"a plan whose recovery partition does not start where C: ends", TableKind::Gpt,
         [](MoveMachine& mm) {
             // Shrinking C: by 1 MiB in the written plan leaves a 1 MiB hole between C:'s planned
             // end and the recovery start.
             mm.plan.windowsLength -= MiB;
             mm.WritePlan();
         },
         MoveStage::CheckPlan},
        {"an MBR whose recovery partition is active", TableKind::Mbr,
         [](MoveMachine& mm) {
             // The same two primaries as a normal MBR recovery case, except that the recovery
             // entry is marked active.
             std::vector<sim::MbrPartitionSpec> primaries = {
                 {mm.plan.windowsStart, mm.plan.windowsLength, 0x07, false},
                 {mm.plan.sourceStart, mm.plan.sourceLength, 0x27, true}};
             sim::WriteMbr(mm.disk().bytes, 512, kMbrSignature, primaries, {});
         },
         MoveStage::CheckLayout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MoveMachine mm(Recovery(c.table));
        c.change(mm);
        // The snapshot is taken after the change and before the run, so it captures the disk the
        // run was given.
        const auto before = mm.Snapshot();
        mm.Restart();
        auto result = mm.Result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->stage, c.stage);
        // A refusal must be a nonzero status with nothing copied, and the disk must be identical
        // to the snapshot.
        EXPECT_NE(result->status, 0);
        EXPECT_EQ(result->bytesMoved, 0u);
        EXPECT_TRUE(mm.Snapshot() == before) << "the disk changed";
    }
}

}  // namespace
}  // namespace velta::testing
