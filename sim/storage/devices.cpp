/*
 * Raw device handles of the simulated PC: whole disks and volumes, opened by path, with
 * Windows-style share and lock checks between the handles that name the same device. A handle
 * keeps only a disk number or a volume GUID path and looks its device up again on each call, so a
 * device removed meanwhile fails with kNoSuchDevice. Reads and writes follow the sector and
 * end-of-device rules and map volume offsets onto disk extents. Device controls answer geometry,
 * layout, property, extent, NTFS and bitmap queries, and can rewrite the partition table, grow a
 * partition or extend NTFS. After a table change, FollowPartitions moves each affected volume's
 * extent so the volume stays on its partition.
 */
#include "sim/storage/devices.h"

#include <optional>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "platform/win/little_endian.h"
#include "platform/win/storage_constants.h"
#include "sim/core/machine.h"
#include "sim/core/text.h"
#include "sim/nt/dos_error.h"

namespace sim {

namespace {

// NTSTATUS values the devices answer with.
constexpr NtStatus kSuccess = 0;
// kBufferOverflow is a warning-class status: the reply was cut short but the bytes that fit were
// returned. The other constants here are errors.
constexpr NtStatus kBufferOverflow = static_cast<NtStatus>(0x80000005u);
constexpr NtStatus kInfoLengthMismatch = static_cast<NtStatus>(0xC0000004u);
constexpr NtStatus kInvalidParameter = static_cast<NtStatus>(0xC000000Du);
constexpr NtStatus kNoSuchDevice = static_cast<NtStatus>(0xC000000Eu);
constexpr NtStatus kInvalidDeviceRequest = static_cast<NtStatus>(0xC0000010u);
constexpr NtStatus kEndOfFile = static_cast<NtStatus>(0xC0000011u);
constexpr NtStatus kAccessDenied = static_cast<NtStatus>(0xC0000022u);
constexpr NtStatus kBufferTooSmall = static_cast<NtStatus>(0xC0000023u);
constexpr NtStatus kNotLocked = static_cast<NtStatus>(0xC000002Au);
constexpr NtStatus kObjectNameNotFound = static_cast<NtStatus>(0xC0000034u);
constexpr NtStatus kSharingViolation = static_cast<NtStatus>(0xC0000043u);
constexpr NtStatus kMediaWriteProtected = static_cast<NtStatus>(0xC00000A2u);
constexpr NtStatus kDeviceNotReady = static_cast<NtStatus>(0xC00000A3u);
constexpr NtStatus kNotSupported = static_cast<NtStatus>(0xC00000BBu);
constexpr NtStatus kIoDeviceError = static_cast<NtStatus>(0xC0000185u);
constexpr NtStatus kVolumeDismounted = static_cast<NtStatus>(0xC000026Eu);

// Access-mask bits as OpenRequest::access carries them. WantsRead and WantsWrite below treat
// kMaximumAllowed and kGenericAll as granting both read and write.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kGenericAll = 0x10000000u;
constexpr std::uint32_t kMaximumAllowed = 0x02000000u;
constexpr std::uint32_t kDelete = 0x00010000u;
constexpr std::uint32_t kFileReadData = 0x0001;
constexpr std::uint32_t kFileWriteData = 0x0002;
constexpr std::uint32_t kFileAppendData = 0x0004;
// Share-mode bits: an existing handle that lacks one of them refuses later opens asking for that
// kind of access.
constexpr std::uint32_t kShareRead = 1, kShareWrite = 2, kShareDelete = 4;

// These three MBR type bytes mark a container of logical partitions, whose EBR links are placed
// relative to the container's start.
bool IsExtendedType(std::uint8_t t) { return t == 0x05 || t == 0x0f || t == 0x85; }

// Copies as much of the reply as fits and reports success even when it was cut short. Callers that
// must refuse a short buffer check its size before calling this.
NtStatus CopyReply(const std::vector<std::uint8_t>& reply, void* out, std::uint32_t outSize,
                   std::uint32_t* returned) {
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(reply.size(), outSize));
    if (n > 0) std::memcpy(out, reply.data(), n);
    *returned = n;
    return kSuccess;
}

// The GUID path is case-folded, so two spellings of the same volume share one key for sharing and
// locking.
std::string VolumeKey(const Volume& v) { return "volume:" + ToUtf8(FoldCase(v.GuidPath())); }

// Half-open ranges: [0,512) and [512,1024) do not overlap, because 512 < 512 fails. Any shared
// byte makes it true.
bool Overlaps(std::uint64_t a, std::uint64_t aLength, std::uint64_t b, std::uint64_t bLength) {
    return a < b + bLength && b < a + aLength;
}

// The control code's access field, checked against the handle as the I/O manager does.
bool ControlAllowed(std::uint32_t code, const SharedObject& handle) {
    // Bits 14 and 15 of the control code give its required access. A value of 3 needs a handle
    // that can both read and write; 0 needs neither.
    std::uint32_t access = (code >> 14) & 3;
    if ((access & 1) && !handle.CanRead()) return false;
    if ((access & 2) && !handle.CanWrite()) return false;
    return true;
}

// A transfer's range after the sector and end-of-device rules; returns the status to fail
// with, or success with *count cut to what lies before the end.
// Without intermediate buffering the caller's buffer goes to the device as it is, so its
// address must be sector-aligned too.
NtStatus TransferRange(std::uint64_t deviceSize, std::uint32_t sectorSize, bool noBuffering, const void* buffer,
                       std::uint64_t offset, std::uint32_t* count) {
    // With 512-byte sectors, offset 1024 and count 4096 pass; count 100 or a buffer at an odd
    // address fails before any other check.
    if (noBuffering && (offset % sectorSize != 0 || *count % sectorSize != 0 ||
                        reinterpret_cast<std::uintptr_t>(buffer) % sectorSize != 0))
        return kInvalidParameter;
    // A zero-length transfer succeeds even at or beyond the end of the device.
    if (*count == 0) return kSuccess;
    if (offset >= deviceSize) return kEndOfFile;
    *count = static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, deviceSize - offset));
    return kSuccess;
}

// Whether a volume is mounted as the table stands: not when it lies exactly on an entry of a
// type Windows gives no volume (a partition hidden while its data moves).
bool MountedOn(const TableView& table, std::uint32_t disk, const Volume& v) {
    // A spanned volume, or one on another disk, is treated as mounted whatever this table says.
    if (v.extents.size() != 1 || v.extents[0].diskNumber != disk) return true;
    for (const auto& e : table.entries)
        if (e.IsPartition() && e.offset == v.extents[0].offset && e.length == v.extents[0].length)
            return WindowsMountsEntry(table.style, e);
    return true;
}

// The volume (if any) whose single extent is exactly this partition.
Volume* VolumeOnEntry(Storage& s, std::uint32_t disk, const LayoutEntry& e) {
    return s.FindVolumeOnExtent(disk, e.offset, e.length);
}

}  // namespace

