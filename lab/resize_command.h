// `veltamoor-lab resize`: the whole road of one resize on a simulated PC, as a person at the
// PC goes it: the window's read, the confirmed amount scheduled by the real transaction, the
// restart into the boot-time executor, and the desktop program's next read with its clean-up.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/machine.h"

namespace velta::lab {

struct ResizeOptions {
    std::uint64_t amountMebibytes = 0;  // what the user confirmed, in MiB; never 0
    std::optional<bool> useChinese;     // the interface language; default: the machine's
    std::string outDirectory;           // empty: nothing is written
    // The power goes off after this many writes (to a disk or a file) of the boot-time run;
    // the machine is then restarted until the handoff settles.
    std::optional<std::uint64_t> cutPowerAfter;
    // With a cut: a seeded part of the writes not yet durable survives instead of none.
    std::optional<std::uint64_t> cacheSeed;
    // Stop once the resize is staged: no restart, no read after it.
    bool noRestart = false;
    // With a cut: how many restarts may follow it; 0 leaves the machine as the cut left it
    // (with --out, a machine part way through its move).
    int restartsAfterCut = 5;
};

// At most this many restarts after a power cut, waiting for the handoff to settle.
inline constexpr int kRestartsAfterCut = 5;

// A whole number of MiB from 1 up to what a 64-bit byte count holds; nullopt otherwise.
std::optional<std::uint64_t> ParseAmountMebibytes(std::string_view text);

// Runs the road and prints each step. Returns 0 only when the resize completed (the executor
// reported success and the next read shows C: larger by exactly the amount) and the handoff
// is clean again afterwards; otherwise 1. The transaction's code is printed in every case.
// Without a cut the restart prints "durable writes: W", the writes the boot-time run made.
// With an output directory the machine after the road is written there; the files in
// `filesRead` are never written.
int Resize(sim::Machine& machine, const ResizeOptions& options, const std::vector<std::string>& filesRead,
           std::ostream& out, std::ostream& err);

// The command line `resize [--machine FILE] --amount MIB [--lang en|zh] [--out DIR]
// [--no-restart] [--cut-power-after N [--cache-seed S] [--restarts-after-cut R]]`,
// from argv[2] on: loads the machine (the text `builtinMachine` without --machine) and runs
// Resize.
// Exit 2 for a usage error or a machine file that cannot be used, named on standard error.
int ResizeCommand(int argc, char** argv, const char* builtinMachine);

}  // namespace velta::lab
