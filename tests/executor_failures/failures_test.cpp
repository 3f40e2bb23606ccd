// Runs that stop: every stage's failure is recorded with its stage and status, nothing on the
// disk changes before the copy, and a stop during the copy leaves the partition split exactly
// where the result and the claim record say.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../executor_support/move_machine.h"
#include "boot/executor/volume_queries.h"
#include "common/little_endian.h"
#include "platform/nt/status.h"
#include "sim/core/faults.h"
#include "sim/storage/devices.h"

namespace velta::testing {
namespace {

constexpr std::int32_t kDataError = static_cast<std::int32_t>(0xC000003Eu);
constexpr std::int32_t kIoDeviceError = static_cast<std::int32_t>(0xC0000185u);
constexpr std::uint32_t kInjected = 0xC0000467u;  // any status the test can recognise

std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

sim::Fault Short(std::string call, std::uint64_t nth, std::uint64_t limit) {
    sim::Fault f;
    f.call = std::move(call);
    f.nth = nth;
    f.transferLimit = limit;
    return f;
}

sim::Fault Flip(std::uint64_t nth) {
    sim::Fault f;
    f.call = "NtReadFile";
    f.nth = nth;
    f.flipLastWord = true;
    return f;
}

// A crafted NTFS_VOLUME_DATA_BUFFER.
std::vector<std::uint8_t> NtfsReply(std::uint64_t numberSectors, std::uint64_t totalClusters,
                                    std::uint32_t bytesPerSector, std::uint32_t bytesPerCluster) {
    std::vector<std::uint8_t> r(96, 0);
    StoreLe64(r.data() + 8, numberSectors);
    StoreLe64(r.data() + 16, totalClusters);
    StoreLe32(r.data() + 40, bytesPerSector);
    StoreLe32(r.data() + 44, bytesPerCluster);
    return r;
}

struct EarlyCase {
    std::string what;
    MoveSetup setup;
    std::function<void(MoveMachine&)> arrange;
    MoveStage stage;
    std::int32_t status;
};

MoveSetup Logical() {
    MoveSetup s;
    s.kind = BootPlanKind::MoveLogical;
    s.table = TableKind::Mbr;
    return s;
}

MoveSetup GrowOnly() {
    MoveSetup s;
    s.kind = BootPlanKind::GrowOnly;
    return s;
}

// Failures before the copy: the disk is byte for byte what it was, and the run says where it
// stopped.
TEST(ExecutorFailures, EveryStageBeforeTheCopyStopsWithItsStatusAndChangesNothing) {
    const std::vector<EarlyCase> cases = {
        {"a plan that breaks a rule (shift 0)", MoveSetup{},
         [](MoveMachine& mm) {
             mm.plan.shift = 0;
             mm.WritePlan();
         },
         MoveStage::CheckPlan, kDataError},
        {"a plan of 135 bytes", MoveSetup{},
         [](MoveMachine& mm) { mm.SetBinary(kVeltamoorMoveLabPlan, std::vector<std::uint8_t>(135, 0x31)); },
         MoveStage::CheckPlan, kDataError},
        {"a plan value of type REG_SZ", MoveSetup{},
         [](MoveMachine& mm) {
             auto v = *mm.Value(kVeltamoorMoveLabPlan);
             mm.m.registry.Set(sim::kSessionManagerKey, kVeltamoorMoveLabPlan, sim::RegistryValue{sim::REG_SZ, v});
         },
         MoveStage::CheckPlan, kDataError},
        {"a grow value of 24 bytes", MoveSetup{},
         [](MoveMachine& mm) { mm.SetBinary(kVeltamoorMoveLabGrow, std::vector<std::uint8_t>(24, 0)); },
         MoveStage::CheckPlan, kDataError},
        {"a grow value of 40 bytes", MoveSetup{},
         [](MoveMachine& mm) { mm.SetBinary(kVeltamoorMoveLabGrow, std::vector<std::uint8_t>(40, 0)); },
         MoveStage::CheckPlan, kDataError},
        {"a grow value of type REG_DWORD", MoveSetup{},
         [](MoveMachine& mm) { mm.m.registry.SetDword(sim::kSessionManagerKey, kVeltamoorMoveLabGrow, 5); },
         MoveStage::CheckPlan, kDataError},
        {"a 16-byte grow value with a gap before the source",
         [] {
             MoveSetup s;
             s.gap = 2 * MiB;
             s.growValue = MoveSetup::GrowValue::Short;
             return s;
         }(),
         nullptr, MoveStage::CheckPlan, kDataError},
        {"a 16-byte grow value on a 'VTM3' plan",
         [] {
             MoveSetup s = GrowOnly();
             s.growValue = MoveSetup::GrowValue::Short;
             return s;
         }(),
         nullptr, MoveStage::CheckPlan, kDataError},
        {"growBy 0", MoveSetup{},
         [](MoveMachine& mm) {
             mm.grow.growBy = 0;
             mm.WritePlan();
         },
         MoveStage::CheckPlan, kDataError},
        {"no such disk", MoveSetup{},
         [](MoveMachine& mm) {
             mm.plan.diskNumber = 7;
             mm.WritePlan();
         },
         MoveStage::OpenDisk, static_cast<std::int32_t>(0xC000003Au)},
        {"the disk cannot be opened", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("NtCreateFile", 1, kInjected); },
         MoveStage::OpenDisk, static_cast<std::int32_t>(kInjected)},
        {"the geometry request fails", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_DISK_GET_DRIVE_GEOMETRY_EX", 1, kInjected); },
         MoveStage::CheckLayout, static_cast<std::int32_t>(kInjected)},
        {"the disk is larger than the plan says", MoveSetup{},
         [](MoveMachine& mm) {
             mm.plan.diskSize -= MiB;
             mm.WritePlan();
         },
         MoveStage::CheckLayout, kDataError},
        {"the plan's sector size differs", MoveSetup{},
         [](MoveMachine& mm) {
             mm.plan.bytesPerSector = 4096;
             mm.WritePlan();
         },
         MoveStage::CheckLayout, kDataError},
        {"the layout request fails", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_DISK_GET_DRIVE_LAYOUT_EX", 1, kInjected); },
         MoveStage::CheckLayout, static_cast<std::int32_t>(kInjected)},
        {"the source partition is hidden", MoveSetup{},
         [](MoveMachine& mm) {
             sim::TableView t = mm.disk().Table();
             std::vector<sim::GptPartitionSpec> parts;
             for (const auto& e : t.entries)
                 parts.push_back({e.offset, e.length, e.type, e.id, e.number == 2 ? 0x4000000000000000ull : 0, e.name});
             sim::WriteGpt(mm.disk().bytes, 512, kDiskId, parts);
         },
         MoveStage::CheckLayout, kDataError},
        {"the source is not where the plan says", MoveSetup{},
         [](MoveMachine& mm) {
             mm.plan.sourceStart += MiB;
             mm.plan.sourceLength -= MiB;
             mm.grow.neighbourStart += MiB;
             mm.grow.growBy += MiB;
             mm.WritePlan();
         },
         MoveStage::CheckLayout, kDataError},
        {"'VTM2': the MBR cannot be read", Logical(),
         [](MoveMachine& mm) { mm.m.faults.Fail("NtReadFile", 1, kInjected); },
         MoveStage::CheckLayout, static_cast<std::int32_t>(kInjected)},
        {"'VTM2': the first EBR comes back empty", Logical(),
         [](MoveMachine& mm) { mm.m.faults.Arm(Short("NtReadFile", 2, 0)); },
         MoveStage::CheckLayout, kIoDeviceError},
        {"'VTM2': the plan names the wrong signature", Logical(),
         [](MoveMachine& mm) {
             mm.plan.mbrSignature ^= 1;
             mm.WritePlan();
         },
         MoveStage::CheckLayout, kDataError},
        {"'VTM3': something lies where C: would grow",
         [] {
             MoveSetup s = GrowOnly();
             s.trailingPartition = true;
             return s;
         }(),
         [](MoveMachine& mm) {
             mm.grow.growBy = 8 * MiB;  // 4 MiB are free, then the trailing partition
             mm.WritePlan();
         },
         MoveStage::CheckLayout, kDataError},
        {"the source volume is unknown", MoveSetup{},
         [](MoveMachine& mm) {
             mm.plan.sourceVolumeId.Data1 ^= 1;
             mm.WritePlan();
         },
         MoveStage::OpenSource, static_cast<std::int32_t>(0xC0000034u)},
        {"the GUID cannot be formatted", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("RtlStringFromGUID", 1, kInjected); },
         MoveStage::OpenSource, static_cast<std::int32_t>(kInjected)},
        {"the extent request fails", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS", 1, kInjected); },
         MoveStage::OpenSource, static_cast<std::int32_t>(kInjected)},
        {"the source volume spans two extents", MoveSetup{},
         [](MoveMachine& mm) {
             auto* d = mm.m.storage.FindVolumeByMountPoint(u"D:\\");
             d->extents.push_back(sim::Extent{0, 28 * MiB, MiB});
         },
         MoveStage::OpenSource, static_cast<std::int32_t>(0x80000005u)},
        {"the source volume lies elsewhere", MoveSetup{},
         [](MoveMachine& mm) { mm.m.storage.FindVolumeByMountPoint(u"D:\\")->extents[0].length -= MiB; },
         MoveStage::OpenSource, kDataError},
        {"the source volume is FAT32", MoveSetup{},
         [](MoveMachine& mm) { mm.m.storage.FindVolumeByMountPoint(u"D:\\")->fileSystem = u"FAT32"; },
         MoveStage::CheckSourceNtfs, static_cast<std::int32_t>(0xC0000010u)},
        {"the source NTFS fills its whole partition", MoveSetup{},
         [](MoveMachine& mm) {
             mm.m.storage.FindVolumeByMountPoint(u"D:\\")->ntfsDataReply =
                 NtfsReply(8 * MiB / 512, 2048, 512, 4096);
         },
         MoveStage::CheckSourceNtfs, kDataError},
        {"the source NTFS has another sector size", MoveSetup{},
         [](MoveMachine& mm) {
             mm.m.storage.FindVolumeByMountPoint(u"D:\\")->ntfsDataReply =
                 NtfsReply(8 * MiB / 4096 - 1, 2047, 4096, 4096);
         },
         MoveStage::CheckSourceNtfs, kDataError},
        {"the NTFS request fails", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("FSCTL_GET_NTFS_VOLUME_DATA", 1, kInjected); },
         MoveStage::CheckSourceNtfs, static_cast<std::int32_t>(kInjected)},
        {"the lock is refused", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("FSCTL_LOCK_VOLUME", 1, kInjected); },
         MoveStage::LockSource, static_cast<std::int32_t>(kInjected)},
        {"a claim file of an earlier run", MoveSetup{},
         [](MoveMachine& mm) { mm.m.files.Put(kClaimPath, {}); },
         MoveStage::CreateClaim, static_cast<std::int32_t>(0xC0000035u)},
        {"the claim's first record cannot be written", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("NtWriteFile", 1, kInjected); },
         MoveStage::CreateClaim, static_cast<std::int32_t>(kInjected)},
        {"the claim's first record is written short", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Arm(Short("NtWriteFile", 1, 100)); },
         MoveStage::CreateClaim, kIoDeviceError},
        {"the claim cannot be flushed", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("NtFlushBuffersFile", 1, kInjected); },
         MoveStage::CreateClaim, static_cast<std::int32_t>(kInjected)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveMachine mm(c.setup);
        if (c.arrange) c.arrange(mm);
        const bool claimBefore = mm.m.files.Exists(kClaimPath);
        const auto disk = mm.Snapshot();
        auto run = mm.Restart();
        ASSERT_EQ(run.started, sim::BootImage::MoveLab);
        EXPECT_EQ(run.handlesLeftOpen, 0u);
        EXPECT_TRUE(mm.m.rtlAllocations.empty());
        EXPECT_TRUE(mm.Snapshot() == disk) << "the disk changed";
        auto result = mm.Result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->stage, c.stage);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->bytesMoved, 0u);
        auto grow = mm.Grow();
        ASSERT_TRUE(grow);
        EXPECT_EQ(grow->stage, GrowStage::OpenVolume);
        EXPECT_EQ(grow->status, kDataError);
        EXPECT_EQ(grow->partitionLength, 0u);
        std::vector<std::string> lines;
        for (const auto& l : run.screenLines) lines.push_back(Utf8(l));
        EXPECT_EQ(lines, std::vector<std::string>{"Resize incomplete"});
        auto display = mm.Display();
        ASSERT_TRUE(display);
        EXPECT_EQ(display->drawCalls, 1u);
        EXPECT_EQ(display->drawSuccesses, 1u);
        // A claim exists only once stage 6 has created it.
        const bool claimAfter = mm.m.files.Exists(kClaimPath);
        EXPECT_EQ(claimAfter, claimBefore || (c.stage == MoveStage::CreateClaim &&
                                              c.status != static_cast<std::int32_t>(0xC0000035u)));
        const sim::Volume* d = mm.m.storage.FindVolumeByMountPoint(u"D:\\");
        if (d != nullptr) {
            EXPECT_FALSE(sim::VolumeLocked(mm.m, *d)) << "the lock outlived the run";
        }
    }
}