// Pairs each old partition with a new one: in GPT by a non-zero partition GUID, in MBR by entry
// number. When several match, the last one wins. A GPT partition with a zero GUID is never
// followed.
void FollowPartitions(Storage& s, std::uint32_t disk, const TableView& before, const TableView& after) {
    for (std::size_t i = 0; i < before.entries.size(); ++i) {
        const LayoutEntry& old = before.entries[i];
        if (!old.IsPartition()) continue;
        const LayoutEntry* now = nullptr;
        for (const auto& e : after.entries) {
            if (!e.IsPartition()) continue;
            bool same = before.style == TableStyle::Gpt ? !win::IsZeroGuid(old.id) && e.id == old.id
                                                        : e.number == old.number;
            if (same) now = &e;
        }
        // Unmatched and unmoved partitions are skipped. Only a volume whose single extent equals
        // the old entry exactly is moved, and its first extent is replaced whole.
        if (now == nullptr || (now->offset == old.offset && now->length == old.length)) continue;
        if (Volume* v = VolumeOnEntry(s, disk, old)) v->extents[0] = Extent{disk, now->offset, now->length};
    }
}

namespace {

std::uint8_t* At(std::vector<std::uint8_t>& v, std::size_t offset) { return v.data() + offset; }

// ---- Writing a drive layout to the disk ----

NtStatus WriteGptLayout(Disk& d, const TableView& t, const std::uint8_t* in, std::uint32_t count) {
    namespace dl = win::drive_layout;
    namespace pi = win::partition_info;
    // Geometry comes from the disk. Entry size and count come from the existing table, defaulting
    // to 128 each when it recorded none.
    const std::uint32_t ss = d.logicalSectorSize;
    const std::uint64_t sectors = d.Size() / ss;
    const std::uint32_t entrySize = t.gptEntrySize != 0 ? t.gptEntrySize : 128;
    const std::uint32_t entryCount = t.gptEntryCount != 0 ? t.gptEntryCount : 128;
    const std::uint64_t arrayBytes = std::uint64_t{entrySize} * entryCount;
    // Rounds the array up to whole sectors: 128 entries of 128 bytes are 16384 bytes, which is 32
    // sectors of 512 bytes or 4 sectors of 4096.
    const std::uint64_t arraySectors = (arrayBytes + ss - 1) / ss;
    const std::uint64_t firstUsable = t.usableStart / ss;
    // The last usable LBA is inclusive. A usable area of 1 MiB to 2 MiB with 512-byte sectors
    // gives first 2048 and last 4095.
    const std::uint64_t lastUsable = (t.usableStart + t.usableLength) / ss - 1;
    std::vector<std::uint8_t> array(static_cast<std::size_t>(arraySectors * ss), 0);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    std::uint32_t slot = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = in + dl::kHeaderSize + std::size_t{i} * pi::kSize;
        if (velta::LoadLe32(p + pi::PartitionStyle) != static_cast<std::uint32_t>(TableStyle::Gpt))
            return kInvalidParameter;
        std::uint64_t start = velta::LoadLe64(p + pi::StartingOffset);
        std::uint64_t length = velta::LoadLe64(p + pi::PartitionLength);
        win::GUID type = win::LoadGuid(p + pi::GptPartitionType);
        // An entry with zero length and a zero type is an unused slot and is skipped. Only one of
        // the two being zero is invalid.
        if (length == 0 && win::IsZeroGuid(type)) continue;
        if (length == 0 || win::IsZeroGuid(type) || start % ss != 0 || length % ss != 0) return kInvalidParameter;
        // The final test catches a start plus length that wraps past 2^64, which the range tests
        // alone would miss.
        if (start / ss < firstUsable || (start + length) / ss - 1 > lastUsable || start + length < start)
            return kInvalidParameter;
        // Each new partition is checked against every one accepted so far, so any two overlapping
        // entries fail the whole request before anything is written.
        for (const auto& [s, l] : spans)
            if (Overlaps(s, l, start, length)) return kInvalidParameter;
        spans.emplace_back(start, length);
        // More partitions than the array has slots fails. Accepted entries are packed into
        // consecutive slots whatever their position in the input.
        if (slot >= entryCount) return kInvalidParameter;
        std::uint8_t* e = At(array, std::size_t{slot++} * entrySize);
        win::StoreGuid(e, type);
        std::memcpy(e + 16, p + pi::GptPartitionId, 16);
        // The array stores first and inclusive last LBA. Start 1 MiB and length 1 MiB with
        // 512-byte sectors become 2048 and 4095.
        velta::StoreLe64(e + 32, start / ss);
        velta::StoreLe64(e + 40, (start + length) / ss - 1);
        std::memcpy(e + 48, p + pi::GptAttributes, 8);
        std::memcpy(e + 56, p + pi::GptName, 72);
    }
    win::GUID diskId = win::LoadGuid(in + dl::GptDiskId);
    const std::uint64_t lastLba = sectors - 1;
    // The positions of the existing table are reused. Without them the primary array goes at LBA
    // 2, the backup header at the last LBA, and the backup array in the sectors just before it.
    const std::uint64_t primaryEntries = t.primaryEntriesLba != 0 ? t.primaryEntriesLba : 2;
    const std::uint64_t backupHeader = t.backupHeaderValid ? t.backupHeaderLba : lastLba;
    const std::uint64_t backupEntries = t.backupHeaderValid ? t.backupEntriesLba : lastLba - arraySectors;
    // The CRC covers only entryCount times entrySize bytes, not the zero padding up to the sector
    // boundary.
    const std::uint32_t arrayCrc = Crc32(array.data(), static_cast<std::size_t>(arrayBytes));
    // Builds one header for either copy: my, alternate and entries are swapped between the primary
    // and the backup. Both copies share the usable range, disk id and array CRC.
    auto header = [&](std::uint64_t my, std::uint64_t alternate, std::uint64_t entries) {
        std::vector<std::uint8_t> h(ss, 0);
        std::memcpy(h.data(), "EFI PART", 8);
        velta::StoreLe32(At(h, 8), 0x00010000);
        velta::StoreLe32(At(h, 12), 92);
        velta::StoreLe64(At(h, 24), my);
        velta::StoreLe64(At(h, 32), alternate);
        velta::StoreLe64(At(h, 40), firstUsable);
        velta::StoreLe64(At(h, 48), lastUsable);
        win::StoreGuid(At(h, 56), diskId);
        velta::StoreLe64(At(h, 72), entries);
        velta::StoreLe32(At(h, 80), entryCount);
        velta::StoreLe32(At(h, 84), entrySize);
        velta::StoreLe32(At(h, 88), arrayCrc);
        // The header CRC is computed last, over the first 92 bytes while its own field is still
        // zero, as the vector was zero-filled.
        velta::StoreLe32(At(h, 16), Crc32(h.data(), 92));
        return h;
    };
    // Entries before the header that describes them, the primary copy first, each copy on the
    // medium before the next is written: a power cut inside the request may tear one copy, never
    // both, so Windows always finds one whole table at the next start.
    d.bytes.Write(primaryEntries * ss, array.data(), array.size());
    auto primary = header(1, backupHeader, primaryEntries);
    d.bytes.Write(1ull * ss, primary.data(), primary.size());
    d.bytes.Flush();
    d.bytes.Write(backupEntries * ss, array.data(), array.size());
    auto backup = header(backupHeader, 1, backupEntries);
    d.bytes.Write(backupHeader * ss, backup.data(), backup.size());
    d.bytes.Flush();
    return kSuccess;
}

