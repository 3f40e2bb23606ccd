/*
 * Starts the lab program: loads and checks the simulated PC, installs the fresh boot list, makes
 * the machine current, applies the environment's state and runs the main window on it.
 */
#include <cstdio>
#include <exception>
#include <string>

#include "app/ui/main_window.h"
#include "lab/machine_file.h"
#include "lab/win32/handoff_state.h"
#include "lab/win32/lab_run.h"
#include "sim/core/machine.h"

namespace velta::lab {

extern const char* const kBuiltinMachine;

int RunLab(void* instance) {
    constexpr int kUsageExit = 2;
    sim::Machine machine;
    const std::string path = EnvironmentText(L"VELTAMOOR_LAB_MACHINE");
    try {
        if (path.empty())
            sim::LoadMachineText(machine, kBuiltinMachine, ".");
        else
            sim::LoadMachineFile(machine, path);
        // Inside the try, so a machine with no usable Windows volume also exits 2.
        sim::RequireWindowsVolume(machine);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "VeltamoorLab: machine file %s: %s\n", path.empty() ? "(built-in)" : path.c_str(),
                     e.what());
        return kUsageExit;
    }
    InstallFreshSessionManager(machine);
    // The state is applied with the machine current, and it stays current until the window closes.
    sim::UseMachine use(machine);
    const std::string state = EnvironmentText(L"VELTAMOOR_LAB_STATE");
    // Lives until RunLab returns, so "locked" holds the lock for the window's whole run.
    win::UniqueHandle heldLock;
    if (!ApplyLabState(machine, state, &heldLock)) {
        std::fprintf(stderr, "VeltamoorLab: VELTAMOOR_LAB_STATE %s: not \"pending\", \"staged\", \"cancelled\", \"locked\", \"cleanup-fails\" or \"restart-refused\" (or its schedule failed)\n",
                     state.c_str());
        return kUsageExit;
    }
    return RunMainWindow(instance, DesktopUsesChinese());
}

}  // namespace velta::lab
