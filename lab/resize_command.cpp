/*
 * Drives one simulated resize from the lab's command line. ResizeCommand parses and cross-checks
 * the options, loads the machine, and hands it to Resize. Resize reads the layout as the window
 * does, performs the schedule transaction for the requested amount, and unless told not to,
 * restarts the machine through RestartWithPower. That step can cut power after a chosen durable
 * write and then restart until the boot-list element is gone. Resize then reads again, compares
 * partition and volume sizes with the requested growth, lists handoff leftovers, and returns 0
 * only when growth, the executor's results and a clean handoff all hold.
 */
#include "lab/resize_command.h"

#include <cstdio>
#include <cstring>
#include <iostream>

#include "app/model/layout_model.h"
#include "app/ui/entry.h"
#include "app/ui/report.h"
#include "app/ui/window/window_logic.h"
#include "common/boot_records.h"
#include "common/handoff_names.h"
#include "lab/boot_command.h"
#include "lab/machine_file.h"
#include "lab/machine_writer.h"
#include "lab/window_state.h"
#include "sim/core/registry.h"
#include "sim/core/text.h"

namespace velta::lab {

namespace {

constexpr std::uint64_t kMebibyte = 1ull << 20;

// Eight uppercase digits after 0x: 5 prints as 0x00000005.
std::string Hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// The scan report of a snapshot, as the desktop program prints it to a pipe.
void ShowReport(sim::Machine& m, bool useChinese, const LayoutSnapshot& snapshot, std::ostream& out) {
    // The console is reset before printing, so only this report is copied. It is reset again
    // after, so the report does not reappear in a later run's output.
    m.console = sim::Console{};
    m.console.stdoutKind = sim::StdOutKind::Pipe;
    PrintReport(useChinese, snapshot);
    out << m.console.redirectedBytes;
    m.console = sim::Console{};
}

LayoutSnapshot WindowRead(sim::Machine& m, bool useChinese, std::ostream& out) {
    OperationResult read;
    // An empty snapshot with an amount of 0 is the read the window does. The snapshot it yields is
    // printed and also returned, so the schedule transaction can be confirmed on it.
    PerformOperation(LayoutSnapshot{}, 0, useChinese, read);
    ShowReport(m, useChinese, read.snapshot, out);
    out << "A resize is pending: " << (read.pending ? "yes" : "no") << "\n";
    // Only Registered and Failed print a line; any other recovery outcome prints nothing.
    if (read.recovery == RecoveryRepair::Registered) out << "Recovery environment: registered again\n";
    if (read.recovery == RecoveryRepair::Failed)
        out << "Recovery environment: not registered. The window says: "
            << sim::ToUtf8(ResultStatusText(useChinese, read, 0, read.snapshot.status)) << "\n";
    return read.snapshot;
}

// What every Windows installation has and machine files leave out.
void WindowsDefaults(sim::Machine& m) {
    // BootExecute is added only when the value is missing, so a list from the machine file is kept
    // as it is.
    if (!m.registry.Get(sim::kSessionManagerKey, kBootExecute))
        m.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
}

// What is left of the handoff: empty when the machine is clean again.
std::vector<std::string> HandoffLeftovers(sim::Machine& m) {
    std::vector<std::string> left;
    // Each leftover is named by its registry value name or a short phrase. The BootExecute list
    // counts only where an element equals our boot entry exactly, and each such element adds one
    // item.
    for (const char16_t* name : kHandoffValueNames)
        if (m.registry.Get(sim::kSessionManagerKey, name)) left.push_back(sim::ToUtf8(name));
    if (m.registry.Get(sim::kSessionManagerKey, kVeltamoorStagedUtc)) left.push_back(sim::ToUtf8(kVeltamoorStagedUtc));
    if (auto list = m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute))
        for (const auto& element : *list)
            if (element == kBootEntry) left.push_back("the BootExecute entry");
    if (m.files.Exists(m.windowsDirectory + kInstalledImageSuffix)) left.push_back("the executor image");
    if (m.files.Exists(m.windowsDirectory + kClaimFileSuffix)) left.push_back("the claim file");
    return left;
}

// Whether the run reported a whole move (or nothing to move) and a whole grow.
bool ExecutorSucceeded(sim::Machine& m) {
    auto move = m.registry.Get(sim::kSessionManagerKey, kVeltamoorMoveLabResult);
    auto grow = m.registry.Get(sim::kSessionManagerKey, kVeltamoorMoveLabGrowResult);
    MoveResult moveResult;
    GrowResult growResult;
    // Both results must exist, be REG_BINARY, decode, and report stage Done with status 0. The &&
    // chain stops at the first false, so a decoder never runs on a missing value, and any such
    // value counts as failure.
    return move && grow && move->type == sim::REG_BINARY && grow->type == sim::REG_BINARY &&
           DecodeMoveResult(move->data.data(), move->data.size(), &moveResult) &&
           DecodeGrowResult(grow->data.data(), grow->data.size(), &growResult) &&
           moveResult.stage == MoveStage::Done && moveResult.status == 0 && growResult.stage == GrowStage::Done &&
           growResult.status == 0;
}

bool OurBootEntryLeft(sim::Machine& m) {
    if (auto list = m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute))
        for (const auto& element : *list)
            if (element == kBootEntry) return true;
    return false;
}

