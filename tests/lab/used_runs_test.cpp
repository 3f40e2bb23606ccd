// Machine files that say where a volume's used clusters lie: the map the simulated volume then
// answers, the NTFS boot sector the disk gets, and the member named for every bad run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lab/machine_file.h"
#include "sim/storage/storage.h"

namespace sim {
namespace {

constexpr std::uint64_t MiB = 1ull << 20;

std::string MachineWith(const std::string& volumeMembers) {
    return R"({"disks": [{"number": 0, "size": "1 GiB", "style": "gpt",
                "partitions": [{"start": "1 MiB", "length": "64 MiB"}]}],
               "volumes": [{"disk": 0, "partition": 1, "mountPoints": ["D:\\"])" +
           volumeMembers + "}]}";
}

TEST(MachineFileUsedRuns, TheMapAnswersTheRunsAndTheDiskHoldsAnNtfsBootSector) {
    sim::Machine m;
    LoadMachineText(m, MachineWith(R"(, "clusterSize": 4096, "dirty": true,
        "usedRuns": [{"offset": 0, "length": "64 KiB"}, {"offset": "10 MiB", "length": 8192},
                     {"offset": 20975616, "length": 4096}])"),
                    ".");
    Volume& v = m.storage.Volumes().at(0);
    EXPECT_EQ(v.usedBytes, 64 * 1024 + 8192 + 4096u);
    EXPECT_TRUE(v.dirty);
    EXPECT_EQ(m.storage.Dirty(v), std::optional<bool>(true));
    // As mkntfs lays it out: the boot sector at the start, its backup in the last sector.
    auto boot = ReadNtfsBootSector(m.storage.FindDisk(0)->bytes, MiB);
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->bytesPerCluster, 4096u);
    EXPECT_EQ(boot->totalSectors, 64 * MiB / 512 - 1);
    EXPECT_TRUE(m.storage.FindDisk(0)->bytes.Read(MiB, 512) == m.storage.FindDisk(0)->bytes.Read(65 * MiB - 512, 512));
    // The map: clusters 0 to 15, 2560 and 2561, 5121; nothing else.
    std::vector<std::uint8_t> bits(2048, 0xEE);
    ASSERT_TRUE(m.storage.AllocationBits(v, 0, bits.data(), bits.size()));
    std::vector<std::uint64_t> used;
    for (std::uint64_t c = 0; c < bits.size() * 8; ++c)
        if ((bits[c / 8] >> (c % 8)) & 1) used.push_back(c);
    std::vector<std::uint64_t> expected;
    for (std::uint64_t c = 0; c < 16; ++c) expected.push_back(c);
    expected.insert(expected.end(), {2560, 2561, 5121});
    EXPECT_EQ(used, expected);
    // A window from byte 640 of the map on starts at cluster 5120.
    std::uint8_t window[2] = {0xEE, 0xEE};
    ASSERT_TRUE(m.storage.AllocationBits(v, 640, window, 2));
    EXPECT_EQ(window[0], 0x02);
    EXPECT_EQ(window[1], 0x00);
    // A shrink must keep up to the end of the last run.
    EXPECT_EQ(m.storage.Facts(v).keepBytes, 5122 * 4096u);
}

TEST(MachineFileUsedRuns, AVolumeGivenOnlyUsedBytesHasThemFromItsFirstCluster) {
    sim::Machine m;
    LoadMachineText(m, MachineWith(R"(, "used": 20480)"), ".");
    std::uint8_t bits[2] = {0xEE, 0xEE};
    ASSERT_TRUE(m.storage.AllocationBits(m.storage.Volumes().at(0), 0, bits, 2));
    EXPECT_EQ(bits[0], 0x1F);
    EXPECT_EQ(bits[1], 0x00);
    EXPECT_FALSE(ReadNtfsBootSector(m.storage.FindDisk(0)->bytes, MiB)) << "no NTFS was described";
}

TEST(MachineFileUsedRuns, EveryBadRunIsNamed) {
    struct Case {
        std::string members;
        std::string field;
    };
    const std::vector<Case> cases = {
        {R"(, "usedRuns": [{"offset": 100, "length": 4096}])", "volumes[0].usedRuns[0].offset"},
        {R"(, "usedRuns": [{"offset": 0, "length": 0}])", "volumes[0].usedRuns[0].length"},
        {R"(, "usedRuns": [{"offset": 0, "length": 5000}])", "volumes[0].usedRuns[0].length"},
        {R"(, "usedRuns": [{"offset": 8192, "length": 4096}, {"offset": 4096, "length": 4096}])",
         "volumes[0].usedRuns[1].offset"},
        {R"(, "usedRuns": [{"offset": 0, "length": 8192}, {"offset": 4096, "length": 4096}])",
         "volumes[0].usedRuns[1].offset"},
        {R"(, "usedRuns": [{"offset": "63 MiB", "length": "2 MiB"}])", "volumes[0].usedRuns[0]"},
        {R"(, "usedRuns": [{"offset": 0, "length": 4096, "dirty": true}])", "volumes[0].usedRuns[0].dirty"},
        {R"(, "usedRuns": [])", "volumes[0].usedRuns"},
        {R"(, "used": 4096, "usedRuns": [{"offset": 0, "length": 8192}])", "volumes[0].used"},
    };
    for (const auto& c : cases) {
        sim::Machine m;
        try {
            LoadMachineText(m, MachineWith(c.members), ".");
            ADD_FAILURE() << "accepted: " << c.members;
        } catch (const MachineFileError& e) {
            EXPECT_EQ(e.field(), c.field) << c.members << "\n  said: " << e.what();
        }
    }
}

}  // namespace
}  // namespace sim
