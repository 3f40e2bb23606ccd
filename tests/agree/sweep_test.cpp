// A quick run of the agreement check: a few hundred generated resizes end to end, every one
// agreeing unless its layout shows a recorded finding. `make agree` runs the long one.
#include <string>

#include <gtest/gtest.h>

#include "agree/differential.h"
#include "agree/layout_generator.h"
#include "app/inspect/inspect_layout.h"
#include "lab/machine_file.h"
#include "sim/core/machine.h"
#include "tests/agree/layout_traits.h"

namespace velta::agree {
namespace {

TEST(Sweep, AFewHundredGeneratedResizesAgree) {
    std::uint32_t resizes = 0, moves = 0, known = 0;
    std::uint64_t seed = 1;
    // Moves copy at least the gibibyte kept free, so only the first few moving layouts move;
    // every other layout takes its unallocated space.
    constexpr std::uint32_t kMovingLayouts = 8;
    std::uint32_t movingLayouts = 0;
    for (; resizes < 300; ++seed) {
        GeneratedLayout layout = GenerateLayout(seed);
        CheckOptions options;
        options.maxMoves = 1;
        options.growOnly = movingLayouts >= kMovingLayouts;
        options.compareWholeSource = true;
        LayoutOutcome outcome = CheckLayout(layout, options);
        resizes += outcome.resizes;
        std::uint32_t moved = 0;
        for (std::uint64_t a : outcome.amounts) moved += a > outcome.unallocatedIncrease ? 1 : 0;
        moves += moved;
        movingLayouts += moved != 0 ? 1 : 0;
        for (const Finding& f : outcome.findings) {
            if (!f.known.empty()) {
                ++known;
                continue;
            }
            ADD_FAILURE() << "seed " << f.seed << " amount " << (f.amount >> 20) << " MiB (" << layout.summary
                          << "): " << f.what << "\n"
                          << layout.machineJson;
        }
    }
    EXPECT_EQ(movingLayouts, kMovingLayouts) << "seeds 1 to " << seed - 1;
    EXPECT_GE(moves, kMovingLayouts);
    RecordProperty("resizes", static_cast<int>(resizes));
    RecordProperty("known", static_cast<int>(known));
}

// The first layout of each sector size whose small data partition ends at the MBR limit and
// can give space: every amount the window offers from it moves it up to the last sector MBR
// can address, and must agree, its whole contents compared.
TEST(Sweep, MovesAtTheMbrLimitAgree) {
    for (std::uint32_t sectorSize : {512u, 4096u}) {
        SCOPED_TRACE(sectorSize);
        const std::string trait = "data neighbour at the limit/" + std::to_string(sectorSize);
        std::uint64_t seed = 1;
        GeneratedLayout layout;
        for (; seed <= 3000; ++seed) {
            layout = GenerateLayout(seed);
            sim::Machine m;
            sim::LoadMachineText(m, layout.machineJson, ".");
            if (Traits(m).count(trait) == 0) continue;
            sim::UseMachine use(m);
            LayoutSnapshot s = InspectForDisplay();
            if (s.maximumIncrease > s.unallocatedIncrease) break;
        }
        ASSERT_LE(seed, 3000u) << "no layout with a movable " << trait;
        CheckOptions options;
        options.maxMoves = 2;
        options.compareWholeSource = true;
        LayoutOutcome outcome = CheckLayout(layout, options);
        std::uint32_t moved = 0;
        for (std::uint64_t a : outcome.amounts) moved += a > outcome.unallocatedIncrease ? 1 : 0;
        EXPECT_GE(moved, 1u) << "seed " << seed;
        for (const Finding& f : outcome.findings)
            ADD_FAILURE() << "seed " << seed << " amount " << (f.amount >> 20) << " MiB (" << layout.summary
                          << "): " << f.what;
    }
}

}  // namespace
}  // namespace velta::agree
