/*
 * Grows the data partition back to the length kept in the Session Manager value, under the resize
 * lock. RestoreOwned checks that a former size is kept and that no resize is staged. GrowBack then
 * finds the data partition at the kept start, confirms its volume GUID and the free space after
 * it, resizes it and inspects again. Only Restored or AlreadyAtSize deletes the kept value, so any
 * other outcome leaves it for a later try.
 */
#include "app/handoff/restore_data_size.h"

#include "app/handoff/pending_state.h"
#include "app/handoff/resize_lock.h"
#include "app/inspect/inspect_layout.h"
#include "app/inspect/volume_mapping.h"
#include "app/wmi/partition_identity.h"
#include "app/wmi/storage_checks.h"
#include "common/handoff_names.h"
#include "platform/win/constants.h"
#include "platform/win/registry.h"
#include "platform/win/registry_constants.h"
#include "platform/win/registry_unique.h"

namespace velta {

namespace {

RestoreResult Outcome(RestoreOutcome outcome, const FormerDataSize& former) {
    RestoreResult r;
    r.outcome = outcome;
    r.former = former;
    return r;
}

// A zero code becomes ERROR_GEN_FAILURE, so a Failed result never reports success as its code.
RestoreResult Failure(const char16_t* call, std::uint32_t code, const FormerDataSize& former) {
    RestoreResult r = Outcome(RestoreOutcome::Failed, former);
    r.failedCall = call;
    r.code = code != 0 ? code : win::ERROR_GEN_FAILURE;
    return r;
}

// A failed open resets the handle, so callers test the key instead of a status.
win::UniqueHkey OpenSessionManager(win::REGSAM access) {
    win::UniqueHkey key;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kSessionManagerSubkey, 0, access, key.put()) !=
        win::ERROR_SUCCESS)
        key.reset();
    return key;
}

bool IsDataPartition(const PartitionEntry& p) {
    return p.kind == PartitionKind::Data || p.kind == PartitionKind::Logical;
}

// Only data or logical partitions with a nonzero number match, and the start offset alone
// identifies one, so its length may differ from the kept one.
const PartitionEntry* PartitionAt(const LayoutInspection& inspection, std::uint64_t start) {
    for (const PartitionEntry& p : inspection.partitions)
        if (p.number != 0 && p.start == start && IsDataPartition(p)) return &p;
    return nullptr;
}

bool SameVolume(const std::u16string& path, const Guid& id) {
    Guid found{};
    return !path.empty() && ParseVolumeGuid(path, &found) && found == id;
}

// Nothing but the container that holds it may begin in the space the partition grows into.
bool SpaceIsFree(const LayoutInspection& inspection, const PartitionEntry& p, std::uint64_t newEnd) {
    // Example: a partition at 100 of length 50 growing to newEnd 200 is blocked by one at 180,
    // since 180 < 200 and its end is past 150. Extended containers are skipped because a logical
    // partition lies inside one.
    const std::uint64_t end = p.start + p.length;
    for (const PartitionEntry& other : inspection.partitions) {
        if (&other == &p || other.kind == PartitionKind::Extended) continue;
        const std::uint64_t otherEnd = other.start + other.length;
        if (other.start < newEnd && otherEnd > end) return false;
    }
    return true;
}

