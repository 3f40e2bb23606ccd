// The generated layouts: reproducible, loadable, of the variety the check needs, and with
// tables that the host's partition tools accept.
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <unistd.h>

#include <gtest/gtest.h>

#include "agree/differential.h"
#include "agree/layout_generator.h"
#include "app/inspect/inspect_layout.h"
#include "lab/machine_file.h"
#include "sim/core/machine.h"
#include "tests/agree/layout_traits.h"
#include "tests/sim_storage/host_tools.h"

namespace velta::agree {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

TEST(Generator, TheSameSeedGivesTheSameLayout) {
    for (std::uint64_t seed : {1ull, 77ull, 123456789ull}) {
        GeneratedLayout a = GenerateLayout(seed), b = GenerateLayout(seed);
        EXPECT_EQ(a.machineJson, b.machineJson);
        EXPECT_EQ(a.markers.size(), b.markers.size());
    }
    EXPECT_NE(GenerateLayout(1).machineJson, GenerateLayout(2).machineJson);
}

TEST(Generator, EveryLayoutLoadsAndTheVarietyIsThere) {
    std::map<std::string, int> traits;
    std::map<unsigned, int> statuses;
    int withRoom = 0;
    for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
        GeneratedLayout layout = GenerateLayout(seed);
        sim::Machine m;
        ASSERT_NO_THROW(sim::LoadMachineText(m, layout.machineJson, ".")) << "seed " << seed << "\n" << layout.machineJson;
        const std::set<std::string> seen = Traits(m);
        for (const auto& t : seen) ++traits[t];
        sim::UseMachine use(m);
        LayoutSnapshot s = InspectForDisplay();
        ++statuses[static_cast<unsigned>(s.status)];
        if (s.maximumIncrease > s.unallocatedIncrease) {
            ++withRoom;
            // The check then moves that partition across the last sectors MBR can address.
            for (const char* ss : {"512", "4096"})
                if (seen.count(std::string("data neighbour at the limit/") + ss) != 0)
                    ++traits[std::string("moved partition at the MBR limit/") + ss];
        }
    }
    std::string seen;
    for (const auto& [t, n] : traits) seen += t + ": " + std::to_string(n) + "\n";
    for (const char* wanted :
         {"gpt/512", "gpt/4096", "mbr/512", "mbr/4096", "windows first", "windows after others",
          "windows in slot 3 or 4", "windows after an extended partition", "windows logical", "no neighbour",
          "gap 0", "gap one sector", "gap 4 KiB", "gap unaligned", "gap whole MiB", "neighbour data",
          "neighbour hidden", "neighbour data with attributes", "neighbour recovery", "neighbour reserved",
          "neighbour dynamic", "neighbour other", "neighbour extended with 1 logical",
          "neighbour extended with 2 logical", "neighbour extended with 3 logical", "neighbour extended type 0x85",
          "a partition ends at the limit", "data neighbour at the limit/512", "data neighbour at the limit/4096",
          "last logical at the limit/512", "last logical at the limit/4096", "moved partition at the MBR limit/512",
          "moved partition at the MBR limit/4096",
          "windows ends at the limit", "disk beyond the limit", "cluster 512", "cluster 65536", "cluster 2097152"})
        EXPECT_GT(traits[wanted], 0) << "no layout with " << wanted << "\n" << seen;
    // Every status occurs, and many layouts can give space from a neighbour.
    EXPECT_EQ(statuses.size(), kResizeStatusCount) << seen;
    EXPECT_GE(withRoom, 150);
}

// The host's tools read an image file in 512-byte sectors; a table of 4096-byte sectors is
// read through a loop device of that sector size, which needs root. The image lies in
// /dev/shm where there is one: tmpfs holds sparse files of 16 TiB and more, ext4 does not.
class SectorDevice {
public:
    SectorDevice(const std::string& name, std::uint32_t sectorSize)
        : image_(sectorSize == 512 ? ::testing::TempDir() + "velta_" + std::to_string(::getpid()) + "_" + name
                                   : ShmDir() + "velta_" + std::to_string(::getpid()) + "_" + name),
          sectorSize_(sectorSize) {}
    ~SectorDevice() {
        if (!loop_.empty()) velta::testing::RunCommand("losetup -d " + loop_);
        std::remove(image_.c_str());
    }
    // The path the tools read, or empty with `error` set.
    std::string Attach(const sim::DiskBytes& bytes, std::string& error) {
        bytes.SaveImage(image_);
        if (sectorSize_ == 512) return image_;
        auto r = velta::testing::RunCommand("losetup --sector-size " + std::to_string(sectorSize_) +
                                            " --find --show " + image_);
        if (r.status != 0 || r.output.rfind("/dev/loop", 0) != 0) {
            error = r.output;
            return {};
        }
        loop_ = r.output.substr(0, r.output.find('\n'));
        return loop_;
    }

private:
    static std::string ShmDir() { return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : ::testing::TempDir(); }
    std::string image_, loop_;
    std::uint32_t sectorSize_;
};

using Extents = std::set<std::pair<std::uint64_t, std::uint64_t>>;  // start and size in sectors

Extents TableExtents(sim::Machine& m, std::uint32_t sectorSize) {
    Extents x;
    for (const auto& e : m.storage.Partitions(0))
        if (e.Used() && !e.link) x.insert({e.offset / sectorSize, e.length / sectorSize});
    return x;
}

