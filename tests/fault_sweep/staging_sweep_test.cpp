// Staging with every call it makes failed once, at every count: the code each step promises,
// nothing written for a refusal before the image exists, a full rollback after it, and no key
// or handle left open.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "app/handoff/pending_state.h"
#include "app/handoff/staging.h"
#include "platform/win/constants.h"
#include "tests/fault_sweep/sweep.h"
#include "tests/fault_sweep/sweep_checks.h"
#include "tests/handoff/handoff_fixture.h"

namespace velta::testing {
namespace {

struct StagingPc {
    sim::Machine m;
    sim::UseMachine use{m};
    PlanImages images;
    StagingPc() {
        InstallSessionManager(m);
        // A value of an earlier boot: a rollback deletes it with the other handoff values,
        // a refusal before anything is written leaves it.
        m.registry.SetQword(sim::kSessionManagerKey, kVeltamoorMarkerUtc, 1234);
    }
    std::uint32_t Stage() { return StageBootPlan(images.plan, images.grow, false); }
};

enum class After { Nothing, RolledBack, Staged };

struct Expected {
    std::uint32_t code;
    After after;
};

// The table. Counts are those of one staging: the list is read twice at the start (size, then
// data), the plan value probed once, the list read twice again after the image is written, and
// four values set (plan, grow, language, list).
std::optional<Expected> ExpectedFor(const SweepPoint& p) {
    const std::string& c = p.call;
    const std::uint32_t code = p.code;
    if (c == "RegOpenKeyExW") return Expected{win::ERROR_ACCESS_DENIED, After::Nothing};
    if (c == "RegQueryValueExW")
        return Expected{win::ERROR_BUSY, p.nth <= 3 ? After::Nothing : After::RolledBack};
    if (c == "GetSystemWindowsDirectoryW") return Expected{win::ERROR_PATH_NOT_FOUND, After::Nothing};
    if (c == "FindResourceW" || c == "LoadResource" || c == "LockResource")
        return Expected{win::ERROR_RESOURCE_DATA_NOT_FOUND, After::Nothing};
    if (c == "CreateFileW") return Expected{code, After::Nothing};
    if (c == "WriteFile" || c == "FlushFileBuffers") return Expected{win::ERROR_WRITE_FAULT, After::RolledBack};
    if (c == "RegSetValueExW")
        return Expected{p.nth == p.count ? static_cast<std::uint32_t>(win::ERROR_WRITE_FAULT) : code,
                        After::RolledBack};
    if (c == "RegFlushKey") return Expected{0, After::Staged};  // its result is ignored
    return std::nullopt;
}

TEST(FaultSweep, Staging) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    HandoffState staged;
    {
        StagingPc pc;
        counts = CountsOf(pc.m, [&] { ASSERT_EQ(pc.Stage(), 0u); });
        staged = Capture(pc.m);
        ASSERT_TRUE(NothingLeaked(pc.m));
    }
    std::size_t injected = 0;
    std::set<std::string> known;
    for (const SweepPoint& p : PointsOf(counts, false)) {
        SCOPED_TRACE(Describe(p));
        auto e = ExpectedFor(p);
        if (!e) continue;
        known.insert(p.call);
        StagingPc pc;
        const HandoffState before = Capture(pc.m);
        pc.m.faults.Fail(p.call, p.nth, p.code);
        const std::uint32_t code = pc.Stage();
        ++injected;
        EXPECT_EQ(code, e->code);
        EXPECT_TRUE(NothingLeaked(pc.m));
        switch (e->after) {
            case After::Nothing: EXPECT_EQ(Capture(pc.m), before); break;
            case After::RolledBack: EXPECT_EQ(Capture(pc.m), before.WithoutHandoffValues()); break;
            case After::Staged: EXPECT_EQ(Capture(pc.m), staged); break;
        }
        if (e->after != After::Staged) {
            EXPECT_FALSE(pc.m.files.Exists(kImagePath));
        }
    }
    ExpectAllKnown(counts, known);
    ReportInjected("staging", injected, start);
}

}  // namespace
}  // namespace velta::testing
