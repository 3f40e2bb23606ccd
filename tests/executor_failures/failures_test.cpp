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
         // The claim file is opened first.
         [](MoveMachine& mm) { mm.m.faults.Fail("NtCreateFile", 2, kInjected); },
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
         // After the claim file's two slots.
         [](MoveMachine& mm) { mm.m.faults.Fail("NtReadFile", 3, kInjected); },
         MoveStage::CheckLayout, static_cast<std::int32_t>(kInjected)},
        {"'VTM2': the first EBR comes back empty", Logical(),
         [](MoveMachine& mm) { mm.m.faults.Arm(Short("NtReadFile", 4, 0)); },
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
        // C: is checked before anything is written, as the grow phase will find it.
        {"the volume the plan names as C: lies elsewhere", MoveSetup{},
         [](MoveMachine& mm) {
             mm.grow.windowsVolumeId = kSourceVolumeId;
             mm.WritePlan();
         },
         MoveStage::CheckLayout, kDataError},
        {"growBy is not a whole number of C:'s clusters",
         [] {
             MoveSetup s;
             s.shift = MiB;
             return s;
         }(),
         [](MoveMachine& mm) {
             mm.m.storage.FindVolumeByMountPoint(u"C:\\")->ntfsDataReply =
                 NtfsReply(8 * MiB / 512 - 1, 3, 512, 2 * MiB);
         },
         MoveStage::CheckLayout, kDataError},
        {"C:'s volume is unknown", MoveSetup{},
         [](MoveMachine& mm) {
             mm.grow.windowsVolumeId.Data1 ^= 1;
             mm.WritePlan();
         },
         MoveStage::CheckLayout, static_cast<std::int32_t>(0xC0000034u)},
        {"the source volume is unknown", MoveSetup{},
         [](MoveMachine& mm) {
             mm.plan.sourceVolumeId.Data1 ^= 1;
             mm.WritePlan();
         },
         MoveStage::OpenSource, static_cast<std::int32_t>(0xC0000034u)},
        {"the GUID cannot be formatted", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("RtlStringFromGUID", 2, kInjected); },
         MoveStage::OpenSource, static_cast<std::int32_t>(kInjected)},
        {"the extent request fails", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS", 2, kInjected); },
         MoveStage::OpenSource, static_cast<std::int32_t>(kInjected)},
        {"the source volume spans two extents", MoveSetup{},
         [](MoveMachine& mm) {
             auto* d = mm.m.storage.FindVolumeByMountPoint(u"D:\\");
             d->extents.push_back(sim::Extent{0, 28 * MiB, MiB});
         },
         MoveStage::OpenSource, static_cast<std::int32_t>(0x80000005u)},
        {"the volume the plan names as the source lies elsewhere", MoveSetup{},
         [](MoveMachine& mm) {
             mm.plan.sourceVolumeId = kWindowsVolumeId;
             mm.WritePlan();
         },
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
         [](MoveMachine& mm) { mm.m.faults.Fail("FSCTL_GET_NTFS_VOLUME_DATA", 2, kInjected); },
         MoveStage::CheckSourceNtfs, static_cast<std::int32_t>(kInjected)},
        {"the lock is refused", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("FSCTL_LOCK_VOLUME", 1, kInjected); },
         MoveStage::LockSource, static_cast<std::int32_t>(kInjected)},
        // Nobody can tell what such a file's run did: nothing is touched, the file stays.
        {"a claim file that holds no valid record", MoveSetup{},
         [](MoveMachine& mm) { mm.m.files.Put(kClaimPath, std::vector<std::uint8_t>(8192, 0x5A)); },
         MoveStage::ReadRecord, kDataError},
        {"a claim record of another plan", MoveSetup{},
         [](MoveMachine& mm) {
             ClaimRecord other;
             other.sequence = 1;
             other.plan[0] = 1;
             std::vector<std::uint8_t> file(8192, 0);
             EncodeClaimRecord(other, file.data());
             mm.m.files.Put(kClaimPath, file);
         },
         MoveStage::ReadRecord, kDataError},
        {"the claim file cannot be opened", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("NtCreateFile", 1, kInjected); },
         MoveStage::ReadRecord, static_cast<std::int32_t>(kInjected)},
        {"the claim file cannot be read", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("NtReadFile", 2, kInjected); },
         MoveStage::ReadRecord, static_cast<std::int32_t>(kInjected)},
        {"the attempt cannot be counted", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("NtWriteFile", 1, kInjected); },
         MoveStage::ReadRecord, static_cast<std::int32_t>(kInjected)},
        {"the attempt's record cannot be flushed", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("NtFlushBuffersFile", 1, kInjected); },
         MoveStage::ReadRecord, static_cast<std::int32_t>(kInjected)},
        {"the claim's record cannot be written", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("NtWriteFile", 2, kInjected); },
         MoveStage::CreateClaim, static_cast<std::int32_t>(kInjected)},
        {"the claim's record is written short", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Arm(Short("NtWriteFile", 2, 512)); },
         MoveStage::CreateClaim, kIoDeviceError},
        {"the claim cannot be flushed", MoveSetup{},
         [](MoveMachine& mm) { mm.m.faults.Fail("NtFlushBuffersFile", 2, kInjected); },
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
        // The record is made before the first check, so a refusal leaves one that says the run
        // ended; only a plan that cannot be read, or a claim file that cannot be used, leaves none
        // of its own. Either way the run has ended: its boot-list element is gone.
        const auto* claimFile = mm.m.files.Get(kClaimPath);
        if (c.stage == MoveStage::ReadRecord) {
            EXPECT_EQ(claimFile != nullptr, claimBefore || c.status != static_cast<std::int32_t>(kInjected) ||
                                                std::string(c.what).find("opened") == std::string::npos);
            if (claimBefore) {
                EXPECT_FALSE(mm.Claim() && mm.Claim()->phase == ClaimPhase::Finished);
            }
        } else if (auto claim = mm.Claim()) {
            EXPECT_EQ(claim->phase, ClaimPhase::Finished);
            EXPECT_EQ(claim->attempts, 1u);
            EXPECT_EQ(claim->moveResult.stage, c.stage);
            EXPECT_EQ(claim->moveResult.status, c.status);
        } else {
            EXPECT_EQ(c.stage, MoveStage::CheckPlan) << "only an unreadable plan leaves no record";
        }
        EXPECT_EQ(mm.m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute),
                  std::vector<std::u16string>{u"autocheck autochk *"});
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
    // A refusal before anything changed ends the run: the record says so.
    ASSERT_TRUE(mm.Claim());
    EXPECT_EQ(mm.Claim()->phase, ClaimPhase::Finished);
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
    // Reads: the claim file's two slots, the source's first sector (which decides what is
    // copied), then chunk k reads its source as read 2k + 2 and its copy back as read 2k + 3. Writes: the attempt's record is write 1, the claim's record 2,
    // the hidden source's record 3, chunk 1's data 4; from chunk 2 on each data write (2k + 2)
    // overwrites the old place of the chunk before, so a record (2k + 1) comes first.
    const std::vector<CopyStopCase> cases = {
        {"read error at chunk 1", [](sim::Faults& f) { f.Fail("NtReadFile", 4, kInjected); }, MoveStage::ReadSource,
         static_cast<std::int32_t>(kInjected), 0},
        {"read error at chunk 3", [](sim::Faults& f) { f.Fail("NtReadFile", 8, kInjected); }, MoveStage::ReadSource,
         static_cast<std::int32_t>(kInjected), 2 * MiB},
        {"short read at chunk 8", [](sim::Faults& f) { f.Arm(Short("NtReadFile", 18, 4096)); }, MoveStage::ReadSource,
         kIoDeviceError, 7 * MiB},
        {"write error at chunk 4", [](sim::Faults& f) { f.Fail("NtWriteFile", 10, kInjected); }, MoveStage::WriteTarget,
         static_cast<std::int32_t>(kInjected), 3 * MiB},
        {"short write at chunk 2", [](sim::Faults& f) { f.Arm(Short("NtWriteFile", 6, 512)); }, MoveStage::WriteTarget,
         kIoDeviceError, 1 * MiB},
        {"read-back error at chunk 5", [](sim::Faults& f) { f.Fail("NtReadFile", 13, kInjected); },
         MoveStage::VerifyTarget, static_cast<std::int32_t>(kInjected), 4 * MiB},
        {"read-back differs in the last word of chunk 6", [](sim::Faults& f) { f.Arm(Flip(15)); },
         MoveStage::VerifyTarget, kIoDeviceError, 5 * MiB},
        {"progress record refused before chunk 3's write", [](sim::Faults& f) { f.Fail("NtWriteFile", 7, kInjected); },
         MoveStage::WriteTarget, static_cast<std::int32_t>(kInjected), 2 * MiB},
        // Flushes: the two records, the hidden table and its record, then this one.
        {"flush refused before chunk 2's write", [](sim::Faults& f) { f.Fail("NtFlushBuffersFile", 5, kInjected); },
         MoveStage::WriteTarget, static_cast<std::int32_t>(kInjected), 1 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveSetup s;
        s.shift = MiB;
        MoveMachine mm(s);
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
        EXPECT_EQ(claim->phase, ClaimPhase::Copying);
        EXPECT_EQ(claim->attempts, 1u);
        EXPECT_EQ(claim->moveResult.stage, c.stage);
        EXPECT_EQ(claim->moveResult.status, c.status);
        EXPECT_TRUE(ReconstructSource(mm) == mm.sourceBefore) << "the partition is not whole";
        // Split exactly at total − bytesMoved: the moved part at the new place...
        const std::uint64_t split = s.sourceLength - result->bytesMoved;
        EXPECT_TRUE(mm.Read(mm.plan.sourceStart + s.shift + split, result->bytesMoved) ==
                    std::vector<std::uint8_t>(mm.sourceBefore.begin() + static_cast<std::ptrdiff_t>(split),
                                              mm.sourceBefore.end()));
        // ...the rest still at the old one; the source hidden where it was, C: not grown.
        EXPECT_TRUE(mm.Read(mm.plan.sourceStart, split) ==
                    std::vector<std::uint8_t>(mm.sourceBefore.begin(),
                                              mm.sourceBefore.begin() + static_cast<std::ptrdiff_t>(split)));
        const sim::TableView t = mm.disk().Table();
        const sim::LayoutEntry* source = t.FindPartition(2);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->offset, mm.plan.sourceStart);
        EXPECT_EQ(source->type, win::GUID(disk::kMoveInProgressPartitionType));
        EXPECT_EQ(t.FindPartition(1)->length, s.windowsLength);
        auto grow = mm.Grow();
        ASSERT_TRUE(grow);
        EXPECT_EQ(grow->stage, GrowStage::OpenVolume);
        EXPECT_EQ(grow->status, kDataError);
        ASSERT_FALSE(run.screenLines.empty());
        EXPECT_EQ(Utf8(run.screenLines.back()), "Resize incomplete");
        EXPECT_FALSE(sim::VolumeLocked(mm.m, *mm.m.storage.FindVolumeByMountPoint(u"D:\\")));
        // The element stays, so the next boot continues from the record; this one does.
        ASSERT_EQ(mm.m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute),
                  (std::vector<std::u16string>{u"autocheck autochk *", kBootEntry}));
        auto again = mm.Restart();
        EXPECT_EQ(again.handlesLeftOpen, 0u);
        auto resumed = mm.Result();
        ASSERT_TRUE(resumed);
        EXPECT_EQ(resumed->stage, MoveStage::Done);
        EXPECT_EQ(resumed->status, 0);
        EXPECT_EQ(resumed->bytesMoved, s.sourceLength);
        auto grown = mm.Grow();
        ASSERT_TRUE(grown);
        EXPECT_EQ(grown->stage, GrowStage::Done);
        EXPECT_EQ(grown->partitionLength, s.windowsLength + mm.grow.growBy);
        EXPECT_EQ(mm.Read(mm.plan.sourceStart + s.shift, s.sourceLength), mm.sourceBefore);
        EXPECT_EQ(mm.disk().Table().FindPartition(2)->type, sim::gpt_type::BasicData);
        EXPECT_EQ(mm.Claim()->attempts, 2u);
        EXPECT_EQ(mm.Claim()->phase, ClaimPhase::Finished);
        EXPECT_EQ(mm.m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute),
                  std::vector<std::u16string>{u"autocheck autochk *"});
    }
}

