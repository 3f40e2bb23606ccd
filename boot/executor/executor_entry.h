// VeltamoorMoveLab: the boot-time executor.
#pragma once

#include "platform/nt/types.h"

namespace velta::boot {

// Runs after a successful handshake with the open Session Manager key; all values the executor
// reads and writes go through that key. When the run has ended for good (completed, refused,
// nothing to do, or its attempts used up) it removes its boot-list element, after the results
// and before the closing text, and returns true; false means the next boot runs it again.
bool RunExecutorProcedure(nt::HANDLE sessionManagerKey);

// The handshake, then the executor procedure. Never returns.
[[noreturn]] void MoveLabEntry();

}  // namespace velta::boot
