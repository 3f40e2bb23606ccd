// The handoff state the lab program starts from: that of a fresh Windows installation, or,
// named by VELTAMOOR_LAB_STATE, one the window must answer differently.
#pragma once

#include <string>

#include "platform/win/unique.h"
#include "sim/core/machine.h"

namespace velta::lab {

// The Session Manager's boot list as Windows installs it, unless the machine has one.
void InstallFreshSessionManager(sim::Machine& m);

// "pending": a grow request is registered; "locked": another resize holds the system-wide
// lock (kept in `heldLock` for the program's life); "cleanup-fails": the first read's clean-up
// runs out of memory after the inspection; "restart-refused": Windows refuses the restart
// that follows a successful staging; "staged": a resize scheduled by the window's own
// transaction and not yet run; "cancelled": the same, cancelled again, so that the data
// volume may have its space back; "": nothing. False for any other name (or a schedule that
// fails).
// Call with the machine current.
bool ApplyLabState(sim::Machine& m, const std::string& state, win::UniqueHandle* heldLock);

}  // namespace velta::lab
