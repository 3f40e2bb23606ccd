// Finding the Windows volume and its one extent, opening its disk, and reading geometry,
// sector alignment, the device descriptor and the raw drive layout.
#include "app/inspect/storage_probe.h"

#include <optional>
#include <vector>

#include "app/inspect/fingerprint.h"
#include "app/inspect/fixed_text.h"
#include "app/model/decimal.h"
#include "common/disk_layout.h"
#include "common/little_endian.h"
#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "platform/win/process.h"
#include "platform/win/storage.h"
#include "platform/win/storage_constants.h"

namespace velta {

namespace {

// The size, in characters, of each fixed path buffer below.
constexpr win::DWORD kPathChars = 260;
// The layout buffer starts at 16 KiB and doubles up to 1 MiB, so seven sizes are tried; a failure
// at 1 MiB is raised.
constexpr win::DWORD kFirstLayoutBuffer = 16384;
constexpr win::DWORD kLayoutBufferCeiling = 1u << 20;

// Must be called right after the failing call, before anything else can overwrite the last error.
[[noreturn]] void RaiseLastError(const char16_t* step) { throw Error{step, win::GetLastError()}; }
[[noreturn]] void RaiseInvalid(const char16_t* step) { throw Error{step, win::ERROR_INVALID_DATA}; }

// Volume GUID paths end in a backslash, and CreateFileW needs the form without it to open the
// volume device itself.
std::u16string WithoutLastCharacter(const std::u16string& path) {
    return path.empty() ? path : path.substr(0, path.size() - 1);
}

// Opened with zero access, which is enough for the query ioctls used here. Read and write sharing
// leave other users of the device unblocked.
win::HANDLE OpenDevice(const std::u16string& path) {
    return win::CreateFileW(path.c_str(), 0, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                            win::OPEN_EXISTING, 0, nullptr);
}

// IOCTL_STORAGE_QUERY_PROPERTY with a standard query for one property.
bool QueryProperty(win::HANDLE device, win::DWORD property, std::vector<std::uint8_t>& out, win::DWORD* returned) {
    // The query holds the property id, then the query type, each as a little-endian 32-bit value.
    std::uint8_t query[win::kPropertyQuerySize] = {};
    velta::StoreLe32(query + 0, property);
    velta::StoreLe32(query + 4, win::PropertyStandardQuery);
    return win::DeviceIoControl(device, disk::IOCTL_STORAGE_QUERY_PROPERTY, query, sizeof query, out.data(),
                                static_cast<win::DWORD>(out.size()), returned, nullptr) != 0;
}

}  // namespace

bool ProbeWindowsVolume(InspectionContext& ctx) {
    LayoutSnapshot& s = ctx.record.snapshot;

    char16_t directoryBuffer[kPathChars] = {};
    win::UINT length = win::GetSystemWindowsDirectoryW(directoryBuffer, kPathChars);
    // Zero means the call failed, and a length at or above the buffer size means the buffer was
    // too small.
    if (length == 0 || length >= kPathChars) RaiseInvalid(u"GetSystemWindowsDirectory");
    // The reported length is the path; a zero inside it would make a different path.
    std::u16string directory(directoryBuffer, length);
    if (directory.find(u'\0') != std::u16string::npos) RaiseInvalid(u"GetSystemWindowsDirectory");

    char16_t mountPoint[kPathChars] = {};
    if (!win::GetVolumePathNameW(directory.c_str(), mountPoint, kPathChars)) RaiseLastError(u"GetVolumePathName");
    std::optional<std::u16string> mount = TerminatedText(mountPoint, kPathChars);
    if (!mount) RaiseInvalid(u"GetVolumePathName");
    // Set only when the mount point is a drive root such as "C:\", kept as "C:"; a folder mount
    // leaves windowsDrive unset.
    if (mount->size() == 3 && (*mount)[1] == u':' && (*mount)[2] == u'\\') s.windowsDrive = mount->substr(0, 2);

    char16_t volumeName[kPathChars] = {};
    if (!win::GetVolumeNameForVolumeMountPointW(mount->c_str(), volumeName, kPathChars))
        RaiseLastError(u"GetVolumeNameForVolumeMountPoint");
    std::optional<std::u16string> volume = TerminatedText(volumeName, kPathChars);
    if (!volume) RaiseInvalid(u"GetVolumeNameForVolumeMountPoint");
    s.windowsVolumePath = std::move(*volume);

    ctx.volume.reset(OpenDevice(WithoutLastCharacter(s.windowsVolumePath)));
    if (!ctx.volume) RaiseLastError(u"Open Windows volume");

    std::uint8_t extents[disk::disk_extents::kSize] = {};
    win::DWORD returned = 0;
    disk::DiskExtent extent;
    bool ok = win::DeviceIoControl(ctx.volume.get(), disk::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0,
                                   extents, sizeof extents, &returned, nullptr) != 0;
    // A failed query, a short reply, or a volume spread over several extents all return false with
    // the handle closed, so the caller can decline instead of raising.
    if (!ok || !disk::ReadDiskExtents(extents, returned, &extent) || extent.numberOfDiskExtents != 1) {
        ctx.volume.reset();
        return false;
    }
    s.diskNumber = extent.diskNumber;
    ctx.extentStart = extent.startingOffset;
    ctx.extentLength = extent.extentLength;
    return true;
}

void ProbeDisk(InspectionContext& ctx) {
    LayoutSnapshot& s = ctx.record.snapshot;

    // The disk number comes from ProbeWindowsVolume, so disk 0 opens \\.\PhysicalDrive0.
    ctx.disk.reset(OpenDevice(u"\\\\.\\PhysicalDrive" + Decimal(s.diskNumber)));
    if (!ctx.disk) RaiseLastError(u"Open physical disk");

    std::uint8_t geometry[disk::geometry_ex::kSize] = {};
    win::DWORD returned = 0;
    if (!win::DeviceIoControl(ctx.disk.get(), disk::IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, geometry,
                              sizeof geometry, &returned, nullptr))
        RaiseLastError(u"IOCTL_DISK_GET_DRIVE_GEOMETRY_EX");
    // Only the bytes the call returned count; a short reply reads as no geometry.
    disk::GeometryEx g;
    if (!disk::ReadGeometryEx(geometry, returned, &g)) g = disk::GeometryEx{};
    const std::uint32_t bytesPerSector = g.bytesPerSector;
    const auto diskSize = static_cast<std::int64_t>(g.diskSize);
    s.logicalSectorSize = bytesPerSector;
    // Only 512- and 4096-byte logical sectors are accepted, and the size is refused only after it
    // has been stored in the snapshot.
    if (diskSize <= 0 || (bytesPerSector != kSectorSize512 && bytesPerSector != kSectorSize4096))
        RaiseInvalid(u"Disk geometry");
    ctx.geometryDiskSize = static_cast<std::uint64_t>(diskSize);

    namespace a = win::access_alignment;
    std::vector<std::uint8_t> alignment(a::kSize, 0);
    if (!QueryProperty(ctx.disk.get(), win::StorageAccessAlignmentProperty, alignment, &returned))
        RaiseLastError(u"StorageAccessAlignmentProperty");
    std::uint32_t logical = velta::LoadLe32(alignment.data() + a::BytesPerLogicalSector);
    std::uint32_t physical = velta::LoadLe32(alignment.data() + a::BytesPerPhysicalSector);
    s.physicalSectorSize = physical;
    // The logical size must match the geometry, and the physical size must be at least as large
    // and divide 1 MiB: 4096 passes, since 1048576 % 4096 == 0.
    if (logical != bytesPerSector || physical == 0 || physical < logical || (1u << 20) % physical != 0)
        RaiseInvalid(u"Sector alignment");

    namespace dd = win::device_descriptor;
    std::vector<std::uint8_t> descriptor(dd::kQuerySize, 0);
    returned = 0;
    if (!QueryProperty(ctx.disk.get(), win::StorageDeviceProperty, descriptor, &returned))
        RaiseLastError(u"StorageDeviceProperty");
    // The reply must cover the fixed part of the descriptor and stay within the buffer; it is then
    // trimmed to the returned bytes.
    if (returned < dd::kFixedSize || returned > dd::kQuerySize) RaiseInvalid(u"Storage device descriptor");
    descriptor.resize(returned);
    std::uint32_t bus = velta::LoadLe32(descriptor.data() + dd::BusType);
    // USB, Storage Spaces and removable-media disks are refused.
    if (bus == win::BusTypeUsb || bus == win::BusTypeSpaces || descriptor[dd::RemovableMedia] != 0)
        RaiseInvalid(u"Storage Spaces, USB or removable disk");
    ctx.deviceDescriptor = std::move(descriptor);

    // Runs last, so it is reached only for a disk that passed every check above.
    BeginIdentity(ctx);
}

void ReadDriveLayout(InspectionContext& ctx) {
    std::vector<std::uint8_t> buffer(kFirstLayoutBuffer, 0);
    win::DWORD returned = 0;
    for (;;) {
        returned = 0;
        if (win::DeviceIoControl(ctx.disk.get(), disk::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(),
                                 static_cast<win::DWORD>(buffer.size()), &returned, nullptr))
            break;
        win::DWORD error = win::GetLastError();
        // Only a too-small buffer is retried; any other error is raised at once.
        bool tooSmall = error == win::ERROR_MORE_DATA || error == win::ERROR_INSUFFICIENT_BUFFER;
        if (!tooSmall || buffer.size() >= kLayoutBufferCeiling)
            throw Error{u"IOCTL_DISK_GET_DRIVE_LAYOUT_EX", error};
        buffer.resize(buffer.size() * 2, 0);
    }
    // Every counted entry must lie within what came back.
    disk::DriveLayoutHeader header;
    if (returned > buffer.size() || !disk::ReadDriveLayoutHeader(buffer.data(), returned, &header))
        RaiseInvalid(u"Partition table size");
    // Trimmed so that later readers see only the bytes of the reply.
    buffer.resize(returned);
    ctx.driveLayout = std::move(buffer);
}

}  // namespace velta
