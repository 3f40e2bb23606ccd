// A volume of the simulated PC that holds a real NTFS answers Windows' volume calls from its
// image: NTFS with $Bitmap's free space while the MFT parses, RAW once it does not.
#include <gtest/gtest.h>

#include "ntfs_tools.h"
#include "platform/win/constants.h"
#include "platform/win/process.h"
#include "platform/win/storage.h"
#include "sim/core/machine.h"
#include "sim/storage/ntfs_image.h"

namespace sim {
namespace {

constexpr std::uint64_t MiB = 1ull << 20;

TEST(NtfsVolume, AnsweredFromTheImageAndRawOnceItsMftCannotBeParsed) {
    velta::testing::TempImage image("volume.img");
    velta::testing::MakeNtfsImage(image.path(), 32 * MiB, 4096, 2048);
    velta::testing::FillAcross(image.path(), 4 * MiB, 3);
    if (::testing::Test::HasFatalFailure()) return;
    Machine m;
    UseMachine use(m);
    Disk& d = m.storage.AddDisk(0, 64 * MiB);
    WriteGpt(d.bytes, 512, GuidFromText("01234567-89AB-CDEF-0123-456789ABCDEF"),
             {{MiB, 32 * MiB, gpt_type::BasicData, GuidFromText("11111111-1111-1111-1111-111111111111"), 0, u""}});
    d.bytes.Place(DiskBytes::LoadImage(image.path()), MiB);
    Volume v;
    v.mountPoints = {u"D:\\"};
    v.usedBytes = 20 * MiB;  // the model's figure, which the image overrules
    m.storage.AddVolumeOnPartition(0, 1, v);

    const auto read = ntfs::Image::Open(d.bytes, MiB, 32 * MiB);
    ASSERT_TRUE(read);
    const std::uint64_t clusters = read->Geometry().totalClusters;
    char16_t name[16] = {};
    ASSERT_TRUE(win::GetVolumeInformationW(u"D:\\", nullptr, 0, nullptr, nullptr, nullptr, name, 16));
    EXPECT_EQ(std::u16string(name), u"NTFS");
    win::ULONGLONG available = 0, total = 0, free = 0;
    ASSERT_TRUE(win::GetDiskFreeSpaceExW(u"D:\\", &available, &total, &free));
    EXPECT_EQ(total, clusters * 4096);
    EXPECT_EQ(free, (clusters - read->Bitmap().usedClusters) * 4096);
    EXPECT_LT(read->Bitmap().usedClusters * 4096, 20 * MiB);

    // $Bitmap's record torn: Windows mounts what it cannot parse as RAW.
    const std::uint64_t record6 = MiB + read->Geometry().mftLcn * 4096 + 6 * 1024;
    d.bytes.Write(record6 + 510, "\x01\x02", 2);
    EXPECT_FALSE(win::GetVolumeInformationW(u"D:\\", nullptr, 0, nullptr, nullptr, nullptr, name, 16));
    EXPECT_EQ(win::GetLastError(), win::ERROR_UNRECOGNIZED_VOLUME);
    EXPECT_FALSE(win::GetDiskFreeSpaceExW(u"D:\\", &available, &total, &free));
    EXPECT_EQ(win::GetLastError(), win::ERROR_UNRECOGNIZED_VOLUME);
}

}  // namespace
}  // namespace sim
