// The progress record the executor keeps in the claim file: which plan runs, how far the move
// got, how the source's table entry looked before it was hidden, the grow steps reached and
// the attempts made. It is everything a later boot needs to finish an interrupted run, and
// everything a person needs to tell where each byte of the source partition is
// (docs/claim-record.md).
//
// The file holds two slots in separate 4096-byte blocks; each write goes to the slot that does
// not hold the newest record, so a write torn by a power cut leaves the record before it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/boot_records.h"

namespace velta {

inline constexpr uint32_t kClaimRecordMagic = 0x56544D43u;  // 'VTMC': bytes 'C', 'M', 'T', 'V'
inline constexpr uint32_t kClaimRecordVersion = 2;
inline constexpr size_t kClaimRecordSize = 512;     // one sector of any disk
inline constexpr size_t kClaimSlotSize = 4096;      // each slot in its own aligned block
inline constexpr size_t kClaimSlotCount = 2;
inline constexpr size_t kClaimFileSize = kClaimSlotSize * kClaimSlotCount;

// Where the run stands. Every phase but Finished and Stopped means a later boot continues.
enum class ClaimPhase : uint32_t {
    Checking = 1,       // checks running; nothing on the disk changed
    Hiding = 2,         // the source may carry the hidden type now; nothing copied
    Copying = 3,        // the source is hidden; bytesMoved at its end are at the new place
    UpdatingTable = 4,  // every byte is at the new place; the table may point at either place
    Growing = 5,        // the move is done (or there was none); growStep says how far C: grew
    Finished = 6,       // the run ended: the results say how; nothing more will be done
    Stopped = 7,        // the attempts are used up; the source stays as the record says
};

inline constexpr uint32_t kClaimMaxAttempts = 3;

// Flags.
inline constexpr uint32_t kClaimGrowPresent = 1;  // VeltamoorMoveLabGrow was there (not move-only)
inline constexpr uint32_t kClaimGrowFull = 2;     // ... with all 32 bytes

struct ClaimRecord {
    uint64_t sequence = 0;             // grows by one with every write; the larger slot wins
    uint8_t plan[kBootPlanSize] = {};  // the plan's image exactly as the registry held it
    uint8_t grow[kGrowPlanSize] = {};  // the effective grow record's image
    uint32_t flags = 0;
    ClaimPhase phase = ClaimPhase::Checking;
    uint32_t attempts = 0;             // runs started on this record, counted before each acts
    uint8_t originalMbrType = 0;       // the source entry's type before it was hidden (MBR)
    Guid originalGptType{};            // the same on GPT
    uint64_t bytesMoved = 0;           // bytes at the end of the partition copied, verified, flushed
    GrowStage growStep = GrowStage::OpenVolume;  // the last grow step completed and flushed
    uint64_t ntfsBytesBefore = 0;      // C:'s NTFS size before the grow phase first acted
    MoveResult moveResult;             // as VeltamoorMoveLabResult would say it now
    GrowResult growResult;             // as VeltamoorMoveLabGrowResult would say it now
    // Stopped only: the phase the run was in when its attempts ran out, which a run started
    // again by the user resumes from. 0 (no phase) in every other record.
    uint32_t stoppedPhase = 0;
};

// The phase a stopped move may be resumed from by the user: one of the data move's own
// phases (the checks changed nothing; a stopped grow phase is finished while Windows runs).
bool IsResumablePhase(uint32_t phase);

// Writes one slot's record image with its magic, version and CRC-32; the rest of the slot
// stays as the caller left it (zero).
void EncodeClaimRecord(const ClaimRecord& record, uint8_t* image);

// Accepts an image of at least kClaimRecordSize bytes whose magic, version and CRC-32 hold.
bool DecodeClaimRecord(const uint8_t* image, size_t size, ClaimRecord* record);

// The newest valid record of the two slots (kClaimFileSize bytes, missing bytes zero).
// Returns the slot it came from (0 or 1), or -1 when neither holds a valid record.
int NewestClaimRecord(const uint8_t* file, ClaimRecord* record);

}  // namespace velta
