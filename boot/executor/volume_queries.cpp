/*
 * Wraps the executor's volume requests: building the volume's object name from its GUID and
 * opening it, then asking the volume driver for its disk extent and NTFS for its volume data. Each
 * reply lands in a file-scope buffer and is parsed by the checked readers before any field is
 * used, so a later call overwrites the earlier reply.
 */
#include "boot/executor/volume_queries.h"

#include "boot/executor/disk_io.h"
#include "platform/nt/file.h"
#include "platform/nt/rtl.h"
#include "platform/nt/status.h"

namespace velta::boot {

namespace {

alignas(4096) uint8_t g_extents[disk::disk_extents::kSize];
alignas(4096) uint8_t g_ntfsData[disk::ntfs_volume_data::kSize];
// "\GLOBAL??\Volume" and the 38 units of the GUID, with room to spare.
constexpr uint32_t kNameUnits = 64;
alignas(4096) char16_t g_volumeName[kNameUnits];

}  // namespace

nt::NTSTATUS OpenVolumeByGuid(const Guid& guid, nt::UniqueHandle* volume) {
    nt::UNICODE_STRING text;
    text.Length = 0;
    text.MaximumLength = 0;
    text.Buffer = nullptr;
    const nt::NTSTATUS formatted = nt::RtlStringFromGUID(guid, &text);
    if (!nt::NT_SUCCESS(formatted)) return formatted;
    // Zeroing the whole name first leaves every unit after the appended text zero, since the
    // static is shared between calls.
    for (uint32_t i = 0; i < kNameUnits; ++i) g_volumeName[i] = 0;
    const bool fits = AppendText(g_volumeName, kNameUnits, u"\\GLOBAL??\\Volume") &&
                      text.Buffer != nullptr &&
                      AppendUnits(g_volumeName, kNameUnits, text.Buffer, text.Length / 2);
    // The one allocation of the run goes back at once.
    nt::RtlFreeUnicodeString(&text);
    if (!fits) return nt::STATUS_DATA_ERROR;
    return OpenObject(g_volumeName, kReadWriteAccess, kShareReadWrite, nt::FILE_OPEN,
                      nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_NON_DIRECTORY_FILE, volume);
}

nt::NTSTATUS ReadSingleExtent(nt::HANDLE volume, disk::DiskExtent* extent) {
    uint32_t returned = 0;
    const nt::NTSTATUS status =
        DeviceRequest(volume, disk::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, g_extents,
                      sizeof(g_extents), &returned);
    if (!nt::NT_SUCCESS(status)) return status;
    if (!disk::ReadDiskExtents(g_extents, returned, extent)) return nt::STATUS_DATA_ERROR;
    // A reply that parses but names any count other than one is refused, so a caller only sees a
    // volume lying in one run of one disk.
    if (extent->numberOfDiskExtents != 1) return nt::STATUS_DATA_ERROR;
    return nt::STATUS_SUCCESS;
}

nt::NTSTATUS ReadNtfsData(nt::HANDLE volume, disk::NtfsVolumeData* data) {
    uint32_t returned = 0;
    const nt::NTSTATUS status =
        FileSystemRequest(volume, disk::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, g_ntfsData,
                          sizeof(g_ntfsData), &returned);
    if (!nt::NT_SUCCESS(status)) return status;
    if (!disk::ReadNtfsVolumeData(g_ntfsData, returned, data)) return nt::STATUS_DATA_ERROR;
    return nt::STATUS_SUCCESS;
}

}  // namespace velta::boot
