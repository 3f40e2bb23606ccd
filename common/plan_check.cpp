/*
 * Checks a decoded BootPlan, together with the effective grow amount and neighbour start, against
 * numbered rules in a fixed order, and returns the number of the first rule it breaks or 0. The
 * general checks come first: the grow amount, the plan kind, the sector size, the disk size and
 * the Windows extent. Then come the checks for each kind. A grow-only plan must carry no source. A
 * move plan must name a source partition at or after the neighbour, and the shift plus the gap
 * must add up to exactly growBy. The order matters, because later subtractions rely on the bounds
 * that earlier rules set.
 */
#include "common/plan_check.h"

namespace velta {

namespace {

// A plan's magic field holds the value of its BootPlanKind enumerator, so the kind is found by
// comparing the two directly.
constexpr uint32_t Magic(BootPlanKind kind) { return static_cast<uint32_t>(kind); }

bool IsMebibyteMultiple(uint64_t v) { return v % kMebibyte == 0; }

}  // namespace

uint32_t FirstBrokenPlanRule(const BootPlan& plan, uint64_t growBy, uint64_t neighbourStart,
                             bool growFull) {
    const bool growOnly = plan.magic == Magic(BootPlanKind::GrowOnly);
    const bool movePrimary = plan.magic == Magic(BootPlanKind::MovePrimary);
    const bool moveLogical = plan.magic == Magic(BootPlanKind::MoveLogical);
    const bool moveRecovery = plan.magic == Magic(BootPlanKind::MoveRecovery);

    if (growBy == 0) return 1;
    if (growOnly && !growFull) return 2;
    if (!growOnly && !movePrimary && !moveLogical && !moveRecovery) return 3;
    if (plan.windowsPartitionNumber == 0) return 4;
    if (plan.bytesPerSector != 512 && plan.bytesPerSector != 4096) return 5;
    // The signed cast rejects any disk size of 2^63 or more, which keeps the later sums below the
    // wrap point.
    if (static_cast<int64_t>(plan.diskSize) < 0 || plan.diskSize <= plan.windowsStart) return 6;
    if (!IsMebibyteMultiple(growBy)) return 7;
    // From here on diskSize > windowsStart, so the differences below cannot wrap.
    if (plan.windowsLength < 1 || plan.windowsLength > plan.diskSize - plan.windowsStart) return 8;
    const uint64_t windowsEnd = plan.windowsStart + plan.windowsLength;  // <= diskSize
    // growBy must fit in the space after C:. For example, with a 100 MiB disk and C: ending at 60
    // MiB, growBy may be at most 40 MiB.
    if (growBy > plan.diskSize - windowsEnd) return 9;

    if (growOnly) {
        // A grow-only plan names no source, so sourceStart must sit exactly at C:'s end, and the
        // length and shift must be zero.
        if (plan.sourcePartitionNumber != 0 || plan.sourceStart != windowsEnd ||
            plan.sourceLength != 0 || plan.shift != 0)
            return 10;
        return 0;
    }

    if (plan.sourcePartitionNumber == 0 ||
        plan.sourcePartitionNumber == plan.windowsPartitionNumber)
        return 11;
    if (neighbourStart < windowsEnd || neighbourStart > plan.sourceStart ||
        plan.sourceStart >= plan.diskSize)
        return 11;
    if (plan.sourceLength < 1 || plan.sourceLength > plan.diskSize - plan.sourceStart) return 11;
    const uint64_t roomAfterSource = plan.diskSize - plan.sourceStart - plan.sourceLength;
    // For example, with C: ending at 60 MiB, neighbourStart at 61 MiB and a 4 MiB shift, the next
    // check requires growBy to be exactly 5 MiB.
    if (!IsMebibyteMultiple(plan.shift) || plan.shift < 1 || plan.shift > roomAfterSource)
        return 11;
    // Both terms are below 2^63 here, so the sum cannot wrap.
    if (growBy != plan.shift + (neighbourStart - windowsEnd)) return 11;
    if (!IsMebibyteMultiple(plan.sourceStart) || !IsMebibyteMultiple(plan.sourceLength)) return 11;

    if (movePrimary) return neighbourStart == plan.sourceStart ? 0 : 12;
    // The recovery partition keeps its length and starts where C: ends; C: grows by exactly
    // the distance it moves.
    if (moveRecovery) return neighbourStart == plan.sourceStart && plan.sourceStart == windowsEnd ? 0 : 14;

    // Only a logical move reaches this point. Its source must start at least one 512-byte sector
    // after neighbourStart, and the disk must use 512-byte sectors and stay below 2^41 bytes,
    // which is 2^32 sectors.
    if (plan.mbrSignature == 0) return 13;
    if (plan.sourceStart - neighbourStart < 512) return 13;
    if (neighbourStart % 512 != 0) return 13;
    if (plan.bytesPerSector != 512) return 13;
    if (plan.diskSize >= (uint64_t{1} << 41)) return 13;
    return 0;
}

}  // namespace velta
