// What Windows writes when it mounts an NTFS volume, for the simulated Windows start.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/storage/disk_bytes.h"
#include "sim/storage/ntfs_image.h"

namespace sim {

// What Windows writes when it mounts an NTFS volume: the restart area of $LogFile and the
// $VOLUME_INFORMATION of $Volume; never the dirty (chkdsk) bit.
//
// The writes go where the volume's own metadata points: $Volume's record in the MFT and in
// its mirror, and $LogFile's two restart pages, each with a new update sequence number. A
// healthy volume stays clean and readable; bytes that only look like an NTFS (a volume caught
// half-moved) are overwritten in those few sectors, as on a real PC. Returns false and
// writes nothing when the bytes at [volumeOffset, volumeOffset + volumeLength) are not a
// real NTFS, or its $Volume or $LogFile cannot be parsed (Windows mounts that as RAW).
bool SimulateNtfsMount(DiskBytes& disk, std::uint64_t volumeOffset, std::uint64_t volumeLength);

// The disk ranges SimulateNtfsMount would write there, in the order written; empty when it
// would write nothing.
std::vector<ntfs::Span> NtfsMountWrites(const DiskBytes& disk, std::uint64_t volumeOffset, std::uint64_t volumeLength);

}  // namespace sim
