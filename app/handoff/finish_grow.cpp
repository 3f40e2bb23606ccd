/*
 * Finishes, while Windows runs, a grow that the boot-time phase left undone, and clears the
 * handoff once a later snapshot shows it finished. FinishGrowNow takes the plan and grow record
 * from ReadTarget and opens C: by its volume GUID. It checks C:'s single extent and its NTFS
 * against the plan. It grows the partition only after CheckSpaceFree finds, in a fresh read of the
 * layout, nothing past C:'s end, and then extends NTFS. Each step accepts a state in which it is
 * already done: a partition at the target length is not grown again, and NTFS that is already
 * large enough is not extended.
 */
#include "app/handoff/finish_grow.h"

#include <vector>

#include "app/handoff/pending_state.h"
#include "app/handoff/resize_cleanup.h"
#include "app/handoff/resize_facts.h"
#include "app/handoff/staging.h"
#include "app/inspect/guid_text.h"
#include "app/model/decimal.h"
#include "common/disk_layout.h"
#include "common/handoff_names.h"
#include "common/little_endian.h"
#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "platform/win/process.h"
#include "platform/win/registry_constants.h"
#include "platform/win/registry_unique.h"
#include "platform/win/storage.h"
#include "platform/win/storage_constants.h"
#include "platform/win/unique.h"

