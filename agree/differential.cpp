/*
 * Checks, on one generated layout, that what the desktop program plans and what the boot-time
 * executor carries out agree. CheckLayout reads a fresh machine once to learn the floor and
 * ceiling, chooses amounts with AmountsToTry, and runs each through ResizeOnce, which builds its
 * own fresh machine in TryAmountOn. TryAmountOn keeps a strict order: write the markers, inspect,
 * record the table, file system size and marker bytes, schedule, capture the source as the
 * schedule left it, restart, and then compare. Every check returns a sentence on the first
 * difference, and an empty string means agreement.
 */
#include "agree/differential.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

#include "app/handoff/pending_state.h"
#include "app/handoff/schedule_resize.h"
#include "app/inspect/inspect_layout.h"
#include "app/ui/window/window_logic.h"
#include "common/boot_records.h"
#include "common/handoff_names.h"
#include "lab/machine_file.h"
#include "sim/boot/session_manager.h"
#include "sim/core/machine.h"

namespace velta::agree {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;
// Size of each hashed piece in RegionHashes; the last piece of a region may be shorter.
constexpr std::uint64_t kCompareChunk = 4 * kMiB;

// No leading zeros: 255 gives "0xff".
std::string Hex(std::uint32_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
}

// Returns the first entry with this number whose IsPartition is true, or null when none has it.
const sim::LayoutEntry* FindNumber(const std::vector<sim::LayoutEntry>& entries, std::uint32_t number) {
    for (const auto& e : entries)
        if (e.IsPartition() && e.number == number) return &e;
    return nullptr;
}

// What every Windows installation has and machine files leave out.
void WindowsDefaults(sim::Machine& m) {
    // Sets the value only when the machine file gave none, so an explicit value in the file is
    // kept.
    if (!m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute))
        m.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
}

// Marker offsets are relative to their partition's start on disk 0. Markers whose partition number
// is not in the table are skipped, and MarkerBytes makes the same bytes from the same seed on
// every fresh machine.
void WriteMarkers(sim::Machine& m, const GeneratedLayout& layout) {
    sim::Disk* disk = m.storage.FindDisk(0);
    auto entries = m.storage.Partitions(0);
    for (const Marker& k : layout.markers) {
        const sim::LayoutEntry* p = FindNumber(entries, k.partitionNumber);
        if (p == nullptr) continue;
        auto bytes = MarkerBytes(k.seed, k.length);
        disk->bytes.Write(p->offset + k.offset, bytes.data(), bytes.size());
    }
}

// The offset is absolute on disk 0, not relative to a partition.
std::vector<std::uint8_t> ReadAt(const sim::Machine& m, std::uint64_t offset, std::uint32_t length) {
    return m.storage.FindDisk(0)->bytes.Read(offset, length);
}

// Hashes of a region in 4 MiB pieces: compares a moved partition without holding a copy.
std::vector<std::size_t> RegionHashes(const sim::Machine& m, std::uint64_t offset, std::uint64_t length) {
    std::vector<std::size_t> hashes;
    std::vector<std::uint8_t> buffer(kCompareChunk);
    const sim::DiskBytes& bytes = m.storage.FindDisk(0)->bytes;
    // A 10 MiB region gives pieces of 4, 4 and 2 MiB, so three hashes. A zero length gives an
    // empty vector, and equal vectors need the same piece count and every hash equal.
    for (std::uint64_t done = 0; done < length; done += kCompareChunk) {
        std::size_t n = static_cast<std::size_t>(std::min(kCompareChunk, length - done));
        bytes.Read(offset + done, buffer.data(), n);
        hashes.push_back(std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(buffer.data()), n)));
    }
    return hashes;
}

// The raw bytes of a value under the session manager key, or nullopt when the value is absent.
std::optional<std::vector<std::uint8_t>> Value(sim::Machine& m, std::u16string_view name) {
    auto v = m.registry.Get(sim::kSessionManagerKey, name);
    if (!v) return std::nullopt;
    return v->data;
}

