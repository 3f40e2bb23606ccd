// After the copy: the table update's and the grow phase's failures, the boot-screen texts of
// each kind of run, the language, and draws that fail without changing the work.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../executor_support/move_machine.h"
#include "common/disk_layout.h"
#include "common/little_endian.h"
#include "sim/core/faults.h"

namespace velta::testing {
namespace {

constexpr std::int32_t kDataError = static_cast<std::int32_t>(0xC000003Eu);
constexpr std::uint32_t kInjected = 0xC0000467u;
constexpr std::int32_t kInjectedStatus = static_cast<std::int32_t>(kInjected);

std::vector<std::u16string> Lines(const sim::BootProgramRun& run) { return run.screenLines; }

std::vector<std::uint8_t> NtfsReply(std::uint64_t numberSectors, std::uint64_t totalClusters,
                                    std::uint32_t bytesPerSector, std::uint32_t bytesPerCluster) {
    std::vector<std::uint8_t> r(96, 0);
    StoreLe64(r.data() + 8, numberSectors);
    StoreLe64(r.data() + 16, totalClusters);
    StoreLe32(r.data() + 40, bytesPerSector);
    StoreLe32(r.data() + 44, bytesPerCluster);
    return r;
}

sim::Volume& C(MoveMachine& mm) { return *mm.m.storage.FindVolumeByMountPoint(u"C:\\"); }

MoveSetup Logical() {
    MoveSetup s;
    s.kind = BootPlanKind::MoveLogical;
    s.table = TableKind::Mbr;
    return s;
}

struct TableStopCase {
    std::string what;
    MoveSetup setup;
    std::function<void(MoveMachine&)> arrange;
    MoveStage stage;
    std::int32_t status;
    bool tablePointsAtNewPlace;
};

// The source's entry as the table holds it: where, and whether with its own type.
struct SourceEntryState {
    std::uint64_t offset = 0;
    bool hidden = false;
};

SourceEntryState SourceEntryNow(MoveMachine& mm) {
    const sim::TableView t = mm.disk().Table();
    const sim::LayoutEntry* e = t.FindPartition(2);
    if (e == nullptr) return {};
    return {e->offset, t.style == sim::TableStyle::Gpt ? e->type == win::GUID(disk::kMoveInProgressPartitionType)
                                                       : e->mbrType == disk::kMbrTypeHiddenNtfs};
}

// After a stop, the next boot continues from the record and ends as a run without the stop
// would have: data at the new place, the entry there with its own type, C: grown once.
void ExpectResumedToTheEnd(MoveMachine& mm) {
    ASSERT_EQ(mm.m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute),
              (std::vector<std::u16string>{u"autocheck autochk *", kBootEntry}))
        << "nothing would run the move again";
    auto again = mm.Restart();
    EXPECT_EQ(again.handlesLeftOpen, 0u);
    auto result = mm.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stage, MoveStage::Done);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->bytesMoved, mm.plan.sourceLength);
    auto grow = mm.Grow();
    ASSERT_TRUE(grow);
    EXPECT_EQ(grow->stage, GrowStage::Done);
    EXPECT_EQ(grow->status, 0);
    EXPECT_EQ(grow->partitionLength, mm.plan.windowsLength + mm.grow.growBy);
    EXPECT_EQ(mm.disk().Table().FindPartition(1)->length, mm.plan.windowsLength + mm.grow.growBy);
    const SourceEntryState source = SourceEntryNow(mm);
    EXPECT_EQ(source.offset, mm.plan.sourceStart + mm.plan.shift);
    EXPECT_FALSE(source.hidden);
    EXPECT_TRUE(mm.Read(mm.plan.sourceStart + mm.plan.shift, mm.plan.sourceLength) == mm.sourceBefore);
    EXPECT_EQ(again.screenLines.back(), u"Resize complete");
    EXPECT_EQ(mm.m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute),
              std::vector<std::u16string>{u"autocheck autochk *"});
}

