// Device control and the volume functions of the simulated PC.
//
// The devices answer in NTSTATUS; DeviceIoControl maps that down as kernel32 does. Every entry
// point answers what the simulation itself throws with its failure value and an error code.
// Fault names: DeviceIoControl reports itself under the name of its control code
// (sim::ControlName: "IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS", "IOCTL_DISK_GET_DRIVE_LAYOUT_EX",
// ...; IOCTL_STORAGE_QUERY_PROPERTY under its property, "StorageAccessAlignmentProperty" or
// "StorageDeviceProperty"); a
// transfer limit makes the call succeed with at most that many bytes returned. The volume
// functions report themselves under their own names.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/constants.h"
#include "common/little_endian.h"
#include "platform/win/little_endian.h"
#include "platform/win/storage.h"
#include "platform/win/storage_constants.h"
#include "sim/core/barrier.h"
#include "sim/core/machine.h"
#include "sim/core/power.h"
#include "sim/core/text.h"
#include "sim/nt/dos_error.h"
#include "sim/storage/devices.h"

namespace win {

namespace {

// Sets the last error and returns the FALSE that the BOOL entry points report on failure.
BOOL Fail(DWORD code) {
    sim::SetLastError(code);
    return FALSE;
}

// Consults the current machine's fault table under the given entry point name.
std::optional<sim::Fault> Hit(const char* name) { return sim::Current().faults.Hit(name); }

// Copies text and its terminator into a caller's buffer of `size` characters.
bool CopyOut(const std::u16string& text, LPWSTR out, DWORD size) {
    // The size is counted in characters and includes the terminator: "C:\" needs at least 4. On a
    // null or too-small buffer nothing is written.
    if (out == nullptr || size < text.size() + 1) return false;
    std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    out[text.size()] = 0;
    return true;
}

bool EndsWithBackslash(std::u16string_view s) { return !s.empty() && s.back() == u'\\'; }

// The volume a root path names: a volume GUID path or a mount point, trailing backslash
// required as Windows requires it.
sim::Volume* VolumeOfRoot(LPCWSTR root) {
    // A null root or one without a trailing backslash names no volume; otherwise the GUID path is
    // tried first, then the mount points.
    if (root == nullptr) return nullptr;
    std::u16string_view r(root);
    if (!EndsWithBackslash(r)) return nullptr;
    auto& storage = sim::Current().storage;
    if (auto* v = storage.FindVolume(r)) return v;
    return storage.FindVolumeByMountPoint(r);
}

// Volume search handles live in the handle table, so leak checks see them.
class VolumeSearch : public sim::HandleObject {
public:
    // Index into storage.Volumes() of the volume that FindNextVolumeW reports next.
    std::size_t next = 0;
};


}  // namespace

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     DWORD* returned, void*) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        // Cleared first, so every early failure reports zero bytes.
        if (returned != nullptr) *returned = 0;
        auto fault = m.faults.Hit(sim::ControlName(code, in, inSize));
        // A fault without a transfer limit fails before the handle is even looked up; one with a
        // limit lets the control run and only trims the count afterwards.
        if (fault && !fault->transferLimit) return Fail(fault->code);
        auto object = m.handles.Get(device);
        // The handle may be of any kind; the object's own Control decides which codes it answers.
        if (!object) return Fail(ERROR_INVALID_HANDLE);
        std::uint32_t n = 0;
        sim::NtStatus status = 0;
        {
            // A control that rewrites on-disk structures writes to the disk like any transfer.
            sim::DiskBytes::WriteGate gate = sim::MachineWriteGate(m);
            // The write gate lives only for this block, so it covers the device control and
            // nothing after it.
            status = object->Control(code, in, inSize, out, outSize, &n);
        }
        // Only the reported count is trimmed; with n = 48 and a limit of 16 the caller is told 16,
        // while the output buffer keeps whatever Control wrote.
        if (fault && fault->transferLimit) n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, *fault->transferLimit));
        // Stored before the status is checked, so a failing call still tells the caller how many
        // bytes came back.
        if (returned != nullptr) *returned = n;
        // Warnings (STATUS_BUFFER_OVERFLOW) fail the call too, with the data they returned.
        if (status < 0) return Fail(sim::DosErrorOf(status));
        return TRUE;
    });
}

