// Whole executor runs on simulated PCs: the data arrives at its new place byte for byte, the
// table says so, C: and its NTFS grow, and the results, the claim record and the boot screen
// tell the same story.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../executor_support/move_machine.h"
#include "common/disk_layout.h"
#include "../sim_storage/host_tools.h"

namespace velta::testing {
namespace {

std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Turns the boot program's UTF-16 screen lines into narrow strings, in order, so a whole screen
// can be compared with one vector of string literals.
std::vector<std::string> Lines(const sim::BootProgramRun& run) {
    std::vector<std::string> lines;
    for (const auto& l : run.screenLines) lines.push_back(Utf8(l));
    return lines;
}

// The pointer points into `t`, so the TableView must outlive every use of the result. It is null
// when no partition has that number.
const sim::LayoutEntry* PartitionAt(const sim::TableView& t, std::uint32_t number) { return t.FindPartition(number); }

// The default MoveSetup on GPT, checked end to end: the run, the move result, the grow result, the
// screen, the bytes, the table, the claim record, the registry and the host's GPT checker.
TEST(ExecutorMoves, PrimaryOnGptMovesGrowsAndReports) {
    MoveMachine mm(MoveSetup{});
    const MoveSetup& s = mm.setup();
    auto run = mm.Restart();
    ASSERT_EQ(run.started, sim::BootImage::MoveLab);
    EXPECT_FALSE(run.powerCut);
    EXPECT_EQ(run.exitStatus, 0);
    // Nothing may stay open or allocated after the boot program exits: no handles are left, and no
    // entries remain in the simulated machine's rtlAllocations.
    EXPECT_EQ(run.handlesLeftOpen, 0u);
    EXPECT_TRUE(mm.m.rtlAllocations.empty());

    auto result = mm.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stage, MoveStage::Done);
    EXPECT_EQ(result->status, 0);
    // The whole source partition is copied; a partial copy would report fewer bytes than
    // sourceLength.
    EXPECT_EQ(result->bytesMoved, s.sourceLength);

    auto grow = mm.Grow();
    ASSERT_TRUE(grow);
    EXPECT_EQ(grow->stage, GrowStage::Done);
    EXPECT_EQ(grow->status, 0);
    EXPECT_EQ(grow->partitionLength, s.windowsLength + mm.grow.growBy);
    // Before the grow, the test expects C:'s NTFS to be exactly one cluster shorter than its
    // partition. Both the NTFS and the partition then gain exactly growBy.
    EXPECT_EQ(grow->ntfsBytesBefore, s.windowsLength - s.clusterSize);
    EXPECT_EQ(grow->ntfsBytesAfter, grow->ntfsBytesBefore + mm.grow.growBy);

    // Five lines in order. The only progress line is the 0% one, then one line for each later
    // stage; these match the five draw calls checked below.
    EXPECT_EQ(Lines(run), (std::vector<std::string>{"Moving 0% (0.0/0.0 GB)", "Updating partitions",
                                                     "Extending partition", "Extending NTFS", "Resize complete"}));
    auto display = mm.Display();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->drawCalls, 5u);
    EXPECT_EQ(display->drawSuccesses, 5u);
    EXPECT_EQ(display->lastDrawStatus, 0);

    // sourceBefore was captured before the run, so this compares the bytes at the new place with
    // the original bytes.
    EXPECT_EQ(mm.Read(mm.plan.sourceStart + s.shift, s.sourceLength), mm.sourceBefore);
    const sim::TableView t = mm.disk().Table();
    ASSERT_NE(PartitionAt(t, 2), nullptr);
    // The table must point partition 2 at the shifted start and keep its length; a copy without
    // the table update would fail here even if the bytes matched.
    EXPECT_EQ(PartitionAt(t, 2)->offset, mm.plan.sourceStart + s.shift);
    EXPECT_EQ(PartitionAt(t, 2)->length, s.sourceLength);
    ASSERT_NE(PartitionAt(t, 1), nullptr);
    EXPECT_EQ(PartitionAt(t, 1)->length, s.windowsLength + mm.grow.growBy);

