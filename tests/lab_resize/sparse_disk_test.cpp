// Empty space of a simulated disk stays empty when it is copied: zeros read from a hole and
// written into a hole keep it a hole, in memory, over an image read copy-on-write, and in an
// image written in place, so that moving a mostly empty partition of hundreds of gigabytes
// costs neither memory nor disk blocks.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/storage/disk_bytes.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kDiskSize = 800 * GiB;

std::string ImagePath(const std::string& name) {
    return ::testing::TempDir() + "velta_sparse_" + std::to_string(::getpid()) + "_" + name;
}

// Blocks the file system holds for a file, in bytes.
std::uint64_t AllocatedBytes(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Copies `length` bytes from `from` to `to` in 8 MiB pieces, as the executor does, reading
// each piece back after writing it.
void Copy(sim::DiskBytes& d, std::uint64_t from, std::uint64_t to, std::uint64_t length) {
    std::vector<std::uint8_t> buffer(8 * MiB), check(8 * MiB);
    for (std::uint64_t done = 0; done < length; done += buffer.size()) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
        d.Read(from + done, buffer.data(), n);
        d.Write(to + done, buffer.data(), n);
        d.Read(to + done, check.data(), n);
        ASSERT_EQ(0, std::memcmp(buffer.data(), check.data(), n));
    }
}

const std::vector<std::uint8_t> kData(MiB, 0x5A);

TEST(SparseDisk, CopyingEmptySpaceKeepsItEmptyInMemory) {
    sim::DiskBytes d(kDiskSize);
    d.Write(10 * GiB, kData.data(), kData.size());
    const std::size_t resident = d.ResidentChunks();
    ASSERT_EQ(resident, MiB / sim::DiskBytes::kChunk);
    // Holes around the data, the data not aligned to the copy's pieces, moved right by 1 GiB.
    Copy(d, 10 * GiB - 100 * MiB - 4096, 11 * GiB - 100 * MiB - 4096, 256 * MiB);
    EXPECT_EQ(d.ResidentChunks(), 2 * resident);
    EXPECT_EQ(d.Read(11 * GiB, MiB), kData);
    // Zeros written over data make it a hole again.
    const std::vector<std::uint8_t> zeros(MiB, 0);
    d.Write(10 * GiB, zeros.data(), zeros.size());
    EXPECT_EQ(d.ResidentChunks(), resident);
}

TEST(SparseDisk, CopyingEmptySpaceKeepsItEmptyInAnImage) {
    struct Case {
        const char* name;
        sim::ImageMode mode;
    };
    for (const Case& c : {Case{"copy-on-write", sim::ImageMode::CopyOnWrite},
                          Case{"written in place", sim::ImageMode::WriteInPlace}}) {
        SCOPED_TRACE(c.name);
        const std::string path = ImagePath(c.name), saved = path + ".saved";
        {
            sim::DiskBytes made(kDiskSize);
            made.Write(10 * GiB, kData.data(), kData.size());
            made.SaveImage(path);
        }
        const std::uint64_t allocated = AllocatedBytes(path);
        ASSERT_LT(allocated, 4 * MiB);
        {
            sim::DiskBytes d = sim::DiskBytes::OpenImage(path, c.mode);
            Copy(d, 10 * GiB - 100 * MiB - 4096, 11 * GiB - 100 * MiB - 4096, 256 * MiB);
            EXPECT_EQ(d.Read(11 * GiB, MiB), kData);
            EXPECT_EQ(d.Read(10 * GiB, MiB), kData);
            // In memory only the chunks that received data; in place, none.
            EXPECT_LE(d.ResidentChunks(), c.mode == sim::ImageMode::CopyOnWrite ? 2 * MiB / sim::DiskBytes::kChunk : 0);
            d.SaveImage(saved);
        }
        // The image grew by the data copied, not by the empty space it crossed.
        EXPECT_LE(AllocatedBytes(path), allocated + (c.mode == sim::ImageMode::WriteInPlace ? 2 * MiB : 0));
        EXPECT_LE(AllocatedBytes(saved), 2 * allocated + 2 * MiB);
        std::remove(path.c_str());
        std::remove(saved.c_str());
    }
}

}  // namespace
}  // namespace velta::testing
