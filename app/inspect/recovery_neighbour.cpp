/*
 * Decides in two stages whether the partition just after the Windows partition is a recovery
 * partition that can be moved. FindMovableRecovery uses only the inspected table, and
 * RecoveryVolumeQualifies then checks the volume on that partition. The second stage fills in
 * volumePath on the move that the first stage returned.
 */
#include "app/inspect/recovery_neighbour.h"

#include "app/inspect/amounts.h"
#include "app/inspect/volume_mapping.h"
#include "app/wmi/storage_checks.h"

namespace velta {

namespace {

bool IsRecovery(const LayoutSnapshot& s, const PartitionEntry& p) {
    for (const MapPartition& m : s.mapPartitions)
        if (m.number == p.number && m.start == p.start && m.length == p.length) return m.use == PartitionUse::Recovery;
    return false;
}

}  // namespace

std::optional<RecoveryMove> FindMovableRecovery(const LayoutInspection& r, const PartitionEntry& neighbour,
                                                std::uint64_t usableEnd) {
    const LayoutSnapshot& s = r.snapshot;
    const PartitionEntry& w = r.windowsEntry;
    // Only a numbered entry of kind Other qualifies, and only if its map entry with the same
    // number and extent has use Recovery.
    if (neighbour.kind != PartitionKind::Other || neighbour.number == 0 || !IsRecovery(s, neighbour)) return std::nullopt;
    // Only a gap that is a whole number of MiB is absorbed, and below 1 MiB that is none.
    if (neighbour.start != w.start + w.length) return std::nullopt;
    if (neighbour.start % kMebibyte != 0 || neighbour.length % kMebibyte != 0) return std::nullopt;

    const std::uint64_t end = neighbour.start + neighbour.length;
    std::uint64_t limit = usableEnd;
    for (const PartitionEntry& p : r.partitions) {
        // Any extended or logical entry anywhere on the disk refuses the move.
        if (p.kind == PartitionKind::Extended || p.kind == PartitionKind::Logical) return std::nullopt;
        // The limit becomes the nearest partition start at or after the recovery partition's end,
        // or usableEnd if there is none.
        if (p.start >= end && p.start < limit) limit = p.start;
    }
    if (limit <= end) return std::nullopt;
    const std::uint64_t free = limit - end;
    // With 1.5 MiB free, the rounded value is 1 MiB and the move passes; with 0.9 MiB free it
    // rounds to 0 and the move is refused.
    if (RoundDownToMebibyte(free) < kMebibyte) return std::nullopt;
    return RecoveryMove{neighbour, u"", free};
}

bool RecoveryVolumeQualifies(const LayoutInspection& r, RecoveryMove& move) {
    try {
        move.volumePath = FindVolumeOnPartition(r.snapshot.diskNumber, move.recovery);
        // An empty path means no volume, or two volumes, on this exact extent.
        if (move.volumePath.empty()) return false;
        if (!ReadNtfsFacts(move.volumePath, move.recovery.length).isNtfs) return false;
        const StorageCheckResult checks = CheckPartitionStorage(r, move.recovery, move.volumePath, false);
        return checks.status == ResizeStatus::Ready;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace velta