    auto claim = mm.Claim();
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->bytesMoved, s.sourceLength);
    EXPECT_EQ(claim->moveResult.stage, MoveStage::Done);
    EXPECT_EQ(claim->moveResult.status, 0);
    EXPECT_EQ(claim->phase, ClaimPhase::Finished);
    // A first run that finishes counts exactly one attempt in the claim record.
    EXPECT_EQ(claim->attempts, 1u);
    // The claim record keeps the type the source had before the run. The next check shows that
    // type is back in the table.
    EXPECT_EQ(claim->originalGptType, disk::kBasicDataPartitionType);
    // The source got its own type back when the table pointed at the new place.
    EXPECT_EQ(PartitionAt(t, 2)->type, sim::gpt_type::BasicData);

    // After the run, BootExecute holds only the default autochk entry.
    EXPECT_EQ(mm.m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute),
              std::vector<std::u16string>{u"autocheck autochk *"});

    TempImage image("vtm1_gpt.img");
    mm.disk().bytes.SaveImage(image.path());
    // sgdisk checks the saved image independently; the output is streamed on failure so the tool's
    // complaint shows in the log.
    auto verify = RunCommand("sgdisk -v " + image.path());
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_NE(verify.output.find("No problems found"), std::string::npos) << verify.output;
}


// The partition tools of the host accept the table the run left.
void ExpectToolsAccept(MoveMachine& mm, const std::string& name) {
    // The image file is named after the case, so each case writes its own file.
    TempImage image(name + ".img");
    mm.disk().bytes.SaveImage(image.path());
    // GPT images go to sgdisk and MBR images go to sfdisk, and each tool has its own success
    // phrase.
    if (mm.setup().table == TableKind::Gpt) {
        auto verify = RunCommand("sgdisk -v " + image.path());
        EXPECT_EQ(verify.status, 0) << verify.output;
        EXPECT_NE(verify.output.find("No problems found"), std::string::npos) << verify.output;
    } else {
        auto verify = RunCommand("sfdisk --verify " + image.path());
        EXPECT_EQ(verify.status, 0) << verify.output;
        EXPECT_NE(verify.output.find("No errors detected"), std::string::npos) << verify.output;
        // sfdisk may report success text while still mentioning an overlap, so the word is ruled
        // out separately.
        EXPECT_EQ(verify.output.find("overlap"), std::string::npos) << verify.output;
    }
}

// The name serves both as the SCOPED_TRACE label and as the image file name in ExpectToolsAccept.
struct MoveCase {
    std::string name;
    MoveSetup setup;
};

// Starts from a default MoveSetup and applies only the lambda's edits, so each case below lists
// just how it differs from the defaults.
MoveSetup With(std::function<void(MoveSetup&)> change) {
    MoveSetup s;
    change(s);
    return s;
}

