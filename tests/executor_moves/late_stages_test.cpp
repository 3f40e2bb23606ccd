// After the copy: the table update's and the grow phase's failures, the boot-screen texts of
// each kind of run, the language, and draws that fail without changing the work.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../executor_support/move_machine.h"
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
    bool tableChanged;
};

// Stages 10 to 12: the data is whole at its new place; the table is the old one until stage
// 11 has written it; the grow phase does not run.
TEST(ExecutorLateStages, TableUpdateFailuresStopBeforeTheGrowth) {
    // Flushes: the claim's is the first, stage 10's the second, 'VTM2's after its EBR the
    // third. Writes of 'VTM2' (8 MiB by 4 MiB): the claim 1, two chunks 2 to 5, the record of
    // stage 11 is write 6, the EBR write 7, the MBR write 8.
    const std::vector<TableStopCase> cases = {
        {"the disk flush fails", MoveSetup{}, [](MoveMachine& mm) { mm.m.faults.Fail("NtFlushBuffersFile", 2, kInjected); },
         MoveStage::FlushDisk, kInjectedStatus, false},
        {"the layout is refused", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_DISK_SET_DRIVE_LAYOUT_EX", 1, kInjected); },
         MoveStage::WritePartitionTable, kInjectedStatus, false},
        {"the claim's stage-11 record is refused", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("NtWriteFile", 6, kInjected); }, MoveStage::WritePartitionTable,
         kInjectedStatus, false},
        {"'VTM2': the EBR write fails", Logical(), [](MoveMachine& mm) { mm.m.faults.Fail("NtWriteFile", 7, kInjected); },
         MoveStage::WritePartitionTable, kInjectedStatus, false},
        {"'VTM2': the flush after the EBR fails", Logical(),
         [](MoveMachine& mm) { mm.m.faults.Fail("NtFlushBuffersFile", 3, kInjected); }, MoveStage::WritePartitionTable,
         kInjectedStatus, false},
        {"'VTM2': the MBR write fails", Logical(), [](MoveMachine& mm) { mm.m.faults.Fail("NtWriteFile", 8, kInjected); },
         MoveStage::WritePartitionTable, kInjectedStatus, false},
        {"the re-read is refused", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_DISK_UPDATE_PROPERTIES", 1, kInjected); },
         MoveStage::RefreshLayout, kInjectedStatus, true},
        {"the new layout cannot be read", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_DISK_GET_DRIVE_LAYOUT_EX", 2, kInjected); },
         MoveStage::RefreshLayout, kInjectedStatus, true},
        {"'VTM2': the new MBR cannot be read back", Logical(),
         // Reads: MBR, first EBR, two chunks of two reads, then the after-mode MBR read.
         [](MoveMachine& mm) { mm.m.faults.Fail("NtReadFile", 7, kInjected); }, MoveStage::RefreshLayout,
         kInjectedStatus, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveMachine mm(c.setup);
        const auto tableBefore = mm.Read(0, 34 * 512);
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
        EXPECT_EQ(mm.Read(0, 34 * 512) != tableBefore, c.tableChanged);
        // The old chain's first EBR is never rewritten.
        EXPECT_TRUE(mm.Read(mm.grow.neighbourStart, 512) == ebrBefore);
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
    }
}

struct GrowStopCase {
    std::string what;
    std::function<void(MoveMachine&)> arrange;
    GrowStage stage;
    std::int32_t status;
    bool partitionGrown;
};

TEST(ExecutorLateStages, GrowFailuresNameTheirStepAndKeepTheMovedLayout) {
    const std::uint64_t l0 = MoveSetup{}.windowsLength;
    const std::vector<GrowStopCase> cases = {
        {"the Windows volume is unknown",
         [](MoveMachine& mm) {
             mm.grow.windowsVolumeId.Data1 ^= 1;
             mm.WritePlan();
         },
         GrowStage::OpenVolume, static_cast<std::int32_t>(0xC0000034u), false},
        {"the Windows volume does not lie where the plan says",
         [](MoveMachine& mm) { C(mm).extents[0].length -= MiB; }, GrowStage::CheckVolume, kDataError, false},
        {"growBy is not a whole number of clusters",
         [l0](MoveMachine& mm) { C(mm).ntfsDataReply = NtfsReply(l0 / 512 - 1, 2, 512, 3 * MiB); },
         GrowStage::CheckVolume, kDataError, false},
        {"the NTFS is larger than its partition",
         [l0](MoveMachine& mm) { C(mm).ntfsDataReply = NtfsReply(l0 / 512 - 1, l0 / 4096 + 1, 512, 4096); },
         GrowStage::CheckVolume, kDataError, false},
        {"the driver refuses the growth",
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_DISK_GROW_PARTITION", 1, kInjected); },
         GrowStage::GrowPartition, kInjectedStatus, false},
        {"the new extent cannot be read",
         // Extents: the source's (1), C:'s before (2) and after (3) the growth.
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS", 3, kInjected); },
         GrowStage::CheckPartition, kInjectedStatus, true},
        {"the file system refuses to extend",
         [](MoveMachine& mm) { mm.m.faults.Fail("FSCTL_EXTEND_VOLUME", 1, kInjected); }, GrowStage::ExtendNtfs,
         kInjectedStatus, true},
        {"the file system did not grow by growBy",
         [l0](MoveMachine& mm) { C(mm).ntfsDataReply = NtfsReply(l0 / 512 - 1, l0 / 4096 - 1, 512, 4096); },
         GrowStage::CheckNtfs, kDataError, true},
        {"the volume flush fails",
         // Flushes: the claim's, the disk's at stage 10, then the volume's.
         [](MoveMachine& mm) { mm.m.faults.Fail("NtFlushBuffersFile", 3, kInjected); }, GrowStage::CheckNtfs,
         kInjectedStatus, true},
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
        // Never rolled back: the source stays at its new place.
        EXPECT_EQ(mm.disk().Table().FindPartition(2)->offset, mm.plan.sourceStart + mm.plan.shift);
        if (c.stage == GrowStage::OpenVolume) {
            EXPECT_EQ(grow->partitionLength, 0u);
        } else if (c.stage == GrowStage::GrowPartition || c.stage == GrowStage::ExtendNtfs) {
            EXPECT_EQ(grow->partitionLength, c.stage == GrowStage::GrowPartition ? l0 : l1);
            EXPECT_EQ(grow->ntfsBytesBefore, l0 - 4096);
            EXPECT_EQ(grow->ntfsBytesAfter, 0u);
        }
        ASSERT_FALSE(run.screenLines.empty());
        EXPECT_EQ(run.screenLines.back(), u"Resize incomplete");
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
