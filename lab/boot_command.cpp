/*
 * Stages values for the boot-time executor in the simulated Session Manager key, restarts the
 * machine and prints what the runs left. Boot writes the executor image, the optional plan, grow
 * and language values, and the boot-list entry, then hands the machine to RestartAndShow.
 * RestartAndShow prints each started program's exit, open handles and screen, then reads back the
 * result values, the boot list and the claim file. Describe decodes a value only when its type and
 * size match the record, and otherwise falls back to hex. SaveAfterRestart writes the machine only
 * when an output directory was given.
 */
#include "lab/boot_command.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "common/boot_records.h"
#include "common/claim_record.h"
#include "common/handoff_names.h"
#include "lab/machine_writer.h"
#include "sim/boot/session_manager.h"
#include "sim/core/registry.h"
#include "sim/core/text.h"

namespace velta::lab {

namespace {

// Always eight upper-case digits after "0x", for example 255 gives "0x000000FF"; the 16-byte
// buffer holds those 10 characters and the terminator.
std::string Hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// Bytes are separated by single spaces with none before the first, so {0x01, 0xAB} gives "01 AB"
// and an empty vector gives an empty string; b holds a space, two digits and the terminator.
std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", bytes[i]);
        s += b;
    }
    return s;
}

// Indexed by stage number, so index 0 is a placeholder that the range check never returns, and
// LockSource is 14 although it comes after Done (13) in the table.
const char* MoveStageName(std::uint32_t stage) {
    static const char* const names[] = {nullptr,       "CheckPlan",      "OpenDisk",    "CheckLayout",
                                        "OpenSource",  "CheckSourceNtfs", "CreateClaim", "ReadSource",
                                        "WriteTarget", "VerifyTarget",   "FlushDisk",   "WritePartitionTable",
                                        "RefreshLayout", "Done",         "LockSource"};
    return stage >= 1 && stage <= 14 ? names[stage] : "unknown";
}

// Same scheme as MoveStageName: only 1 to 7 have names, and 0 or anything above 7 gives "unknown".
const char* GrowStageName(std::uint32_t stage) {
    static const char* const names[] = {nullptr,         "OpenVolume",     "CheckVolume", "GrowPartition",
                                        "CheckPartition", "ExtendNtfs",    "CheckNtfs",   "Done"};
    return stage >= 1 && stage <= 7 ? names[stage] : "unknown";
}

// A type not listed here is shown by its number in decimal after the word "type".
std::string TypeName(std::uint32_t type) {
    switch (type) {
        case sim::REG_BINARY: return "REG_BINARY";
        case sim::REG_DWORD: return "REG_DWORD";
        case sim::REG_QWORD: return "REG_QWORD";
        case sim::REG_MULTI_SZ: return "REG_MULTI_SZ";
        case sim::REG_SZ: return "REG_SZ";
        default: return "type " + std::to_string(type);
    }
}

// One value as the run left it: decoded when it has the record's type and size, else raw.
std::string Describe(const std::optional<sim::RegistryValue>& v,
                     std::uint32_t type, std::size_t size, std::string (*decode)(const std::uint8_t*)) {
    // An absent value prints "none". A value of the wrong type or size is never passed to decode:
    // a 3-byte REG_BINARY where the record needs kMoveResultSize bytes prints as "REG_BINARY, 3
    // bytes: 01 02 03".
    if (!v) return "none";
    if (v->type == type && v->data.size() == size) return decode(v->data.data());
    return TypeName(v->type) + ", " + std::to_string(v->data.size()) + " bytes: " + HexBytes(v->data);
}

// The decode result is not checked, since Describe has already matched the size.
std::string MoveResultText(const std::uint8_t* b) {
    MoveResult r;
    DecodeMoveResult(b, kMoveResultSize, &r);
    auto stage = static_cast<std::uint32_t>(r.stage);
    return "stage " + std::to_string(stage) + " " + MoveStageName(stage) + ", status " +
           Hex32(static_cast<std::uint32_t>(r.status)) + ", bytesMoved " + std::to_string(r.bytesMoved);
}

std::string GrowResultText(const std::uint8_t* b) {
    GrowResult r;
    DecodeGrowResult(b, kGrowResultSize, &r);
    auto stage = static_cast<std::uint32_t>(r.stage);
    return "stage " + std::to_string(stage) + " " + GrowStageName(stage) + ", status " +
           Hex32(static_cast<std::uint32_t>(r.status)) + ", partitionLength " + std::to_string(r.partitionLength) +
           ", ntfsBytesBefore " + std::to_string(r.ntfsBytesBefore) + ", ntfsBytesAfter " +
           std::to_string(r.ntfsBytesAfter);
}

