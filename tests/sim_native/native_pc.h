// A simulated PC for the native calls the boot-time programs make, and small helpers that
// make those calls the way the programs do (counted names, explicit offsets, aligned buffers).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/disk_layout.h"
#include "common/little_endian.h"
#include "platform/nt/file.h"
#include "platform/nt/object.h"
#include "platform/nt/status.h"
#include "sim/core/machine.h"
#include "sim/storage/partition_table.h"
#include "sim/storage/storage.h"

namespace velta::testing {

// Byte counts for the disk sizes, partition starts and lengths below; for example, 4 * GiB is
// 4294967296 and 16 * MiB is 16777216.
constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t GiB = 1ull << 30;

// Read and write sharing only: opens with this mask let other readers and writers in, but not
// deleters.
constexpr nt::ULONG kAllShare = nt::FILE_SHARE_READ | nt::FILE_SHARE_WRITE;
// SYNCHRONIZE is included because NtCreateFile requires that access whenever
// FILE_SYNCHRONOUS_IO_NONALERT is among the options, and every options set used here asks for it.
constexpr nt::ACCESS_MASK kReadWrite = nt::GENERIC_READ | nt::GENERIC_WRITE | nt::SYNCHRONIZE;
// The disk as the executor opens it.
constexpr nt::ULONG kDiskOptions = nt::FILE_WRITE_THROUGH | nt::FILE_NO_INTERMEDIATE_BUFFERING |
                                   nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_NON_DIRECTORY_FILE;
// Synchronous but cached: neither write-through nor unbuffered, unlike kDiskOptions.
constexpr nt::ULONG kVolumeOptions = nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_NON_DIRECTORY_FILE;

// Fixed identities let tests name the disk, its two partitions and their two volumes directly.
inline const win::GUID kDiskId = sim::GuidFromText("{5A3F0C1E-2B4D-4E6F-8A9B-0C1D2E3F4A5B}");
inline const win::GUID kWindowsPartId = sim::GuidFromText("{11111111-2222-4333-8444-555555555501}");
inline const win::GUID kDataPartId = sim::GuidFromText("{11111111-2222-4333-8444-555555555502}");
inline const win::GUID kWindowsVolume = sim::GuidFromText("{7A1B2C3D-0001-11EF-9ABC-00155D000001}");
inline const win::GUID kDataVolume = sim::GuidFromText("{7A1B2C3D-0001-11EF-9ABC-00155D000002}");

// A 4096-aligned buffer, as the boot-time programs' static buffers are.
class AlignedBuffer {
public:
    // Over-allocates by 4096 zeroed bytes, so an aligned start always exists with size bytes after
    // it. For example, if storage begins 16 bytes past a 4096 boundary, at % 4096 is 16 and 4080
    // bytes are skipped. If it is already aligned, the outer % 4096 turns 4096 into 0. storage_ is
    // never resized, so data_ stays valid.
    explicit AlignedBuffer(std::size_t size) : storage_(size + 4096, 0) {
        auto at = reinterpret_cast<std::uintptr_t>(storage_.data());
        data_ = storage_.data() + ((4096 - at % 4096) % 4096);
        size_ = size;
    }
    std::uint8_t* data() { return data_; }
    std::size_t size() const { return size_; }
    std::uint8_t& operator[](std::size_t i) { return data_[i]; }
    // Copies the first n bytes from the aligned start; n must not exceed size().
    std::vector<std::uint8_t> Bytes(std::size_t n) const { return std::vector<std::uint8_t>(data_, data_ + n); }

private:
    std::vector<std::uint8_t> storage_;
    std::uint8_t* data_;
    std::size_t size_;
};

// Result of one open; the handle is owned and closes unless released.
struct Opened {
    nt::NTSTATUS status = -1;
    nt::UniqueHandle handle;
    // Starts as all ones so that a value NtCreateFile did not write stays recognisable.
    nt::ULONG_PTR information = ~nt::ULONG_PTR{0};
};

// Result of one read, write, flush or control.
struct Done {
    nt::NTSTATUS status = -1;
    nt::ULONG_PTR information = 0;  // bytes transferred or returned
};

inline Opened NtOpen(const std::u16string& name, nt::ACCESS_MASK access, nt::ULONG share, nt::ULONG disposition,
                     nt::ULONG options, bool caseInsensitive = true) {
    // Copied so the UNICODE_STRING can hold a non-const pointer that lives through the call.
    std::u16string text = name;
    // UNICODE_STRING lengths are in bytes and count no terminator, so "C:" gives 4 and 4. Names
    // must stay under 32768 UTF-16 units to fit the USHORT fields.
    nt::UNICODE_STRING u{static_cast<nt::USHORT>(text.size() * 2), static_cast<nt::USHORT>(text.size() * 2),
                         text.data()};
    nt::OBJECT_ATTRIBUTES attributes;
    nt::InitializeObjectAttributes(&attributes, &u, caseInsensitive ? nt::OBJ_CASE_INSENSITIVE : 0, nullptr, nullptr);
    nt::IO_STATUS_BLOCK io{};
    // Preset to all ones, so Opened.information shows whether the call filled it in.
    io.Information = ~nt::ULONG_PTR{0};
    nt::HANDLE h = nullptr;
    Opened r;
    r.status = nt::NtCreateFile(&h, access, &attributes, &io, nullptr, nt::FILE_ATTRIBUTE_NORMAL, share, disposition,
                                options, nullptr, 0);
    // Ownership moves into the result whatever the status.
    r.handle.reset(h);
    r.information = io.Information;
    return r;
}

inline Done ReadAt(nt::HANDLE h, std::uint64_t offset, void* buffer, nt::ULONG length) {
    nt::IO_STATUS_BLOCK io{};
    nt::LARGE_INTEGER at;
    // Transfers at this explicit byte offset rather than the handle's file position; offsets above
    // INT64_MAX would turn negative here.
    at.QuadPart = static_cast<std::int64_t>(offset);
    Done d;
    d.status = nt::NtReadFile(h, nullptr, nullptr, nullptr, &io, buffer, length, &at, nullptr);
    // The byte count actually read.
    d.information = io.Information;
    return d;
}

inline Done WriteAt(nt::HANDLE h, std::uint64_t offset, const void* buffer, nt::ULONG length) {
    nt::IO_STATUS_BLOCK io{};
    nt::LARGE_INTEGER at;
    // Same explicit-offset form as ReadAt; information holds the bytes written.
    at.QuadPart = static_cast<std::int64_t>(offset);
    Done d;
    d.status = nt::NtWriteFile(h, nullptr, nullptr, nullptr, &io, const_cast<void*>(buffer), length, &at, nullptr);
    d.information = io.Information;
    return d;
}

inline Done Flush(nt::HANDLE h) {
    nt::IO_STATUS_BLOCK io{};
    Done d;
    // Flushes whatever the handle refers to, whether a disk, a volume or a file.
    d.status = nt::NtFlushBuffersFile(h, &io);
    d.information = io.Information;
    return d;
}

// A device control (or a file-system control for FSCTL codes, as the executor sends them).
inline Done Control(nt::HANDLE h, std::uint32_t code, const void* in, nt::ULONG inSize, void* out, nt::ULONG outSize) {
    nt::IO_STATUS_BLOCK io{};
    Done d;
    // A control code carries its device type in its high 16 bits, so shifting right by 16 recovers
    // it. Codes whose device type is the file-system type go to NtFsControlFile, and all others go
    // to NtDeviceIoControlFile.
    const bool fileSystem = (code >> 16) == velta::disk::FILE_DEVICE_FILE_SYSTEM;
    d.status = fileSystem ? nt::NtFsControlFile(h, nullptr, nullptr, nullptr, &io, code, const_cast<void*>(in), inSize,
                                                out, outSize)
                          : nt::NtDeviceIoControlFile(h, nullptr, nullptr, nullptr, &io, code,
                                                      const_cast<void*>(in), inSize, out, outSize);
    d.information = io.Information;
    return d;
}

// Builds the NT name of a volume from its GUID by reusing sim::Volume's own path text, so both
// sides stay in the same format.
inline std::u16string VolumeName(const win::GUID& g) {
    sim::Volume v;
    v.guid = g;
    std::u16string path = v.GuidPath();  // "\\?\Volume{...}\"
    // substr(4, size - 5) drops the 4-character "\\?\" prefix and the trailing backslash, leaving
    // "Volume{...}". With the trailing backslash kept, the name would mean the volume's root
    // directory rather than the volume itself.
    return u"\\GLOBAL??\\" + path.substr(4, path.size() - 5);
}

// Disk 0 (16 GiB, GPT): the Windows partition (C:, 4 GiB at 1 MiB) and a data partition
// (D:, 2 GiB right after it), both with NTFS boot sectors; free space behind them.
class NativePc : public ::testing::Test {
protected:
    // The data partition starts at 1048576 + 4294967296 = 4296015872 and ends at 6443499520, well
    // inside the 16 GiB disk, which leaves free space behind it.
    static constexpr std::uint64_t kWindowsStart = MiB;
    static constexpr std::uint64_t kWindowsLength = 4 * GiB;
    static constexpr std::uint64_t kDataStart = kWindowsStart + kWindowsLength;
    static constexpr std::uint64_t kDataLength = 2 * GiB;

