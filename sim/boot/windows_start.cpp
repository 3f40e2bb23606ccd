/*
 * Counts the partitions Windows mounts at startup. Offline disks are skipped, and an entry counts
 * only when WindowsMountsEntry accepts it and SimulateNtfsMount reports that it wrote into the
 * disk's bytes.
 */
#include "sim/boot/windows_start.h"

#include "sim/storage/ntfs_mount.h"
#include "sim/storage/partition_table.h"
#include "sim/storage/storage.h"

namespace sim {

int StartWindows(Machine& machine) {
    int mounted = 0;
    for (Disk* d : machine.storage.Disks()) {
        if (d->offline) continue;
        const TableView t = d->Table();
        for (const auto& e : t.entries)
            if (WindowsMountsEntry(t.style, e) && SimulateNtfsMount(d->bytes, e.offset, e.length)) ++mounted;
    }
    return mounted;
}

}  // namespace sim