// Built once on first call; later calls return the same vector.
const std::vector<MoveCase>& CompleteMoves() {
    static const std::vector<MoveCase> cases = {
        {"vtm1_gpt", MoveSetup{}},
        {"vtm1_gpt_gap_trailing", With([](MoveSetup& s) {
             s.gap = 2 * MiB;
             s.trailingPartition = true;
         })},
        {"vtm1_gpt_4096", With([](MoveSetup& s) {
             s.sectorSize = 4096;
             s.clusterSize = 8192;
         })},
        {"vtm1_gpt_shift_1mib", With([](MoveSetup& s) { s.shift = MiB; })},
        {"vtm1_gpt_shift_beyond_source", With([](MoveSetup& s) {
             // The shift is larger than the source, so the old and new places do not overlap at
             // all.
             s.sourceLength = 9 * MiB;
             s.shift = 12 * MiB;
         })},
        {"vtm1_gpt_9mib_by_5mib", With([](MoveSetup& s) {
             // The places overlap: relative to the old start, the source covers 0–9 MiB and the
             // target covers 5–14 MiB, sharing 4 MiB.
             s.sourceLength = 9 * MiB;
             s.shift = 5 * MiB;
         })},
        {"vtm1_mbr", With([](MoveSetup& s) { s.table = TableKind::Mbr; })},
        {"vtm1_mbr_gap_trailing", With([](MoveSetup& s) {
             s.table = TableKind::Mbr;
             s.gap = 3 * MiB;
             s.trailingPartition = true;
         })},
        {"vtm2", With([](MoveSetup& s) {
             // Logical moves are only set up on MBR, since the cases give them an extended
             // partition to live in.
             s.kind = BootPlanKind::MoveLogical;
             s.table = TableKind::Mbr;
         })},
        {"vtm2_second_logical", With([](MoveSetup& s) {
             s.kind = BootPlanKind::MoveLogical;
             s.table = TableKind::Mbr;
             s.secondLogical = true;
         })},
        {"vtm2_gap_second_logical_shift_1mib", With([](MoveSetup& s) {
             s.kind = BootPlanKind::MoveLogical;
             s.table = TableKind::Mbr;
             s.gap = 2 * MiB;
             s.shift = MiB;
             s.secondLogical = true;
         })},
        {"vtm3_gpt", With([](MoveSetup& s) {
             // GrowOnly moves nothing; the loop below expects bytesMoved to be 0 and skips the
             // checks on the moved data.
             s.kind = BootPlanKind::GrowOnly;
             s.trailingPartition = true;
             s.gap = 2 * MiB;
         })},
        {"vtm3_mbr", With([](MoveSetup& s) {
             s.kind = BootPlanKind::GrowOnly;
             s.table = TableKind::Mbr;
         })},
        {"vtm4_gpt_trailing", With([](MoveSetup& s) {
             s.kind = BootPlanKind::MoveRecovery;
             s.trailingPartition = true;
         })},
        {"vtm4_gpt_4096", With([](MoveSetup& s) {
             s.kind = BootPlanKind::MoveRecovery;
             s.sectorSize = 4096;
         })},
        {"vtm4_mbr", With([](MoveSetup& s) {
             s.kind = BootPlanKind::MoveRecovery;
             s.table = TableKind::Mbr;
         })},
    };
    return cases;
}