// The restart into the boot-time run; with a cut, the power goes off during it, and the
// machine is started again until our boot-list element is gone (or the restarts run out).
void RestartWithPower(sim::Machine& m, const ResizeOptions& options, bool zh, std::ostream& out) {
    // The cache seed is set only together with a cut; without --cut-power-after, fault injection
    // is left untouched.
    if (options.cutPowerAfter) {
        m.power.cacheSeed = options.cacheSeed;
        m.faults.CutPowerAfterWrite(*options.cutPowerAfter);
    }
    const std::uint64_t before = m.faults.DurableWrites();
    const auto runs = RestartAndShow(m, out);
    // Durable writes are counted as a difference, so writes made before the restart, such as the
    // schedule's own, are left out.
    const std::uint64_t writes = m.faults.DurableWrites() - before;
    bool cut = false;
    // A cut in any of the returned runs counts as the power having gone off.
    for (const auto& run : runs) cut = cut || run.powerCut;
    if (!cut) {
        // Without a cut, the armed fault is cancelled before the window state is read.
        m.faults.CancelPowerCut();
        out << "durable writes: " << writes << "\n";
        if (options.cutPowerAfter)
            out << "The power stayed on: the run made no write after write " << *options.cutPowerAfter << ".\n";
        ShowWindowState(m, zh, out);
        return;
    }
    out << "The power went off after write " << writes << " of the boot-time run: ";
    if (options.cacheSeed)
        out << "of the writes not yet durable, a part chosen by seed " << *options.cacheSeed
            << " survives (the one in flight torn at a physical sector).\n";
    else
        out << "every write not yet durable is lost.\n";
    ShowWindowState(m, zh, out);
    // Restarts stop after restartsAfterCut or as soon as our boot-list element is gone, whichever
    // comes first; with 0, none are made.
    for (int restart = 1; restart <= options.restartsAfterCut && OurBootEntryLeft(m); ++restart) {
        out << "\n== Restart " << restart << " of at most " << options.restartsAfterCut << " after the power cut\n";
        RestartAndShow(m, out);
        ShowWindowState(m, zh, out);
    }
    out << (OurBootEntryLeft(m) ? "The handoff did not settle: our boot-list element is still there.\n"
                                : "The handoff settled: our boot-list element is gone.\n");
}

}  // namespace

