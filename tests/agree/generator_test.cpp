// The generated layouts: reproducible, loadable, of the variety the check needs, and with
// tables that the host's partition tools accept.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "agree/differential.h"
#include "agree/layout_generator.h"
#include "app/inspect/inspect_layout.h"
#include "lab/machine_file.h"
#include "sim/core/machine.h"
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
    std::set<std::string> styles;
    std::map<std::string, int> statuses;
    int withRoom = 0;
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        GeneratedLayout layout = GenerateLayout(seed);
        sim::Machine m;
        ASSERT_NO_THROW(sim::LoadMachineText(m, layout.machineJson, ".")) << "seed " << seed << "\n" << layout.machineJson;
        styles.insert((layout.gpt ? "gpt/" : "mbr/") + std::to_string(layout.sectorSize));
        sim::UseMachine use(m);
        LayoutSnapshot s = InspectForDisplay();
        ++statuses[std::to_string(static_cast<unsigned>(s.status))];
        if (s.maximumIncrease > s.unallocatedIncrease) ++withRoom;
    }
    EXPECT_EQ(styles, (std::set<std::string>{"gpt/512", "gpt/4096", "mbr/512", "mbr/4096"}));
    // Ready, restart required and several refusals all occur, and many layouts can give
    // space from a neighbour.
    EXPECT_GE(statuses.size(), 5u);
    EXPECT_GE(withRoom, 60);
}

TEST(Generator, TheHostToolsAcceptTheTables) {
    int checked = 0;
    for (std::uint64_t seed = 1; checked < 24; ++seed) {
        GeneratedLayout layout = GenerateLayout(seed);
        if (layout.sectorSize != 512) continue;  // the tools read images in 512-byte sectors
        sim::Machine m;
        sim::LoadMachineText(m, layout.machineJson, ".");
        velta::testing::TempImage image("agree-" + std::to_string(seed) + ".img");
        m.storage.FindDisk(0)->bytes.SaveImage(image.path());
        auto r = layout.gpt ? velta::testing::RunCommand("sgdisk -v " + image.path())
                            : velta::testing::RunCommand("sfdisk --verify " + image.path());
        EXPECT_EQ(r.status, 0) << "seed " << seed << " " << layout.summary << "\n" << r.output;
        if (layout.gpt) {
            EXPECT_NE(r.output.find("No problems found"), std::string::npos) << r.output;
        }
        ++checked;
    }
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
