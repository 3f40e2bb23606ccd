// Writes a simulated PC back out as a machine file with one sparse raw image per disk, so
// that the lab can show a machine as a run left it (for example after a restart).
#pragma once

#include <string>
#include <vector>

#include "sim/core/machine.h"

namespace sim {

// Writes DIRECTORY/machine.json and DIRECTORY/diskN.img for every disk N. The directory is
// created when missing. The file describes disks by their images and volumes by disk and
// partition where a volume lies exactly on one, else by extents; it keeps the language, the
// Windows directory, the WMI namespaces, the volume GUIDs, mount points, file-system
// figures and BitLocker states, the clock, the Session Manager key's values and the files of
// the handoff (the executor image, the claim file). Supported sizes are derived again on
// load. The files in `keep` (those the machine was read from) are never written over. Throws
// std::runtime_error naming the path that could not be written.
void SaveMachine(Machine& machine, const std::string& directory, const std::vector<std::string>& keep);

}  // namespace sim