BOOL GetVolumePathNameW(LPCWSTR fileName, LPWSTR out, DWORD size) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        if (auto f = Hit("GetVolumePathNameW")) return Fail(f->code);
        // An empty path is rejected like a null one.
        if (fileName == nullptr || *fileName == 0) return Fail(ERROR_INVALID_PARAMETER);
        std::u16string best;
        // The path written to best by VolumeOfPath is what the caller receives; a path on no
        // volume fails with ERROR_PATH_NOT_FOUND.
        if (m.storage.VolumeOfPath(fileName, &best) == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
        if (!CopyOut(best, out, size)) return Fail(ERROR_FILENAME_EXCED_RANGE);
        return TRUE;
    });
}

BOOL GetVolumeNameForVolumeMountPointW(LPCWSTR mountPoint, LPWSTR out, DWORD size) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        if (auto f = Hit("GetVolumeNameForVolumeMountPointW")) return Fail(f->code);
        // Missing backslash is a parameter error here, so a known but unrecognised root surfaces
        // as ERROR_FILE_NOT_FOUND instead.
        if (mountPoint == nullptr || !EndsWithBackslash(mountPoint)) return Fail(ERROR_INVALID_PARAMETER);
        sim::Volume* v = VolumeOfRoot(mountPoint);
        if (v == nullptr) return Fail(ERROR_FILE_NOT_FOUND);
        if (!CopyOut(v->GuidPath(), out, size)) return Fail(ERROR_FILENAME_EXCED_RANGE);
        return TRUE;
    });
}

BOOL GetVolumePathNamesForVolumeNameW(LPCWSTR volumeName, LPWSTR names, DWORD size, DWORD* returned) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        if (returned != nullptr) *returned = 0;
        if (auto f = Hit("GetVolumePathNamesForVolumeNameW")) return Fail(f->code);
        // The name is looked up only as a GUID path, never as a mount point.
        if (volumeName == nullptr || !EndsWithBackslash(volumeName)) return Fail(ERROR_INVALID_NAME);
        sim::Volume* v = sim::Current().storage.FindVolume(volumeName);
        if (v == nullptr) return Fail(ERROR_FILE_NOT_FOUND);
        std::u16string list;
        // Builds a double-terminated list: mount points "C:\" and "D:\mnt\" give 4 + 8 + 1 = 13
        // characters; a volume with none gives a single terminator.
        for (const auto& mp : v->mountPoints) {
            list += mp;
            list.push_back(0);
        }
        list.push_back(0);
        // The needed length is reported before the size check, so a caller given ERROR_MORE_DATA
        // can retry with that size.
        if (returned != nullptr) *returned = static_cast<DWORD>(list.size());
        if (names == nullptr || size < list.size()) return Fail(ERROR_MORE_DATA);
        std::memcpy(names, list.data(), list.size() * sizeof(char16_t));
        return TRUE;
    });
}

HANDLE FindFirstVolumeW(LPWSTR volumeName, DWORD size) {
    return sim::Win32Call<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        auto& m = sim::Current();
        if (auto f = Hit("FindFirstVolumeW")) {
            sim::SetLastError(f->code);
            return INVALID_HANDLE_VALUE;
        }
        // With no volumes the search never starts and no handle is created.
        if (m.storage.Volumes().empty()) {
            sim::SetLastError(ERROR_NO_MORE_FILES);
            return INVALID_HANDLE_VALUE;
        }
        if (!CopyOut(m.storage.Volumes()[0].GuidPath(), volumeName, size)) {
            sim::SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return INVALID_HANDLE_VALUE;
        }
        auto search = std::make_shared<VolumeSearch>();
        // The first volume is already returned here, so the search continues from index 1.
        search->next = 1;
        return m.handles.Add(std::move(search));
    });
}

