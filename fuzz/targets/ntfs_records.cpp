// The simulated PC's NTFS reader and mount on any MFT: the input is the first MFT records of a
// small volume whose boot sector is fixed. Nothing may throw or read outside the volume.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "sim/storage/ntfs_image.h"
#include "sim/storage/ntfs_mount.h"
#include "sim/storage/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t kDisk = 4 << 20, kStart = 1 << 20, kLength = 2 << 20;
    // The volume lies between other bytes, so that a read past its ends would find them.
    static const sim::DiskBytes base = [] {
        sim::DiskBytes d(kDisk);
        sim::WriteNtfsBootSector(d, kStart, kLength, 512, 4096);
        return d;
    }();
    sim::DiskBytes disk = base;
    const auto boot = sim::ReadNtfsBootSector(disk, kStart);
    const std::uint64_t mft = kStart + boot->mftLcn * boot->bytesPerCluster;
    disk.Write(mft, data, std::min<std::size_t>(size, 64 * 1024));
    sim::ntfs::Kind kind;
    if (auto image = sim::ntfs::Image::Open(disk, kStart, kLength, &kind)) {
        for (std::uint64_t n = 0; n < 16; ++n) {
            auto record = image->ReadRecord(n);
            if (record) sim::ntfs::ParseRecord(record->data(), record->size(), image->Geometry().totalClusters);
        }
    }
    sim::SimulateNtfsMount(disk, kStart, kLength);
    return 0;
}