namespace velta {

namespace {

// The largest layout reply read: 128 GPT entries, or an MBR disk with some thirty logicals.
constexpr win::DWORD kLayoutBufferSize = disk::drive_layout::kHeaderSize + 128 * disk::partition_info::kSize;

// What FinishGrowNow works toward: the staged plan, its decoded grow record, the target partition
// length and the NTFS size measured before the grow.
struct Target {
    BootPlan plan;
    GrowPlan grow;
    std::uint64_t length = 0;           // C:'s partition length the plan aims at
    std::uint64_t ntfsBytesBefore = 0;  // as the boot-time run measured it; 0 when it did not
};

// The plan and its grow record, when the last resize reads as moved but not grown.
bool ReadTarget(Target* target) {
    // Zero lengths stand for the absent snapshot; ReadResizeFacts only stores them in the facts it
    // returns.
    const ResizeFacts facts = ReadResizeFacts(0, 0);
    // Nothing is finished while the boot-list element is still listed, or while the claim file is
    // absent or unreadable.
    if (facts.entryListed || facts.claim != ClaimFileState::Valid) return false;
    if (ReadResizeState(facts).situation != ResizeSituation::NotGrown) return false;
    target->plan = facts.planRecord;
    // The grow record comes from the claim file and is decoded against the plan.
    if (!DecodeGrowPlan(facts.claimRecord.grow, kGrowPlanSize, target->plan, &target->grow)) return false;
    // The target is the old length plus the growth, for example 100 GiB + 20 GiB = 120 GiB; a sum
    // that overflows 64 bits is refused.
    if (!disk::CheckedAdd(target->plan.windowsLength, target->grow.growBy, &target->length)) return false;
    // FSCTL_EXTEND_VOLUME later takes the target in sectors, so it must be a whole number of them:
    // 120 GiB / 512 = 251658240 sectors.
    if (target->plan.bytesPerSector == 0 || target->length % target->plan.bytesPerSector != 0) return false;
    target->ntfsBytesBefore = facts.claimRecord.ntfsBytesBefore;
    return true;
}

// Read and write sharing lets other openers keep the disk or volume open; the handle is empty on
// failure.
win::UniqueHandle OpenForChange(const std::u16string& path) {
    return win::UniqueHandle(win::CreateFileW(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                              win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                              win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Callers read 0 as success, so a failure that left no error code still returns a nonzero one.
std::uint32_t LastErrorOr(std::uint32_t fallback) {
    const win::DWORD e = win::GetLastError();
    return e != 0 ? e : fallback;
}

// C:'s one extent, which must be where the plan put it.
std::uint32_t ReadExtentLength(win::HANDLE volume, const Target& t, std::uint64_t* length) {
    std::uint8_t reply[disk::disk_extents::kSize] = {};
    win::DWORD returned = 0;
    if (!win::DeviceIoControl(volume, disk::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, reply, sizeof reply,
                              &returned, nullptr))
        return LastErrorOr(win::ERROR_GEN_FAILURE);
    disk::DiskExtent extent;
    // A volume with more than one extent, on another disk or starting anywhere but the plan's
    // windowsStart, is not the C: the plan describes.
    if (!disk::ReadDiskExtents(reply, returned, &extent) || extent.numberOfDiskExtents != 1 ||
        extent.diskNumber != t.plan.diskNumber || extent.startingOffset != t.plan.windowsStart)
        return win::ERROR_INVALID_DATA;
    *length = extent.extentLength;
    return 0;
}

std::uint32_t ReadNtfs(win::HANDLE volume, disk::NtfsVolumeData* data) {
    std::uint8_t reply[disk::ntfs_volume_data::kSize] = {};
    win::DWORD returned = 0;
    if (!win::DeviceIoControl(volume, disk::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, reply, sizeof reply, &returned,
                              nullptr))
        return LastErrorOr(win::ERROR_GEN_FAILURE);
    // Zero sizes are refused because NtfsBytes multiplies by the cluster size and the sector size
    // is compared with the plan's.
    if (!disk::ReadNtfsVolumeData(reply, returned, data) || data->bytesPerCluster == 0 ||
        data->bytesPerSector == 0)
        return win::ERROR_INVALID_DATA;
    return 0;
}

// For example, 26214400 clusters × 4096 bytes = 107374182400 bytes, which is 100 GiB.
std::uint64_t NtfsBytes(const disk::NtfsVolumeData& d) { return d.totalClusters * d.bytesPerCluster; }

// Whether a fresh table shows C: as the plan left it and nothing in [from, to).
std::uint32_t CheckSpaceFree(win::HANDLE diskHandle, const Target& t, std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint8_t> reply(kLayoutBufferSize, 0);
    win::DWORD returned = 0;
    if (!win::DeviceIoControl(diskHandle, disk::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, reply.data(),
                              static_cast<win::DWORD>(reply.size()), &returned, nullptr))
        return LastErrorOr(win::ERROR_GEN_FAILURE);
    disk::DriveLayoutHeader header;
    if (!disk::ReadDriveLayoutHeader(reply.data(), returned, &header)) return win::ERROR_INVALID_DATA;
    // On GPT, the grown end must stay inside the table's usable area.
    if (header.partitionStyle == disk::PARTITION_STYLE_GPT &&
        to > header.gptStartingUsableOffset + header.gptUsableLength)
        return win::ERROR_INVALID_DATA;
    bool windowsFound = false;
    for (std::uint32_t i = 0; i < header.partitionCount; ++i) {
        disk::LayoutEntry e;
        if (!disk::ReadLayoutEntry(reply.data(), returned, i, &e)) return win::ERROR_INVALID_DATA;
        // Entries of length zero are empty slots.
        if (e.partitionLength == 0) continue;
        // C: is found by its number; number 0 is never taken as C:, so a plan whose number is 0
        // never finds it.
        if (e.partitionNumber == t.plan.windowsPartitionNumber && e.partitionNumber != 0) {
            // C: must start where the plan put it and end exactly at `from`, its current end;
            // otherwise the table changed since the plan.
            if (e.startingOffset != t.plan.windowsStart || e.startingOffset + e.partitionLength != from)
                return win::ERROR_INVALID_DATA;
            windowsFound = true;
            continue;
        }
        // An extended partition that holds C: does not stand in its way; any other entry does.
        const bool holdsWindows = e.startingOffset <= t.plan.windowsStart &&
                                  e.startingOffset + e.partitionLength >= to;
        // Only entries numbered 0 that span from C:'s start to past `to` are let through.
        if (e.partitionNumber == 0 && holdsWindows) continue;
        // Half-open overlap: with from = 100 GiB and to = 120 GiB, an entry at 110–130 GiB blocks
        // the grow, and one starting at 120 GiB does not.
        if (e.startingOffset < to && e.startingOffset + e.partitionLength > from) return win::ERROR_INVALID_DATA;
    }
    // A table without C: is refused even when the space is free.
    return windowsFound ? 0 : win::ERROR_INVALID_DATA;
}

std::uint32_t GrowPartition(const Target& t, std::uint64_t from) {
    // The disk is opened as PhysicalDrive followed by the plan's disk number, for example
    // PhysicalDrive0.
    win::UniqueHandle diskHandle = OpenForChange(u"\\\\.\\PhysicalDrive" + Decimal(t.plan.diskNumber));
    if (!diskHandle) return LastErrorOr(win::ERROR_GEN_FAILURE);
    const std::uint64_t start = t.plan.windowsStart;
    // The offsets are relative to C:'s start. With start 1 MiB, from 100 GiB and length 120 GiB,
    // the range checked is [100 GiB + 1 MiB, 120 GiB + 1 MiB).
    if (std::uint32_t e = CheckSpaceFree(diskHandle.get(), t, start + from, start + t.length); e != 0) return e;
    std::uint8_t input[disk::grow_partition::kSize] = {};
    StoreLe32(input + disk::grow_partition::PartitionNumber, t.plan.windowsPartitionNumber);
    // The growth is the remaining difference, here 120 GiB − 100 GiB = 20 GiB.
    StoreLe64(input + disk::grow_partition::BytesToGrow, t.length - from);
    win::DWORD returned = 0;
    if (!win::DeviceIoControl(diskHandle.get(), disk::IOCTL_DISK_GROW_PARTITION, input, sizeof input, nullptr, 0,
                              &returned, nullptr))
        return LastErrorOr(win::ERROR_GEN_FAILURE);
    return 0;
}

}  // namespace

std::uint32_t FinishGrowNow() {
    Target t;
    if (!ReadTarget(&t)) return win::ERROR_INVALID_DATA;
    // C: is opened by its volume GUID path, so a change of drive letters does not redirect the
    // work.
    win::UniqueHandle volume = OpenForChange(u"\\\\?\\Volume" + GuidText(t.grow.windowsVolumeId));
    if (!volume) return LastErrorOr(win::ERROR_GEN_FAILURE);

    std::uint64_t length = 0;
    if (std::uint32_t e = ReadExtentLength(volume.get(), t, &length); e != 0) return e;
    // Only two lengths are accepted: the old one, where nothing has grown yet, or the target,
    // where the partition grew earlier.
    if (length != t.plan.windowsLength && length != t.length) return win::ERROR_INVALID_DATA;
    disk::NtfsVolumeData ntfs;
    if (std::uint32_t e = ReadNtfs(volume.get(), &ntfs); e != 0) return e;
    // NTFS must use the plan's sector size and cannot be larger than the partition that holds it.
    if (ntfs.bytesPerSector != t.plan.bytesPerSector || NtfsBytes(ntfs) > length) return win::ERROR_INVALID_DATA;
    // What the NTFS must reach: the size before the boot-time grow phase acted, or now while
    // the partition has not grown, plus the growth.
    std::uint64_t before = t.ntfsBytesBefore;
    // Without a boot-time measure, the present NTFS size serves as the baseline only while the
    // partition is still ungrown; after that, NTFS may already have been extended and would
    // overstate it.
    if (before == 0) {
        if (length != t.plan.windowsLength) return win::ERROR_INVALID_DATA;
        before = NtfsBytes(ntfs);
    }

    // The partition grows only while it still has its old length, and a re-read extent must then
    // show exactly the target.
    if (length == t.plan.windowsLength) {
        if (std::uint32_t e = GrowPartition(t, length); e != 0) return e;
        if (std::uint32_t e = ReadExtentLength(volume.get(), t, &length); e != 0) return e;
        if (length != t.length) return win::ERROR_INVALID_DATA;
    }

    // With a baseline of 100 GiB and a growth of 20 GiB, NTFS is extended only while it is under
    // 120 GiB.
    if (NtfsBytes(ntfs) < before + t.grow.growBy) {
        std::uint8_t input[disk::kExtendVolumeInputSize] = {};
        StoreLe64(input, t.length / t.plan.bytesPerSector);
        win::DWORD returned = 0;
        if (!win::DeviceIoControl(volume.get(), disk::FSCTL_EXTEND_VOLUME, input, sizeof input, nullptr, 0, &returned,
                                  nullptr))
            return LastErrorOr(win::ERROR_GEN_FAILURE);
        // The new NTFS size is read back, not assumed.
        if (std::uint32_t e = ReadNtfs(volume.get(), &ntfs); e != 0) return e;
    }
    // The result must reach the baseline plus the growth without passing the partition's end.
    if (NtfsBytes(ntfs) < before + t.grow.growBy || NtfsBytes(ntfs) > t.length) return win::ERROR_INVALID_DATA;
    return 0;
}

bool CleanUpFinishedOnline(const LayoutSnapshot& snapshot) {
    // Unlike FinishGrowNow, this passes the snapshot's lengths into the facts.
    const ResizeFacts facts = ReadResizeFacts(snapshot.windowsPartitionLength, snapshot.windowsVolumeBytes);
    // Requires no boot-list element, a valid plan value and a valid claim file.
    if (facts.entryListed || facts.plan != ValueState::Valid || facts.claim != ClaimFileState::Valid) return false;
    const ResizeState state = ReadResizeState(facts);
    if (state.situation != ResizeSituation::NotGrown) return false;
    GrowPlan grow;
    if (!DecodeGrowPlan(facts.claimRecord.grow, kGrowPlanSize, facts.planRecord, &grow)) return false;
    // The snapshot must show C: at exactly the old length plus the growth, and its volume no
    // larger than the partition.
    if (snapshot.windowsPartitionLength != facts.planRecord.windowsLength + grow.growBy) return false;
    if (snapshot.windowsVolumeBytes > snapshot.windowsPartitionLength) return false;
    // When the resize moved data, the data partition must show a data type at its old or new place
    // before the claim file may go.
    if (state.movesData && !DataPartitionShowsItsData(facts.planRecord, snapshot)) return false;
    win::UniqueHkey key;
    // The key is opened before anything is deleted, so a failure to open it leaves everything in
    // place.
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kSessionManagerSubkey, 0,
                           win::KEY_QUERY_VALUE | win::KEY_SET_VALUE, key.put()) != win::ERROR_SUCCESS)
        return false;
    // The handoff values are deleted only once both files are gone; the result of deleting the
    // values is not checked.
    if (!DeleteHandoffFiles()) return false;
    DeleteHandoffValues(key.get());
    return true;
}

}  // namespace velta