TEST(ExecutorFailures, AnotherOpenHandleOnTheSourceRefusesTheLock) {
    MoveMachine mm(MoveSetup{});
    const auto disk = mm.Snapshot();
    nt::UniqueHandle other;
    {
        sim::UseMachine use(mm.m);
        ASSERT_EQ(boot::OpenVolumeByGuid(kSourceVolumeId, &other), 0);
    }
    mm.Restart();
    auto result = mm.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stage, MoveStage::LockSource);
    EXPECT_EQ(result->status, static_cast<std::int32_t>(0xC0000022u));  // STATUS_ACCESS_DENIED
    EXPECT_TRUE(mm.Snapshot() == disk);
    EXPECT_FALSE(mm.m.files.Exists(kClaimPath));
    sim::UseMachine use(mm.m);
    other.reset();
}

// What leaves no result at all: a plan value that cannot be read into the 136-byte record.
TEST(ExecutorFailures, AnUnreadablePlanLeavesNoTrace) {
    const std::vector<std::pair<std::string, std::function<void(MoveMachine&)>>> cases = {
        {"no plan", [](MoveMachine& mm) { mm.m.registry.Delete(sim::kSessionManagerKey, kVeltamoorMoveLabPlan); }},
        {"a plan of 137 bytes",
         [](MoveMachine& mm) { mm.SetBinary(kVeltamoorMoveLabPlan, std::vector<std::uint8_t>(137, 0x31)); }},
        {"the plan read fails", [](MoveMachine& mm) { mm.m.faults.Fail("NtQueryValueKey", 4, kInjected); }},
    };
    for (const auto& [what, arrange] : cases) {
        SCOPED_TRACE(what);
        MoveMachine mm(MoveSetup{});
        arrange(mm);
        const auto disk = mm.Snapshot();
        auto run = mm.Restart();
        ASSERT_EQ(run.started, sim::BootImage::MoveLab);
        EXPECT_TRUE(run.screenLines.empty());
        EXPECT_FALSE(mm.Value(kVeltamoorMoveLabResult));
        EXPECT_FALSE(mm.Value(kVeltamoorMoveLabGrowResult));
        EXPECT_FALSE(mm.Value(kVeltamoorMoveLabDisplay));
        EXPECT_TRUE(mm.Snapshot() == disk);
        // The handshake ran all the same: the entry is gone and the time recorded.
        EXPECT_TRUE(mm.Value(kVeltamoorMarkerUtc));
    }
}

