// The barrier around every native call of the simulated PC: what the simulation's own code
// throws becomes a status, as a driver would fail the request; only the deliberate signals
// (a process exit, a power cut, an injected allocation failure of the program) go through.
// While the call runs, every write that reaches a disk counts as a write of the machine (the
// power-cut counter).
#pragma once

#include "platform/nt/status.h"
#include "sim/core/barrier.h"
#include "sim/core/machine.h"
#include "sim/core/power.h"
#include "sim/storage/disk_bytes.h"

namespace sim {

// What the I/O manager and the drivers answer when they cannot allocate:
// STATUS_INSUFFICIENT_RESOURCES; anything else STATUS_UNSUCCESSFUL.
inline constexpr FailureCodes kDriverFailure{0xC000009Au, 0xC0000001u};

template <class Body>
nt::NTSTATUS NativeCall(Body&& body) {
    return CodeCall<nt::NTSTATUS>(kDriverFailure, [&]() -> nt::NTSTATUS {
        Machine& m = Current();
        DiskBytes::WriteGate gate = MachineWriteGate(m);
        return body(m);
    });
}

}  // namespace sim
