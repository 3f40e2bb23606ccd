// The Session Manager of the simulated PC: at a restart it starts the native programs that the
// BootExecute list names, one after the other, before any desktop program runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/machine.h"

namespace sim {

// Thrown by NtTerminateProcess for the current process: the simulated process ends.
struct ProcessExit {
    std::int32_t exitStatus;
};

// The native images the simulated PC can run, recognised by their stand-in bytes.
enum class BootImage { Marker, MoveLab };

struct BootProgramRun {
    std::u16string element;           // the BootExecute element as the list held it
    std::u16string imagePath;         // the image the element names; empty if it names none
    std::optional<BootImage> started; // which program ran; nullopt when nothing was started
    std::int32_t exitStatus = 0;
    std::size_t handlesLeftOpen = 0;  // handles the program did not close before it ended
    // The power went off while it ran (Faults::CutPowerAfterWrite); it ended at that write.
    bool powerCut = false;
    std::vector<std::u16string> screenLines;  // what it drew on the boot screen, in order
};

// The power goes off: every open handle is gone without being closed, and what was not yet
// on a medium is lost as the machine's power model says (sim/core/power.h): the disks' and
// files' writes not flushed nor written through to a disk that honours it, and, if the model
// says so, the registry changes made since the boot began.
void PowerOff(Machine& machine);

// Starts one boot-time program on the machine, as the Session Manager does, and waits for
// it to end.
BootProgramRun RunBootProgram(Machine& machine, BootImage image);

// Reads BootExecute once, as the Session Manager does at boot, and handles each element in
// order: "autocheck NAME [arguments]" starts the image System32\NAME.exe of the Windows
// directory when it holds one of the two boot-time images. Other elements start nothing.
// The restart begins with a clean shutdown: every cache reaches its medium first. The clock
// moves on by kRestartDuration and the new session's boot time is then.
// A power cut ends the boot there: the programs after it do not run, and the machine is as
// PowerOff leaves it, ready for the next Restart. Otherwise Windows then starts
// (StartWindows): it mounts what it recognises, and NTFS writes to what it mounts.
inline constexpr std::uint64_t kRestartDuration = 600000000ull;  // one minute in 100 ns units
std::vector<BootProgramRun> Restart(Machine& machine);

}  // namespace sim
