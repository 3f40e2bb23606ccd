// A process the program started: the simulated PC runs it to its end inside CreateProcessW,
// so a wait on it returns at once and its exit code is known.
#pragma once

#include <cstdint>

#include "sim/core/handles.h"

namespace sim {

class ProcessObject : public HandleObject {
public:
    explicit ProcessObject(std::uint32_t exitCode) : exitCode(exitCode) {}
    std::uint32_t exitCode;
};

// The thread handle CreateProcessW also returns.
class ThreadObject : public HandleObject {};

}  // namespace sim