// An all-zero type and count leave the 16-byte slot zeroed. Otherwise the position is carried only
// by the LBA start at byte 8 and the sector count at byte 12; the other address bytes are fixed
// values.
void StoreMbrSlot(std::uint8_t* p, std::uint8_t boot, std::uint8_t type, std::uint32_t lba, std::uint32_t count) {
    std::fill(p, p + 16, 0);
    if (type == 0 && count == 0) return;
    p[0] = boot;
    p[1] = 0xfe; p[2] = 0xff; p[3] = 0xff;
    p[4] = type;
    p[5] = 0xfe; p[6] = 0xff; p[7] = 0xff;
    velta::StoreLe32(p + 8, lba);
    velta::StoreLe32(p + 12, count);
}

// MBR: the four slots, and for the groups of four after them the EBRs that already exist
// (the layout cannot add or remove EBRs here).
NtStatus WriteMbrLayout(Disk& d, const TableView& t, const std::uint8_t* in, std::uint32_t count) {
    namespace dl = win::drive_layout;
    namespace pi = win::partition_info;
    const std::uint32_t ss = d.logicalSectorSize;
    // The input must be whole groups of four, at least one group.
    if (count % 4 != 0 || count < 4) return kInvalidParameter;
    // Anything but the four primary slots must match the existing entry count exactly, so each
    // later entry maps onto an EBR slot that already exists.
    if (count != 4 && count != t.entries.size()) return kNotSupported;
    // Sector counts and starts are 32-bit, so with 512-byte sectors nothing may reach past 2 TiB
    // even on a larger disk.
    std::uint64_t limit = std::min<std::uint64_t>(d.Size(), std::uint64_t{ss} << 32);
    std::uint64_t extendedStart = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint8_t* p = in + dl::kHeaderSize + std::size_t{i} * pi::kSize;
        // The container start comes from the primary slots. If several slots hold an extended
        // type, the last one's start is used.
        if (IsExtendedType(p[pi::MbrPartitionType])) extendedStart = velta::LoadLe64(p + pi::StartingOffset);
    }
    // Sector images, by byte offset, starting from what is on disk.
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> sectors;
    // Returns the cached copy of the sector at a byte offset, reading it from disk on first use,
    // so several slots of one EBR are edited in a single image.
    auto sectorAt = [&](std::uint64_t offset) -> std::vector<std::uint8_t>& {
        for (auto& [o, s] : sectors)
            if (o == offset) return s;
        sectors.emplace_back(offset, d.bytes.Read(offset, ss));
        return sectors.back().second;
    };
    // Caches the MBR first, so it is the first image in the list and is written last below.
    sectorAt(0);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = in + dl::kHeaderSize + std::size_t{i} * pi::kSize;
        if (velta::LoadLe32(p + pi::PartitionStyle) != static_cast<std::uint32_t>(TableStyle::Mbr))
            return kInvalidParameter;
        std::uint64_t start = velta::LoadLe64(p + pi::StartingOffset);
        std::uint64_t length = velta::LoadLe64(p + pi::PartitionLength);
        std::uint8_t type = p[pi::MbrPartitionType];
        if (start % ss != 0 || length % ss != 0) return kInvalidParameter;
        // Only non-empty entries are range-checked. A used partition may not start in sector 0 or
        // reach past the 32-bit sector limit.
        if (length != 0 && (start < ss || start > limit || length > limit - start)) return kInvalidParameter;
        std::uint64_t record = i < 4 ? 0 : t.entries[i].recordOffset;
        std::uint32_t slot = i < 4 ? i : t.entries[i].slot;
        std::uint64_t base = 0;
        // Logical slots are placed relative to their own EBR, and links to the next EBR relative
        // to the container. An EBR at 100 MiB holding a partition at 101 MiB, with 512-byte
        // sectors, stores LBA 2048.
        if (i >= 4) base = IsExtendedType(type) ? extendedStart : record;
        if (length != 0 && start < base) return kInvalidParameter;
        // An empty entry stores LBA 0 and a type of 0 whatever type byte it carried.
        std::uint64_t lba = length == 0 ? 0 : (start - base) / ss;
        std::uint64_t sectorsCount = length / ss;
        if (lba > 0xffffffffu || sectorsCount > 0xffffffffu) return kInvalidParameter;
        auto& sector = sectorAt(record);
        StoreMbrSlot(sector.data() + 446 + 16 * slot, p[pi::MbrBootIndicator] ? 0x80 : 0, length == 0 ? 0 : type,
                     static_cast<std::uint32_t>(lba), static_cast<std::uint32_t>(sectorsCount));
    }
    auto& mbr = sectorAt(0);
    // The MBR signature from the layout header goes into bytes 440 to 443 of sector 0.
    velta::StoreLe32(mbr.data() + 440, velta::LoadLe32(in + dl::MbrSignature));
    for (auto& [o, s] : sectors) {
        // Every sector this request touched gets the boot signature, including EBRs read back with
        // none.
        s[510] = 0x55;
        s[511] = 0xaa;
    }
    // The EBRs first, the MBR that points at them last.
    for (auto it = sectors.rbegin(); it != sectors.rend(); ++it) d.bytes.Write(it->first, it->second.data(), ss);
    return kSuccess;
}

// ---- The whole disk ----

class DiskObject : public SharedObject {
public:
    // The sharing key matches the one OpenDisk checks. Only the disk number is kept, and the disk
    // is found again on every call.
    DiskObject(Machine& m, std::uint32_t number, const OpenRequest& r)
        : SharedObject("disk:" + std::to_string(number), r), machine_(m), number_(number), noBuffering_(r.noBuffering),
          writeThrough_(r.writeThrough) {}

    // Checks run in order: device present, read access, disk online, range. *done stays 0 on each
    // failure.
    NtStatus ReadAt(std::uint64_t offset, void* data, std::uint32_t size, std::uint32_t* done) override {
        *done = 0;
        Disk* d = machine_.storage.FindDisk(number_);
        if (d == nullptr) return kNoSuchDevice;
        if (!read_) return kAccessDenied;
        if (d->offline) return kDeviceNotReady;
        if (NtStatus s = TransferRange(d->Size(), d->logicalSectorSize, noBuffering_, data, offset, &size); s != kSuccess)
            return s;
        d->bytes.Read(offset, data, size);
        *done = size;
        return kSuccess;
    }