const sim::Volume* WindowsVolume(sim::Machine& m) {
    return m.storage.VolumeOfPath(m.windowsDirectory);
}

std::string TryAmountOn(const GeneratedLayout& layout, std::uint64_t amount, const CheckOptions& options) {
    sim::Machine m;
    sim::LoadMachineText(m, layout.machineJson, ".");
    WindowsDefaults(m);
    WriteMarkers(m, layout);
    // The UseMachine object lives until the function returns, so it spans every inspection, the
    // schedule, the restart and the final clean-up below.
    sim::UseMachine use(m);

    // seen is what ScheduleResize receives; first supplies the plan kind and source entry. Only an
    // exception from InspectLayout becomes a finding here, while others reach CheckLayout's catch.
    LayoutSnapshot seen = InspectForDisplay();
    LayoutInspection first;
    try {
        first = InspectLayout(true);
    } catch (...) {
        return "the inspection failed after offering an amount";
    }
    const std::uint64_t unallocated = first.snapshot.unallocatedIncrease;
    // A recovery partition keeps its length: it moves by the whole amount.
    const bool recovery = first.snapshot.planKind == PlanKind::MoveRecovery;
    // Amounts up to the unallocated increase only grow C:; beyond it the neighbour moves. With 2
    // GiB unallocated and an amount of 5 GiB, the shift is 3 GiB.
    const bool move = amount > unallocated;
    const std::uint64_t shift = move ? amount - unallocated : 0;
    const auto before = m.storage.Partitions(0);
    const sim::Volume* windowsVolume = WindowsVolume(m);
    if (windowsVolume == nullptr) return "no Windows volume";
    const std::uint64_t fsBefore = m.storage.FileSystemBytes(*windowsVolume);
    const std::uint32_t windowsNumber = first.snapshot.windowsPartitionNumber;
    const std::uint32_t sourceNumber = move ? first.sourceEntry.number : 0;

    // Keyed by the marker's index in layout.markers. Markers whose partition is not in the table
    // are not recorded and so not checked.
    std::map<std::size_t, std::vector<std::uint8_t>> markerBefore;
    for (std::size_t i = 0; i < layout.markers.size(); ++i) {
        const Marker& k = layout.markers[i];
        if (const auto* p = FindNumber(before, k.partitionNumber))
            markerBefore[i] = ReadAt(m, p->offset + k.offset, k.length);
    }

    // A nonzero code is reported as a finding and nothing is restarted.
    const std::uint32_t code = ScheduleResize(seen, amount, false);
    if (code != 0) return "the schedule transaction refused it with code " + std::to_string(code);

    // What the executor must carry over: the source as the online shrink left it.
    const sim::LayoutEntry* sourceBefore = move ? FindNumber(before, sourceNumber) : nullptr;
    if (move && sourceBefore == nullptr) return "the source partition is not in the table";
    // A 3 GiB source with a 1 GiB shift leaves 2 GiB to copy; a 600 MiB recovery partition stays
    // 600 MiB. This is read after the schedule because the source is wanted as the online shrink
    // left it.
    const std::uint64_t sourceLength = !move ? 0 : recovery ? sourceBefore->length : sourceBefore->length - shift;
    std::map<std::size_t, std::vector<std::uint8_t>> sourceMarkers;
    std::vector<std::size_t> sourceHashes;
    if (move) {
        for (std::size_t i = 0; i < layout.markers.size(); ++i) {
            const Marker& k = layout.markers[i];
            // Only markers lying wholly inside the kept length are expected at the new place.
            if (k.partitionNumber == sourceNumber && k.offset + k.length <= sourceLength)
                sourceMarkers[i] = ReadAt(m, sourceBefore->offset + k.offset, k.length);
        }
        if (options.compareWholeSource) sourceHashes = RegionHashes(m, sourceBefore->offset, sourceLength);
    }

    // When this environment variable is set, disk 0's image is saved to the path it names, just
    // before the restart.
    if (const char* save = std::getenv("AGREE_SAVE_BEFORE_RESTART")) m.storage.FindDisk(0)->bytes.SaveImage(save);
    auto runs = sim::Restart(m);
    bool ran = false;
    // Every boot run is checked: a power cut or open handles in any run fails, and the executor
    // must have started in at least one.
    for (const auto& r : runs) {
        if (r.started == sim::BootImage::MoveLab) ran = true;
        if (r.powerCut) return "the power went off during the boot";
        if (r.handlesLeftOpen != 0) return "the executor left " + std::to_string(r.handlesLeftOpen) + " handles open";
    }
    if (!ran) return "the restart did not run the executor";

    MoveResult moveResult;
    // Both results are read back from registry values; an absent value or one that does not decode
    // is a finding.
    auto moveBytes = Value(m, kVeltamoorMoveLabResult);
    if (!moveBytes || !DecodeMoveResult(moveBytes->data(), moveBytes->size(), &moveResult))
        return "no move result";
    if (moveResult.stage != MoveStage::Done || moveResult.status != 0)
        return "the executor stopped at stage " + std::to_string(static_cast<unsigned>(moveResult.stage)) +
               " with status " + Hex(static_cast<std::uint32_t>(moveResult.status));
    GrowResult growResult;
    auto growBytes = Value(m, kVeltamoorMoveLabGrowResult);
    if (!growBytes || !DecodeGrowResult(growBytes->data(), growBytes->size(), &growResult))
        return "no grow result";
    if (growResult.stage != GrowStage::Done || growResult.status != 0)
        return "the grow phase stopped at stage " + std::to_string(static_cast<unsigned>(growResult.stage)) +
               " with status " + Hex(static_cast<std::uint32_t>(growResult.status));
    if (move && moveResult.bytesMoved != sourceLength)
        return "bytesMoved " + std::to_string(moveResult.bytesMoved) + " is not the source length";

    // The table: C: longer by the amount, the source moved by the shift, all else as it was.
    const auto after = m.storage.Partitions(0);
    std::size_t partitionsBefore = 0, partitionsAfter = 0;
    for (const auto& e : before) partitionsBefore += e.IsPartition() ? 1 : 0;
    for (const auto& e : after) partitionsAfter += e.IsPartition() ? 1 : 0;
    if (partitionsBefore != partitionsAfter) return "the number of partitions changed";
    for (const auto& e : before) {
        if (!e.IsPartition()) continue;
        const sim::LayoutEntry* a = FindNumber(after, e.number);
        if (a == nullptr) return "partition " + std::to_string(e.number) + " is gone";
        // A partition's planned place: C: at 60 GiB with an amount of 5 GiB must end up 65 GiB
        // long. The source starts later by the shift and, unless it is a recovery partition, is
        // shorter by it.
        std::uint64_t start = e.offset, length = e.length;
        if (e.number == windowsNumber) length += amount;
        if (move && e.number == sourceNumber) {
            start += shift;
            if (!recovery) length -= shift;
        }
        if (a->offset != start || a->length != length)
            return "partition " + std::to_string(e.number) + " is at " + std::to_string(a->offset) + "+" +
                   std::to_string(a->length) + ", planned " + std::to_string(start) + "+" + std::to_string(length);
        // Type, id, attributes, MBR type and the active flag must all be unchanged.
        if (a->type != e.type || a->id != e.id || a->attributes != e.attributes || a->mbrType != e.mbrType ||
            a->active != e.active)
            return "partition " + std::to_string(e.number) + " changed its type or identity";
    }
    // Looked up again on the restarted machine instead of reusing the earlier pointer.
    windowsVolume = WindowsVolume(m);
    if (windowsVolume == nullptr) return "the Windows volume is gone";
    // The file system fills the grown partition: the amount more than before, or, where it
    // was shorter than its partition, all of the grown partition's clusters.
    const sim::NtfsGeometry grown = m.storage.Geometry(*windowsVolume);
    const std::uint64_t cluster = grown.bytesPerCluster == 0 ? 4096 : grown.bytesPerCluster;
    // The first extent's length is taken as the grown partition's length.
    const std::uint64_t partitionAfter = windowsVolume->extents[0].length;
    const std::uint64_t sector = m.storage.FindDisk(0)->logicalSectorSize;
    // The partition less one sector, rounded down to whole clusters. For 65 GiB, 512-byte sectors
    // and 4096-byte clusters this is 65 GiB less 4096 bytes. The plan is the larger of this and
    // the old size plus the amount.
    const std::uint64_t filling = (partitionAfter - sector) / cluster * cluster;
    const std::uint64_t fsPlanned = std::max(fsBefore + amount, filling);
    if (m.storage.FileSystemBytes(*windowsVolume) != fsPlanned)
        return "the Windows file system has " + std::to_string(m.storage.FileSystemBytes(*windowsVolume)) +
               " bytes, planned " + std::to_string(fsPlanned);

    // The bytes: the source's at its new place, every other partition's where they were.
    for (const auto& [i, bytes] : markerBefore) {
        const Marker& k = layout.markers[i];
        // The source's markers are checked at the new start below. For every other marker the
        // table check above already found its partition after the restart, so a is not null.
        if (move && k.partitionNumber == sourceNumber) continue;
        const sim::LayoutEntry* a = FindNumber(after, k.partitionNumber);
        if (ReadAt(m, a->offset + k.offset, k.length) != bytes)
            return "partition " + std::to_string(k.partitionNumber) + " changed at offset " + std::to_string(k.offset);
    }
    if (move) {
        // The offset from the table before the schedule, plus the shift.
        const std::uint64_t newStart = sourceBefore->offset + shift;
        for (const auto& [i, bytes] : sourceMarkers) {
            const Marker& k = layout.markers[i];
            if (ReadAt(m, newStart + k.offset, k.length) != bytes)
                return "the moved partition differs at offset " + std::to_string(k.offset);
        }
        if (options.compareWholeSource && RegionHashes(m, newStart, sourceLength) != sourceHashes)
            return "the moved partition's contents differ";
    }

    // The desktop program's next read cleans up and leaves the machine clean.
    LayoutSnapshot next = InspectForDisplay();
    // Measured against the first read, not the table, so the program's own view must show the full
    // amount.
    if (next.windowsPartitionLength != first.snapshot.windowsPartitionLength + amount)
        return "the read after the restart shows C: at " + std::to_string(next.windowsPartitionLength);
    // The clean-up runs first, then the handoff must report clean.
    CleanUpFinishedGrow(next);
    if (!IsHandoffClean()) return "the handoff is not clean after the clean-up";
    return {};
}

}  // namespace

