// A disk written in place sends large writes to the image's storage as it goes and lets the
// host forget what has been written back. Nothing of that may change what the disk reads or
// what the image holds after a flush: rewrites of ranges still on their way, writes that
// leave the window in any order, small writes around them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/storage/disk_bytes.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kDiskSize = 96 * MiB;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ImageWriteBack, WhatWasWrittenLastIsReadAndStored) {
    const std::string path = ::testing::TempDir() + "velta_write_back_" + std::to_string(::getpid());
    sim::DiskBytes(kDiskSize).SaveImage(path);
    std::vector<std::uint8_t> expected(kDiskSize, 0);
    {
        sim::DiskBytes d = sim::DiskBytes::OpenImage(path, sim::ImageMode::WriteInPlace);
        auto write = [&](std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
            d.Write(offset, bytes.data(), bytes.size());
            std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
            // Read back at once, as the executor verifies each chunk.
            ASSERT_EQ(d.Read(offset, bytes.size()), bytes);
        };
        std::uint32_t seed = 1;
        // From the end towards the start in 4 MiB pieces, far past the window, each piece
        // overlapping the one before by 1 MiB and followed by a sector written into it.
        for (std::uint64_t at = kDiskSize - 4 * MiB; at >= 8 * MiB; at -= 3 * MiB) {
            write(at, Pattern(4 * MiB, seed++));
            write(at + 512 * 7, Pattern(512, seed++));
        }
        // A range written long ago (out of the window by now) and one just written, again.
        write(kDiskSize - 4 * MiB, Pattern(2 * MiB, seed++));
        write(9 * MiB + 4096, Pattern(3 * MiB, seed++));
        for (std::uint64_t at = 0; at < kDiskSize; at += 8 * MiB)
            ASSERT_EQ(d.Read(at, 8 * MiB), std::vector<std::uint8_t>(expected.begin() + static_cast<std::ptrdiff_t>(at),
                                                                   expected.begin() + static_cast<std::ptrdiff_t>(at + 8 * MiB)))
                << "at " << at;
        ASSERT_TRUE(d.Flush());
    }
    EXPECT_TRUE(FileBytes(path) == expected);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace velta::testing