    NtStatus WriteAt(std::uint64_t offset, const void* data, std::uint32_t size, std::uint32_t* done) override {
        *done = 0;
        Disk* d = machine_.storage.FindDisk(number_);
        if (d == nullptr) return kNoSuchDevice;
        if (!write_) return kAccessDenied;
        if (d->offline) return kDeviceNotReady;
        if (d->readOnly) return kMediaWriteProtected;
        if (NtStatus s = TransferRange(d->Size(), d->logicalSectorSize, noBuffering_, data, offset, &size); s != kSuccess)
            return s;
        // Mounted file systems are protected from raw writes unless their volume is locked.
        std::optional<TableView> table;  // parsed only when a write meets a volume
        // A raw write is refused if it touches any extent, on this disk, of a volume that has a
        // file system and is not locked by any handle. The table is parsed only for the first such
        // extent.
        for (const auto& v : machine_.storage.Volumes()) {
            if (v.fileSystem.empty()) continue;
            for (const auto& e : v.extents)
                if (e.diskNumber == number_ && Overlaps(e.offset, e.length, offset, size) &&
                    !VolumeLocked(machine_, v)) {
                    if (!table) table = d->Table();
                    // A volume lying exactly on a partition of a type Windows does not mount can
                    // still be written raw without a lock.
                    if (MountedOn(*table, number_, v)) return kAccessDenied;
                }
        }
        // Write-through reaches the medium only if the handle asked for it and the disk honours
        // it.
        d->bytes.Write(offset, data, size, writeThrough_ && d->honoursWriteThrough);
        *done = size;
        return kSuccess;
    }

    // Needs write access. A failed flush of the disk bytes is reported as kIoDeviceError.
    NtStatus FlushBuffers() override {
        Disk* d = machine_.storage.FindDisk(number_);
        if (d == nullptr) return kNoSuchDevice;
        if (!write_) return kAccessDenied;
        return d->bytes.Flush() ? kSuccess : kIoDeviceError;
    }
    // The same flush, with its status turned into a DOS error code.
    ErrorCode Flush() override { return DosErrorOf(FlushBuffers()); }

    NtStatus Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                     std::uint32_t* returned) override {
        *returned = 0;
        Disk* d = machine_.storage.FindDisk(number_);
        if (d == nullptr) return kNoSuchDevice;
        // The access bits of the control code are checked before any code is recognised, so an
        // unknown code on a handle lacking those rights is access-denied, not an invalid request.
        if (!ControlAllowed(code, *this)) return kAccessDenied;
        auto* o = static_cast<std::uint8_t*>(out);
        switch (code) {
            case win::IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: return Geometry(*d, o, outSize, returned);
            case win::IOCTL_STORAGE_QUERY_PROPERTY: return QueryProperty(*d, in, inSize, o, outSize, returned);
            case win::IOCTL_DISK_GET_DRIVE_LAYOUT_EX: {
                // A canned layoutReply on the disk takes the place of encoding the current table.
                std::vector<std::uint8_t> layout = d->layoutReply ? *d->layoutReply : EncodeDriveLayout(d->Table());
                // The layout is all or nothing: a short buffer gets kBufferTooSmall and no bytes.
                if (out == nullptr || outSize < layout.size()) return kBufferTooSmall;
                return CopyReply(layout, out, outSize, returned);
            }
            case kIoctlDiskSetDriveLayoutEx: return SetLayout(*d, static_cast<const std::uint8_t*>(in), inSize);
            case kIoctlDiskUpdateProperties: return kSuccess;  // every layout request reads the disk afresh
            case kIoctlDiskGrowPartition: return Grow(*d, static_cast<const std::uint8_t*>(in), inSize);
            default: return kInvalidDeviceRequest;
        }
    }