// The "start=" and "size=" of every partition line of `sfdisk --dump`.
Extents DumpedExtents(const std::string& dump) {
    Extents x;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find("start="), size = line.find("size=");
        if (start == std::string::npos || size == std::string::npos) continue;
        x.insert({std::stoull(line.substr(start + 6)), std::stoull(line.substr(size + 5))});
    }
    return x;
}

// The sample: the first layouts of the sector size, and then every layout that shows
// something the sample has not shown yet (limits, logical chains, 0x85 containers, C: as a
// logical partition, a small neighbour at the limit, ...). Returns the traits shown.
std::set<std::string> CheckSample(std::uint32_t sectorSize, int first, int& checked) {
    std::set<std::string> shown;
    for (std::uint64_t seed = 1; seed <= 1500; ++seed) {
        GeneratedLayout layout = GenerateLayout(seed);
        if (layout.sectorSize != sectorSize) continue;
        sim::Machine m;
        sim::LoadMachineText(m, layout.machineJson, ".");
        bool fresh = false;
        for (const auto& t : Traits(m)) fresh = shown.insert(t).second || fresh;
        if (checked >= first && !fresh) continue;
        SectorDevice device("agree-" + std::to_string(seed) + ".img", sectorSize);
        std::string error;
        const std::string path = device.Attach(m.storage.FindDisk(0)->bytes, error);
        if (path.empty()) {
            ADD_FAILURE() << "no loop device of " << sectorSize << "-byte sectors: " << error;
            break;
        }
        auto r = layout.gpt ? velta::testing::RunCommand("sgdisk -v " + path)
                            : velta::testing::RunCommand("sfdisk --verify " + path);
        EXPECT_EQ(r.status, 0) << "seed " << seed << " " << layout.summary << "\n" << r.output;
        if (layout.gpt) {
            EXPECT_NE(r.output.find("No problems found"), std::string::npos) << "seed " << seed << "\n" << r.output;
        }
        // A tool that finds no table verifies an empty disk: the partitions it reads, in
        // sectors of the device's size, must be the table's.
        auto dump = velta::testing::RunCommand("sfdisk --dump " + path);
        EXPECT_EQ(dump.status, 0) << dump.output;
        EXPECT_EQ(DumpedExtents(dump.output), TableExtents(m, sectorSize)) << "seed " << seed << "\n" << dump.output;
        ++checked;
    }
    return shown;
}

TEST(Generator, TheHostToolsAcceptTheTables) {
    int checked = 0;
    const std::set<std::string> shown = CheckSample(512, 16, checked);
    EXPECT_GE(checked, 24);
    for (const char* wanted : {"a partition ends at the limit", "disk beyond the limit", "windows logical",
                               "neighbour extended with 3 logical", "neighbour extended type 0x85",
                               "data neighbour at the limit/512", "last logical at the limit/512"})
        EXPECT_EQ(shown.count(wanted), 1u) << wanted;
}

TEST(Generator, TheHostToolsAcceptTheTablesOf4096ByteSectors) {
    if (::geteuid() != 0 || velta::testing::RunCommand("losetup --find").status != 0)
        GTEST_SKIP() << "a loop device of 4096-byte sectors needs root and a free loop device";
    int checked = 0;
    const std::set<std::string> shown = CheckSample(4096, 8, checked);
    EXPECT_GE(checked, 16);
    for (const char* wanted : {"gpt/4096", "mbr/4096", "a partition ends at the limit", "windows ends at the limit",
                               "disk beyond the limit", "windows logical", "neighbour extended with 2 logical",
                               "data neighbour at the limit/4096", "last logical at the limit/4096"})
        EXPECT_EQ(shown.count(wanted), 1u) << wanted;
}

TEST(WindowAmounts, FollowTheSlider) {
    struct Row {
        std::uint64_t floor, ceiling;
        std::vector<std::uint64_t> amounts;
    };
    const Row rows[] = {
        {0, 0, {}},
        {0, kGiB / 2, {kGiB / 2}},                                   // one step to the ceiling
        {2 * kGiB, 2 * kGiB + kGiB / 2, {2 * kGiB + kGiB / 2}},  // slider disabled at position 1
        {0, 3 * kGiB + 7 * kMiB, {kGiB, 2 * kGiB, 3 * kGiB}},       // the remainder is out of reach
        {5 * kMiB, 5 * kMiB, {5 * kMiB}},                            // grow only
        {kMiB, kMiB + 2 * kGiB, {kMiB, kMiB + kGiB, kMiB + 2 * kGiB}},
    };
    for (const Row& r : rows) EXPECT_EQ(WindowAmounts(r.floor, r.ceiling), r.amounts) << r.floor << " " << r.ceiling;
}

TEST(WindowAmounts, TriedAmountsIncludeTheTransactionsBounds) {
    EXPECT_EQ(AmountsToTry(0, 3 * kGiB + 7 * kMiB),
              (std::vector<std::uint64_t>{kMiB, kGiB, 2 * kGiB, 3 * kGiB, 3 * kGiB + 7 * kMiB}));
    EXPECT_EQ(AmountsToTry(5 * kMiB, 5 * kMiB), (std::vector<std::uint64_t>{5 * kMiB}));
    EXPECT_TRUE(AmountsToTry(0, 0).empty());
}

}  // namespace
}  // namespace velta::agree
