// The inspection with every call it makes failed once, at every count: a failed step raises its
// label with the call's code (the display path keeps only the label, over a blank record), a
// volume of several extents is a status, the candidate search and its volume's names are
// best-effort, and a storage provider failure is a status with "step 0xXXXXXXXX".
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/inspect/inspect_layout.h"
#include "lab/machine_file.h"
#include "tests/fault_sweep/sweep.h"
#include "tests/fault_sweep/sweep_checks.h"
#include "tests/fault_sweep/wmi_steps.h"

namespace velta::testing {
namespace {

// GPT: EFI, C:, 64 MiB unallocated, D: with room to give, free space.
const char kGpt[] = R"({"disks": [{"number": 0, "size": "8 GiB", "style": "gpt",
    "diskGuid": "{8E3B5A21-4C7D-4F9E-A1B2-C3D4E5F60718}",
    "partitions": [
      {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
      {"start": "101 MiB", "length": "2048 MiB"},
      {"start": "2213 MiB", "length": "2048 MiB"}]}],
  "volumes": [
    {"disk": 0, "partition": 1, "used": "30 MiB", "fileSystem": "FAT32"},
    {"disk": 0, "partition": 2, "mountPoints": ["C:\\"], "used": "1 GiB"},
    {"disk": 0, "partition": 3, "mountPoints": ["D:\\", "C:\\Data\\"], "used": "200 MiB"}]})";

struct Pc {
    sim::Machine m;
    sim::UseMachine use{m};
};

struct MachineCase {
    const char* name;
    std::function<void(sim::Machine&)> load;
};

const MachineCase kMachines[] = {
    {"demo (MBR, D: right after C:)",
     [](sim::Machine& m) { sim::LoadMachineFile(m, std::string(VELTA_SOURCE_DIR) + "/lab/machines/demo.json"); }},
    {"GPT with unallocated space before D:", [](sim::Machine& m) { sim::LoadMachineText(m, kGpt, "."); }},
};

enum class Promise {
    Raises,      // Error with the label and the code
    Extents,     // status UnsupportedExtents, only the two Windows names filled
    BestEffort,  // a normal record; only the candidate volume's names may be missing
    Storage,     // a normal record whose status and detail come from the storage checks
};

struct Expected {
    Promise promise = Promise::Raises;
    std::string label;
    std::uint32_t code = 0;
};

// The table: what a failure of each call at count k of n promises. `sourceRead` says whether
// the clean run read the source volume's NTFS facts (the last volume open and the second
// NTFS request of the run).
std::optional<Expected> ExpectedFor(const SweepPoint& p, bool sourceRead) {
    const std::string& c = p.call;
    const std::uint32_t code = p.code;
    const bool last = p.nth == p.count;
    if (c == "GetSystemWindowsDirectoryW") return Expected{Promise::Raises, "GetSystemWindowsDirectory", 13};
    if (c == "GetVolumePathNameW") return Expected{Promise::Raises, "GetVolumePathName", code};
    if (c == "GetVolumeNameForVolumeMountPointW")
        return Expected{Promise::Raises, "GetVolumeNameForVolumeMountPoint", code};
    if (c == "CreateFileW") {
        if (p.nth == 1) return Expected{Promise::Raises, "Open Windows volume", code};
        if (p.nth == 2) return Expected{Promise::Raises, "Open physical disk", code};
        if (p.nth == 3 || (last && sourceRead)) return Expected{Promise::Raises, "Open NTFS volume", code};
        return Expected{Promise::BestEffort, {}, 0};
    }
    if (c == "IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS")
        return Expected{p.nth == 1 ? Promise::Extents : Promise::BestEffort, {}, 0};
    if (c == "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX" || c == "StorageAccessAlignmentProperty" ||
        c == "StorageDeviceProperty" || c == "IOCTL_DISK_GET_DRIVE_LAYOUT_EX" || c == "FSCTL_GET_NTFS_VOLUME_DATA")
        return Expected{Promise::Raises, c, code};
    if (c == "GetVolumeInformationW") return Expected{Promise::Raises, "GetVolumeInformation", code};
    if (c == "StringFromGUID2") return Expected{Promise::Raises, "GUID", 13};
    if (c == "BCryptOpenAlgorithmProvider" || c == "BCryptHash") return Expected{Promise::Raises, c, 13};
    if (c == "FindFirstVolumeW" || c == "FindNextVolumeW" || c == "GetVolumePathNamesForVolumeNameW" ||
        c == "GetDiskFreeSpaceExW")
        return Expected{Promise::BestEffort, {}, 0};
    if (IsWmiCall(c)) return Expected{Promise::Storage, {}, 0};
    return std::nullopt;
}

