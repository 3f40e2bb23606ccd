// Opening a volume by its GUID and the two questions the executor asks every volume: where it
// lies on the disk and what its NTFS reports.
#pragma once

#include "common/disk_layout.h"
#include "common/guid.h"
#include "platform/nt/file.h"
#include "platform/nt/object.h"
#include "platform/nt/types.h"

namespace velta::boot {

// The access and sharing of every handle the executor opens on a disk or volume.
inline constexpr nt::ACCESS_MASK kReadWriteAccess = nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE;
inline constexpr nt::ULONG kShareReadWrite = nt::FILE_SHARE_READ | nt::FILE_SHARE_WRITE;

// Opens "\GLOBAL??\Volume{GUID}" for synchronous reading and writing. Returns the status of
// the GUID's formatting or of the open.
nt::NTSTATUS OpenVolumeByGuid(const Guid& guid, nt::UniqueHandle* volume);

// The volume's disk extent; STATUS_DATA_ERROR unless it has exactly one and the reply holds it.
// A volume with more extents already fails the request, whose reply has room for one.
nt::NTSTATUS ReadSingleExtent(nt::HANDLE volume, disk::DiskExtent* extent);

// FSCTL_GET_NTFS_VOLUME_DATA; STATUS_DATA_ERROR for a reply shorter than the record.
nt::NTSTATUS ReadNtfsData(nt::HANDLE volume, disk::NtfsVolumeData* data);

}  // namespace velta::boot
