// Whether the partition right after C: is a Windows recovery partition that the boot-time
// program can move across the free space behind it, so that C: grows into its place.
#pragma once

#include <cstdint>
#include <optional>

#include "app/inspect/inspection_context.h"

namespace velta {

struct RecoveryMove {
    PartitionEntry recovery;
    std::u16string volumePath;  // the recovery volume, trailing backslash
    std::uint64_t freeBehind = 0;  // unallocated bytes right after the recovery partition
};

// The table facts alone (no I/O): the recovery partition directly after C:, MiB-aligned, on a
// disk without an extended container, followed by at least 1 MiB of unallocated space that
// the MBR fields can still address.
std::optional<RecoveryMove> FindMovableRecovery(const LayoutInspection& r, const PartitionEntry& neighbour,
                                                std::uint64_t usableEnd);

// The volume facts: the recovery partition holds an NTFS volume that is not encrypted. Never
// raises: a volume that cannot be read cannot be moved.
bool RecoveryVolumeQualifies(const LayoutInspection& r, RecoveryMove& move);

}  // namespace velta