void ExpectBlank(const LayoutSnapshot& s) {
    EXPECT_EQ(s.diskNumber | s.windowsPartitionNumber | s.logicalSectorSize | s.physicalSectorSize, 0u);
    EXPECT_FALSE(s.isGpt);
    EXPECT_EQ(s.windowsVolumeBytes | s.windowsUsedBytes | s.windowsPartitionLength | s.unallocatedRight |
                  s.sourceFreeBytes | s.shrinkable | s.unallocatedIncrease | s.maximumIncrease |
                  s.candidateTotalBytes | s.candidateFreeBytes,
              0u);
    EXPECT_EQ(s.planKind, PlanKind::None);
    EXPECT_TRUE(s.candidateVolumeName.empty() && s.neighbourText.empty() && s.fingerprint.empty() &&
                s.candidateDrive.empty());
    EXPECT_TRUE(s.partitionLines.empty());
}

// What the table of the disk decides, which no best-effort or provider failure may change.
void ExpectSameLayout(const LayoutInspection& got, const LayoutInspection& clean) {
    const LayoutSnapshot& g = got.snapshot;
    const LayoutSnapshot& c = clean.snapshot;
    EXPECT_EQ(g.diskNumber, c.diskNumber);
    EXPECT_EQ(g.windowsPartitionNumber, c.windowsPartitionNumber);
    EXPECT_EQ(g.windowsPartitionLength, c.windowsPartitionLength);
    EXPECT_EQ(g.windowsVolumeBytes, c.windowsVolumeBytes);
    EXPECT_EQ(g.unallocatedRight, c.unallocatedRight);
    EXPECT_EQ(g.planKind, c.planKind);
    EXPECT_EQ(g.neighbourText, c.neighbourText);
    EXPECT_EQ(g.partitionLines, c.partitionLines);
    EXPECT_EQ(got.identityText, clean.identityText);
    EXPECT_EQ(g.windowsDrive, c.windowsDrive);
    EXPECT_EQ(g.windowsVolumePath, c.windowsVolumePath);
}

void Check(const SweepPoint& p, const Expected& e, const LayoutInspection& clean, const MachineCase& mc) {
    auto pc = std::make_unique<Pc>();
    mc.load(pc->m);
    pc->m.faults.Fail(p.call, p.nth, p.code);
    std::optional<LayoutInspection> got;
    std::optional<Error> raised;
    {
        DiskWriteCounter writes;
        try {
            got = InspectLayout(true);
        } catch (const Error& error) {
            raised = error;
        }
        EXPECT_EQ(writes.writes(), 0u) << "the inspection wrote to a disk";
    }
    EXPECT_TRUE(NothingLeaked(pc->m));

    switch (e.promise) {
        case Promise::Raises: {
            ASSERT_TRUE(raised.has_value()) << "no Error raised";
            EXPECT_EQ(Narrow(raised->step), e.label);
            EXPECT_EQ(raised->code, e.code);
            // The display path on a fresh machine: the label over a blank record.
            pc.reset();
            pc = std::make_unique<Pc>();
            mc.load(pc->m);
            pc->m.faults.Fail(p.call, p.nth, p.code);
            LayoutSnapshot shown = InspectForDisplay();
            EXPECT_EQ(shown.status, ResizeStatus::StorageInfoUnavailable);
            EXPECT_EQ(Narrow(shown.detail), e.label);
            ExpectBlank(shown);
            EXPECT_TRUE(NothingLeaked(pc->m));
            break;
        }
        case Promise::Extents: {
            ASSERT_FALSE(raised.has_value()) << Narrow(raised->step);
            const LayoutSnapshot& s = got->snapshot;
            EXPECT_EQ(s.status, ResizeStatus::UnsupportedExtents);
            EXPECT_EQ(s.windowsDrive, clean.snapshot.windowsDrive);
            EXPECT_EQ(s.windowsVolumePath, clean.snapshot.windowsVolumePath);
            EXPECT_EQ(s.diskNumber | s.windowsPartitionNumber | s.logicalSectorSize, 0u);
            EXPECT_TRUE(s.partitionLines.empty() && s.fingerprint.empty() && got->partitions.empty());
            break;
        }
        case Promise::BestEffort: {
            ASSERT_FALSE(raised.has_value()) << Narrow(raised->step) << " " << raised->code;
            ExpectSameLayout(*got, clean);
            const LayoutSnapshot& s = got->snapshot;
            EXPECT_NE(s.status, ResizeStatus::StorageInfoUnavailable) << Narrow(s.detail);
            if (p.call == "FindFirstVolumeW") {
                EXPECT_TRUE(got->candidateVolumePath.empty());
                EXPECT_TRUE(s.candidateVolumeName.empty());
            }
            if (p.call == "GetVolumePathNamesForVolumeNameW") {
                EXPECT_EQ(s.candidateVolumeName, got->candidateVolumePath);
                EXPECT_TRUE(s.candidateDrive.empty());
            }
            if (p.call == "GetDiskFreeSpaceExW") {
                EXPECT_TRUE(s.candidateDrive.empty());
                EXPECT_EQ(s.candidateVolumeName, clean.snapshot.candidateVolumeName);
                EXPECT_EQ(s.maximumIncrease, clean.snapshot.maximumIncrease);
                EXPECT_EQ(s.status, clean.snapshot.status);
            }
            // Without its volume a candidate gives nothing, and says so no other way.
            if (got->candidateVolumePath.empty()) {
                EXPECT_EQ(s.shrinkable, 0u);
                EXPECT_TRUE(s.candidateDrive.empty());
            } else {
                EXPECT_EQ(got->candidateVolumePath, clean.candidateVolumePath);
            }
            break;
        }
        case Promise::Storage: {
            ASSERT_FALSE(raised.has_value()) << Narrow(raised->step);
            ExpectSameLayout(*got, clean);
            const LayoutSnapshot& s = got->snapshot;
            EXPECT_EQ(s.shrinkable, 0u);
            EXPECT_EQ(s.maximumIncrease, s.unallocatedIncrease);
            if (s.detail.empty()) {
                // The candidate's checks failed, but the unallocated space still gives growth:
                // the status stays the one of that growth.
                EXPECT_NE(s.unallocatedIncrease, 0u);
                EXPECT_EQ(s.status, clean.snapshot.status);
                break;
            }
            const WmiPromise w = WmiPromiseFor(p.call, p.code);
            const std::string detail = Narrow(s.detail);
            const auto blank = detail.rfind(' ');
            ASSERT_NE(blank, std::string::npos) << detail;
            const std::string step = detail.substr(0, blank);
            EXPECT_TRUE(w.steps.count(step)) << "unexpected step in " << detail;
            EXPECT_EQ(detail.substr(blank + 1), Narrow(FormatHresult(w.code))) << detail;
            if (s.status == ResizeStatus::DecryptionUnconfirmed) {
                EXPECT_TRUE(PossibleInBitLockerPart(step)) << detail;
            } else {
                EXPECT_EQ(s.status, ResizeStatus::StorageInfoUnavailable) << detail;
                EXPECT_FALSE(OnlyInBitLockerPart(step)) << detail;
            }
            break;
        }
    }
}