private:
    // Reports a fixed 255 heads and 63 sectors per track. Cylinders are the size divided by
    // 255·63·sector size: 8225280 bytes with 512-byte sectors, so a 1 GiB disk reports 130
    // cylinders.
    NtStatus Geometry(const Disk& d, std::uint8_t* o, std::uint32_t outSize, std::uint32_t* returned) {
        namespace g = win::geometry_ex;
        if (o == nullptr || outSize < g::kSize) return kBufferTooSmall;
        // DISK_GEOMETRY, DiskSize, then DISK_PARTITION_INFO and DISK_DETECTION_INFO.
        std::vector<std::uint8_t> r(80, 0);
        std::uint64_t perCylinder = 255ull * 63 * d.logicalSectorSize;
        velta::StoreLe64(At(r, g::Cylinders), perCylinder == 0 ? 0 : d.Size() / perCylinder);
        velta::StoreLe32(At(r, g::MediaType), win::FixedMedia);
        velta::StoreLe32(At(r, g::TracksPerCylinder), 255);
        velta::StoreLe32(At(r, g::SectorsPerTrack), 63);
        velta::StoreLe32(At(r, g::BytesPerSector), d.logicalSectorSize);
        velta::StoreLe64(At(r, g::DiskSize), d.Size());
        TableView t = d.Table();
        // Size fields of 24 go at 32 and 56. The style at 36 decides whether 40 holds the GPT disk
        // id or the MBR signature; a RAW disk leaves 40 zero.
        velta::StoreLe32(At(r, 32), 24);
        velta::StoreLe32(At(r, 36), static_cast<std::uint32_t>(t.style));
        if (t.style == TableStyle::Gpt) win::StoreGuid(At(r, 40), t.diskId);
        if (t.style == TableStyle::Mbr) velta::StoreLe32(At(r, 40), t.mbrSignature);
        velta::StoreLe32(At(r, 56), 24);
        return CopyReply(r, o, outSize, returned);
    }

    NtStatus QueryProperty(const Disk& d, const void* in, std::uint32_t inSize, std::uint8_t* o,
                           std::uint32_t outSize, std::uint32_t* returned) {
        // The input is a property id at byte 0 and a query type at byte 4. Only standard queries
        // are answered.
        if (in == nullptr || inSize < 8) return kInvalidParameter;
        const auto* q = static_cast<const std::uint8_t*>(in);
        std::uint32_t property = velta::LoadLe32(q);
        if (velta::LoadLe32(q + 4) != win::PropertyStandardQuery) return kNotSupported;
        if (property == win::StorageAccessAlignmentProperty) {
            namespace a = win::access_alignment;
            if (o == nullptr || outSize < a::kSize) return kBufferTooSmall;
            std::memset(o, 0, a::kSize);
            velta::StoreLe32(o + a::Version, a::kSize);
            velta::StoreLe32(o + a::Size, a::kSize);
            velta::StoreLe32(o + a::BytesPerCacheLine, 64);
            // The reported logical sector size can be overridden by alignmentLogicalSectorSize,
            // which a zero leaves at the disk's real logical sector size.
            velta::StoreLe32(o + a::BytesPerLogicalSector,
                             d.alignmentLogicalSectorSize != 0 ? d.alignmentLogicalSectorSize : d.logicalSectorSize);
            velta::StoreLe32(o + a::BytesPerPhysicalSector, d.physicalSectorSize);
            *returned = a::kSize;
            return kSuccess;
        }
        if (property == win::StorageDeviceProperty) {
            if (o == nullptr) return kBufferTooSmall;
            // The device descriptor has no minimum size: it is cut to whatever buffer is given.
            return CopyReply(d.DeviceDescriptor(), o, outSize, returned);
        }
        return kNotSupported;
    }

    NtStatus SetLayout(Disk& d, const std::uint8_t* in, std::uint32_t inSize) {
        namespace dl = win::drive_layout;
        namespace pi = win::partition_info;
        // A header that is too short gives kInfoLengthMismatch; too few bytes for the declared
        // count gives kBufferTooSmall. The product is computed in 64 bits so a huge count cannot
        // wrap.
        if (in == nullptr || inSize < dl::kHeaderSize) return kInfoLengthMismatch;
        std::uint32_t style = velta::LoadLe32(in + dl::PartitionStyle);
        std::uint32_t count = velta::LoadLe32(in + dl::PartitionCount);
        if (std::uint64_t{inSize} < dl::kHeaderSize + std::uint64_t{count} * pi::kSize) return kBufferTooSmall;
        if (d.readOnly) return kMediaWriteProtected;
        TableView before = d.Table();
        // A layout can only rewrite a table of the style already on the disk. A RAW disk cannot be
        // given one here.
        if (style != static_cast<std::uint32_t>(before.style) || before.style == TableStyle::Raw) return kNotSupported;
        NtStatus s = before.style == TableStyle::Gpt ? WriteGptLayout(d, before, in, count)
                                                     : WriteMbrLayout(d, before, in, count);
        if (s != kSuccess) return s;
        // The table is read back after writing, so the moves follow what actually landed on the
        // disk.
        FollowPartitions(machine_.storage, number_, before, d.Table());
        return kSuccess;
    }

    // The input is a partition number at byte 0 and a signed byte delta at byte 8.
    NtStatus Grow(Disk& d, const std::uint8_t* in, std::uint32_t inSize) {
        if (in == nullptr || inSize < 16) return kBufferTooSmall;
        if (d.readOnly) return kMediaWriteProtected;
        std::uint32_t number = velta::LoadLe32(in);
        auto bytes = static_cast<std::int64_t>(velta::LoadLe64(in + 8));
        TableView t = d.Table();
        const LayoutEntry* p = t.FindPartition(number);
        if (p == nullptr) return kInvalidParameter;
        const std::uint32_t ss = d.logicalSectorSize;
        if (bytes % static_cast<std::int64_t>(ss) != 0) return kInvalidParameter;
        // A shrink that would leave zero or fewer bytes is refused. Any other shrink needs no room
        // check, since its end lies before the old end.
        if (bytes < 0 && static_cast<std::uint64_t>(-bytes) >= p->length) return kInvalidParameter;
        std::uint64_t newLength = p->length + static_cast<std::uint64_t>(bytes);
        // A zero delta succeeds only after the partition and alignment checks.
        if (bytes == 0) return kSuccess;
        std::uint64_t end = p->offset + newLength;
        // The space after the partition must be free up to its new end.
        std::uint64_t limit;
        // The ceiling starts at the GPT usable end, or for MBR at the disk end or 32-bit limit. A
        // logical partition is further held inside its container.
        if (t.style == TableStyle::Gpt) {
            limit = t.usableStart + t.usableLength;
        } else {
            limit = std::min<std::uint64_t>(d.Size(), std::uint64_t{ss} << 32);
            if (p->logical)
                for (const auto& e : t.entries)
                    if (e.container) limit = e.offset + e.length;
        }
        // The ceiling then drops to the next used entry after the partition. A logical partition
        // is also stopped by the next link or EBR; a primary one only by the next primary.
        for (const auto& e : t.entries) {
            if (!e.Used() || &e == p) continue;
            if (p->logical) {
                if (e.link && e.offset > p->offset) limit = std::min(limit, e.offset);
                if (e.logical && e.recordOffset > p->offset) limit = std::min(limit, e.recordOffset);
            } else if (!e.logical && !e.link && e.offset > p->offset) {
                limit = std::min(limit, e.offset);
            }
        }
        // end below the start catches a sum that wrapped past 2^64.
        if (end < p->offset || end > limit) return kInvalidParameter;
        // The volume is found before the table changes, because the lookup matches the old extent.
        Volume* v = VolumeOnEntry(machine_.storage, number_, *p);
        try {
            // SetEntryExtent reports a layout it cannot express by throwing invalid_argument,
            // which becomes kInvalidParameter. The volume is then left untouched.
            SetEntryExtent(d.bytes, t, *p, p->offset, newLength);
        } catch (const std::invalid_argument&) {
            return kInvalidParameter;
        }
        if (v != nullptr) v->extents[0].length = newLength;
        return kSuccess;
    }

    // The disk is not cached as a pointer: number_ is looked up on every call.
    Machine& machine_;
    std::uint32_t number_;
    bool noBuffering_;
    bool writeThrough_;
};

// ---- A volume ----

class VolumeObject : public SharedObject {
public:
    // Keeps the GUID path, not the Volume, and looks the volume up again on every call. The
    // sharing key is VolumeKey, so it is shared with every other handle to the same volume.
    VolumeObject(Machine& m, const Volume& v, const OpenRequest& r)
        : SharedObject(VolumeKey(v), r), machine_(m), guidPath_(v.GuidPath()), noBuffering_(r.noBuffering),
          writeThrough_(r.writeThrough) {}

    NtStatus ReadAt(std::uint64_t offset, void* data, std::uint32_t size, std::uint32_t* done) override {
        return Transfer(offset, data, size, done, false);
    }
    NtStatus WriteAt(std::uint64_t offset, const void* data, std::uint32_t size, std::uint32_t* done) override {
        // Transfer only reads from the buffer when write is true, so dropping const does not
        // change the caller's data.
        return Transfer(offset, const_cast<void*>(data), size, done, true);
    }
    NtStatus FlushBuffers() override {
        Volume* v = machine_.storage.FindVolume(guidPath_);
        if (v == nullptr) return kNoSuchDevice;
        if (!write_) return kAccessDenied;
        // Every disk under the volume is flushed. A disk no longer present is skipped; the first
        // failed flush stops with kIoDeviceError.
        for (const auto& e : v->extents)
            if (Disk* d = machine_.storage.FindDisk(e.diskNumber); d != nullptr && !d->bytes.Flush())
                return kIoDeviceError;
        return kSuccess;
    }
    ErrorCode Flush() override { return DosErrorOf(FlushBuffers()); }

