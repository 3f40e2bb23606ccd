// A real NTFS made smaller in place, for the simulated online shrink.
#pragma once

#include <cstdint>

#include "sim/storage/disk_bytes.h"

namespace sim {

// The sector count of an NTFS that a partition of `partitionBytes` holds after a shrink: whole
// clusters, with room for the backup boot sector after them, as ntfsresize sets it.
std::uint64_t ShrunkNtfsSectors(std::uint64_t partitionBytes, std::uint32_t bytesPerSector,
                                std::uint32_t bytesPerCluster);

// Shrinks the real NTFS at `offset` (its partition `oldLength` bytes long) to fit a partition
// of `newLength` bytes without moving anything, leaving what ntfsresize leaves: the boot
// sector's sector count and its backup at the new end, $Bitmap's size to the new cluster
// count (the bits past it set, as NTFS keeps them), $BadClus's $Bad stream as long as the
// volume. Returns false and writes nothing when the bytes are not a real NTFS or a cluster
// in use lies past the new end.
bool ShrinkNtfs(DiskBytes& disk, std::uint64_t offset, std::uint64_t oldLength, std::uint64_t newLength);

}  // namespace sim