TEST(FaultSweep, Inspection) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t injected = 0;
    for (const auto& mc : kMachines) {
        SCOPED_TRACE(mc.name);
        LayoutInspection clean;
        std::vector<std::pair<std::string, std::uint64_t>> counts;
        {
            Pc pc;
            mc.load(pc.m);
            counts = CountsOf(pc.m, [&] { clean = InspectLayout(true); });
            ASSERT_TRUE(NothingLeaked(pc.m));
        }
        // A provider failure only shows when the layout leaves nothing else to say.
        const bool sourceRead = clean.snapshot.candidateTotalBytes != 0 && !clean.candidateVolumePath.empty() &&
                                clean.snapshot.shrinkable != 0;
        std::set<std::string> known;
        for (const SweepPoint& p : PointsOf(counts, false)) {
            SCOPED_TRACE(Describe(p));
            auto e = ExpectedFor(p, sourceRead);
            if (!e) continue;
            known.insert(p.call);
            Check(p, *e, clean, mc);
            ++injected;
        }
        ExpectAllKnown(counts, known);
    }
    ReportInjected("inspection", injected, start);
}

// An allocation that fails next to any call of the inspection leaves it as std::bad_alloc,
// which the display path lets through, and everything obtained so far is given back.
TEST(FaultSweep, InspectionOutOfMemory) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t injected = 0;
    for (const auto& mc : kMachines) {
        SCOPED_TRACE(mc.name);
        std::vector<std::pair<std::string, std::uint64_t>> counts;
        {
            Pc pc;
            mc.load(pc.m);
            counts = CountsOf(pc.m, [&] { InspectForDisplay(); });
        }
        for (const SweepPoint& p : PointsOf(counts, false)) {
            SCOPED_TRACE(Describe(p));
            Pc pc;
            mc.load(pc.m);
            pc.m.faults.Arm(OutOfMemoryAt(p));
            EXPECT_THROW(InspectForDisplay(), std::bad_alloc);
            ++injected;
            EXPECT_TRUE(NothingLeaked(pc.m));
        }
    }
    ReportInjected("inspection (allocation failures)", injected, start);
}

}  // namespace
}  // namespace velta::testing
