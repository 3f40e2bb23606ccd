/*
 * Checks partition-table bytes already read against the boot plan, before or after the move, and
 * leaves what the table update needs. CheckDriveLayout handles a drive-layout reply for MBR and
 * GPT disks. It bounds every entry by the disk's usable area and keeps other partitions out of a
 * protected region that runs from the Windows partition's end to the end of the moved source, or
 * of the growth. The MBR chain is checked in order. CheckChainMbr fills ChainFacts with the
 * extended entry. CheckChainFirstEbr reads those facts to check the first EBR and to tell whether
 * a second EBR must be read, which CheckChainSecondEbr then checks against the link size the first
 * one left.
 */
#include "boot/executor/table_checks.h"

#include "common/disk_layout.h"
#include "platform/nt/status.h"

namespace velta::boot {

namespace {

namespace pi = disk::partition_info;

constexpr nt::NTSTATUS kFail = nt::STATUS_DATA_ERROR;

bool IsMoveKind(const BootPlan& plan) {
    return plan.magic == static_cast<uint32_t>(BootPlanKind::MovePrimary) ||
           plan.magic == static_cast<uint32_t>(BootPlanKind::MoveLogical) ||
           plan.magic == static_cast<uint32_t>(BootPlanKind::MoveRecovery);
}

// start ≥ u, start − u < l, length ≤ l − (start − u): the span lies in [u, u + l).
bool InUsableArea(uint64_t start, uint64_t length, uint64_t u, uint64_t l) {
    // Compares differences, not sums, so a start or length near 2^64 cannot wrap: with u = 1 MiB
    // and l = 10 MiB, start = 10 MiB gives rel = 9 MiB, and a length of 2 MiB exceeds the 1 MiB
    // left, so the span fails.
    if (start < u) return false;
    const uint64_t rel = start - u;
    return rel < l && length <= l - rel;
}

}  // namespace

nt::NTSTATUS CheckDriveLayout(uint8_t* layout, uint64_t returned, const BootPlan& plan,
                              uint64_t amount, TableCheckMode mode, LayoutFacts* facts,
                              SourceType sourceType) {
    disk::DriveLayoutHeader header;
    if (!disk::ReadDriveLayoutHeader(layout, returned, &header)) return kFail;

    // A zero MBR signature in the plan means a GPT disk; the header's style and every used entry's
    // style must agree with that choice.
    const bool mbr = plan.mbrSignature != 0;
    const bool move = IsMoveKind(plan);
    const bool recovery = plan.magic == static_cast<uint32_t>(BootPlanKind::MoveRecovery);
    const uint32_t style = mbr ? disk::PARTITION_STYLE_MBR : disk::PARTITION_STYLE_GPT;
    uint64_t u = 0;
    uint64_t l = 0;
    if (mbr) {
        if (header.partitionStyle != disk::PARTITION_STYLE_MBR) return kFail;
        if (header.mbrSignature != plan.mbrSignature) return kFail;
        if ((plan.magic == static_cast<uint32_t>(BootPlanKind::MovePrimary) || recovery) &&
            header.partitionCount > 4)
            return kFail;
        // MBR fields address at most 2^32 sectors.
        u = plan.bytesPerSector;
        // With 512-byte sectors the top is 2 TiB; u leaves out the first sector, which holds the
        // MBR itself.
        const uint64_t addressable = uint64_t{plan.bytesPerSector} << 32;
        const uint64_t top = plan.diskSize < addressable ? plan.diskSize : addressable;
        if (top < u) return kFail;
        l = top - u;
    } else {
        if (header.partitionStyle != disk::PARTITION_STYLE_GPT) return kFail;
        if (header.gptDiskId != plan.gptDiskId) return kFail;
        u = header.gptStartingUsableOffset;
        l = header.gptUsableLength;
        // The signed casts reject zero and any value of 2^63 or more, so the sums that follow
        // cannot wrap.
        if (static_cast<int64_t>(u) <= 0 || static_cast<int64_t>(l) <= 0) return kFail;
    }

    if (!(plan.diskSize > u) || l > plan.diskSize - u) return kFail;
    // From here u + l ≤ diskSize < 2^63.
    // The source span (for 'VTM3' the empty span at the Windows partition's end) in the area.
    if (plan.sourceStart < u) return kFail;
    const uint64_t sourceRel = plan.sourceStart - u;
    if (sourceRel > l || plan.sourceLength > l - sourceRel) return kFail;
    const uint64_t sourceEnd = plan.sourceStart + plan.sourceLength;  // ≤ u + l
    // A move needs shift free bytes after the source's end within the area; the growing plan needs
    // amount bytes there instead.
    const uint64_t room = move ? plan.shift : amount;
    if (room > (u + l) - sourceEnd) return kFail;

    const uint64_t expectedStart =
        plan.sourceStart + (mode == TableCheckMode::After ? plan.shift : 0);
    // The protected region ends where the moved source will end, or amount bytes past sourceStart
    // when nothing moves.
    const uint64_t regionEnd = move ? plan.sourceStart + plan.shift + plan.sourceLength
                                    : plan.sourceStart + amount;

    // The plan check saw to windowsStart + windowsLength ≤ sourceStart.
    const uint64_t windowsEnd = plan.windowsStart + plan.windowsLength;
    const bool hidden = sourceType == SourceType::Hidden;

    if (header.partitionCount == 0) return kFail;

    LayoutFacts found;
    for (uint32_t i = 0; i < header.partitionCount; ++i) {
        uint64_t at = 0;
        if (!disk::LayoutEntryOffset(i, &at)) return kFail;
        disk::LayoutEntry e;
        if (!disk::ReadLayoutEntry(layout, returned, i, &e)) return kFail;
        // Every entry's RewritePartition is cleared in the caller's buffer, so that a later
        // set-layout of this buffer rewrites only the entry the update marks.
        layout[at + pi::RewritePartition] = 0;

        if (e.partitionStyle != style) return kFail;
        // An MBR layout lists unused slots with zero length; such a slot must carry the empty type
        // and is otherwise ignored.
        if (mbr && e.partitionLength == 0) {
            if (e.mbrPartitionType != disk::kMbrTypeEmpty) return kFail;
            continue;
        }
        if (e.partitionLength == 0) return kFail;
        if (!InUsableArea(e.startingOffset, e.partitionLength, u, l)) return kFail;
        // In the usable area: start + length ≤ u + l, no wrap.
        if (mbr) {
            if (e.mbrPartitionType == disk::kMbrTypeLdm) return kFail;
            if (move && disk::IsAnyMbrExtendedType(e.mbrPartitionType)) return kFail;
        }

        if (move && e.partitionNumber == plan.sourcePartitionNumber) {
            // A second entry with the source's number fails, so sourceEntryIndex names exactly one
            // entry.
            if (found.sourceFound) return kFail;
            if (e.startingOffset != expectedStart || e.partitionLength != plan.sourceLength)
                return kFail;
            if (mbr) {
                const uint8_t own = recovery ? disk::kMbrTypeRecovery : disk::kMbrTypeNtfs;
                const uint8_t type = hidden ? disk::kMbrTypeHiddenNtfs : own;
                if (e.mbrPartitionType != type || e.mbrBootIndicator != 0) return kFail;
            } else {
                const Guid& own = recovery ? disk::kRecoveryPartitionType : disk::kBasicDataPartitionType;
                const Guid& type = hidden ? disk::kMoveInProgressPartitionType : own;
                if (e.gptPartitionId != plan.sourcePartitionId) return kFail;
                if (e.gptPartitionType != type) return kFail;
                // Windows marks a recovery partition required and without a drive letter; the
                // move keeps whatever it carries, which the run compares between its reads.
                if (!recovery && e.gptAttributes != 0) return kFail;
                // Kept for the caller, which compares the attributes between successive reads of a
                // recovery move.
                found.sourceAttributes = e.gptAttributes;
            }
            found.sourceFound = true;
            found.sourceEntryIndex = i;
            continue;
        }

        // Rejects any other entry that overlaps [windowsEnd, regionEnd). The Windows entry ends
        // exactly at windowsEnd and so passes. For example, with Windows ending at 100 GiB, a 1
        // GiB source at 100 GiB and a 2 GiB shift, regionEnd is 103 GiB, and an entry starting at
        // 102 GiB fails.
        if (e.startingOffset < regionEnd && e.startingOffset + e.partitionLength > windowsEnd)
            return kFail;

        if (e.partitionNumber == plan.windowsPartitionNumber) {
            if (found.windowsFound) return kFail;
            if (e.startingOffset != plan.windowsStart || e.partitionLength != plan.windowsLength)
                return kFail;
            if (mbr) {
                if (e.mbrPartitionType != disk::kMbrTypeNtfs) return kFail;
            } else {
                if (e.gptPartitionId != plan.windowsPartitionId) return kFail;
                if (e.gptPartitionType != disk::kBasicDataPartitionType) return kFail;
            }
            found.windowsFound = true;
        }
    }

    if (!found.windowsFound) return kFail;
    if (move && !found.sourceFound) return kFail;
    if (!disk::LayoutSize(header.partitionCount, &found.layoutSize)) return kFail;
    *facts = found;
    return nt::STATUS_SUCCESS;
}

namespace {

// The sector values of a 'VTM2' plan (all below 2^32 because the disk is below 2 TiB).
struct ChainPlan {
    uint64_t s, k, v, q, d, x, r, o, g;
};

// In 512-byte sectors: x is where the extended partition should start in this mode, r the sector
// just past the moved source, o the source's offset from the neighbour's start, and g the Windows
// partition's end. With k = 2048, v = 4096, q = 1000 and s = 800, this gives o = 2048, r = 5896,
// and x = 2848 in After mode.
ChainPlan ChainValues(const BootPlan& plan, uint64_t neighbourStart, TableCheckMode mode) {
    ChainPlan c;
    c.s = plan.shift / 512;
    c.k = neighbourStart / 512;
    c.v = plan.sourceStart / 512;
    c.q = plan.sourceLength / 512;
    c.d = plan.diskSize / 512;
    c.x = c.k + (mode == TableCheckMode::After ? c.s : 0);
    c.r = c.v + c.q + c.s;
    c.o = c.v - c.k;
    c.g = (plan.windowsStart + plan.windowsLength) / 512;
    return c;
}

bool AllZero(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

nt::NTSTATUS CheckChainMbr(const uint8_t* mbr, const BootPlan& plan, uint64_t neighbourStart,
                           TableCheckMode mode, ChainFacts* facts) {
    disk::MbrSector sector;
    if (!disk::ReadMbrSector(mbr, disk::mbr_sector::kSize, &sector)) return kFail;
    if (!sector.bootSignature || sector.diskSignature != plan.mbrSignature) return kFail;
    const ChainPlan c = ChainValues(plan, neighbourStart, mode);

    bool haveExtended = false;
    uint32_t windowsMatches = 0;
    uint32_t windowsNumber = 0;
    uint32_t primaries = 0;  // Windows numbers these 1.., then the logical partitions
    ChainFacts f;
    for (uint32_t i = 0; i < disk::mbr_sector::kEntryCount; ++i) {
        const disk::MbrEntry& e = sector.entries[i];
        if (e.type == disk::kMbrTypeEmpty) {
            // An empty slot must be zero in all its bytes, not just in its type.
            if (!e.allZero) return kFail;
            continue;
        }
        const uint64_t start = e.startSector;
        const uint64_t count = e.sectorCount;
        // A start of 0 would cover sector 0, the MBR itself.
        if (start == 0 || e.type == disk::kMbrTypeLdm || e.type == disk::kMbrTypeGptProtective)
            return kFail;
        // Written as count > d − start so the end cannot overflow; the entry must lie within the
        // disk.
        if (start >= c.d || count == 0 || count > c.d - start) return kFail;
        if (disk::IsMbrExtendedType(e.type)) {
            if (haveExtended) return kFail;
            // Only one extended entry is allowed; it must start at x and reach past the source's
            // offset o inside it.
            if (e.bootIndicator != 0 || start != c.x || !(c.o < count)) return kFail;
            haveExtended = true;
            f.extendedIndex = i;
            f.extendedStart = e.startSector;
            f.extendedCount = e.sectorCount;
            continue;
        }
        ++primaries;
        // No primary partition may overlap [g, r), the area from Windows' end to the moved
        // source's end.
        if (start < c.r && start + count > c.g) return kFail;
        if (e.type == disk::kMbrTypeNtfs && start == plan.windowsStart / 512 &&
            count == plan.windowsLength / 512) {
            ++windowsMatches;
            // Counts only non-extended entries in table order, so this is the number Windows gives
            // the match.
            windowsNumber = primaries;
        }
    }
    if (!haveExtended || windowsMatches != 1) return kFail;
    // A number one off would grow the wrong partition, or none, after the data has moved.
    if (windowsNumber != plan.windowsPartitionNumber) return kFail;
    // The source must be the first logical partition, numbered right after the primaries.
    if (plan.sourcePartitionNumber != primaries + 1) return kFail;

    const uint64_t extStart = f.extendedStart;
    const uint64_t extEnd = extStart + f.extendedCount;
    for (uint32_t i = 0; i < disk::mbr_sector::kEntryCount; ++i) {
        const disk::MbrEntry& e = sector.entries[i];
        if (e.type == disk::kMbrTypeEmpty || i == f.extendedIndex) continue;
        const uint64_t start = e.startSector;
        const uint64_t end = start + e.sectorCount;
        // No primary partition may overlap the extended partition's sectors.
        if (start < extEnd && end > extStart) return kFail;
    }
    *facts = f;
    return nt::STATUS_SUCCESS;
}

nt::NTSTATUS CheckChainFirstEbr(const uint8_t* ebr, const BootPlan& plan,
                                uint64_t neighbourStart, TableCheckMode mode, ChainFacts* facts,
                                bool* needSecond, SourceType sourceType) {
    disk::MbrSector sector;
    if (!disk::ReadMbrSector(ebr, disk::mbr_sector::kSize, &sector)) return kFail;
    const ChainPlan c = ChainValues(plan, neighbourStart, mode);
    const disk::MbrEntry& logical = sector.entries[0];
    const disk::MbrEntry& link = sector.entries[1];
    if (!sector.bootSignature) return kFail;
    const uint8_t type =
        sourceType == SourceType::Hidden ? disk::kMbrTypeHiddenNtfs : disk::kMbrTypeNtfs;
    // The logical entry's start relative to its EBR stays o in both modes, because the extended
    // start and the source shift together.
    if (logical.bootIndicator != 0 || logical.type != type || logical.startSector != c.o ||
        logical.sectorCount != c.q)
        return kFail;
    // The third and fourth entries, 32 bytes together, must be all zero.
    if (!AllZero(ebr + disk::mbr_sector::Entries + 2 * disk::mbr_sector::kEntrySize, 32))
        return kFail;

    facts->secondEbrSector = 0;
    facts->linkSize = 0;
    const uint64_t x = facts->extendedStart;
    const uint64_t count = facts->extendedCount;
    // Without a link the source is the last logical partition, and its moved end r must still fit
    // inside the extended partition.
    if (link.allZero) {
        if (c.r > x + count) return kFail;
        *needSecond = false;
        return nt::STATUS_SUCCESS;
    }
    if (link.bootIndicator != 0 || !disk::IsMbrExtendedType(link.type)) return kFail;
    const uint64_t r = link.startSector;
    const uint64_t z = link.sectorCount;
    const uint64_t y = x + r;
    // The next EBR, at absolute sector y, must lie at or past the moved source's end, and its link
    // area of z sectors must fit inside the extended partition.
    if (y < c.r || !(r < count) || z == 0 || z > count - r) return kFail;
    facts->secondEbrSector = y;
    facts->linkSize = link.sectorCount;
    *needSecond = true;
    return nt::STATUS_SUCCESS;
}

nt::NTSTATUS CheckChainSecondEbr(const uint8_t* ebr, const ChainFacts& facts) {
    disk::MbrSector sector;
    if (!disk::ReadMbrSector(ebr, disk::mbr_sector::kSize, &sector)) return kFail;
    if (!sector.bootSignature) return kFail;
    const disk::MbrEntry& logical = sector.entries[0];
    const uint64_t z = facts.linkSize;
    const uint64_t t = logical.startSector;
    const uint64_t count = logical.sectorCount;
    if (logical.bootIndicator != 0 || logical.type != disk::kMbrTypeNtfs) return kFail;
    // The logical partition must start after its own EBR sector and fit in the link's z sectors.
    // The three later entries, 48 bytes, must be zero, so no further EBR follows.
    if (t == 0 || !(t < z) || count == 0 || count > z - t) return kFail;
    if (!AllZero(ebr + disk::mbr_sector::Entries + disk::mbr_sector::kEntrySize, 48))
        return kFail;
    return nt::STATUS_SUCCESS;
}

}  // namespace velta::boot
