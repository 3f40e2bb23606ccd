// The claim file and the progress record in it. The file is opened (created when absent) before
// any check, so every run is counted; each record write goes to the slot that does not hold the
// newest record, unbuffered, and is flushed before the caller goes on, so the medium holds it
// and a torn write leaves the record before it.
#pragma once

#include <stdint.h>

#include "common/claim_record.h"
#include "platform/nt/object.h"
#include "platform/nt/types.h"

namespace velta::boot {

enum class RecordState {
    Fresh,       // the file held no bytes: no run has acted on this machine
    Found,       // a valid record
    Unreadable,  // bytes, but neither slot holds a valid record: nobody can tell what moved
};

class ProgressRecord {
public:
    // Opens or creates the claim file and reads both slots.
    nt::NTSTATUS Open(RecordState* state);
    // Writes `record` with the next sequence number to the older slot, then flushes the file.
    nt::NTSTATUS Save();
    void Close() { file_.reset(); }
    bool IsOpen() const { return file_.valid(); }

    ClaimRecord record;

private:
    nt::UniqueHandle file_;
    int slot_ = -1;  // the slot holding the newest record on the medium
};

}  // namespace velta::boot
