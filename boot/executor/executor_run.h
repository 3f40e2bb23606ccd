// The state of one executor run and the phases that act on it. One Run lives on the
// procedure's stack; the large buffers are the phases' own zero-initialised statics.
#pragma once

#include <stdint.h>

#include "boot/executor/boot_screen.h"
#include "boot/executor/table_checks.h"
#include "common/boot_records.h"
#include "common/claim_record.h"
#include "platform/nt/object.h"
#include "platform/nt/types.h"

namespace velta::boot {

struct Run {
    nt::HANDLE key = nullptr;  // the Session Manager key; owned by the entry
    BootPlan plan;
    uint8_t planImage[kBootPlanSize] = {};  // as the registry held it, for the claim record
    GrowPlan grow;
    nt::NTSTATUS growReadStatus = 0;
    bool growFull = false;
    MoveResult moveResult;
    GrowResult growResult;

    nt::UniqueHandle disk;
    nt::UniqueHandle sourceVolume;  // holds the volume lock from stage 14 on
    nt::UniqueHandle claimFile;
    nt::UniqueHandle windowsVolume;

    LayoutFacts layoutFacts;  // what the stage-3 drive-layout check left
    ChainFacts chainFacts;    // what the stage-3 MBR chain check left

    BootScreen screen;

    bool MoveOnly() const;
    bool MovesData() const;   // 'VTM1' or 'VTM2'
    bool LogicalMove() const; // 'VTM2'
};

// Records `stage` as the step now running.
inline void Enter(Run& run, MoveStage stage) { run.moveResult.stage = stage; }

// Writes the progress record (bytesMoved, the stage now running and `status`) to the claim
// file at offset 0, write-through. Returns the write's status (STATUS_IO_DEVICE_ERROR for a
// short one).
nt::NTSTATUS WriteClaimRecord(Run& run, nt::NTSTATUS status);

// The copy of the source partition's data from its end towards its start, every chunk
// verified and its progress made durable before the next chunk's write. Returns the status of
// the step that failed (moveResult.stage names it), or success.
nt::NTSTATUS RelocateSource(Run& run);

// Stages 10 to 12: flush, the changed table, the re-read and the after-mode check.
nt::NTSTATUS UpdatePartitionTable(Run& run);

// The table check of stage 3 (before) or 12 (after) for the plan's kind.
nt::NTSTATUS CheckTable(Run& run, TableCheckMode mode);

// The grow phase; it records its own stage and status in growResult.
void GrowWindowsPartition(Run& run);

}  // namespace velta::boot