BOOL FindNextVolumeW(HANDLE find, LPWSTR volumeName, DWORD size) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        // The handle is validated before the fault is consulted, so fault "FindNextVolumeW" only
        // hits on a valid search handle.
        auto search = std::dynamic_pointer_cast<VolumeSearch>(m.handles.Get(find));
        if (!search) return Fail(ERROR_INVALID_HANDLE);
        if (auto f = Hit("FindNextVolumeW")) return Fail(f->code);
        const auto& volumes = m.storage.Volumes();
        // The index is advanced only after a successful copy, so a retry with a larger buffer
        // returns the same volume.
        if (search->next >= volumes.size()) return Fail(ERROR_NO_MORE_FILES);
        if (!CopyOut(volumes[search->next].GuidPath(), volumeName, size)) return Fail(ERROR_FILENAME_EXCED_RANGE);
        search->next++;
        return TRUE;
    });
}

BOOL FindVolumeClose(HANDLE find) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        // Only volume search handles are closed here; any other handle kind is refused as invalid.
        if (!std::dynamic_pointer_cast<VolumeSearch>(m.handles.Get(find))) return Fail(ERROR_INVALID_HANDLE);
        m.handles.Close(find);
        return TRUE;
    });
}

BOOL GetVolumeInformationW(LPCWSTR rootPath, LPWSTR volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                           DWORD* maxComponentLength, DWORD* fileSystemFlags, LPWSTR fileSystemName,
                           DWORD fileSystemNameSize) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        if (auto f = Hit("GetVolumeInformationW")) return Fail(f->code);
        sim::Volume* v = VolumeOfRoot(rootPath);
        // A root with its trailing backslash that names no volume is ERROR_PATH_NOT_FOUND; a null
        // root or one without the backslash is ERROR_INVALID_NAME.
        if (v == nullptr) return Fail(rootPath != nullptr && EndsWithBackslash(rootPath) ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
        const std::u16string mounted = sim::Current().storage.FileSystemName(*v);
        // An empty name from FileSystemName means no file system is mounted, reported as an
        // unrecognised volume.
        if (mounted.empty()) return Fail(ERROR_UNRECOGNIZED_VOLUME);
        // Outputs are written in order, so if the file system name buffer is too small the label
        // has already been copied out.
        if (volumeName != nullptr && !CopyOut(v->label, volumeName, volumeNameSize)) return Fail(ERROR_BAD_LENGTH);
        if (fileSystemName != nullptr && !CopyOut(mounted, fileSystemName, fileSystemNameSize))
            return Fail(ERROR_BAD_LENGTH);
        if (serialNumber != nullptr) *serialNumber = v->serialNumber;
        // Fixed values: components of up to 255 characters and no file system flags.
        if (maxComponentLength != nullptr) *maxComponentLength = 255;
        if (fileSystemFlags != nullptr) *fileSystemFlags = 0;
        return TRUE;
    });
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULONGLONG* available, ULONGLONG* total, ULONGLONG* totalFree) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        if (auto f = Hit("GetDiskFreeSpaceExW")) return Fail(f->code);
        if (directory == nullptr) return Fail(ERROR_INVALID_PARAMETER);
        // Any path on a volume is accepted, not only its root.
        const sim::Volume* found = m.storage.VolumeOfPath(directory);
        if (found == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
        if (m.storage.FileSystemName(*found).empty()) return Fail(ERROR_UNRECOGNIZED_VOLUME);
        std::uint64_t size = m.storage.FileSystemBytes(*found);
        std::uint64_t free = m.storage.FreeBytes(*found);
        // Available and total free bytes are both the same FreeBytes value, so they never differ.
        if (available != nullptr) *available = free;
        if (total != nullptr) *total = size;
        if (totalFree != nullptr) *totalFree = free;
        return TRUE;
    });
}

}  // namespace win