// Stops during the copy, at chunk k of an overlapping move of 8 MiB by 1 MiB (eight chunks of
// 1 MiB): the partition is whole, split at total − bytesMoved, and the result and the claim
// record agree on where.
struct CopyStopCase {
    std::string what;
    std::function<void(sim::Faults&)> arrange;
    MoveStage stage;
    std::int32_t status;
    std::uint64_t bytesMoved;
};

TEST(ExecutorFailures, AStopDuringTheCopyLeavesThePartitionSplitWhereTheRecordsSay) {
    // Reads: chunk k reads its source as read 2k − 1 and its copy back as read 2k. Writes: the
    // claim's first record is write 1, chunk k's data write 2k, its progress record 2k + 1.
    const std::vector<CopyStopCase> cases = {
        {"read error at chunk 1", [](sim::Faults& f) { f.Fail("NtReadFile", 1, kInjected); }, MoveStage::ReadSource,
         static_cast<std::int32_t>(kInjected), 0},
        {"read error at chunk 3", [](sim::Faults& f) { f.Fail("NtReadFile", 5, kInjected); }, MoveStage::ReadSource,
         static_cast<std::int32_t>(kInjected), 2 * MiB},
        {"short read at chunk 8", [](sim::Faults& f) { f.Arm(Short("NtReadFile", 15, 4096)); }, MoveStage::ReadSource,
         kIoDeviceError, 7 * MiB},
        {"write error at chunk 4", [](sim::Faults& f) { f.Fail("NtWriteFile", 8, kInjected); }, MoveStage::WriteTarget,
         static_cast<std::int32_t>(kInjected), 3 * MiB},
        {"short write at chunk 2", [](sim::Faults& f) { f.Arm(Short("NtWriteFile", 4, 512)); }, MoveStage::WriteTarget,
         kIoDeviceError, 1 * MiB},
        {"read-back error at chunk 5", [](sim::Faults& f) { f.Fail("NtReadFile", 10, kInjected); },
         MoveStage::VerifyTarget, static_cast<std::int32_t>(kInjected), 4 * MiB},
        {"read-back differs in the last word of chunk 6", [](sim::Faults& f) { f.Arm(Flip(12)); },
         MoveStage::VerifyTarget, kIoDeviceError, 5 * MiB},
        {"progress record refused after chunk 2", [](sim::Faults& f) { f.Fail("NtWriteFile", 5, kInjected); },
         MoveStage::VerifyTarget, static_cast<std::int32_t>(kInjected), 2 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveSetup s;
        s.shift = MiB;
        MoveMachine mm(s);
        const auto tableBefore = mm.Read(0, 34 * 512);
        c.arrange(mm.m.faults);
        auto run = mm.Restart();
        EXPECT_EQ(run.handlesLeftOpen, 0u);
        auto result = mm.Result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->stage, c.stage);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->bytesMoved, c.bytesMoved);
        auto claim = mm.Claim();
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->bytesMoved, c.bytesMoved);
        EXPECT_EQ(claim->stage, c.stage);
        EXPECT_EQ(claim->status, c.status);
        EXPECT_TRUE(ReconstructSource(mm) == mm.sourceBefore) << "the partition is not whole";
        // Split exactly at total − bytesMoved: the moved part at the new place...
        const std::uint64_t split = s.sourceLength - result->bytesMoved;
        EXPECT_TRUE(mm.Read(mm.plan.sourceStart + s.shift + split, result->bytesMoved) ==
                    std::vector<std::uint8_t>(mm.sourceBefore.begin() + static_cast<std::ptrdiff_t>(split),
                                              mm.sourceBefore.end()));
        // ...the rest still at the old one; the table untouched, C: not grown.
        EXPECT_TRUE(mm.Read(mm.plan.sourceStart, split) ==
                    std::vector<std::uint8_t>(mm.sourceBefore.begin(),
                                              mm.sourceBefore.begin() + static_cast<std::ptrdiff_t>(split)));
        EXPECT_TRUE(mm.Read(0, 34 * 512) == tableBefore);
        auto grow = mm.Grow();
        ASSERT_TRUE(grow);
        EXPECT_EQ(grow->stage, GrowStage::OpenVolume);
        EXPECT_EQ(grow->status, kDataError);
        ASSERT_FALSE(run.screenLines.empty());
        EXPECT_EQ(Utf8(run.screenLines.back()), "Resize incomplete");
        EXPECT_FALSE(sim::VolumeLocked(mm.m, *mm.m.storage.FindVolumeByMountPoint(u"D:\\")));
    }
}

}  // namespace
}  // namespace velta::testing
