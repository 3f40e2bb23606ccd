// The lab's machine-file reader on any text; a file it accepts is then inspected as the
// desktop program would, which must end in a status, never in an escaped exception.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/inspect/inspect_layout.h"
#include "lab/machine_file.h"
#include "sim/core/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim::Machine machine;
    try {
        // Images are looked up in a folder that has none.
        sim::LoadMachineText(machine, text, "/nonexistent/velta-fuzz");
        sim::RequireWindowsVolume(machine);
    } catch (const sim::MachineFileError&) {
        return 0;
    }
    sim::UseMachine use(machine);
    velta::InspectForDisplay();
    return 0;
}
