// The agreement check: on one generated layout, every amount the desktop program offers is
// scheduled, carried out by the boot-time executor at a simulated restart, and read back;
// the result must be exactly the planned layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agree/layout_generator.h"

namespace velta::agree {

struct Finding {
    std::uint64_t seed = 0;
    std::uint64_t amount = 0;
    std::string what;
    std::string known;  // the recorded finding this layout shows, or empty for a new one
};

// The recorded finding that is still open on a layout, or empty (docs/agree.md).
std::string KnownFinding(const GeneratedLayout& layout);

struct LayoutOutcome {
    std::string status;                 // the first read's status, as a number
    std::uint64_t unallocatedIncrease = 0;
    std::uint64_t maximumIncrease = 0;
    std::vector<std::uint64_t> amounts; // the amounts tried
    std::uint32_t resizes = 0;          // runs carried out, whether they agreed or not
    std::vector<Finding> findings;
};

struct CheckOptions {
    // Also compare the moved partition's whole contents, not only the markers.
    bool compareWholeSource = false;
    // At most this many amounts that move the neighbour (0: all). The largest are kept: they
    // copy the least, which keeps a quick run quick.
    std::size_t maxMoves = 0;
    // Only the amounts that take unallocated space alone.
    bool growOnly = false;
};

// The amounts the window lets a person choose: position 0 of the slider (the floor) unless it
// is 0, every whole-gigabyte step above it, and the ceiling where a step reaches it.
std::vector<std::uint64_t> WindowAmounts(std::uint64_t floor, std::uint64_t ceiling);

// The amounts tried: the smallest and the largest the window offers and one between, and
// the smallest and largest whole MiB the transaction accepts.
std::vector<std::uint64_t> AmountsToTry(std::uint64_t floor, std::uint64_t ceiling);

// One resize of one amount on a fresh copy of the layout: the read, the transaction, the
// restart with the executor, the checks of the result and the clean-up. Empty when the two
// sides agreed and the result is the planned layout, else what differed.
std::string ResizeOnce(const GeneratedLayout& layout, std::uint64_t amount, const CheckOptions& options = {});

LayoutOutcome CheckLayout(const GeneratedLayout& layout, const CheckOptions& options = {});

}  // namespace velta::agree