std::string DrawCountersText(const std::uint8_t* b) {
    DrawCounters c;
    DecodeDrawCounters(b, kDrawCountersSize, &c);
    return "drawCalls " + std::to_string(c.drawCalls) + ", drawSuccesses " + std::to_string(c.drawSuccesses) +
           ", lastDrawStatus " + Hex32(static_cast<std::uint32_t>(c.lastDrawStatus));
}

// Little-endian: the loop starts at b[7], so b[0] ends up least significant; bytes 01 00 00 00 00
// 00 00 00 give 1.
std::string QwordText(const std::uint8_t* b) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return std::to_string(v);
}

// Also little-endian: bytes 05 00 00 C0 give 0xC0000005.
std::string DwordStatusText(const std::uint8_t* b) {
    return Hex32(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                 static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

// Keeps an absent list ("none") apart from an empty one ("(empty)"); elements are quoted and
// joined by comma and space, as in "a", "b".
std::string ListText(const std::optional<std::vector<std::u16string>>& list) {
    if (!list) return "none";
    if (list->empty()) return "(empty)";
    std::string s;
    for (const auto& e : *list) s += (s.empty() ? "\"" : ", \"") + sim::ToUtf8(e) + "\"";
    return s;
}

// Gives, for example, "VeltamoorMoveLabPlan 136 bytes" or "VeltamoorMoveLabPlan none"; an empty
// given value shows as 0 bytes.
std::string Staged(const char* name, const std::optional<std::vector<std::uint8_t>>& v) {
    return std::string(name) + (v ? " " + std::to_string(v->size()) + " bytes" : " none");
}

}  // namespace

// high holds the pending high nibble, or -1 between bytes. "0a:FF" gives {0x0A, 0xFF}; "0 a" fails
// because the space arrives while a nibble is pending; an empty text gives an empty vector, not
// nullopt.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) {
            // Separators only between bytes, never inside one.
            if ((c == ' ' || c == '\t' || c == ':' || c == '-') && high < 0) continue;
            return std::nullopt;
        }
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    // A digit is still pending at the end, so the count of digits was odd.
    if (high >= 0) return std::nullopt;
    return out;
}

// What the record says the copy moved, and how it chose.
static std::string CopiedText(const ClaimRecord& record) {
    // The GiB figure has one decimal: 1610612736 bytes prints as "1610612736 bytes (1.5 GiB)".
    char size[32];
    std::snprintf(size, sizeof size, "%.1f GiB", static_cast<double>(record.bytesCopied) / double(1ull << 30));
    std::string text = std::to_string(record.bytesCopied) + " bytes (" + size + "), ";
    switch (record.copyKind) {
        case CopyKind::UsedOnly: return text + "the MiB that hold allocated clusters and the end of the partition";
        case CopyKind::WholeNotNtfs: return text + "the whole partition: its first sector is not an NTFS boot sector";
        case CopyKind::WholeDirty: return text + "the whole partition: the volume is dirty";
        case CopyKind::WholeMapFailed: return text + "the whole partition: the volume's state or map could not be read";
        case CopyKind::WholeMapMismatch: return text + "the whole partition: the map does not fit the volume";
        case CopyKind::WholeNotDismounted: return text + "the whole partition: the volume could not be dismounted";
        case CopyKind::WholeRest: return text + "the rest of the partition in full, after an interrupted run";
        case CopyKind::WholeNoVolume: return text + "the whole partition: it has no volume to ask for a map";
        case CopyKind::NotDecided: break;
    }
    // NotDecided, and any value outside the listed kinds, ends here.
    return text + "nothing yet";
}

