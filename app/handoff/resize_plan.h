// The two handoff records a confirmed amount becomes, built from an inspection alone: no
// calls, no machine, so every refusal can be tried on a hand-made inspection.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/model/layout_model.h"
#include "common/boot_records.h"

namespace velta {

// Why an amount was refused; the transaction reports every one as invalid data.
enum class PlanRefusal : std::uint32_t {
    None = 0,
    Amount,             // outside the amounts the inspection offers
    PastDiskEnd,        // C: would end beyond the disk
    WindowsVolumeId,    // C:'s volume path holds no GUID
    DiskId,             // the GPT disk GUID text does not read
    WindowsPartitionId, // no GPT partition GUID for C:'s number
    Source,             // no partition to take from, or too little, or all of it
    SourceVolumeId,     // the source's volume path holds no GUID
    SourcePartitionId,  // no GPT partition GUID for the source's number
    NotWellFormed,      // a plan the boot-time executor would refuse
};

// Reading GUID text is the platform's (COM's CLSIDFromString on Windows); the caller passes
// the readers so the building itself stays pure.
struct GuidReaders {
    bool (*volumePath)(std::u16string_view path, Guid* out);  // "\\?\Volume{...}\"
    bool (*guidText)(std::u16string_view text, Guid* out);    // "{...}"
};

struct ResizePlan {
    PlanRefusal refusal = PlanRefusal::None;
    BootPlan plan{};
    GrowPlan grow{};

    bool Refused() const { return refusal != PlanRefusal::None; }
    // The source partition gives space: it is shrunk online before staging and moved at boot.
    // The recovery partition moves without shrinking.
    bool Shrinks() const {
        return plan.shift != 0 && plan.magic != static_cast<std::uint32_t>(BootPlanKind::MoveRecovery);
    }
};

ResizePlan BuildResizePlan(const LayoutInspection& inspection, std::uint64_t amount, const GuidReaders& read);

}  // namespace velta