// Stages 10 to 12: the data is whole at its new place; the table hides the source at its old
// place until stage 11 has written it; the grow phase does not run; the next boot finishes.
TEST(ExecutorLateStages, TableUpdateFailuresStopBeforeTheGrowthAndTheNextBootFinishes) {
    // 'VTM1' on GPT, 8 MiB by 4 MiB in two chunks. Flushes: the attempt's record 1, the claim's
    // 2, the hidden table 3 and its record 4, the disk and the record before chunk 2's write 5
    // and 6, stage 10's 7, stage 11's record 8. Writes: records 1 to 3, chunk 1 4, the record 5,
    // chunk 2 6, the record of stage 11 7. 'VTM2' also writes the hiding EBR (3, then its record
    // 4): chunks 5 and 7, the record of stage 11 8, the EBR 9, the MBR 10; its flush after the
    // EBR is the ninth.
    const std::vector<TableStopCase> cases = {
        {"the disk flush fails", MoveSetup{}, [](MoveMachine& mm) { mm.m.faults.Fail("NtFlushBuffersFile", 7, kInjected); },
         MoveStage::FlushDisk, kInjectedStatus, false},
        {"the layout is refused", MoveSetup{},
         // The first layout write hid the source.
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_DISK_SET_DRIVE_LAYOUT_EX", 2, kInjected); },
         MoveStage::WritePartitionTable, kInjectedStatus, false},
        {"the claim's stage-11 record is refused", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("NtWriteFile", 7, kInjected); }, MoveStage::WritePartitionTable,
         kInjectedStatus, false},
        {"'VTM2': the EBR write fails", Logical(), [](MoveMachine& mm) { mm.m.faults.Fail("NtWriteFile", 9, kInjected); },
         MoveStage::WritePartitionTable, kInjectedStatus, false},
        {"'VTM2': the flush after the EBR fails", Logical(),
         [](MoveMachine& mm) { mm.m.faults.Fail("NtFlushBuffersFile", 9, kInjected); }, MoveStage::WritePartitionTable,
         kInjectedStatus, false},
        {"'VTM2': the MBR write fails", Logical(), [](MoveMachine& mm) { mm.m.faults.Fail("NtWriteFile", 10, kInjected); },
         MoveStage::WritePartitionTable, kInjectedStatus, false},
        {"the re-read is refused", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_DISK_UPDATE_PROPERTIES", 2, kInjected); },
         MoveStage::RefreshLayout, kInjectedStatus, true},
        {"the new layout cannot be read", MoveSetup{},
         // Reads of the layout: stage 3, the hiding's check, then this one.
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_DISK_GET_DRIVE_LAYOUT_EX", 3, kInjected); },
         MoveStage::RefreshLayout, kInjectedStatus, true},
        {"'VTM2': the new MBR cannot be read back", Logical(),
         // Reads: the claim's two slots, MBR and first EBR at stage 3, the source's first
         // sector, MBR and first EBR at the hiding's check, two chunks of two reads, then the
         // after-mode MBR read.
         [](MoveMachine& mm) { mm.m.faults.Fail("NtReadFile", 12, kInjected); }, MoveStage::RefreshLayout,
         kInjectedStatus, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveMachine mm(c.setup);
        const auto ebrBefore = mm.Read(mm.grow.neighbourStart, 512);
        c.arrange(mm);
        auto run = mm.Restart();
        EXPECT_EQ(run.handlesLeftOpen, 0u);
        auto result = mm.Result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->stage, c.stage);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->bytesMoved, mm.setup().sourceLength);
        EXPECT_TRUE(mm.Read(mm.plan.sourceStart + mm.plan.shift, mm.plan.sourceLength) == mm.sourceBefore);
        // Either the hidden entry at the old place, or the entry with its own type at the new.
        const SourceEntryState source = SourceEntryNow(mm);
        EXPECT_EQ(source.offset, mm.plan.sourceStart + (c.tablePointsAtNewPlace ? mm.plan.shift : 0));
        EXPECT_EQ(source.hidden, !c.tablePointsAtNewPlace);
        // The old chain's first EBR changed only in the hidden type of its logical partition.
        auto ebr = mm.Read(mm.grow.neighbourStart, 512);
        if (c.setup.kind == BootPlanKind::MoveLogical) {
            EXPECT_EQ(ebr[446 + 4], disk::kMbrTypeHiddenNtfs);
            ebr[446 + 4] = ebrBefore[446 + 4];
        }
        EXPECT_TRUE(ebr == ebrBefore);
        auto grow = mm.Grow();
        ASSERT_TRUE(grow);
        EXPECT_EQ(grow->stage, GrowStage::OpenVolume);
        EXPECT_EQ(grow->status, kDataError);
        EXPECT_EQ(mm.disk().Table().FindPartition(1)->length, mm.plan.windowsLength);
        ASSERT_FALSE(run.screenLines.empty());
        EXPECT_EQ(run.screenLines.back(), u"Resize incomplete");
        auto claim = mm.Claim();
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->bytesMoved, mm.setup().sourceLength);
        // Until stage 11's record is on the medium the record says the copy is running.
        const bool recordedUpdate = c.stage != MoveStage::FlushDisk && c.what.find("record") == std::string::npos;
        EXPECT_EQ(claim->phase, recordedUpdate ? ClaimPhase::UpdatingTable : ClaimPhase::Copying);
        ExpectResumedToTheEnd(mm);
    }
}

