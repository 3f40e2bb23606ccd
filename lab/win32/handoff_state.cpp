#include "lab/win32/handoff_state.h"

#include <vector>

#include "app/ui/window/window_logic.h"
#include "common/boot_records.h"
#include "common/handoff_names.h"
#include "platform/win/sync.h"
#include "sim/core/faults.h"
#include "sim/core/registry.h"

namespace velta::lab {

void InstallFreshSessionManager(sim::Machine& m) {
    const std::u16string key(sim::kSessionManagerKey);
    if (!m.registry.GetMultiSz(key, kBootExecute)) m.registry.SetMultiSz(key, kBootExecute, {u"autocheck autochk *"});
}

bool ApplyLabState(sim::Machine& m, const std::string& state, win::UniqueHandle* heldLock) {
    if (state.empty()) return true;
    if (state == "pending") {
        // What a staging leaves once its boot run has not happened yet: a grow request.
        GrowPlan grow;
        grow.growBy = 1ull << 30;
        std::uint8_t image[kGrowPlanSize] = {};
        EncodeGrowPlan(grow, image);
        m.registry.Set(sim::kSessionManagerKey, kVeltamoorMoveLabGrow,
                       sim::RegistryValue{sim::REG_BINARY, std::vector<std::uint8_t>(image, image + kGrowPlanSize)});
        return true;
    }
    if (state == "staged" || state == "cancelled") {
        // A resize confirmed by the window and staged, with Windows not yet restarted: the
        // window's read then offers to cancel it. A quarter of what D: can give, whole GiB.
        OperationResult read;
        PerformOperation(LayoutSnapshot{}, 0, false, read);
        const std::uint64_t giB = 1ull << 30;
        const std::uint64_t taken = (read.snapshot.maximumIncrease - read.snapshot.unallocatedIncrease) / 4 / giB * giB;
        OperationResult schedule;
        PerformOperation(read.snapshot, read.snapshot.unallocatedIncrease + taken, false, schedule);
        if (schedule.code != 0) return false;
        if (state == "staged") return true;
        // Cancelled again, here on the window's own thread: D: stays smaller, its size kept.
        OperationResult cancel;
        PerformHandoffAction(kOperationCancel, cancel);
        return cancel.code == 0 && cancel.restorable;
    }
    if (state == "cleanup-fails") {
        // The first registry open after the inspection, the clean-up's, runs out of memory.
        sim::Fault f;
        f.call = "RegOpenKeyExW";
        f.throwsBadAlloc = true;
        m.faults.Arm(f);
        return true;
    }
    if (state == "restart-refused") {
        // The schedule stages everything, then Windows refuses the restart: a shutdown is
        // already under way (ERROR_SHUTDOWN_IN_PROGRESS).
        m.faults.FailAlways("ExitWindowsEx", 1115);
        return true;
    }
    if (state == "locked") {
        // The window's thread takes the lock and never gives it back, as another resize would.
        heldLock->reset(win::CreateMutexW(nullptr, 1, u"Global\\Veltamoor.Resize.System"));
        return heldLock->valid();
    }
    return false;
}

}  // namespace velta::lab
