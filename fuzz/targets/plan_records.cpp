// The plan and grow values as the executor reads them from the registry, with the
// well-formed check: any split of the input into the two values.
#include <cstddef>
#include <cstdint>

#include "common/boot_records.h"
#include "common/plan_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t planSize = data[0] % (velta::kBootPlanSize + 2);
    if (size - 1 < planSize) return 0;
    const std::uint8_t* plan = data + 1;
    const std::uint8_t* grow = plan + planSize;
    const std::size_t growSize = size - 1 - planSize;
    velta::BootPlan p;
    if (!velta::DecodeBootPlan(plan, planSize, &p)) return 0;
    velta::GrowPlan g = velta::DefaultGrowPlan(p);
    bool full = false;
    if (growSize > 0) {
        if (!velta::DecodeGrowPlan(grow, growSize, p, &g)) return 0;
        full = growSize == velta::kGrowPlanSize;
    }
    const std::uint32_t rule = velta::FirstBrokenPlanRule(p, g.growBy, g.neighbourStart, full);
    if (rule > 14) __builtin_trap();  // the rules are numbered 1 to 14
    // A plan found well-formed survives its own round trip unchanged.
    if (rule == 0 && planSize == velta::kBootPlanSize) {
        std::uint8_t again[velta::kBootPlanSize];
        velta::EncodeBootPlan(p, again);
        for (std::size_t i = 0; i < velta::kBootPlanSize; ++i)
            if (again[i] != plan[i]) __builtin_trap();
    }
    return 0;
}