// Returns empty for every layout, so every finding's known field is empty.
std::string KnownFinding(const GeneratedLayout&) {
    // No recorded finding is open: the last one (C:'s file system shorter than its partition)
    // was fixed in the executor. A new one that stays open is named here until it is fixed.
    return {};
}

std::string ResizeOnce(const GeneratedLayout& layout, std::uint64_t amount, const CheckOptions& options) {
    return TryAmountOn(layout, amount, options);
}

// Walks the slider positions from the lowest to rangeMax and maps each to an amount. Zero amounts
// are skipped, and a repeat is dropped only when it follows the same amount. When steps is 0, only
// the current position counts.
std::vector<std::uint64_t> WindowAmounts(std::uint64_t floor, std::uint64_t ceiling) {
    // The window's own mapping: the positions it can be set to, and the amount each chooses.
    std::vector<std::uint64_t> amounts;
    if (ceiling == 0) return amounts;
    const SliderSetup slider = PlanSlider(floor, ceiling);
    // A disabled slider stays where the read put it.
    const std::uint32_t lowest = slider.steps == 0 ? slider.position : 0;
    for (std::uint64_t pos = lowest; pos <= slider.rangeMax; ++pos) {
        if (slider.steps == 0 && pos != slider.position) continue;
        const std::uint64_t amount = AmountAtPosition(floor, ceiling, static_cast<std::int64_t>(pos));
        if (amount == 0) continue;  // Apply stays disabled
        if (amounts.empty() || amounts.back() != amount) amounts.push_back(amount);
    }
    return amounts;
}