    NtStatus Control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                     std::uint32_t* returned) override {
        *returned = 0;
        Volume* v = machine_.storage.FindVolume(guidPath_);
        if (v == nullptr) return kNoSuchDevice;
        if (!ControlAllowed(code, *this)) return kAccessDenied;
        auto* o = static_cast<std::uint8_t*>(out);
        switch (code) {
            case win::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: return Extents(*v, o, outSize, returned);
            case win::FSCTL_GET_NTFS_VOLUME_DATA: return NtfsData(*v, o, outSize, returned);
            // Locking fails while any other handle with the same key is open, even one without
            // data access, or if this handle already holds the lock.
            case kFsctlLockVolume: {
                bool others = false;
                machine_.handles.ForEach([&](HandleObject& h) {
                    auto* s = dynamic_cast<SharedObject*>(&h);
                    if (s != nullptr && s != this && s->Key() == key_) others = true;
                });
                if (others || locked_) return kAccessDenied;
                locked_ = true;
                return kSuccess;
            }
            case kFsctlUnlockVolume:
                // Only the handle that locked the volume can unlock it.
                if (!locked_) return kNotLocked;
                locked_ = false;
                return kSuccess;
            case kFsctlExtendVolume: return Extend(*v, static_cast<const std::uint8_t*>(in), inSize);
            case kFsctlIsVolumeDirty: return DirtyFlags(*v, o, outSize, returned);
            case kFsctlGetVolumeBitmap:
                return Bitmap(*v, static_cast<const std::uint8_t*>(in), inSize, o, outSize, returned);
            case kFsctlDismountVolume:
                // The file system lets go of the volume; this handle stays for raw transfers.
                dismounted_ = true;
                return kSuccess;
            default: return kInvalidDeviceRequest;
        }
    }

private:
    // Checks run in order: volume present, then read or write access, then the lock rule for
    // mounted file systems, then the range.
    NtStatus Transfer(std::uint64_t offset, void* data, std::uint32_t size, std::uint32_t* done, bool write) {
        *done = 0;
        Volume* v = machine_.storage.FindVolume(guidPath_);
        if (v == nullptr) return kNoSuchDevice;
        if (write ? !write_ : !read_) return kAccessDenied;
        // A mounted file system takes raw writes only through the handle that locked it.
        if (write && !v->fileSystem.empty() && !locked_) return kAccessDenied;
        std::uint64_t total = 0;
        // The sector size comes from the first extent's disk, or 512 if there is no extent or the
        // disk is gone. The total of all extents acts as the device size.
        std::uint32_t sector = 512;
        for (const auto& e : v->extents) total += e.length;
        if (!v->extents.empty())
            if (Disk* d = machine_.storage.FindDisk(v->extents[0].diskNumber)) sector = d->logicalSectorSize;
        if (NtStatus s = TransferRange(total, sector, noBuffering_, data, offset, &size); s != kSuccess) return s;
        auto* bytes = static_cast<std::uint8_t*>(data);
        std::uint64_t base = 0;
        std::uint32_t moved = 0;
        // Maps the volume offset onto extents in order; base is where the current extent starts
        // within the volume. With extents of 100 MiB and 50 MiB, 1024 bytes at 100 MiB minus 512
        // move 512 bytes from each.
        for (const auto& e : v->extents) {
            if (moved == size) break;
            std::uint64_t at = offset + moved;
            if (at < base + e.length) {
                Disk* d = machine_.storage.FindDisk(e.diskNumber);
                // A missing or write-protected disk after an earlier extent returns an error,
                // while *done keeps the bytes already moved.
                if (d == nullptr) return kNoSuchDevice;
                if (write && d->readOnly) return kMediaWriteProtected;
                std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - moved, base + e.length - at));
                if (write)
                    d->bytes.Write(e.offset + (at - base), bytes + moved, n, writeThrough_ && d->honoursWriteThrough);
                else
                    d->bytes.Read(e.offset + (at - base), bytes + moved, n);
                moved += n;
                *done = moved;
            }
            base += e.length;
        }
        return kSuccess;
    }

    NtStatus Extents(const Volume& v, std::uint8_t* o, std::uint32_t outSize, std::uint32_t* returned) {
        namespace x = win::disk_extents;
        if (o == nullptr || outSize < x::kSize) return kBufferTooSmall;
        // The whole output buffer is zeroed, not just the part that is written.
        std::memset(o, 0, outSize);
        velta::StoreLe32(o + x::NumberOfDiskExtents, static_cast<std::uint32_t>(v.extents.size()));
        // The extent count written is always the full count; only the entries that fit in the room
        // are filled. With space for one entry and two extents, one is written and kBufferOverflow
        // is returned.
        std::uint32_t room = (outSize - x::Extents) / x::kExtentSize;
        for (std::uint32_t i = 0; i < v.extents.size() && i < room; ++i) {
            std::uint8_t* e = o + x::Extents + i * x::kExtentSize;
            velta::StoreLe32(e + x::DiskNumber, v.extents[i].diskNumber);
            velta::StoreLe64(e + x::StartingOffset, v.extents[i].offset);
            velta::StoreLe64(e + x::ExtentLength, v.extents[i].length);
        }
        *returned = x::Extents +
                    static_cast<std::uint32_t>(std::min<std::size_t>(v.extents.size(), room)) * x::kExtentSize;
        return v.extents.size() > room ? kBufferOverflow : kSuccess;
    }

    NtStatus NtfsData(const Volume& v, std::uint8_t* o, std::uint32_t outSize, std::uint32_t* returned) {
        namespace n = win::ntfs_volume_data;
        // A canned ntfsDataReply is copied before any file system or size check, cut to the
        // buffer's size.
        if (v.ntfsDataReply) return CopyReply(*v.ntfsDataReply, o, outSize, returned);
        // FAT and RAW do not know the request.
        if (!EqualsNoCase(machine_.storage.FileSystemName(v), u"NTFS")) return kInvalidDeviceRequest;
        if (o == nullptr || outSize < n::kSize) return kBufferTooSmall;
        NtfsGeometry g = machine_.storage.Geometry(v);
        std::memset(o, 0, n::kSize);
        velta::StoreLe64(o + n::VolumeSerialNumber, g.serial);
        velta::StoreLe64(o + n::NumberSectors, g.totalSectors);
        velta::StoreLe64(o + n::TotalClusters, g.totalClusters);
        // Free clusters are derived from the free byte count, rounded down to whole clusters.
        velta::StoreLe64(o + n::FreeClusters, machine_.storage.FreeBytes(v) / g.bytesPerCluster);
        velta::StoreLe32(o + n::BytesPerSector, g.bytesPerSector);
        velta::StoreLe32(o + n::BytesPerCluster, g.bytesPerCluster);
        velta::StoreLe32(o + n::BytesPerFileRecordSegment, g.bytesPerFileRecord);
        // A file record smaller than a cluster reports 0 clusters per record.
        velta::StoreLe32(o + n::ClustersPerFileRecordSegment,
                         g.bytesPerFileRecord >= g.bytesPerCluster ? g.bytesPerFileRecord / g.bytesPerCluster : 0);
        // The valid MFT length is a fixed 64 records. The MFT zone runs from the MFT start for one
        // eighth of the volume's clusters.
        velta::StoreLe64(o + n::MftValidDataLength, 64ull * g.bytesPerFileRecord);
        velta::StoreLe64(o + n::MftStartLcn, g.mftLcn);
        velta::StoreLe64(o + n::Mft2StartLcn, g.mftMirrorLcn);
        velta::StoreLe64(o + n::MftZoneStart, g.mftLcn);
        velta::StoreLe64(o + n::MftZoneEnd, g.mftLcn + g.totalClusters / 8);
        *returned = n::kSize;
        return kSuccess;
    }

    // Dismounting is per handle: another handle to the same volume still sees NTFS.
    bool MountedNtfs(const Volume& v) const {
        return !dismounted_ && EqualsNoCase(machine_.storage.FileSystemName(v), u"NTFS");
    }

    // Checks run in order: dismounted, then not NTFS, then a buffer of fewer than 4 bytes, then a
    // dirty state that cannot be read, which gives kIoDeviceError.
    NtStatus DirtyFlags(const Volume& v, std::uint8_t* o, std::uint32_t outSize, std::uint32_t* returned) {
        if (dismounted_) return kVolumeDismounted;
        if (!MountedNtfs(v)) return kInvalidDeviceRequest;
        if (o == nullptr || outSize < 4) return kInvalidParameter;
        const std::optional<bool> dirty = machine_.storage.Dirty(v);
        if (!dirty) return kIoDeviceError;
        velta::StoreLe32(o, *dirty ? velta::disk::VOLUME_IS_DIRTY : 0);
        *returned = 4;
        return kSuccess;
    }

    // As NTFS answers: the starting cluster rounded down to a byte of the map, the clusters from
    // there to the end, and as many bytes of the map as fit, with STATUS_BUFFER_OVERFLOW when
    // not all did.
    NtStatus Bitmap(const Volume& v, const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* o,
                    std::uint32_t outSize, std::uint32_t* returned) {
        namespace vb = velta::disk::volume_bitmap;
        if (dismounted_) return kVolumeDismounted;
        if (!MountedNtfs(v)) return kInvalidDeviceRequest;
        if (in == nullptr || inSize < vb::kInputSize) return kInvalidParameter;
        if (o == nullptr || outSize < vb::Buffer) return kBufferTooSmall;
        const std::uint64_t total = machine_.storage.Geometry(v).totalClusters;
        const auto asked = static_cast<std::int64_t>(velta::LoadLe64(in + vb::StartingLcn));
        if (asked < 0 || static_cast<std::uint64_t>(asked) >= total) return kInvalidParameter;
        // The start is rounded down to a multiple of 8 clusters. Asking for cluster 13 of 100
        // gives start 8, 92 clusters and 12 bytes of map; a buffer with room for 5 gets 5 bytes
        // and kBufferOverflow.
        const std::uint64_t start = static_cast<std::uint64_t>(asked) / 8 * 8;
        const std::uint64_t rest = total - start;
        const std::uint64_t needed = (rest + 7) / 8;
        const std::uint64_t fits = std::min<std::uint64_t>(needed, outSize - vb::Buffer);
        if (!machine_.storage.AllocationBits(v, start / 8, o + vb::Buffer, static_cast<std::size_t>(fits)))
            return kIoDeviceError;
        velta::StoreLe64(o + vb::StartingLcn, start);
        // BitmapSize reports all remaining clusters even when the bytes returned cover fewer.
        velta::StoreLe64(o + vb::BitmapSize, rest);
        *returned = static_cast<std::uint32_t>(vb::Buffer + fits);
        return fits < needed ? kBufferOverflow : kSuccess;
    }

    // NTFS grows into the volume's new end: the boot sector's sector count, and the backup
    // boot sector in the new last sector.
    NtStatus Extend(Volume& v, const std::uint8_t* in, std::uint32_t inSize) {
        if (in == nullptr || inSize < 8) return kInvalidParameter;
        if (!EqualsNoCase(v.fileSystem, u"NTFS")) return kInvalidDeviceRequest;
        if (!write_) return kAccessDenied;
        // The input is the new volume size in sectors. The boot sector records one less, because
        // the last sector holds the backup.
        auto sectors = static_cast<std::int64_t>(velta::LoadLe64(in));
        if (v.extents.empty()) return kInvalidDeviceRequest;
        Disk* d = machine_.storage.FindDisk(v.extents[0].diskNumber);
        if (d == nullptr) return kNoSuchDevice;
        if (d->readOnly) return kMediaWriteProtected;
        NtfsGeometry g = machine_.storage.Geometry(v);
        std::uint64_t volumeBytes = 0;
        for (const auto& e : v.extents) volumeBytes += e.length;
        if (sectors <= 0) return kInvalidParameter;
        auto n = static_cast<std::uint64_t>(sectors);
        if (n > volumeBytes / g.bytesPerSector) return kInvalidParameter;  // beyond the partition
        // With 1000 recorded sectors, 1001 is a no-op success, anything smaller fails, and 2001
        // records 2000 with the backup at sector 2000.
        if (n - 1 < g.totalSectors) return kInvalidParameter;               // NTFS does not shrink here
        if (n - 1 == g.totalSectors) return kSuccess;
        const std::uint64_t start = v.extents[0].offset;
        // With an NTFS boot sector on disk, the sector count is rewritten there. Without one, only
        // the volume's recorded size changes.
        if (auto boot = ReadNtfsBootSector(d->bytes, start)) {
            // A spanned volume is refused only once a boot sector has been found.
            if (v.extents.size() != 1) return kNotSupported;
            auto sector = d->bytes.Read(start, boot->bytesPerSector);
            velta::StoreLe64(sector.data() + 0x28, n - 1);
            // NTFS changes its own metadata through its log and has it on the medium before the
            // request returns, so an extension is either whole after a power cut or not there.
            d->bytes.Write(start + (n - 1) * boot->bytesPerSector, sector.data(), sector.size(), true);
            d->bytes.Write(start, sector.data(), sector.size(), true);
        } else {
            v.sizeBytes = (n - 1) * g.bytesPerSector;
        }
        return kSuccess;
    }

    Machine& machine_;
    std::u16string guidPath_;
    bool noBuffering_;
    bool writeThrough_;
    // dismounted_ belongs to this handle only and is set by FSCTL_DISMOUNT_VOLUME.
    bool dismounted_ = false;
};

