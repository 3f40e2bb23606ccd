// What Windows does once the boot-list programs have ended: it mounts every volume it
// recognises, and an NTFS mount writes a few sectors inside the volume (its log's restart area
// and $Volume). A half-moved partition left visible is damaged here as it would be on a PC.
#pragma once

#include "sim/core/machine.h"

namespace sim {

// Mounts, on every disk, each partition of a type Windows gives a volume (a basic-data GPT
// entry, an MBR type it recognises) that holds a real NTFS. Returns how many it wrote to.
int StartWindows(Machine& machine);

}  // namespace sim