// A device that fails at the same chunk every time: three attempts, each counted before it
// acts, then the run stops for good with the source hidden and the record whole; a fourth
// start (the element back, say) does nothing.
TEST(ExecutorFailures, ThreeFailingAttemptsAndNoFourth) {
    MoveSetup s;
    s.shift = MiB;
    MoveMachine mm(s);
    for (std::uint32_t attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // The source read of the fourth chunk from the end fails at every attempt: after the
        // claim file's two slots and the source's first sector, it is read 10 of the first
        // attempt (three chunks before it) and the first chunk read of each later one, which
        // never reads the source's first sector.
        mm.m.faults.Fail("NtReadFile", attempt == 1 ? 10 : 3, kIoDeviceError);
        auto run = mm.Restart();
        EXPECT_EQ(run.handlesLeftOpen, 0u);
        auto result = mm.Result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->stage, MoveStage::ReadSource);
        EXPECT_EQ(result->status, kIoDeviceError);
        EXPECT_EQ(result->bytesMoved, 3 * MiB);
        auto claim = mm.Claim();
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->attempts, attempt);
        EXPECT_EQ(claim->bytesMoved, 3 * MiB);
        EXPECT_EQ(claim->phase, attempt < 3 ? ClaimPhase::Copying : ClaimPhase::Stopped);
        EXPECT_TRUE(ReconstructSource(mm) == mm.sourceBefore);
        EXPECT_EQ(mm.disk().Table().FindPartition(2)->type, win::GUID(disk::kMoveInProgressPartitionType));
        const bool entryLeft = mm.m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute)->size() == 2;
        EXPECT_EQ(entryLeft, attempt < 3);
    }
    // The element back (a registry change that did not last): the run reads its record and
    // does nothing more.
    mm.PutBootEntry();
    const auto disk = mm.Snapshot();
    const auto writes = mm.m.faults.Calls("NtWriteFile");
    mm.Restart();
    EXPECT_TRUE(mm.Snapshot() == disk);
    EXPECT_EQ(mm.m.faults.Calls("NtWriteFile"), writes) << "a fourth start wrote";
    EXPECT_EQ(mm.Claim()->attempts, 3u);
    EXPECT_EQ(mm.Claim()->phase, ClaimPhase::Stopped);
    EXPECT_EQ(mm.Result()->stage, MoveStage::ReadSource);
    EXPECT_EQ(mm.m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute)->size(), 1u);
}

}  // namespace
}  // namespace velta::testing
