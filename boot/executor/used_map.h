// Which parts of the source partition hold anything the volume needs: one bit per unit of the
// partition, set when an allocated cluster, or a byte past the last whole cluster (where NTFS
// keeps its backup boot sector), lies in it. A unit is 1 MiB while the bits cover the
// partition at that size (2 TiB for 256 KiB of bits), else the smallest larger power of two.
// The bits are the caller's buffer, so the executor keeps them in a static.
#pragma once

#include <stdint.h>

namespace velta::boot {

class UsedMap {
public:
    constexpr UsedMap(uint8_t* bits, uint32_t capacityBytes) : bits_(bits), capacity_(capacityBytes) {}

    // Every unit of a partition of `partitionBytes` free. False when the bits cannot cover it.
    bool Start(uint64_t partitionBytes);
    // Bytes [from, to) of the partition are needed (clipped to the partition).
    void MarkBytes(uint64_t from, uint64_t to);
    // `count` clusters of `clusterBytes` from `firstCluster` on, one bit each in `bits`
    // (least significant bit first, as NTFS keeps its map): the set ones are needed.
    void MarkClusters(uint64_t firstCluster, const uint8_t* bits, uint64_t count, uint64_t clusterBytes);

    // Whether the unit holding byte `offset` of the partition is needed.
    bool Used(uint64_t offset) const;
    uint64_t UnitBytes() const { return unit_; }
    uint64_t PartitionBytes() const { return partition_; }
    // Bytes of the partition in units that are needed.
    uint64_t UsedBytes() const;

private:
    uint8_t* bits_;
    uint32_t capacity_;
    uint64_t partition_ = 0;
    uint64_t unit_ = 0;
    uint64_t units_ = 0;
};

}  // namespace velta::boot