struct GrowStopCase {
    std::string what;
    std::function<void(MoveMachine&)> arrange;
    GrowStage stage;
    std::int32_t status;
    bool partitionGrown;
    bool faultLasts;  // a changed device, not a one-off failure: a later run fails the same way
};

TEST(ExecutorLateStages, GrowFailuresNameTheirStepKeepTheMovedLayoutAndTheNextBootGrowsOnce) {
    const std::uint64_t l0 = MoveSetup{}.windowsLength;
    // The volume's flush comes right before the last of a run without failures, the final
    // record's.
    const std::uint64_t flushes = [] {
        MoveMachine clean{MoveSetup{}};
        const std::uint64_t before = clean.m.faults.Calls("NtFlushBuffersFile");
        clean.Restart();
        return clean.m.faults.Calls("NtFlushBuffersFile") - before;
    }();
    // Volume opens: the claim file 1, the disk 2, C:'s check before the move 3, the source 4,
    // C: in the grow phase 5. Extents and NTFS data: C:'s check 1, the source 2, the grow
    // phase's 3 and 4.
    const std::vector<GrowStopCase> cases = {
        {"the Windows volume cannot be opened",
         [](MoveMachine& mm) { mm.m.faults.Fail("NtCreateFile", 5, kInjected); },
         GrowStage::OpenVolume, kInjectedStatus, false, false},
        {"the Windows volume's extent cannot be read",
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS", 3, kInjected); },
         GrowStage::CheckVolume, kInjectedStatus, false, false},
        {"the Windows volume's NTFS cannot be read",
         [](MoveMachine& mm) { mm.m.faults.Fail("FSCTL_GET_NTFS_VOLUME_DATA", 3, kInjected); },
         GrowStage::CheckVolume, kInjectedStatus, false, false},
        {"the driver refuses the growth",
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_DISK_GROW_PARTITION", 1, kInjected); },
         GrowStage::GrowPartition, kInjectedStatus, false, false},
        {"the new extent cannot be read",
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS", 4, kInjected); },
         GrowStage::CheckPartition, kInjectedStatus, true, false},
        {"the file system refuses to extend",
         [](MoveMachine& mm) { mm.m.faults.Fail("FSCTL_EXTEND_VOLUME", 1, kInjected); }, GrowStage::ExtendNtfs,
         kInjectedStatus, true, false},
        {"the file system did not grow by growBy",
         [l0](MoveMachine& mm) { C(mm).ntfsDataReply = NtfsReply(l0 / 512 - 1, l0 / 4096 - 1, 512, 4096); },
         GrowStage::CheckNtfs, kDataError, true, true},
        {"the volume flush fails",
         [flushes](MoveMachine& mm) { mm.m.faults.Fail("NtFlushBuffersFile", flushes - 1, kInjected); }, GrowStage::CheckNtfs,
         kInjectedStatus, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveMachine mm(MoveSetup{});
        c.arrange(mm);
        auto run = mm.Restart();
        EXPECT_EQ(run.handlesLeftOpen, 0u);
        auto result = mm.Result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->stage, MoveStage::Done);
        EXPECT_EQ(result->status, 0);
        auto grow = mm.Grow();
        ASSERT_TRUE(grow);
        EXPECT_EQ(grow->stage, c.stage);
        EXPECT_EQ(grow->status, c.status);
        const std::uint64_t l1 = l0 + mm.grow.growBy;
        const sim::TableView table = mm.disk().Table();
        const auto* windows = table.FindPartition(1);
        ASSERT_NE(windows, nullptr);
        EXPECT_EQ(windows->length, c.partitionGrown ? l1 : l0);
        // Never rolled back: the source stays at its new place, with its own type.
        EXPECT_EQ(SourceEntryNow(mm).offset, mm.plan.sourceStart + mm.plan.shift);
        EXPECT_FALSE(SourceEntryNow(mm).hidden);
        if (c.stage == GrowStage::OpenVolume) {
            EXPECT_EQ(grow->partitionLength, 0u);
        } else if (c.stage == GrowStage::GrowPartition || c.stage == GrowStage::ExtendNtfs) {
            EXPECT_EQ(grow->partitionLength, c.stage == GrowStage::GrowPartition ? l0 : l1);
            EXPECT_EQ(grow->ntfsBytesBefore, l0 - 4096);
            EXPECT_EQ(grow->ntfsBytesAfter, 0u);
        }
        ASSERT_FALSE(run.screenLines.empty());
        EXPECT_EQ(run.screenLines.back(), u"Resize incomplete");
        auto claim = mm.Claim();
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->phase, ClaimPhase::Growing);
        if (c.faultLasts) continue;
        // The next boot grows to the plan's length, whatever was already done, and only once.
        auto again = mm.Restart();
        auto regrown = mm.Grow();
        ASSERT_TRUE(regrown);
        EXPECT_EQ(regrown->stage, GrowStage::Done);
        EXPECT_EQ(regrown->partitionLength, l1);
        EXPECT_EQ(regrown->ntfsBytesBefore, l0 - 4096);
        EXPECT_EQ(regrown->ntfsBytesAfter, l1 - 4096);
        EXPECT_EQ(mm.disk().Table().FindPartition(1)->length, l1);
        ASSERT_FALSE(again.screenLines.empty());
        EXPECT_EQ(again.screenLines.back(), u"Resize complete");
        EXPECT_EQ(mm.Claim()->phase, ClaimPhase::Finished);
    }
}