TEST(ExecutorMoves, EveryKindArrivesWholeAndTheToolsAcceptTheTable) {
    for (const auto& c : CompleteMoves()) {
        SCOPED_TRACE(c.name);
        MoveMachine mm(c.setup);
        const MoveSetup& s = mm.setup();
        const bool moves = s.kind != BootPlanKind::GrowOnly;
        // The table is saved before the run so the entry count can be compared at the end.
        const sim::TableView before = mm.disk().Table();
        auto run = mm.Restart();
        ASSERT_EQ(run.started, sim::BootImage::MoveLab);
        EXPECT_EQ(run.handlesLeftOpen, 0u);

        auto result = mm.Result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->stage, MoveStage::Done);
        EXPECT_EQ(result->status, 0);
        EXPECT_EQ(result->bytesMoved, moves ? s.sourceLength : 0);
        auto grow = mm.Grow();
        ASSERT_TRUE(grow);
        EXPECT_EQ(grow->stage, GrowStage::Done);
        EXPECT_EQ(grow->status, 0);
        const std::uint64_t grownLength = s.windowsLength + mm.grow.growBy;
        EXPECT_EQ(grow->partitionLength, grownLength);
        EXPECT_EQ(grow->ntfsBytesAfter, grow->ntfsBytesBefore + mm.grow.growBy);

        const sim::TableView t = mm.disk().Table();
        const sim::LayoutEntry* windows = t.FindPartition(1);
        ASSERT_NE(windows, nullptr);
        // C: grows only at its end; its start never moves.
        EXPECT_EQ(windows->offset, s.windowsStart);
        EXPECT_EQ(windows->length, grownLength);
        // The inspection's view of C: has grown with it.
        const sim::Volume* cVolume = mm.m.storage.FindVolumeByMountPoint(u"C:\\");
        ASSERT_NE(cVolume, nullptr);
        // The simulated storage's view of the C: volume must report the same NTFS size as the grow
        // record.
        EXPECT_EQ(mm.m.storage.FileSystemBytes(*cVolume), grow->ntfsBytesAfter);
        // Inside C: only the boot sector changed.
        const std::uint64_t ss = s.sectorSize;
        // The comparison skips the first sector of both sides. With 512-byte sectors, every byte
        // from offset 512 to the end of the old partition must be unchanged, so only the boot
        // sector may differ.
        EXPECT_TRUE(mm.Read(s.windowsStart + ss, s.windowsLength - ss) ==
                    std::vector<std::uint8_t>(mm.windowsBefore.begin() + ss, mm.windowsBefore.end()));

        if (moves) {
            const std::uint64_t newStart = mm.plan.sourceStart + s.shift;
            EXPECT_TRUE(mm.Read(newStart, s.sourceLength) == mm.sourceBefore) << "moved bytes differ";
            const sim::LayoutEntry* source = nullptr;
            // The moved partition is found by its new offset rather than its number, so logical
            // and primary cases are handled alike. Partition 1 is excluded.
            for (const auto& e : t.entries)
                if (e.IsPartition() && e.number != 1 && e.offset == newStart) source = &e;
            ASSERT_NE(source, nullptr) << "no partition at the new place";
            EXPECT_EQ(source->length, s.sourceLength);
            // A logical partition must stay logical and a primary must stay primary.
            EXPECT_EQ(source->logical, s.kind == BootPlanKind::MoveLogical);
            // Only a primary move also checks the mounted D: volume's first extent.
            if (s.kind == BootPlanKind::MovePrimary) {
                // The volume follows its partition when the driver rewrote the table.
                const sim::Volume* d = mm.m.storage.FindVolumeByMountPoint(u"D:\\");
                ASSERT_NE(d, nullptr);
                EXPECT_EQ(d->extents[0].offset, newStart);
            }
            // C: must end exactly where the freed space ends. For a logical move, that point is
            // the shifted neighbourStart from the grow record rather than the partition's own new
            // start.
            EXPECT_EQ(windows->offset + windows->length, s.kind == BootPlanKind::MoveLogical
                                                             ? mm.grow.neighbourStart + s.shift
                                                             : newStart);
        }
        // The trailing partition must be untouched, both in its bytes and in its table entry.
        if (s.trailingPartition) {
            EXPECT_TRUE(mm.Read(mm.trailingStart, s.trailingLength) == mm.trailingBefore);
            bool found = false;
            for (const auto& e : t.entries)
                if (e.IsPartition() && e.offset == mm.trailingStart && e.length == s.trailingLength) found = true;
            EXPECT_TRUE(found) << "the trailing partition moved";
        }
        // The other logical partition keeps its bytes and its entry, and the chain still holds
        // exactly two logicals.
        if (s.secondLogical) {
            EXPECT_TRUE(mm.Read(mm.secondStart, s.secondLength) == mm.secondBefore);
            std::size_t logicals = 0;
            bool found = false;
            for (const auto& e : t.entries) {
                if (e.logical) ++logicals;
                if (e.logical && e.offset == mm.secondStart && e.length == s.secondLength) found = true;
            }
            EXPECT_TRUE(found) << "the second logical partition is gone";
            EXPECT_EQ(logicals, 2u);
        }
        // No entry may be added or dropped by the run.
        EXPECT_EQ(t.entries.size(), before.entries.size());
        ExpectToolsAccept(mm, c.name);
    }
}
}  // namespace
}  // namespace velta::testing
