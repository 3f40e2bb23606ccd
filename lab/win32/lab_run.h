// VeltamoorLab.exe: the desktop program's window on this desktop, with a simulated PC behind
// every other call.
#pragma once

#include <string>

namespace velta::lab {

// Loads the machine (VELTAMOOR_LAB_MACHINE, else the built-in one), gives it the handoff state
// named by VELTAMOOR_LAB_STATE (see handoff_state.h), makes it current and runs the main
// window until it closes. Exit code 2 when the machine file or the state cannot be used.
int RunLab(void* instance);

std::string EnvironmentText(const wchar_t* name);  // UTF-8; empty when unset
bool DesktopUsesChinese();

}  // namespace velta::lab