    NativePc() {
        sim::Disk& d = m.storage.AddDisk(0, 16 * GiB);
        // The partitions are listed Windows first, so the indices 1 and 2 passed to
        // AddVolumeOnPartition below refer to them in that order.
        sim::WriteGpt(d.bytes, 512, kDiskId,
                      {{kWindowsStart, kWindowsLength, sim::gpt_type::BasicData, kWindowsPartId, 0, u"Windows"},
                       {kDataStart, kDataLength, sim::gpt_type::BasicData, kDataPartId, 0, u"Data"}});
        sim::WriteNtfsBootSector(d.bytes, kWindowsStart, kWindowsLength, 512, 4096);
        sim::WriteNtfsBootSector(d.bytes, kDataStart, kDataLength, 512, 4096);
        sim::Volume c;
        c.guid = kWindowsVolume;
        c.mountPoints = {u"C:\\"};
        // usedBytes values are given to the volumes so that tests of space have something to
        // measure: 1 GiB on C: and 512 MiB on D:.
        c.usedBytes = GiB;
        m.storage.AddVolumeOnPartition(0, 1, c);
        sim::Volume data;
        data.guid = kDataVolume;
        data.mountPoints = {u"D:\\"};
        data.usedBytes = 512 * MiB;
        m.storage.AddVolumeOnPartition(0, 2, data);
    }

    Opened OpenDisk(nt::ACCESS_MASK access = kReadWrite, nt::ULONG share = kAllShare) {
        // Partition0 names the whole disk, opened with the same options as kDiskOptions.
        return NtOpen(u"\\Device\\Harddisk0\\Partition0", access, share, nt::FILE_OPEN, kDiskOptions);
    }
    Opened OpenVolume(const win::GUID& g, nt::ACCESS_MASK access = kReadWrite, nt::ULONG share = kAllShare) {
        return NtOpen(VolumeName(g), access, share, nt::FILE_OPEN, kVolumeOptions);
    }

    // Dereferenced unchecked; the constructor has always added disk 0.
    sim::Disk& Disk0() { return *m.storage.FindDisk(0); }
    // Builds a throwaway Volume only to produce the GuidPath key that FindVolume looks up. The
    // GUID must belong to a volume added earlier.
    sim::Volume& VolumeOf(const win::GUID& g) {
        sim::Volume v;
        v.guid = g;
        return *m.storage.FindVolume(v.GuidPath());
    }

    // Declared before use, so m is built first and destroyed last. UseMachine makes m the machine
    // that the nt and win calls act on for the whole test.
    sim::Machine m;
    sim::UseMachine use{m};
};

}  // namespace velta::testing
