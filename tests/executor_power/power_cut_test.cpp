// The power goes off after every single durable write of small runs (disk writes and
// write-through claim writes alike). After each cut the source partition must be whole on
// the disk as the claim record describes it, the table must be one the restarted machine can
// use, and a later restart, even with the boot-list entry put back, must not touch the data.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../executor_support/move_machine.h"

namespace velta::testing {
namespace {

struct SweepCase {
    std::string name;
    MoveSetup setup;
};

MoveSetup Small(std::function<void(MoveSetup&)> change) {
    MoveSetup s;
    s.diskSize = 24 * MiB;
    s.windowsLength = 4 * MiB;
    s.sourceLength = 4 * MiB;
    s.shift = MiB;
    change(s);
    return s;
}

const std::vector<SweepCase>& Sweeps() {
    static const std::vector<SweepCase> cases = {
        {"vtm1_gpt_shift_1mib", Small([](MoveSetup&) {})},
        {"vtm1_gpt_shift_beyond_source_trailing", Small([](MoveSetup& s) {
             s.sourceLength = 2 * MiB;
             s.shift = 3 * MiB;
             s.gap = MiB;
             s.trailingPartition = true;
         })},
        {"vtm1_gpt_9mib_by_5mib", Small([](MoveSetup& s) {
             s.diskSize = 32 * MiB;
             s.sourceLength = 9 * MiB;
             s.shift = 5 * MiB;
         })},
        {"vtm1_mbr", Small([](MoveSetup& s) { s.table = TableKind::Mbr; })},
        {"vtm2", Small([](MoveSetup& s) {
             s.kind = BootPlanKind::MoveLogical;
             s.table = TableKind::Mbr;
             s.shift = 2 * MiB;
         })},
        {"vtm2_second_logical_shift_1mib", Small([](MoveSetup& s) {
             s.kind = BootPlanKind::MoveLogical;
             s.table = TableKind::Mbr;
             s.secondLogical = true;
             s.secondLength = 2 * MiB;
         })},
        {"vtm3_gpt", Small([](MoveSetup& s) {
             s.kind = BootPlanKind::GrowOnly;
             s.trailingPartition = true;
         })},
        {"vtm3_mbr", Small([](MoveSetup& s) {
             s.kind = BootPlanKind::GrowOnly;
             s.table = TableKind::Mbr;
         })},
    };
    return cases;
}

// The digests of the disk's MiBs from `from` on, less those in [skipFrom, skipTo).
std::vector<std::uint64_t> DataDigests(MoveMachine& mm, std::uint64_t from) {
    auto all = mm.Snapshot();
    return std::vector<std::uint64_t>(all.begin() + static_cast<std::ptrdiff_t>(from / MiB), all.end());
}

// The table as the restarted machine reads it must be one of the states the update passes
// through: source at its old place and C: as it was; source at its new place and C: as it
// was; source at its new place and C: grown. Every other partition stays as it was.
void ExpectUsableTable(MoveMachine& mm, const sim::TableView& before) {
    const MoveSetup& s = mm.setup();
    const sim::TableView t = mm.disk().Table();
    ASSERT_NE(t.style, sim::TableStyle::Raw) << "the disk lost its table";
    const std::uint64_t l0 = s.windowsLength;
    const std::uint64_t l1 = l0 + mm.grow.growBy;
    const sim::LayoutEntry* windows = t.FindPartition(1);
    ASSERT_NE(windows, nullptr);
    EXPECT_EQ(windows->offset, s.windowsStart);
    EXPECT_TRUE(windows->length == l0 || windows->length == l1) << windows->length;
    const bool grown = windows->length == l1;

    std::size_t partitions = 0;
    for (const auto& e : t.entries)
        if (e.IsPartition()) ++partitions;
    std::size_t partitionsBefore = 0;
    for (const auto& e : before.entries)
        if (e.IsPartition()) ++partitionsBefore;
    EXPECT_EQ(partitions, partitionsBefore);

    if (s.kind != BootPlanKind::GrowOnly) {
        const sim::LayoutEntry* source = nullptr;
        for (const auto& e : t.entries)
            if (e.IsPartition() && e.number != 1 && e.length == s.sourceLength &&
                (e.offset == mm.plan.sourceStart || e.offset == mm.plan.sourceStart + s.shift))
                source = &e;
        ASSERT_NE(source, nullptr) << "the source partition is in neither place";
        const bool moved = source->offset != mm.plan.sourceStart;
        if (grown) {
            EXPECT_TRUE(moved) << "C: grew over the source's old place";
        }
        if (moved) {
            // The table points at the new place only once every byte is there.
            auto claim = mm.Claim();
            ASSERT_TRUE(claim);
            EXPECT_EQ(claim->bytesMoved, s.sourceLength);
        }
    }
    if (s.trailingPartition) {
        bool found = false;
        for (const auto& e : t.entries)
            if (e.IsPartition() && e.offset == mm.trailingStart && e.length == s.trailingLength) found = true;
        EXPECT_TRUE(found);
        EXPECT_TRUE(mm.Read(mm.trailingStart, s.trailingLength) == mm.trailingBefore);
    }
    if (s.secondLogical) {
        bool found = false;
        for (const auto& e : t.entries)
            if (e.logical && e.offset == mm.secondStart && e.length == s.secondLength) found = true;
        EXPECT_TRUE(found) << "the second logical partition is gone";
        EXPECT_TRUE(mm.Read(mm.secondStart, s.secondLength) == mm.secondBefore);
    }
}

TEST(ExecutorPowerCut, EveryWriteOfSmallRunsLeavesTheDataWholeAndTheTableUsable) {
    for (const auto& c : Sweeps()) {
        SCOPED_TRACE(c.name);
        std::uint64_t writes = 0;
        {
            MoveMachine clean(c.setup);
            const std::uint64_t before = clean.m.faults.DurableWrites();
            clean.Restart();
            writes = clean.m.faults.DurableWrites() - before;
            auto grow = clean.Grow();
            ASSERT_TRUE(grow);
            ASSERT_EQ(grow->stage, GrowStage::Done);
        }
        ASSERT_GE(writes, 3u);
        std::set<std::uint64_t> recorded;
        for (std::uint64_t cut = 0; cut < writes; ++cut) {
            SCOPED_TRACE("power off after write " + std::to_string(cut) + " of " + std::to_string(writes));
            MoveMachine mm(c.setup);
            const sim::TableView before = mm.disk().Table();
            mm.m.faults.CutPowerAfterWrite(cut);
            auto run = mm.Restart();
            ASSERT_TRUE(run.powerCut);
            const MoveSetup& s = mm.setup();
            if (s.kind != BootPlanKind::GrowOnly) {
                EXPECT_TRUE(ReconstructSource(mm) == mm.sourceBefore) << "the source is not whole";
                auto claim = mm.Claim();
                recorded.insert(claim ? claim->bytesMoved : 0);
            } else {
                // Nothing moves: C:'s data below its old end stays, but for its boot sector.
                EXPECT_TRUE(mm.Read(s.windowsStart + s.sectorSize, s.windowsLength - s.sectorSize) ==
                            std::vector<std::uint8_t>(mm.windowsBefore.begin() + s.sectorSize, mm.windowsBefore.end()));
            }
            ExpectUsableTable(mm, before);

            // Restarted with the entry back: whatever runs, the data stays as the cut left it.
            mm.PutBootEntry();
            const std::uint64_t dataFrom = s.kind == BootPlanKind::GrowOnly ? s.windowsStart + MiB : mm.plan.sourceStart;
            auto data = DataDigests(mm, dataFrom);
            auto again = mm.Restart();
            ASSERT_EQ(again.started, sim::BootImage::MoveLab);
            ASSERT_FALSE(again.powerCut);
            if (s.kind != BootPlanKind::GrowOnly) {
                EXPECT_TRUE(DataDigests(mm, dataFrom) == data) << "a later run wrote to the data";
                auto result = mm.Result();
                ASSERT_TRUE(result);
                EXPECT_TRUE(result->stage == MoveStage::CheckLayout || result->stage == MoveStage::CreateClaim)
                    << static_cast<int>(result->stage);
                EXPECT_TRUE(ReconstructSource(mm) == mm.sourceBefore);
            } else {
                // A grow that never began may run again; one that began is refused at stage 3.
                auto result = mm.Result();
                ASSERT_TRUE(result);
                EXPECT_TRUE(result->stage == MoveStage::CheckLayout || result->stage == MoveStage::Done);
                EXPECT_TRUE(mm.Read(s.windowsStart + s.sectorSize, s.windowsLength - s.sectorSize) ==
                            std::vector<std::uint8_t>(mm.windowsBefore.begin() + s.sectorSize, mm.windowsBefore.end()));
            }
        }
        if (c.setup.kind != BootPlanKind::GrowOnly) {
            // The progress records step by chunks of min(remaining, 4 MiB, shift).
            std::set<std::uint64_t> expected;
            std::uint64_t moved = 0, remaining = c.setup.sourceLength;
            const std::uint64_t largest = std::min<std::uint64_t>(4 * MiB, c.setup.shift);
            expected.insert(0);
            while (remaining > 0) {
                const std::uint64_t chunk = std::min(remaining, largest);
                moved += chunk;
                remaining -= chunk;
                expected.insert(moved);
            }
            EXPECT_EQ(recorded, expected);
        }
    }
}

}  // namespace
}  // namespace velta::testing
