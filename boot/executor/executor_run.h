// The state of one executor run and the phases that act on it. One Run lives on the
// procedure's stack; the large buffers are the phases' own zero-initialised statics.
#pragma once

#include <stdint.h>

#include "boot/executor/boot_screen.h"
#include "boot/executor/progress_record.h"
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
    nt::UniqueHandle sourceVolume;  // holds the volume lock from stage 14 on (first run only)
    nt::UniqueHandle windowsVolume;
    ProgressRecord progress;        // the claim file, open from stage 15 to the run's end

    LayoutFacts layoutFacts;  // what the last drive-layout check left
    // 'VTM4' on GPT: the recovery entry's attributes from this run's first table read; every
    // later read must show the same.
    uint64_t sourceAttributes = 0;
    bool sourceAttributesKnown = false;
    ChainFacts chainFacts;    // what the last MBR chain check left

    BootScreen screen;

    bool MoveOnly() const;
    bool MovesData() const;   // 'VTM1', 'VTM2' or 'VTM4'
    bool LogicalMove() const; // 'VTM2'
    bool RecoveryMove() const; // 'VTM4'
};

// Records `stage` as the step now running.
inline void Enter(Run& run, MoveStage stage) { run.moveResult.stage = stage; }

// Puts the run's results and `phase` into the progress record and makes it durable.
nt::NTSTATUS SaveProgress(Run& run, ClaimPhase phase);

// The copy of the source partition's data from its end towards its start, from what the
// record says is already at the new place. No write destroys a byte of the old place before
// the record on the medium says that byte's new copy is on the medium. Returns the status of
// the step that failed (moveResult.stage names it), or success.
nt::NTSTATUS RelocateSource(Run& run);

// Stage 16: the source's table entry gets the hidden type, and the disk is flushed.
nt::NTSTATUS HideSource(Run& run);

// Stages 10 to 12: flush, the changed table (new place, original type), the re-read and the
// after-mode check.
nt::NTSTATUS UpdatePartitionTable(Run& run);

// The table check of stage 3 (before) or 12 (after) for the plan's kind.
nt::NTSTATUS CheckTable(Run& run, TableCheckMode mode, SourceType type = SourceType::Original);

// A GPT goes to the medium in several sectors, and a power cut between them leaves two copies
// that disagree; Windows reads the one that is whole. When a later run has checked that the
// table is the one its record knows, it writes the table as read once more, so that both
// copies say the same. Its callers check the disk first: it writes.
nt::NTSTATUS RewriteTornTable(Run& run);

// The disk's table style and identity (GPT disk GUID, MBR signature) are the plan's.
nt::NTSTATUS CheckDiskIdentity(Run& run);

// Whether a fresh read of the layout shows no partition over [start, start + length).
nt::NTSTATUS SpaceIsFree(Run& run, uint64_t start, uint64_t length);

// Before any data is written: the Windows volume is where the plan says, NTFS, and growBy
// fits its clusters, so the grow phase cannot fail on what could have been known.
nt::NTSTATUS CheckWindowsVolume(Run& run);

// The grow phase; it records its own stage and status in growResult. It grows C:'s partition
// and file system to the plan's target, accepting either already there, so a later run that
// repeats it never grows anything twice.
void GrowWindowsPartition(Run& run);

}  // namespace velta::boot