RestoreResult GrowBack(const FormerDataSize& former) {
    const LayoutInspection first = InspectLayout(false);
    const PartitionEntry* found = PartitionAt(first, former.start);
    if (found == nullptr) return Outcome(RestoreOutcome::DiskChanged, former);
    const PartitionEntry partition = *found;
    const std::u16string volumePath = FindVolumeOnPartition(first.snapshot.diskNumber, partition);
    if (!SameVolume(volumePath, former.volumeId)) return Outcome(RestoreOutcome::DiskChanged, former);
    // An equal or larger partition counts as done, and RestoreOwned still deletes the kept value.
    if (partition.length >= former.length) return Outcome(RestoreOutcome::AlreadyAtSize, former);
    // The first test catches start plus length wrapping past 2^64 before the sum is used as an end
    // offset.
    if (former.start + former.length < former.start || !SpaceIsFree(first, partition, former.start + former.length))
        return Outcome(RestoreOutcome::DiskChanged, former);

    PartitionIdentity identity;
    identity.diskNumber = first.snapshot.diskNumber;
    identity.partitionNumber = partition.number;
    identity.mbrSignature = first.mbrSignature;
    identity.start = partition.start;
    identity.length = partition.length;
    identity.diskSize = first.diskSize;
    identity.expectBoot = false;
    identity.volumePath = volumePath;
    identity.diskGuidText = first.diskGuidText;
    identity.driveLetter = 0;
    // The same provider call that shrank it; the volume grows with its partition.
    if (std::uint32_t rv = ShrinkPartitionOnline(identity, former.length); rv != 0)
        return Failure(u"MSFT_Partition.Resize", rv, former);

    // A second inspection must show the partition at the same start with exactly the former length
    // and the same volume; a mismatch is reported as invalid data even though the resize call
    // returned 0.
    const LayoutInspection after = InspectLayout(false);
    const PartitionEntry* grown = PartitionAt(after, former.start);
    if (grown == nullptr || grown->length != former.length ||
        !SameVolume(FindVolumeOnPartition(after.snapshot.diskNumber, *grown), former.volumeId))
        return Failure(u"InspectLayout", win::ERROR_INVALID_DATA, former);
    return Outcome(RestoreOutcome::Restored, former);
}

RestoreResult RestoreOwned() {
    FormerDataSize former;
    if (!ReadFormerDataSize(&former)) return Outcome(RestoreOutcome::NoFormerSize, former);
    // A staged plan names D:'s present length; growing D: under it would make the executor
    // refuse, or worse.
    if (!IsHandoffClean()) return Outcome(RestoreOutcome::ResizeScheduled, former);
    RestoreResult result;
    try {
        // Error and WmiError raised by the inspection or the provider become Failed results
        // carrying the step they named, with an empty call name.
        result = GrowBack(former);
    } catch (const Error& e) {
        result = Failure(u"", e.code, former);
        result.failedStep = e.step;
    } catch (const WmiError& e) {
        result = Failure(u"", e.code, former);
        result.failedStep = e.step;
    }
    if (result.outcome != RestoreOutcome::Restored && result.outcome != RestoreOutcome::AlreadyAtSize) return result;
    const win::UniqueHkey key = OpenSessionManager(win::KEY_SET_VALUE);
    if (!key) return Failure(u"RegOpenKeyExW", win::ERROR_ACCESS_DENIED, former);
    if (win::LSTATUS e = win::RegDeleteValueW(key.get(), kVeltamoorDataFormerSize);
        e != win::ERROR_SUCCESS && e != win::ERROR_FILE_NOT_FOUND)
        return Failure(u"RegDeleteValueW", static_cast<std::uint32_t>(e), former);
    win::RegFlushKey(key.get());
    return result;
}

}  // namespace

// The value is read into a fixed buffer of kFormerSizeRecordSize bytes; a missing key or value, a
// larger value, or a record that does not decode all give false.
bool ReadFormerDataSize(FormerDataSize* former) {
    const win::UniqueHkey key = OpenSessionManager(win::KEY_QUERY_VALUE);
    if (!key) return false;
    std::uint8_t image[kFormerSizeRecordSize] = {};
    win::DWORD size = sizeof(image);
    return win::RegGetValueW(key.get(), nullptr, kVeltamoorDataFormerSize, win::RRF_RT_REG_BINARY, nullptr, image,
                             &size) == win::ERROR_SUCCESS &&
           DecodeFormerDataSize(image, size, former);
}

RestoreResult RestoreDataSize() {
    ResizeLock lock;
    // A busy or failed lock returns Failed with an empty FormerDataSize, since the kept value is
    // only read under the lock.
    if (std::uint32_t e = lock.TryTake(); e != 0) return Failure(u"CreateMutexW", e, FormerDataSize{});
    return RestoreOwned();
}

}  // namespace velta