// A volume's root directory: a directory, not the device, so device controls fail on it as
// they do on Windows.
class RootDirectoryObject : public HandleObject {};

// Case-insensitive prefix test. A shorter string never matches.
bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// Data access is read from the access mask. kMaximumAllowed and kGenericAll count as both read and
// write; delete needs kDelete or kGenericAll.
bool WantsRead(std::uint32_t a) { return (a & (kGenericRead | kGenericAll | kMaximumAllowed | kFileReadData)) != 0; }
bool WantsWrite(std::uint32_t a) {
    return (a & (kGenericWrite | kGenericAll | kMaximumAllowed | kFileWriteData | kFileAppendData)) != 0;
}
bool WantsDelete(std::uint32_t a) { return (a & (kDelete | kGenericAll)) != 0; }

// The rights are derived once at open. Control and transfer checks use these flags, not the raw
// mask.
SharedObject::SharedObject(std::string key, const OpenRequest& r)
    : key_(std::move(key)), read_(WantsRead(r.access)), write_(WantsWrite(r.access)),
      delete_(WantsDelete(r.access)), share_(r.share) {}

// Any lock on the key refuses every new open, even one asking for no data access. Once
// kAccessDenied is found, later handles are ignored; a sharing violation can still be replaced by
// a lock found after it.
NtStatus CheckSharing(const Machine& machine, const std::string& key, const OpenRequest& r) {
    const bool read = WantsRead(r.access), write = WantsWrite(r.access), del = WantsDelete(r.access);
    const bool takesPart = read || write || del;
    NtStatus result = kSuccess;
    machine.handles.ForEach([&](HandleObject& h) {
        auto* s = dynamic_cast<SharedObject*>(&h);
        if (s == nullptr || s->Key() != key || result == kAccessDenied) return;
        if (s->Locked()) {
            result = kAccessDenied;
            return;
        }
        // Opens that ask for no data access take no part in sharing, on either side.
        if (!takesPart || !(s->CanRead() || s->CanWrite() || s->CanDelete())) return;
        // Both directions are checked. An existing reader that shares only read refuses a new
        // writer, and a new reader that does not share write is refused while a writer is open.
        bool conflict = (read && !(s->Share() & kShareRead)) || (write && !(s->Share() & kShareWrite)) ||
                        (del && !(s->Share() & kShareDelete)) || (s->CanRead() && !(r.share & kShareRead)) ||
                        (s->CanWrite() && !(r.share & kShareWrite)) || (s->CanDelete() && !(r.share & kShareDelete));
        if (conflict) result = kSharingViolation;
    });
    return result;
}

