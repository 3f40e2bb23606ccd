// What the copy must move of the source, asked of NTFS once the volume is locked, when nothing
// can allocate a cluster any more: whether the volume is clean, and its map of allocated
// clusters, in windows that fit a static buffer. Any doubt (a first sector that is not NTFS's
// boot sector, a dirty volume, a failed request, a map or geometry that does not add up) means
// the whole partition is copied, as it always could be.
#include "boot/executor/disk_io.h"
#include "boot/executor/executor_run.h"
#include "common/little_endian.h"
#include "platform/nt/status.h"

namespace velta::boot {

namespace {

// One bit per MiB of a 2 TiB partition.
constexpr uint32_t kUsedBitsBytes = 256 * 1024;
// One window of the map: 512 Ki clusters, 2 GiB of 4 KiB clusters.
constexpr uint32_t kWindowBytes = 64 * 1024;

alignas(4096) uint8_t g_usedBits[kUsedBitsBytes];
alignas(4096) uint8_t g_window[disk::volume_bitmap::Buffer + kWindowBytes];
alignas(4096) uint8_t g_startingLcn[disk::volume_bitmap::kInputSize];
alignas(4096) uint8_t g_dirtyFlags[4];
alignas(4096) uint8_t g_firstSector[4096];

constinit UsedMap g_usedMap(g_usedBits, kUsedBitsBytes);

struct BootSectorFacts {
    uint64_t bytesPerCluster = 0;
    uint64_t totalSectors = 0;
};

// The raw first sector as NTFS's boot sector; false when it is not one.
bool ReadBootSector(Run& run, BootSectorFacts* facts) {
    const uint32_t sector = run.plan.bytesPerSector;
    if (sector < 512 || sector > sizeof(g_firstSector)) return false;
    if (!nt::NT_SUCCESS(ReadAt(run.disk.get(), run.plan.sourceStart, g_firstSector, sector))) return false;
    static const char kOem[] = "NTFS    ";
    for (int i = 0; i < 8; ++i)
        if (g_firstSector[3 + i] != static_cast<uint8_t>(kOem[i])) return false;
    if (g_firstSector[510] != 0x55 || g_firstSector[511] != 0xAA) return false;
    const uint32_t bytesPerSector = LoadLe16(g_firstSector + 0x0B);
    if (bytesPerSector != sector) return false;
    const uint8_t code = g_firstSector[0x0D];
    // Above 0x80 the field is a negative power of two.
    const uint32_t shift = code > 0x80 ? 256u - code : 0;
    if (code == 0 || shift > 12) return false;
    const uint64_t sectorsPerCluster = code > 0x80 ? uint64_t{1} << shift : code;
    facts->bytesPerCluster = sectorsPerCluster * bytesPerSector;
    facts->totalSectors = LoadLe64(g_firstSector + 0x28);
    return true;
}

CopyKind ReadMapWindows(Run& run, const disk::NtfsVolumeData& ntfs) {
    namespace vb = disk::volume_bitmap;
    const uint64_t total = ntfs.totalClusters;
    uint64_t lcn = 0;
    while (lcn < total) {
        StoreLe64(g_startingLcn, lcn);
        uint32_t returned = 0;
        const nt::NTSTATUS status =
            FileSystemRequest(run.sourceVolume.get(), disk::FSCTL_GET_VOLUME_BITMAP, g_startingLcn,
                              sizeof(g_startingLcn), g_window, sizeof(g_window), &returned);
        const bool more = status == nt::STATUS_BUFFER_OVERFLOW;
        if (!more && !nt::NT_SUCCESS(status)) return CopyKind::WholeMapFailed;
        if (returned <= vb::Buffer || returned > sizeof(g_window)) return CopyKind::WholeMapMismatch;
        // The windows start at whole bytes of the map, so NTFS's rounding changes nothing.
        if (LoadLe64(g_window + vb::StartingLcn) != lcn) return CopyKind::WholeMapMismatch;
        const uint64_t rest = LoadLe64(g_window + vb::BitmapSize);
        if (rest != total - lcn) return CopyKind::WholeMapMismatch;
        const uint64_t inWindow = uint64_t{returned - vb::Buffer} * 8;
        uint64_t clusters = 0;
        if (more) {
            if (inWindow >= rest) return CopyKind::WholeMapMismatch;
            clusters = inWindow;
        } else {
            if (inWindow < rest) return CopyKind::WholeMapMismatch;
            clusters = rest;
        }
        g_usedMap.MarkClusters(lcn, g_window + vb::Buffer, clusters, ntfs.bytesPerCluster);
        lcn += clusters;
    }
    return CopyKind::UsedOnly;
}

}  // namespace

const UsedMap& SourceUsedMap() { return g_usedMap; }

CopyKind ReadSourceMap(Run& run) {
    BootSectorFacts boot;
    if (!ReadBootSector(run, &boot)) return CopyKind::WholeNotNtfs;

    uint32_t returned = 0;
    nt::NTSTATUS status = FileSystemRequest(run.sourceVolume.get(), disk::FSCTL_IS_VOLUME_DIRTY,
                                            nullptr, 0, g_dirtyFlags, sizeof(g_dirtyFlags), &returned);
    if (!nt::NT_SUCCESS(status) || returned < sizeof(g_dirtyFlags)) return CopyKind::WholeMapFailed;
    if ((LoadLe32(g_dirtyFlags) & disk::VOLUME_IS_DIRTY) != 0) return CopyKind::WholeDirty;

    // Nothing at boot extends or shrinks a volume, so stage 5's figures still hold. The file
    // system they describe is the one the first sector describes, and lies inside the partition.
    const disk::NtfsVolumeData& ntfs = run.sourceNtfs;
    if (ntfs.bytesPerCluster == 0 || ntfs.bytesPerCluster != boot.bytesPerCluster ||
        ntfs.numberSectors != boot.totalSectors || ntfs.totalClusters == 0 ||
        ntfs.totalClusters != ntfs.numberSectors * ntfs.bytesPerSector / ntfs.bytesPerCluster ||
        ntfs.totalClusters > run.plan.sourceLength / ntfs.bytesPerCluster)
        return CopyKind::WholeMapMismatch;

    if (!g_usedMap.Start(run.plan.sourceLength)) return CopyKind::WholeMapMismatch;
    const CopyKind kind = ReadMapWindows(run, ntfs);
    if (kind != CopyKind::UsedOnly) return kind;
    g_usedMap.MarkBytes(ntfs.totalClusters * ntfs.bytesPerCluster, run.plan.sourceLength);
    return CopyKind::UsedOnly;
}

nt::NTSTATUS DismountSource(Run& run) {
    uint32_t returned = 0;
    return FileSystemRequest(run.sourceVolume.get(), disk::FSCTL_DISMOUNT_VOLUME, nullptr, 0,
                             nullptr, 0, &returned);
}

}  // namespace velta::boot
