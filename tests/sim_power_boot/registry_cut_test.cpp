// A power cut during the boot keeps or loses the registry changes made since the boot began,
// as the machine says: Windows may hold them in memory while the boot-list programs run.
#include <gtest/gtest.h>

#include "common/handoff_names.h"
#include "sim/boot/session_manager.h"
#include "tests/executor_support/move_machine.h"

namespace velta::testing {
namespace {

// The executor's run cut at its last write: by then it has changed the registry.
TEST(RegistryAtTheCut, RegistryChangesSinceTheBootBeganAreKeptOrLostAsTheMachineSays) {
    MoveSetup setup;
    setup.diskSize = 24 * MiB;
    setup.windowsLength = 4 * MiB;
    setup.sourceLength = 4 * MiB;
    setup.shift = MiB;
    std::uint64_t writes = 0;
    {
        MoveMachine clean(setup);
        const std::uint64_t before = clean.m.faults.DurableWrites();
        clean.Restart();
        auto grow = clean.Grow();
        ASSERT_TRUE(grow && grow->stage == GrowStage::Done);
        writes = clean.m.faults.DurableWrites() - before;
    }
    ASSERT_GT(writes, 1u);
    for (sim::RegistryAtCut choice : {sim::RegistryAtCut::Kept, sim::RegistryAtCut::Lost}) {
        SCOPED_TRACE(choice == sim::RegistryAtCut::Kept ? "kept" : "lost");
        MoveMachine mm(setup);
        mm.m.power.registryAtCut = choice;
        sim::Registry atBoot = mm.m.registry;
        mm.m.faults.CutPowerAfterWrite(writes - 1);
        ASSERT_TRUE(mm.Restart().powerCut);
        bool same = true;
        // The handshake records the time before the run acts; the run's own values come after its
        // last write to a medium.
        for (const auto* name : {kBootExecute, kVeltamoorMarkerUtc, kVeltamoorMoveLabResult,
                                 kVeltamoorMoveLabGrowResult, kVeltamoorMoveLabDisplay, kVeltamoorMoveLabPlan})
            if (atBoot.Get(sim::kSessionManagerKey, name) != mm.m.registry.Get(sim::kSessionManagerKey, name))
                same = false;
        EXPECT_EQ(same, choice == sim::RegistryAtCut::Lost);
    }
}

}  // namespace
}  // namespace velta::testing