// sim::Restart gives one run per boot-list element. An element that started nothing prints one
// line; any started image other than MoveLab is named as the marker. The values and files are read
// only after all runs, so they show the state the last run left.
std::vector<sim::BootProgramRun> RestartAndShow(sim::Machine& m, std::ostream& out) {
    const std::u16string key(sim::kSessionManagerKey);
    auto runs = sim::Restart(m);
    for (const auto& run : runs) {
        out << "BootExecute \"" << sim::ToUtf8(run.element) << "\": ";
        if (!run.started) {
            out << "nothing started\n";
            continue;
        }
        out << (*run.started == sim::BootImage::MoveLab ? "VeltamoorMoveLab" : "VeltamoorMarker");
        if (run.powerCut)
            out << " ran until the power went off\n";
        else
            out << " ran, exit status " << Hex32(static_cast<std::uint32_t>(run.exitStatus)) << "\n";
        if (run.handlesLeftOpen != 0) out << "  it left " << run.handlesLeftOpen << " handle(s) open\n";
        out << "Boot screen (" << run.screenLines.size() << " line(s), in draw order):\n";
        for (const auto& line : run.screenLines) out << "  " << sim::ToUtf8(line) << "\n";
    }

    auto value = [&](const char16_t* name) { return m.registry.Get(key, name); };
    out << "VeltamoorMoveLabResult: " << Describe(value(kVeltamoorMoveLabResult), sim::REG_BINARY, kMoveResultSize, MoveResultText) << "\n";
    out << "VeltamoorMoveLabGrowResult: " << Describe(value(kVeltamoorMoveLabGrowResult), sim::REG_BINARY, kGrowResultSize, GrowResultText) << "\n";
    out << "VeltamoorMoveLabDisplay: " << Describe(value(kVeltamoorMoveLabDisplay), sim::REG_BINARY, kDrawCountersSize, DrawCountersText) << "\n";
    out << "VeltamoorMarkerUtc: " << Describe(value(kVeltamoorMarkerUtc), sim::REG_QWORD, 8, QwordText) << "\n";
    out << "VeltamoorMarkerStatus: " << Describe(value(kVeltamoorMarkerStatus), sim::REG_DWORD, 4, DwordStatusText) << "\n";
    out << "BootExecute afterwards: " << ListText(m.registry.GetMultiSz(key, kBootExecute)) << "\n";
    // The claim file sits at the Windows directory plus kClaimFileSuffix, the same path Boot and
    // the machine file use for it.
    const auto* claim = m.files.Get(m.windowsDirectory + kClaimFileSuffix);
    out << "Claim file: " << (claim == nullptr ? std::string("none") : std::to_string(claim->size()) + " bytes") << "\n";
    if (claim != nullptr) {
        // A shorter file is padded with zeros and a longer one cut, so NewestClaimRecord always
        // gets exactly kClaimFileSize bytes.
        std::vector<std::uint8_t> file(kClaimFileSize, 0);
        std::copy_n(claim->begin(), std::min(claim->size(), file.size()), file.begin());
        ClaimRecord record;
        // A negative result means no record was found; a record whose copy kind is still undecided
        // prints no "Copied" line.
        if (NewestClaimRecord(file.data(), &record) >= 0 && record.copyKind != CopyKind::NotDecided)
            out << "Copied: " << CopiedText(record) << "\n";
    }
    return runs;
}

int SaveAfterRestart(sim::Machine& m, const std::string& directory, const std::vector<std::string>& filesRead,
                     std::ostream& out, std::ostream& err) {
    // SaveMachine reports its failures as runtime_error; out is flushed before err is written so
    // that the error comes after the lines already printed when both go to one terminal.
    try {
        sim::SaveMachine(m, directory, filesRead);
    } catch (const std::runtime_error& e) {
        out.flush();
        err << "veltamoor-lab: " << e.what() << "\n";
        return 1;
    }
    out << "The machine after the restart: " << directory << "/machine.json (show it with: veltamoor-lab run --machine "
        << directory << "/machine.json -- --scan)\n";
    return 0;
}

// Staging is done in full before the restart, since the executor reads these values during it. The
// boot list keeps any existing elements and starts from the autocheck default only when the value
// is absent; the entry is appended without checking whether it is already there, so two Boots give
// two copies.
int Boot(sim::Machine& m, const BootOptions& options, const std::vector<std::string>& filesRead, std::ostream& out,
         std::ostream& err) {
    const std::u16string key(sim::kSessionManagerKey);
    // What the desktop program's staging leaves: the executor under the marker's name, the
    // values, and the entry appended to the boot list after its last element.
    m.files.Put(m.windowsDirectory + kInstalledImageSuffix, sim::MoveLabImageBytes());
    // An absent option leaves the registry as it was, so a value set by the machine file stays; a
    // given empty vector writes a zero-length REG_BINARY.
    auto binary = [&](const char16_t* name, const std::optional<std::vector<std::uint8_t>>& v) {
        if (v) m.registry.Set(key, name, sim::RegistryValue{sim::REG_BINARY, *v});
    };
    binary(kVeltamoorMoveLabPlan, options.plan);
    binary(kVeltamoorMoveLabGrow, options.grow);
    // The language is written as a REG_DWORD only when given; otherwise any value already there
    // stays.
    if (options.language) m.registry.SetDword(key, kVeltamoorBootLanguage, *options.language);
    std::vector<std::u16string> list =
        m.registry.GetMultiSz(key, kBootExecute).value_or(std::vector<std::u16string>{u"autocheck autochk *"});
    list.emplace_back(kBootEntry);
    m.registry.SetMultiSz(key, kBootExecute, list);

    out << "Staged: " << Staged("VeltamoorMoveLabPlan", options.plan) << ", "
        << Staged("VeltamoorMoveLabGrow", options.grow) << ", VeltamoorBootLanguage "
        << (options.language ? std::to_string(*options.language) : std::string("none")) << "; BootExecute "
        << ListText(list) << ".\n";
    out << "Restarting the simulated PC.\n";
    RestartAndShow(m, out);

    // The exit code is 0 unless an output directory was given and writing it failed.
    if (!options.outDirectory.empty()) return SaveAfterRestart(m, options.outDirectory, filesRead, out, err);
    return 0;
}

}  // namespace velta::lab