// A C: whose file system stops short of its partition end: the extension fills the grown
// partition, so it grows by more than growBy, and the run succeeds with the real sizes (the
// desktop's clean-up compares them with what it then reads).
TEST(ExecutorLateStages, AFileSystemShorterThanItsPartitionFillsTheGrownOne) {
    for (const std::uint64_t shortBy : {std::uint64_t{4096}, 2 * MiB}) {
        SCOPED_TRACE(shortBy);
        MoveMachine mm(MoveSetup{});
        const MoveSetup s;
        sim::WriteNtfsBootSector(mm.disk().bytes, s.windowsStart, s.windowsLength - shortBy, s.sectorSize,
                                 s.clusterSize);
        auto run = mm.Restart();
        auto grow = mm.Grow();
        ASSERT_TRUE(grow);
        EXPECT_EQ(grow->stage, GrowStage::Done);
        EXPECT_EQ(grow->status, 0);
        const std::uint64_t l1 = s.windowsLength + mm.grow.growBy;
        EXPECT_EQ(grow->partitionLength, l1);
        EXPECT_EQ(grow->ntfsBytesBefore, s.windowsLength - shortBy - 4096);
        EXPECT_EQ(grow->ntfsBytesAfter, l1 - 4096);
        ASSERT_FALSE(run.screenLines.empty());
        EXPECT_NE(run.screenLines.back(), u"Resize incomplete");
    }
}

struct TextCase {
    std::string what;
    MoveSetup setup;
    std::vector<std::u16string> lines;
};

