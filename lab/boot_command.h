// `veltamoor-lab boot`: stages values for the boot-time executor in the simulated registry,
// restarts the simulated PC, and shows what the executor drew and left behind.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/boot/session_manager.h"
#include "sim/core/machine.h"

namespace velta::lab {

struct BootOptions {
    // Each value is staged only when given; an empty vector stages an empty value.
    std::optional<std::vector<std::uint8_t>> plan;  // VeltamoorMoveLabPlan, REG_BINARY
    std::optional<std::vector<std::uint8_t>> grow;  // VeltamoorMoveLabGrow, REG_BINARY
    std::optional<std::uint32_t> language;          // VeltamoorBootLanguage, REG_DWORD
    std::string outDirectory;                       // empty: nothing is written
};

// Hexadecimal digits, two per byte; spaces, tabs, ':' and '-' between bytes are ignored.
// Nullopt on any other character or an odd number of digits.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

// Stages the executor as the desktop program's staging leaves it (the image installed under
// the marker's name, the boot-list entry appended, the given values), restarts the machine,
// and prints the boot screen and the values the run left. With an output directory the
// machine after the restart is written there; the files in `filesRead` are never written.
// Returns 0, or 1 when the output could not be written (the reason on `err`).
// Restarts the machine and prints, for each boot-time program the Session Manager started,
// its boot screen in draw order; then the result values, the boot list and the claim file as
// the runs left them.
std::vector<sim::BootProgramRun> RestartAndShow(sim::Machine& machine, std::ostream& out);

// Writes the machine to `directory` (see sim::SaveMachine) and says how to look at it.
// Returns 0, or 1 with the reason on `err`.
int SaveAfterRestart(sim::Machine& machine, const std::string& directory, const std::vector<std::string>& filesRead,
                     std::ostream& out, std::ostream& err);

int Boot(sim::Machine& machine, const BootOptions& options, const std::vector<std::string>& filesRead,
         std::ostream& out, std::ostream& err);

}  // namespace velta::lab