std::optional<std::uint64_t> ParseAmountMebibytes(std::string_view text) {
    // Accepts only 1 to 20 ASCII digits; a sign, space or anything else gives nullopt.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Rejects a step that would pass UINT64_MAX. With v = 1844674407370955161, the digit 5 is
        // accepted and gives 18446744073709551615, while 6 is rejected because (UINT64_MAX - 6) /
        // 10 is 1844674407370955160.
        if (v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // Zero is refused, and so is any count whose byte size would overflow: above 17592186044415
    // MiB, which is UINT64_MAX / 2^20.
    if (v == 0 || v > UINT64_MAX / kMebibyte) return std::nullopt;
    return v;
}

int Resize(sim::Machine& m, const ResizeOptions& options, const std::vector<std::string>& filesRead,
           std::ostream& out, std::ostream& err) {
    // Defaults go in before UseMachine and before the first read, so the program sees the usual
    // BootExecute list.
    WindowsDefaults(m);
    sim::UseMachine use(m);
    // An explicit --lang wins; otherwise the machine's UI language decides.
    const bool zh = options.useChinese.value_or(IsChineseLanguage(m.uiLanguage));
    const std::uint64_t amount = options.amountMebibytes * kMebibyte;

    out << "== Before: the desktop program reads the layout as its window does\n";
    const LayoutSnapshot before = WindowRead(m, zh, out);

    out << "\n== The schedule transaction: add " << options.amountMebibytes << " MiB (" << amount
        << " bytes) to C:, confirmed on the snapshot above\n";
    // Restart requests are counted first, so only a request added by this transaction triggers the
    // restart below; an older one does not.
    const std::size_t requestsBefore = m.session.restartRequests.size();
    OperationResult schedule;
    PerformOperation(before, amount, zh, schedule);
    out << "Result code: " << schedule.code << "\n";

    if (options.noRestart) {
        // Staging counts only with result code 0 and our element present in BootExecute; exit 0 or
        // 1 follows from that.
        const bool staged = schedule.code == 0 && OurBootEntryLeft(m);
        out << (staged ? "Staged; no restart (--no-restart): the resize runs at the machine's next restart.\n"
                       : "Nothing staged.\n");
        ShowWindowState(m, zh, out);
        if (!options.outDirectory.empty()) {
            try {
                sim::SaveMachine(m, options.outDirectory, filesRead);
            } catch (const std::runtime_error& e) {
                out.flush();
                err << "veltamoor-lab: " << e.what() << "\n";
                return 1;
            }
            out << "\nThe machine with the resize staged: " << options.outDirectory
                << "/machine.json (cancel it with: veltamoor-lab run --machine " << options.outDirectory
                << "/machine.json --out DIR -- --cancel)\n";
        }
        return staged ? 0 : 1;
    }

    bool succeeded = false;
    if (schedule.code == 0 && m.session.restartRequests.size() > requestsBefore) {
        // The last request is the one the transaction added, since the count grew past
        // requestsBefore.
        const sim::RestartRequest& request = m.session.restartRequests.back();
        out << "Windows was asked to restart (flags " << Hex32(request.flags) << ", reason " << Hex32(request.reason)
            << ").\n\n== Restarting the simulated PC\n";
        RestartWithPower(m, options, zh, out);
        succeeded = ExecutorSucceeded(m);
    } else {
        // Without a restart, succeeded stays false, so the resize ends as not completed.
        out << "No restart. A resize is pending: " << (schedule.pending ? "yes" : "no") << "\n";
    }

    out << "\n== After: the desktop program reads again, and cleans up after a finished resize\n";
    const LayoutSnapshot after = WindowRead(m, zh, out);

    out << "\nC: partition: " << before.windowsPartitionLength << " bytes before, " << after.windowsPartitionLength
        << " bytes after";
    // The MiB difference is printed only when C: did not shrink, so the unsigned subtraction
    // cannot wrap.
    if (after.windowsPartitionLength >= before.windowsPartitionLength)
        out << " (+" << (after.windowsPartitionLength - before.windowsPartitionLength) / kMebibyte << " MiB)";
    out << "\n";
    // Growth must be exact for both the partition and the file system: --amount 10240 needs both
    // to grow by exactly 10737418240 bytes.
    const bool grown = after.windowsPartitionLength == before.windowsPartitionLength + amount &&
                       after.windowsVolumeBytes == before.windowsVolumeBytes + amount;
    const bool completed = schedule.code == 0 && succeeded && grown;

    const std::vector<std::string> left = HandoffLeftovers(m);
    if (left.empty()) {
        out << "Handoff: clean\n";
    } else {
        out << "Handoff: not clean, left:";
        for (std::size_t i = 0; i < left.size(); ++i) out << (i == 0 ? " " : ", ") << left[i];
        out << "\n";
    }
    out << "Resize: " << (completed ? "completed" : "not completed") << "\n";
    if (m.recovery.configured) {
        if (m.recovery.enabled)
            out << "Recovery environment: enabled, at offset " << m.recovery.offset << " of disk " << m.recovery.diskNumber
                << "\n";
        else
            out << "Recovery environment: disabled\n";
    }

    if (!options.outDirectory.empty()) {
        out << "\n";
        // A failed save makes the exit code 1 whatever the resize's outcome.
        if (SaveAfterRestart(m, options.outDirectory, filesRead, out, err) != 0) return 1;
    }
    // Exit 0 needs a completed resize and no handoff leftovers.
    return completed && left.empty() ? 0 : 1;
}

namespace {

constexpr int kUsageExit = 2;
constexpr char kResizeUsage[] =
    "usage: veltamoor-lab resize [--machine FILE] --amount MIB [--lang en|zh] [--out DIR]\n"
    "                            [--no-restart] [--cut-power-after N [--cache-seed S] [--restarts-after-cut R]]\n";

// A whole number from 0 up to what 64 bits hold.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (v > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

int UsageError(const std::string& message) {
    // Prints the message, then the usage text, and exits 2.
    std::cerr << "veltamoor-lab: resize: " << message << "\n" << kResizeUsage;
    return kUsageExit;
}

}  // namespace

int ResizeCommand(int argc, char** argv, const char* builtinMachine) {
    const char* machinePath = nullptr;
    ResizeOptions options;
    bool haveAmount = false;
    bool restartsGiven = false;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        // --no-restart is the only option that takes no value.
        if (option == "--no-restart") {
            options.noRestart = true;
            continue;
        }
        // Unknown options are rejected before looking for a value, so they are reported as unknown
        // rather than as missing a value.
        if (option != "--machine" && option != "--amount" && option != "--lang" && option != "--out" &&
            option != "--cut-power-after" && option != "--cache-seed" && option != "--restarts-after-cut")
            return UsageError("unknown option " + option);
        // Every other option needs a nonempty argument after it.
        if (i + 1 >= argc || argv[i + 1][0] == '\0') return UsageError(option + " needs a value");
        const char* value = argv[++i];
        if (option == "--machine") {
            machinePath = value;
        } else if (option == "--amount") {
            auto mebibytes = ParseAmountMebibytes(value);
            if (!mebibytes)
                return UsageError(std::string("--amount needs a whole number of MiB from 1 up, got \"") + value + "\"");
            options.amountMebibytes = *mebibytes;
            haveAmount = true;
        } else if (option == "--lang") {
            if (std::strcmp(value, "en") != 0 && std::strcmp(value, "zh") != 0) return UsageError("--lang needs en or zh");
            options.useChinese = std::strcmp(value, "zh") == 0;
        } else if (option == "--cut-power-after" || option == "--cache-seed") {
            auto n = ParseCount(value);
            if (!n) return UsageError(option + " needs a whole number from 0 up, got \"" + value + "\"");
            (option == "--cut-power-after" ? options.cutPowerAfter : options.cacheSeed) = *n;
        } else if (option == "--restarts-after-cut") {
            auto n = ParseCount(value);
            // Values above kRestartsAfterCut are refused along with non-numbers.
            if (!n || *n > kRestartsAfterCut)
                return UsageError("--restarts-after-cut needs a whole number from 0 to " +
                                  std::to_string(kRestartsAfterCut) + ", got \"" + value + "\"");
            options.restartsAfterCut = static_cast<int>(*n);
            restartsGiven = true;
        } else {
            // Only --out can reach this branch.
            options.outDirectory = value;
        }
    }
    // Combinations are checked after all options are read, so their order on the command line does
    // not matter.
    if (!haveAmount) return UsageError("--amount is required");
    if (options.cacheSeed && !options.cutPowerAfter) return UsageError("--cache-seed needs --cut-power-after");
    if (options.noRestart && options.cutPowerAfter) return UsageError("--cut-power-after needs the restart");
    if (restartsGiven && !options.cutPowerAfter) return UsageError("--restarts-after-cut needs --cut-power-after");

    sim::Machine machine;
    std::vector<std::string> filesRead;
    try {
        // Loads as main's Load does, but collects file paths only for a named file; the built-in
        // text has none.
        if (machinePath == nullptr)
            sim::LoadMachineText(machine, builtinMachine, ".");
        else
            sim::LoadMachineFile(machine, machinePath, &filesRead);
        sim::RequireWindowsVolume(machine);
    } catch (const sim::MachineFileError& e) {
        std::cerr << "veltamoor-lab: machine file " << (machinePath == nullptr ? "(built-in)" : machinePath) << ": "
                  << e.what() << "\n";
        return kUsageExit;
    }
    const int code = Resize(machine, options, filesRead, std::cout, std::cerr);
    // Flushes standard output so the report is complete before the process returns its code.
    std::cout.flush();
    return code;
}

}  // namespace velta::lab
