/*
 * Clears the handoff of a resize that left the disk unchanged, and encodes the 32-byte record of
 * the data volume's former size. CleanUpUnchangedResize works in a fixed order: the former size is
 * written first, then the boot-list element is removed, then the files and finally the values are
 * deleted. A failure at any step returns before the later ones, so nothing needed by an earlier
 * step is lost. DataPartitionShowsItsData is also used by the online grow clean-up.
 */
#include "app/handoff/resize_cleanup.h"

#include <vector>

#include "app/handoff/pending_state.h"
#include "app/handoff/staging.h"
#include "common/entry_removal.h"
#include "common/handoff_names.h"
#include "common/little_endian.h"
#include "platform/win/constants.h"
#include "platform/win/registry.h"
#include "platform/win/registry_constants.h"
#include "platform/win/registry_unique.h"

namespace velta {

bool DataPartitionShowsItsData(const BootPlan& plan, const LayoutSnapshot& snapshot) {
    // The first partition at the old or new start with the plan's source length decides the
    // result. For example, with sourceStart 200 GiB and shift 10 GiB, a start of 200 or 210 GiB
    // matches.
    for (const MapPartition& p : snapshot.mapPartitions) {
        const bool oldPlace = p.start == plan.sourceStart;
        const bool newPlace = p.start == plan.sourceStart + plan.shift;
        if ((oldPlace || newPlace) && p.length == plan.sourceLength) return p.use == PartitionUse::Data;
    }
    return false;
}

namespace {

// The list without the element, written back and flushed; false when it cannot be taken out
// as the boot-time programs would.
bool WriteListWithoutEntry(win::HKEY key, std::vector<char16_t> list) {
    // The count is in char16_t units, and RemoveBootEntry lowers it when it takes the element out.
    auto count = static_cast<std::uint32_t>(list.size());
    if (RemoveBootEntry(list.data(), &count) != EntryRemovalResult::Removed) return false;
    // The list is written back as count × 2 bytes.
    if (win::RegSetValueExW(key, kBootExecute, 0, win::REG_MULTI_SZ, reinterpret_cast<const win::BYTE*>(list.data()),
                            count * static_cast<win::DWORD>(sizeof(char16_t))) != win::ERROR_SUCCESS)
        return false;
    // The flush's result is not checked.
    win::RegFlushKey(key);
    return true;
}

}  // namespace

// Layout: Data1 at 0, Data2 at 4, Data3 at 6, Data4 at 8–15, start at 16 and length at 24, 32
// bytes in all.
void EncodeFormerDataSize(const FormerDataSize& former, std::uint8_t (&image)[kFormerSizeRecordSize]) {
    StoreLe32(image, former.volumeId.Data1);
    StoreLe16(image + 4, former.volumeId.Data2);
    StoreLe16(image + 6, former.volumeId.Data3);
    for (int i = 0; i < 8; ++i) image[8 + i] = former.volumeId.Data4[i];
    StoreLe64(image + 16, former.start);
    StoreLe64(image + 24, former.length);
}

bool DecodeFormerDataSize(const std::uint8_t* image, std::size_t size, FormerDataSize* former) {
    if (size != kFormerSizeRecordSize) return false;
    former->volumeId.Data1 = LoadLe32(image);
    former->volumeId.Data2 = LoadLe16(image + 4);
    former->volumeId.Data3 = LoadLe16(image + 6);
    for (int i = 0; i < 8; ++i) former->volumeId.Data4[i] = image[8 + i];
    former->start = LoadLe64(image + 16);
    former->length = LoadLe64(image + 24);
    // A record with a zero length is refused.
    return former->length != 0;
}

bool CleanUpUnchangedResize(const ResizeState& state, const ResizeFacts& facts, const LayoutSnapshot& snapshot) {
    if (state.situation != ResizeSituation::Refused && state.situation != ResizeSituation::NoTrace) return false;
    // A listed element is left to the run it starts, unless Windows restarted since the
    // staging and the element started nothing.
    const bool dropEntry = facts.entryListed && state.situation == ResizeSituation::NoTrace;
    // A listed element that is not to be dropped, or a plan value that is not valid, stops the
    // clean-up.
    if ((facts.entryListed && !dropEntry) || facts.plan != ValueState::Valid) return false;
    // Whatever the record says, a data partition the table does not show as data is not ours
    // to forget about.
    if (state.movesData && !DataPartitionShowsItsData(facts.planRecord, snapshot)) return false;
    win::UniqueHkey key;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kSessionManagerSubkey, 0,
                           win::KEY_QUERY_VALUE | win::KEY_SET_VALUE, key.put()) != win::ERROR_SUCCESS)
        return false;
    std::vector<char16_t> list;
    // The list must hold the element exactly when it is to be dropped; otherwise the state has
    // changed since the facts were read.
    if (!ReadBootExecute(key.get(), &list) || FindBootEntry(list) != dropEntry) return false;
    if (state.movesData) {
        FormerDataSize former;
        former.volumeId = facts.planRecord.sourceVolumeId;
        former.start = facts.planRecord.sourceStart;
        // The former length is the source length plus the shift, for example 90 GiB + 10 GiB = 100
        // GiB.
        former.length = facts.planRecord.sourceLength + facts.planRecord.shift;
        std::uint8_t image[kFormerSizeRecordSize] = {};
        EncodeFormerDataSize(former, image);
        // When this write fails, nothing has been deleted yet.
        if (win::RegSetValueExW(key.get(), kVeltamoorDataFormerSize, 0, win::REG_BINARY, image, sizeof(image)) !=
            win::ERROR_SUCCESS)
            return false;
    }
    if (dropEntry && !WriteListWithoutEntry(key.get(), list)) return false;
    if (!DeleteHandoffFiles()) return false;
    DeleteHandoffValues(key.get());
    return true;
}

}  // namespace velta
