// The storage names of the Win32 layer. The control codes and the layouts of the drive
// layout, geometry, extents and NTFS replies are defined once, in common/disk_layout.h, and
// appear here under their Windows names; the storage-property query, which only the desktop
// program makes, is defined here. Offsets are in bytes from the start of each structure.
// Like constants.h, the real forwarders never include this file.
#pragma once

#include <cstdint>

#include "common/disk_layout.h"
#include "platform/win/constants.h"
#include "platform/win/types.h"

namespace win {

using velta::disk::CtlCode;
using velta::disk::FILE_ANY_ACCESS;
using velta::disk::FILE_DEVICE_DISK;
using velta::disk::FILE_DEVICE_FILE_SYSTEM;
using velta::disk::FILE_DEVICE_MASS_STORAGE;
using velta::disk::FILE_READ_ACCESS;
using velta::disk::FILE_WRITE_ACCESS;
using velta::disk::IOCTL_VOLUME_BASE;
using velta::disk::METHOD_BUFFERED;

using velta::disk::FSCTL_GET_NTFS_VOLUME_DATA;
using velta::disk::IOCTL_DISK_GET_DRIVE_GEOMETRY_EX;
using velta::disk::IOCTL_DISK_GET_DRIVE_LAYOUT_EX;
using velta::disk::IOCTL_STORAGE_QUERY_PROPERTY;
using velta::disk::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS;

using velta::disk::PARTITION_STYLE_GPT;
using velta::disk::PARTITION_STYLE_MBR;
using velta::disk::PARTITION_STYLE_RAW;
using velta::disk::FixedMedia;

namespace disk_extents = velta::disk::disk_extents;
namespace geometry_ex = velta::disk::geometry_ex;
namespace drive_layout = velta::disk::drive_layout;
namespace partition_info = velta::disk::partition_info;
namespace ntfs_volume_data = velta::disk::ntfs_volume_data;

// STORAGE_PROPERTY_QUERY: PropertyId, QueryType, AdditionalParameters[1].
constexpr DWORD kPropertyQuerySize = 12;
constexpr DWORD StorageDeviceProperty = 0;
constexpr DWORD StorageAccessAlignmentProperty = 6;
constexpr DWORD PropertyStandardQuery = 0;

// STORAGE_BUS_TYPE values that matter here.
constexpr DWORD BusTypeScsi = 0x1;
constexpr DWORD BusTypeAta = 0x3;
constexpr DWORD BusTypeUsb = 0x7;
constexpr DWORD BusTypeSata = 0xb;
constexpr DWORD BusTypeSpaces = 0x10;
constexpr DWORD BusTypeNvme = 0x11;

// STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR.
namespace access_alignment {
constexpr DWORD kSize = 28;
constexpr DWORD Version = 0;
constexpr DWORD Size = 4;
constexpr DWORD BytesPerCacheLine = 8;
constexpr DWORD BytesOffsetForCacheAlignment = 12;
constexpr DWORD BytesPerLogicalSector = 16;
constexpr DWORD BytesPerPhysicalSector = 20;
constexpr DWORD BytesOffsetForSectorAlignment = 24;
}  // namespace access_alignment

// STORAGE_DEVICE_DESCRIPTOR; the identifier strings follow the fixed part.
namespace device_descriptor {
constexpr DWORD kFixedSize = 36;
constexpr DWORD kQuerySize = 16384;
constexpr DWORD Version = 0;
constexpr DWORD Size = 4;
constexpr DWORD DeviceType = 8;
constexpr DWORD DeviceTypeModifier = 9;
constexpr DWORD RemovableMedia = 10;
constexpr DWORD CommandQueueing = 11;
constexpr DWORD VendorIdOffset = 12;
constexpr DWORD ProductIdOffset = 16;
constexpr DWORD ProductRevisionOffset = 20;
constexpr DWORD SerialNumberOffset = 24;
constexpr DWORD BusType = 28;
constexpr DWORD RawPropertiesLength = 32;
}  // namespace device_descriptor

}  // namespace win