// The volume counts as locked if any handle with its key holds the lock, whichever handle that is.
bool VolumeLocked(const Machine& machine, const Volume& volume) {
    const std::string key = VolumeKey(volume);
    bool locked = false;
    machine.handles.ForEach([&](HandleObject& h) {
        auto* s = dynamic_cast<SharedObject*>(&h);
        if (s != nullptr && s->Key() == key && s->Locked()) locked = true;
    });
    return locked;
}

// The result is reset first, so every failure returns a null object. The disk must exist before
// sharing is checked.
NtStatus OpenDisk(Machine& machine, std::uint32_t number, const OpenRequest& request,
                  std::shared_ptr<HandleObject>* object) {
    object->reset();
    if (machine.storage.FindDisk(number) == nullptr) return kObjectNameNotFound;
    if (NtStatus s = CheckSharing(machine, "disk:" + std::to_string(number), request); s != kSuccess) return s;
    *object = std::make_shared<DiskObject>(machine, number, request);
    return kSuccess;
}

// The volume is taken as found by the caller, so only sharing can fail here.
NtStatus OpenVolume(Machine& machine, const Volume& volume, const OpenRequest& request,
                    std::shared_ptr<HandleObject>* object) {
    object->reset();
    if (NtStatus s = CheckSharing(machine, VolumeKey(volume), request); s != kSuccess) return s;
    *object = std::make_shared<VolumeObject>(machine, volume, request);
    return kSuccess;
}

std::shared_ptr<HandleObject> OpenRootDirectory() { return std::make_shared<RootDirectoryObject>(); }

// Gives a printable name for a control code. For a storage property query with a readable property
// id, the property's own name is given instead.
const char* ControlName(std::uint32_t code, const void* in, std::uint32_t inSize) {
    switch (code) {
        case win::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: return "IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS";
        case win::IOCTL_DISK_GET_DRIVE_GEOMETRY_EX: return "IOCTL_DISK_GET_DRIVE_GEOMETRY_EX";
        case win::IOCTL_DISK_GET_DRIVE_LAYOUT_EX: return "IOCTL_DISK_GET_DRIVE_LAYOUT_EX";
        case win::FSCTL_GET_NTFS_VOLUME_DATA: return "FSCTL_GET_NTFS_VOLUME_DATA";
        case kIoctlDiskSetDriveLayoutEx: return "IOCTL_DISK_SET_DRIVE_LAYOUT_EX";
        case kIoctlDiskUpdateProperties: return "IOCTL_DISK_UPDATE_PROPERTIES";
        case kIoctlDiskGrowPartition: return "IOCTL_DISK_GROW_PARTITION";
        case kFsctlLockVolume: return "FSCTL_LOCK_VOLUME";
        case kFsctlUnlockVolume: return "FSCTL_UNLOCK_VOLUME";
        case kFsctlExtendVolume: return "FSCTL_EXTEND_VOLUME";
        case kFsctlDismountVolume: return "FSCTL_DISMOUNT_VOLUME";
        case kFsctlGetVolumeBitmap: return "FSCTL_GET_VOLUME_BITMAP";
        case kFsctlIsVolumeDirty: return "FSCTL_IS_VOLUME_DIRTY";
        case win::IOCTL_STORAGE_QUERY_PROPERTY:
            if (in != nullptr && inSize >= 4) {
                std::uint32_t property = velta::LoadLe32(static_cast<const std::uint8_t*>(in));
                if (property == win::StorageAccessAlignmentProperty) return "StorageAccessAlignmentProperty";
                if (property == win::StorageDeviceProperty) return "StorageDeviceProperty";
            }
            return "IOCTL_STORAGE_QUERY_PROPERTY";
        default: return "DeviceIoControl";
    }
}

std::shared_ptr<HandleObject> OpenDevice(Machine& machine, std::u16string_view path, std::uint32_t access,
                                         std::uint32_t share, ErrorCode* error) {
    *error = DosErrorOf(kObjectNameNotFound);
    OpenRequest request{access, share, false, false};
    std::shared_ptr<HandleObject> object;
    NtStatus status = kObjectNameNotFound;
    // The first four characters are dropped unchecked, so a path shorter than four characters is
    // out of range for substr.
    std::u16string_view rest = path.substr(4);  // after "\\.\" or "\\?\"
    if (StartsWithNoCase(rest, u"PhysicalDrive")) {
        // "PhysicalDrive" is 13 characters. At most 9 digits keep n below 2^32, as 999999999 fits.
        std::u16string_view digits = rest.substr(13);
        if (digits.empty() || digits.size() > 9) return nullptr;
        std::uint32_t n = 0;
        for (char16_t c : digits) {
            if (c < u'0' || c > u'9') return nullptr;
            n = n * 10 + static_cast<std::uint32_t>(c - u'0');
        }
        status = OpenDisk(machine, n, request, &object);
    } else if (StartsWithNoCase(rest, u"Volume{")) {
        Volume* v = machine.storage.FindVolume(path);
        if (v == nullptr) return nullptr;
        // A GUID path with a trailing backslash opens the root directory. That open skips the
        // sharing check and returns with error 0.
        if (path.back() == u'\\') {
            *error = 0;
            return OpenRootDirectory();
        }
        status = OpenVolume(machine, *v, request, &object);
    } else if (rest.size() == 2 && rest[1] == u':') {
        // A drive-letter path such as C: is looked up as the mount point C:\.
        Volume* v = machine.storage.FindVolumeByMountPoint(std::u16string(rest) + u"\\");
        if (v == nullptr) return nullptr;
        status = OpenVolume(machine, *v, request, &object);
    }
    *error = DosErrorOf(status);
    return object;
}

}  // namespace sim
