/*
 * Plays the Session Manager at a restart. Restart first settles the caches, moves the clock on and
 * snapshots the registry as the boot's starting point. It then reads BootExecute and turns each
 * element into a System32 image path with Words and ImagePath. Recognise compares that file's
 * bytes with the two known images, and RunBootProgram runs the match. RunBootProgram catches the
 * program's exit or a power cut and records what it drew and how many handles it left open. A
 * power cut ends the list and keeps Windows from starting.
 */
#include "sim/boot/session_manager.h"

#include "boot/executor/executor_entry.h"
#include "boot/marker/marker_entry.h"
#include "sim/boot/windows_start.h"
#include "sim/core/power.h"
#include "sim/core/text.h"

namespace sim {

namespace {

// Splits on the space character only, so tabs stay inside a word, and skips runs of spaces; "
// autocheck  foo x" gives autocheck, foo and x, and an element of only spaces gives no words.
std::vector<std::u16string> Words(std::u16string_view element) {
    std::vector<std::u16string> words;
    std::size_t i = 0;
    while (i < element.size()) {
        while (i < element.size() && element[i] == u' ') ++i;
        std::size_t j = i;
        while (j < element.size() && element[j] != u' ') ++j;
        if (j > i) words.emplace_back(element.substr(i, j - i));
        i = j;
    }
    return words;
}

// Returns empty unless the first word is autocheck in any case and a second word follows; a name
// with a backslash is refused, and ".exe" is appended unless it is already there. With the default
// directory, "autocheck chkdsk *" gives C:\Windows\System32\chkdsk.exe, and a name of exactly
// ".exe" becomes ".exe.exe".
std::u16string ImagePath(const Machine& m, std::u16string_view element) {
    auto words = Words(element);
    if (words.size() < 2 || !EqualsNoCase(words[0], u"autocheck")) return {};
    std::u16string name = words[1];
    if (name.find(u'\\') != std::u16string::npos) return {};
    if (!(name.size() > 4 && EqualsNoCase(std::u16string_view(name).substr(name.size() - 4), u".exe")))
        name += u".exe";
    return m.windowsDirectory + u"\\System32\\" + name;
}

// A missing file (null) and a file whose bytes match neither image both give nullopt, so nothing
// is started.
std::optional<BootImage> Recognise(const std::vector<std::uint8_t>* bytes) {
    if (bytes == nullptr) return std::nullopt;
    if (*bytes == MarkerImageBytes()) return BootImage::Marker;
    if (*bytes == MoveLabImageBytes()) return BootImage::MoveLab;
    return std::nullopt;
}

}  // namespace

BootProgramRun RunBootProgram(Machine& machine, BootImage image) {
    UseMachine use(machine);
    // Run alone, the program's own start is where registry changes count from.
    const bool ownBoot = !machine.power.registryAtBoot;
    if (ownBoot) machine.power.registryAtBoot = machine.registry;
    BootProgramRun run;
    run.started = image;
    // Counts are taken before the run, so only the lines this program drew and the handles it left
    // open are charged to it.
    const std::size_t openBefore = machine.handles.OpenCount();
    const std::size_t linesBefore = machine.bootScreen.lines.size();
    // ProcessExit and PowerCut are not std::exception, and these two catches are the only place
    // they stop; any other exception leaves this function.
    try {
        if (image == BootImage::Marker)
            velta::boot::MarkerEntry();
        else
            velta::boot::MoveLabEntry();
    } catch (const ProcessExit& exit) {
        run.exitStatus = exit.exitStatus;
    } catch (const PowerCut&) {
        run.powerCut = true;
    }
    const auto& lines = machine.bootScreen.lines;
    if (lines.size() > linesBefore)
        run.screenLines.assign(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end());
    const std::size_t openAfter = machine.handles.OpenCount();
    // Only growth counts: if the program closed more handles than it opened, the result is 0
    // rather than a wrapped unsigned value.
    run.handlesLeftOpen = openAfter > openBefore ? openAfter - openBefore : 0;
    // PowerOff runs while registryAtBoot still holds the boot's snapshot, so losing volatile state
    // can still see where the boot began.
    if (run.powerCut) PowerOff(machine);
    if (ownBoot) machine.power.registryAtBoot.reset();
    return run;
}

void PowerOff(Machine& machine) {
    machine.handles.DropAll();
    LoseVolatileState(machine);
}

std::vector<BootProgramRun> Restart(Machine& machine) {
    std::vector<BootProgramRun> runs;
    // Windows shut down cleanly: what waited in a cache is on the media.
    SettleCaches(machine);
    // Shutting down and starting again take a while; the new session starts with the boot.
    machine.systemTime += kRestartDuration;
    machine.bootTime = machine.systemTime;
    machine.power.registryAtBoot = machine.registry;
    // Resets the snapshot on every way out of Restart, exceptions included. RunBootProgram sees
    // the snapshot already set, so ownBoot is false there and it leaves the reset to this guard.
    struct EndOfBoot {
        Machine& m;
        ~EndOfBoot() { m.power.registryAtBoot.reset(); }
    } endOfBoot{machine};
    machine.storage.MapVolumesToPartitions();
    // The list as it stood when the boot began; what the programs change applies to the next.
    auto list = machine.registry.GetMultiSz(kSessionManagerKey, u"BootExecute");
    bool cut = false;
    if (list) {
        for (const auto& element : *list) {
            const std::u16string path = ImagePath(machine, element);
            // An element that names no recognised image still produces a record, with started
            // nullopt and exitStatus 0.
            auto image = path.empty() ? std::nullopt : Recognise(machine.files.Get(path));
            BootProgramRun run;
            if (image) run = RunBootProgram(machine, *image);
            run.element = element;
            run.imagePath = path;
            // cut holds only the latest run's flag, which is enough because the loop breaks at the
            // first cut.
            cut = run.powerCut;
            runs.push_back(std::move(run));
            if (cut) break;
        }
    }
    // After a cut Windows is not started, and the machine stays as PowerOff left it.
    if (!cut) StartWindows(machine);
    return runs;
}

}  // namespace sim
