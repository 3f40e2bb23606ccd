/*
 * Tracks which units of a partition must be copied. Start sizes the unit from the partition and
 * the caller's bit capacity and clears the bits, MarkBytes and MarkClusters set them, and Used and
 * UsedBytes read them. Start must run first, since the others divide by the unit it sets.
 */
#include "boot/executor/used_map.h"

#include "common/units.h"

namespace velta::boot {

bool UsedMap::Start(uint64_t partitionBytes) {
    partition_ = 0;
    units_ = 0;
    unit_ = kMebibyte;
    const uint64_t capacityUnits = uint64_t{capacity_} * 8;
    // Doubles the unit until one bit per unit covers the partition: 256 KiB of bits gives 2^21
    // units, a 3 TiB partition needs 3·2^20 units at 1 MiB, so the unit becomes 2 MiB.
    while ((partitionBytes + unit_ - 1) / unit_ > capacityUnits) {
        if (unit_ > (uint64_t{1} << 62)) return false;
        unit_ *= 2;
    }
    partition_ = partitionBytes;
    units_ = (partitionBytes + unit_ - 1) / unit_;
    // Only the bytes holding the partition's units are cleared; the readers and MarkBytes stop at
    // the partition's end, so bits beyond them are never touched.
    for (uint64_t i = 0; i < (units_ + 7) / 8; ++i) bits_[i] = 0;
    return true;
}

void UsedMap::MarkBytes(uint64_t from, uint64_t to) {
    if (to > partition_) to = partition_;
    if (from >= to) return;
    // Every unit the range touches is marked: with 1 MiB units, bytes [1.5 MiB, 2.5 MiB) mark
    // units 1 and 2.
    for (uint64_t u = from / unit_; u <= (to - 1) / unit_; ++u)
        bits_[u / 8] = static_cast<uint8_t>(bits_[u / 8] | (1u << (u % 8)));
}

void UsedMap::MarkClusters(uint64_t firstCluster, const uint8_t* bits, uint64_t count,
                           uint64_t clusterBytes) {
    // Runs of set bits, each marked once; a whole byte of free or used clusters at a time.
    uint64_t runStart = 0;
    bool inRun = false;
    uint64_t i = 0;
    while (i < count) {
        const uint8_t byte = bits[i / 8];
        if (i % 8 == 0 && count - i >= 8 && (byte == 0 || byte == 0xFF)) {
            const bool used = byte == 0xFF;
            if (used && !inRun) {
                runStart = i;
                inRun = true;
            } else if (!used && inRun) {
                MarkBytes((firstCluster + runStart) * clusterBytes, (firstCluster + i) * clusterBytes);
                inRun = false;
            }
            i += 8;
            continue;
        }
        const bool used = (byte >> (i % 8)) & 1;
        if (used && !inRun) {
            runStart = i;
            inRun = true;
        } else if (!used && inRun) {
            MarkBytes((firstCluster + runStart) * clusterBytes, (firstCluster + i) * clusterBytes);
            inRun = false;
        }
        ++i;
    }
    if (inRun) MarkBytes((firstCluster + runStart) * clusterBytes, (firstCluster + count) * clusterBytes);
}

bool UsedMap::Used(uint64_t offset) const {
    if (offset >= partition_) return false;
    const uint64_t u = offset / unit_;
    return (bits_[u / 8] >> (u % 8)) & 1;
}

uint64_t UsedMap::UsedBytes() const {
    uint64_t total = 0;
    for (uint64_t u = 0; u < units_; ++u)
        if ((bits_[u / 8] >> (u % 8)) & 1)
            total += u + 1 == units_ ? partition_ - u * unit_ : unit_;
    return total;
}

}  // namespace velta::boot
