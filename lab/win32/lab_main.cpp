#include <cstdio>
#include <exception>
#include <string>

#include "app/ui/main_window.h"
#include "lab/machine_file.h"
#include "lab/win32/lab_run.h"
#include "sim/core/machine.h"

namespace velta::lab {

extern const char* const kBuiltinMachine;

int RunLab(void* instance) {
    constexpr int kMachineFileExit = 2;
    sim::Machine machine;
    const std::string path = MachinePathFromEnvironment();
    try {
        if (path.empty())
            sim::LoadMachineText(machine, kBuiltinMachine, ".");
        else
            sim::LoadMachineFile(machine, path);
        sim::RequireWindowsVolume(machine);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "VeltamoorLab: machine file %s: %s\n", path.empty() ? "(built-in)" : path.c_str(),
                     e.what());
        return kMachineFileExit;
    }
    sim::UseMachine use(machine);
    return RunMainWindow(instance, DesktopUsesChinese());
}

}  // namespace velta::lab