TEST(ExecutorLateStages, EachKindOfRunShowsItsTextsInItsLanguage) {
    MoveSetup moveOnly;
    moveOnly.growValue = MoveSetup::GrowValue::Absent;
    MoveSetup shortGrow;
    shortGrow.growValue = MoveSetup::GrowValue::Short;
    MoveSetup chinese;
    chinese.language = 4;
    MoveSetup chineseMoveOnly = moveOnly;
    chineseMoveOnly.language = 4;
    MoveSetup otherLanguage;
    otherLanguage.language = 0x804;
    MoveSetup growOnly;
    growOnly.kind = BootPlanKind::GrowOnly;
    MoveSetup oneMiB;
    oneMiB.sourceLength = MiB;
    const std::vector<TextCase> cases = {
        {"move and grow", MoveSetup{},
         {u"Moving 0% (0.0/0.0 GB)", u"Updating partitions", u"Extending partition", u"Extending NTFS",
          u"Resize complete"}},
        {"a copy of exactly 1 MiB", oneMiB,
         {u"Moving 0% (0.0/0.0 GB)", u"Updating partitions", u"Extending partition", u"Extending NTFS",
          u"Resize complete"}},
        {"move only", moveOnly, {u"Moving 0% (0.0/0.0 GB)", u"Updating partitions", u"Move complete"}},
        {"16-byte grow value without a gap", shortGrow,
         {u"Moving 0% (0.0/0.0 GB)", u"Updating partitions", u"Extending partition", u"Extending NTFS",
          u"Resize complete"}},
        {"grow only", growOnly, {u"Extending partition", u"Extending NTFS", u"Resize complete"}},
        {"Chinese", chinese,
         {u"正在移动 0% (0.0/0.0 GB)", u"更新分区表", u"扩展系统分区", u"扩展 NTFS", u"扩容完成"}},
        {"Chinese, move only", chineseMoveOnly, {u"正在移动 0% (0.0/0.0 GB)", u"更新分区表", u"移动完成"}},
        {"0x804 is not Chinese", otherLanguage,
         {u"Moving 0% (0.0/0.0 GB)", u"Updating partitions", u"Extending partition", u"Extending NTFS",
          u"Resize complete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveMachine mm(c.setup);
        auto run = mm.Restart();
        EXPECT_EQ(Lines(run), c.lines);
        auto display = mm.Display();
        ASSERT_TRUE(display);
        EXPECT_EQ(display->drawCalls, c.lines.size());
        EXPECT_EQ(display->drawSuccesses, c.lines.size());
        auto result = mm.Result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->stage, MoveStage::Done);
        const bool moveOnlyRun = c.setup.growValue == MoveSetup::GrowValue::Absent;
        EXPECT_EQ(mm.Grow().has_value(), !moveOnlyRun);
        // A move-only run never grows C:.
        EXPECT_EQ(mm.disk().Table().FindPartition(1)->length,
                  moveOnlyRun ? mm.plan.windowsLength : mm.plan.windowsLength + mm.grow.growBy);
    }
}

TEST(ExecutorLateStages, LanguageIsChineseOnlyForADwordOfFour) {
    struct Case {
        std::string what;
        std::optional<sim::RegistryValue> value;
        bool chinese;
    } cases[] = {
        {"absent", std::nullopt, false},
        {"REG_DWORD 4", sim::RegistryValue{sim::REG_DWORD, {4, 0, 0, 0}}, true},
        {"REG_DWORD 9", sim::RegistryValue{sim::REG_DWORD, {9, 0, 0, 0}}, false},
        {"REG_BINARY 4", sim::RegistryValue{sim::REG_BINARY, {4, 0, 0, 0}}, false},
        {"REG_DWORD of 3 bytes", sim::RegistryValue{sim::REG_DWORD, {4, 0, 0}}, false},
        {"REG_DWORD of 8 bytes", sim::RegistryValue{sim::REG_DWORD, {4, 0, 0, 0, 0, 0, 0, 0}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveMachine mm(MoveSetup{});
        // A plan stopped at stage 1 still shows its closing text.
        mm.plan.shift = 0;
        mm.WritePlan();
        if (c.value) mm.m.registry.Set(sim::kSessionManagerKey, kVeltamoorBootLanguage, *c.value);
        auto run = mm.Restart();
        EXPECT_EQ(Lines(run), std::vector<std::u16string>{c.chinese ? u"扩容未完成" : u"Resize incomplete"});
    }
}

TEST(ExecutorLateStages, DrawsThatAllFailAreCountedAndChangeNothing) {
    MoveMachine mm(MoveSetup{});
    mm.m.faults.FailAlways("NtDrawText", kInjected);
    auto run = mm.Restart();
    EXPECT_TRUE(run.screenLines.empty());
    auto display = mm.Display();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->drawCalls, 5u);
    EXPECT_EQ(display->drawSuccesses, 0u);
    EXPECT_EQ(display->lastDrawStatus, kInjectedStatus);
    auto grow = mm.Grow();
    ASSERT_TRUE(grow);
    EXPECT_EQ(grow->stage, GrowStage::Done);
    EXPECT_TRUE(mm.Read(mm.plan.sourceStart + mm.plan.shift, mm.plan.sourceLength) == mm.sourceBefore);
}

TEST(ExecutorLateStages, APlanRejectedAtStageOneShowsOneCountedDraw) {
    MoveMachine mm(MoveSetup{});
    mm.plan.windowsPartitionNumber = 0;
    mm.WritePlan();
    mm.Restart();
    auto display = mm.Display();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->drawCalls, 1u);
    EXPECT_EQ(display->drawSuccesses, 1u);
    EXPECT_EQ(display->lastDrawStatus, 0);
    auto result = mm.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stage, MoveStage::CheckPlan);
    EXPECT_EQ(result->status, kDataError);
}


