// Where a staged resize stands, told from what the boot-time run left behind: the result
// values, the claim file's progress record, the boot list and a fresh look at the disk.
// Pure: the facts are gathered by ReadResizeFacts (resize_facts.h).
#pragma once

#include <cstdint>

#include "common/boot_records.h"
#include "common/claim_record.h"

namespace velta {

enum class ResizeSituation : std::uint32_t {
    Nothing = 0,        // no resize is staged
    Staged = 1,         // staged, not yet run: the next restart runs it
    Undetermined = 2,   // values that cannot be read or do not agree with the disk; touch nothing
    NoTrace = 3,        // Windows restarted, but the run left no trace or stopped before acting
    MoveInProgress = 4, // a run stopped part way; the next boot continues it
    Refused = 5,        // a check refused the plan before anything on the disk changed
    NotGrown = 6,       // the data moved (or there was none to move), C: or its NTFS did not grow
    MoveStopped = 7,    // the move will not continue by itself: D:'s data is whole and hidden
    Completed = 8,      // the resize finished and the disk shows it
};

enum class ClaimFileState : std::uint32_t { Absent = 0, Invalid = 1, Valid = 2 };

// A result value: absent, present but not a valid record, or decoded.
enum class ValueState : std::uint32_t { Absent = 0, Invalid = 1, Valid = 2 };

struct ResizeFacts {
    ValueState plan = ValueState::Absent;
    BootPlan planRecord;
    bool growRequested = false;      // a 32-byte grow value
    bool listReadable = false;
    bool entryListed = false;
    ValueState moveResult = ValueState::Absent;
    MoveResult moveRecord;
    ValueState growResult = ValueState::Absent;
    GrowResult growRecord;
    ClaimFileState claim = ClaimFileState::Absent;
    ClaimRecord claimRecord;
    // Windows started after the resize was staged; false when that cannot be told.
    bool restartedSinceStaging = false;
    // C: as the fresh inspection shows it.
    std::uint64_t windowsPartitionLength = 0;
    std::uint64_t windowsVolumeBytes = 0;
};

struct ResizeState {
    ResizeSituation situation = ResizeSituation::Undetermined;
    // Refused: the check that stopped the run (a grow step when growStage is set).
    MoveStage refusedStage = MoveStage::CheckPlan;
    GrowStage refusedGrowStage = GrowStage::OpenVolume;
    bool refusedInGrow = false;
    std::int32_t status = 0;
    // MoveInProgress and MoveStopped: how much of D: is at its new place.
    std::uint64_t bytesMoved = 0;
    std::uint64_t bytesTotal = 0;
    std::uint32_t attempts = 0;
    // The plan moved D: (the schedule made it smaller online before the restart).
    bool movesData = false;
};

ResizeState ReadResizeState(const ResizeFacts& facts);

// Whether the run's stage is one of the checks that come before any change on the disk.
bool IsCheckStage(MoveStage stage);

}  // namespace velta
