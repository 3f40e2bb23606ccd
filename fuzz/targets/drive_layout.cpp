// The inspection's reading of a drive-layout reply and the right-side plan built on it. Input:
// one byte choosing the sector size, the disk size, the Windows extent, then the reply.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/inspect/inspection_context.h"
#include "app/model/layout_model.h"
#include "sim/core/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 25) return 0;
    // The GUID texts go through the Win32 layer, which the simulated PC answers.
    static sim::Machine machine;
    sim::UseMachine use(machine);
    auto u64 = [&](std::size_t at) {
        std::uint64_t v = 0;
        std::memcpy(&v, data + at, 8);
        return v;
    };
    velta::LayoutInspection record;
    velta::InspectionContext ctx(record, false);
    record.snapshot.logicalSectorSize = (data[0] & 1) ? 4096 : 512;
    ctx.geometryDiskSize = u64(1);
    ctx.extentStart = u64(9);
    ctx.extentLength = u64(17);
    ctx.driveLayout.assign(data + 25, data + size);
    try {
        velta::InterpretDriveLayout(ctx);
        velta::RecordRightSidePlan(ctx);
    } catch (const velta::Error&) {
        // A reply the rules refuse: the inspection's answer, not a finding.
    }
    return 0;
}