// The progress line comes before the first chunk, then after a verified chunk once 2 s have
// passed since the last one, never after the last chunk. Here every clock reading is `step`
// later than the one before; 8 chunks of 1 MiB.
TEST(ExecutorLateStages, ProgressLinesFollowTheClock) {
    struct Case {
        std::string what;
        std::uint64_t step;
        bool clockFailsAfterHandshake;
        std::vector<std::u16string> progress;
    } cases[] = {
        {"0.7 s per reading: every third chunk", 7000000, false,
         {u"Moving 0% (0.0/0.0 GB)", u"Moving 37% (0.0/0.0 GB)", u"Moving 75% (0.0/0.0 GB)"}},
        {"exactly 2 s per reading: every chunk but the last", 20000000, false,
         {u"Moving 0% (0.0/0.0 GB)", u"Moving 12% (0.0/0.0 GB)", u"Moving 25% (0.0/0.0 GB)", u"Moving 37% (0.0/0.0 GB)",
          u"Moving 50% (0.0/0.0 GB)", u"Moving 62% (0.0/0.0 GB)", u"Moving 75% (0.0/0.0 GB)",
          u"Moving 87% (0.0/0.0 GB)"}},
        {"a clock that does not move", 0, false, {u"Moving 0% (0.0/0.0 GB)"}},
        {"a clock that fails skips the updates", 20000000, true, {u"Moving 0% (0.0/0.0 GB)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveSetup s;
        s.shift = MiB;
        MoveMachine mm(s);
        mm.m.systemTimeStep = c.step;
        if (c.clockFailsAfterHandshake) {
            sim::Fault f;
            f.call = "NtQuerySystemTime";
            f.nth = 2;
            f.code = kInjected;
            f.repeat = true;
            mm.m.faults.Arm(f);
        }
        auto run = mm.Restart();
        std::vector<std::u16string> want = c.progress;
        for (const char16_t* t : {u"Updating partitions", u"Extending partition", u"Extending NTFS", u"Resize complete"})
            want.push_back(t);
        EXPECT_EQ(run.screenLines, want);
        auto grow = mm.Grow();
        ASSERT_TRUE(grow);
        EXPECT_EQ(grow->stage, GrowStage::Done);
    }
}
}  // namespace
}  // namespace velta::testing