// Adds up to six candidates, then sorts them and removes duplicates. With a floor of 0 and a
// ceiling of 10 GiB, the explicit ones are 1 MiB, 1 MiB and 10 GiB, leaving two. A ceiling of 0
// gives an empty list.
std::vector<std::uint64_t> AmountsToTry(std::uint64_t floor, std::uint64_t ceiling) {
    std::vector<std::uint64_t> window = WindowAmounts(floor, ceiling);
    std::vector<std::uint64_t> tried;
    if (!window.empty()) {
        tried.push_back(window.front());
        tried.push_back(window[window.size() / 2]);
        tried.push_back(window.back());
    }
    if (ceiling != 0) {
        tried.push_back(std::max<std::uint64_t>(floor, kMiB));
        if (ceiling > floor) tried.push_back(floor + kMiB);
        tried.push_back(ceiling);
    }
    std::sort(tried.begin(), tried.end());
    tried.erase(std::unique(tried.begin(), tried.end()), tried.end());
    return tried;
}

// The first read uses its own machine without the Windows defaults or markers, and that machine is
// gone before any resize.
LayoutOutcome CheckLayout(const GeneratedLayout& layout, const CheckOptions& options) {
    LayoutOutcome out;
    LayoutSnapshot first;
    {
        sim::Machine m;
        sim::LoadMachineText(m, layout.machineJson, ".");
        sim::UseMachine use(m);
        first = InspectForDisplay();
    }
    out.status = std::to_string(static_cast<unsigned>(first.status));
    out.unallocatedIncrease = first.unallocatedIncrease;
    out.maximumIncrease = first.maximumIncrease;
    out.amounts = AmountsToTry(first.unallocatedIncrease, first.maximumIncrease);
    // Keeps only amounts that need no move.
    if (options.growOnly)
        std::erase_if(out.amounts, [&](std::uint64_t a) { return a > first.unallocatedIncrease; });
    // Walks from the largest amount down, keeping every amount that needs no move and the first
    // maxMoves that do, and inserts at the front to keep ascending order. With [1M, 2G, 5G, 8G,
    // 10G], 2G unallocated and maxMoves 2, the result is [1M, 2G, 8G, 10G].
    if (options.maxMoves != 0) {
        std::vector<std::uint64_t> kept;
        std::size_t moves = 0;
        for (auto it = out.amounts.rbegin(); it != out.amounts.rend(); ++it)
            if (*it <= first.unallocatedIncrease || moves++ < options.maxMoves) kept.insert(kept.begin(), *it);
        out.amounts = kept;
    }
    // Each amount runs on its own fresh machine, and an exception becomes that amount's finding.
    // resizes counts every run whether or not it agreed, and a finding carries the seed and the
    // amount.
    for (std::uint64_t amount : out.amounts) {
        std::string what;
        try {
            what = ResizeOnce(layout, amount, options);
        } catch (const std::exception& e) {
            what = std::string("an exception escaped: ") + e.what();
        } catch (...) {
            what = "an exception escaped";
        }
        ++out.resizes;
        if (!what.empty()) out.findings.push_back(Finding{layout.seed, amount, what, KnownFinding(layout)});
    }
    return out;
}

}  // namespace velta::agree
