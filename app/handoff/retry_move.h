// Starting a stopped move again at the next restart: a fresh progress record that resumes
// from the phase the move stopped in, with its attempts counted from zero, and the boot-list
// element back in the list.
#pragma once

#include <cstdint>

namespace velta {

// Acts only when the last resize reads as a move stopped for good. Writes the fresh record to
// the slot that does not hold the newest one, flushes it and reads it back, then appends the
// element to BootExecute as staging does. 0 when the next restart resumes the move; otherwise
// a Windows error code, and the list is as it was.
std::uint32_t RetryStoppedMove();

}  // namespace velta
