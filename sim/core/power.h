// The power of the simulated PC: what a write leaves on the media, and what a cut takes away.
//
// Every write to a disk or to a file, through the native or the Win32 layer, counts as one
// write of the machine (Faults::DurableWrites) and may be the one a power cut stops. It lands
// in a volatile cache, where reads see it at once, and is on the medium only after a flush of
// its disk, a volume on that disk, or its file; FILE_WRITE_THROUGH makes it durable at once
// only on a disk that honours it (Disk::honoursWriteThrough). Closing a handle flushes
// nothing. A clean restart makes everything durable; a cut loses what was not (PowerModel).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/core/machine.h"

namespace sim {

// The gate a simulated call runs under: it counts the call's disk writes for the machine (a
// cut may stop one) and keeps the disks' cache lists while a cut is armed.
DiskBytes::WriteGate MachineWriteGate(Machine& m);

// The disk that holds the volume of a path ("C:\Windows\..."), or none.
const Disk* DiskOfPath(const Machine& m, std::u16string_view path);

// A write to an existing file of the store through a handle: counted, cached unless written
// through to a disk that honours it, and extending the file as needed. Throws PowerCut when
// the cut stops it.
void WriteStoreFile(Machine& m, const std::u16string& path, std::uint64_t offset, const void* data,
                    std::uint32_t size, bool writeThrough);

// Windows shuts down cleanly: the caches of every disk and file reach their media.
void SettleCaches(Machine& m);

// The power goes off: of the disks and files, every write not yet durable is lost (or, with
// the model's cache seed, a seeded part of them survives, and the write in flight lands a
// seeded prefix of its physical sectors); the registry keeps or loses what changed since the
// boot began, as the model says.
void LoseVolatileState(Machine& m);

}  // namespace sim
