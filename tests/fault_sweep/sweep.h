// The sweep: run an operation once on a fresh machine and note every simulated call it makes
// and how often, then run it again on a fresh machine for every (call, count) with exactly
// that call failing, and hand each outcome to the subsystem's table.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/core/faults.h"
#include "sim/core/machine.h"

namespace velta::testing {

// Codes the sweep injects, one per kind of call, each recognisable in a result.
inline constexpr std::uint32_t kWin32Fault = 1117;          // ERROR_IO_DEVICE
inline constexpr std::uint32_t kHresultFault = 0x80041001;  // WBEM_E_FAILED
inline constexpr std::uint32_t kNtFault = 0xC000009C;       // STATUS_DEVICE_DATA_ERROR

inline bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// What a failure of the call reports: COM and WMI calls an HRESULT, the hash provider and the
// native calls an NTSTATUS, everything else a Win32 error code. A device request reports what
// the layer that sent it reports: an NTSTATUS at boot, a Win32 error on the desktop.
inline std::uint32_t FaultCodeFor(std::string_view call, bool native) {
    if (native) return kNtFault;
    if (StartsWith(call, "Co") || StartsWith(call, "Sys") || StartsWith(call, "SafeArray") ||
        StartsWith(call, "IWbem") || StartsWith(call, "IEnumWbem") || call == "CLSIDFromString" ||
        call == "StringFromGUID2")
        return kHresultFault;
    if (StartsWith(call, "BCrypt")) return kNtFault;
    return kWin32Fault;
}

// Per-name counts made by `run` on machine `m`: the counts after less the counts before, so
// that what a fixture does while it builds the machine is not counted.
inline std::vector<std::pair<std::string, std::uint64_t>> CountsOf(sim::Machine& m, const std::function<void()>& run) {
    std::map<std::string, std::uint64_t> before;
    for (const auto& [name, n] : m.faults.CallCounts()) before[name] = n;
    run();
    std::vector<std::pair<std::string, std::uint64_t>> made;
    for (const auto& [name, n] : m.faults.CallCounts())
        if (n > before[name]) made.emplace_back(name, n - before[name]);
    return made;
}

struct SweepPoint {
    std::string call;
    std::uint64_t nth = 0;    // 1-based, counted from the start of the operation
    std::uint64_t count = 0;  // how often the clean run made the call
    std::uint32_t code = 0;   // the code injected
};

// Names the simulation reports twice for one call: the generic name and, right before it, the
// name of the call site (the property or method). Failing the site's name fails every such
// call one by one already.
inline bool IsGenericAlias(std::string_view call) {
    return call == "IWbemClassObject::Get" || call == "IWbemServices::ExecMethod";
}

// Every point of a clean run, in name order and count order. With `sample` set, a name made
// more than `sample` + 1 times is failed only at its first `sample` counts and its last.
inline std::vector<SweepPoint> PointsOf(const std::vector<std::pair<std::string, std::uint64_t>>& counts, bool native,
                                        std::uint64_t sample = 0) {
    std::vector<SweepPoint> points;
    for (const auto& [name, n] : counts) {
        if (IsGenericAlias(name)) continue;
        for (std::uint64_t k = 1; k <= n; ++k) {
            if (sample != 0 && n > sample + 1 && k > sample && k < n) continue;
            points.push_back(SweepPoint{name, k, n, FaultCodeFor(name, native)});
        }
    }
    return points;
}

// The same point, but the call runs out of memory: the failure of an allocation in the
// program's own code right there, which leaves as std::bad_alloc.
inline sim::Fault OutOfMemoryAt(const SweepPoint& p) {
    sim::Fault f;
    f.call = p.call;
    f.nth = p.nth;
    f.throwsBadAlloc = true;
    return f;
}

// The same point, but the simulation's own code fails inside the call (its allocation runs
// out): the call's barrier must answer with a failure value.
inline sim::Fault SimulationFailsAt(const SweepPoint& p) {
    sim::Fault f;
    f.call = p.call;
    f.nth = p.nth;
    f.simulationThrows = true;
    return f;
}

inline std::string Describe(const SweepPoint& p) {
    return p.call + " #" + std::to_string(p.nth) + " of " + std::to_string(p.count);
}

// The line each table ends with.
inline void ReportInjected(const char* subsystem, std::size_t injected, std::chrono::steady_clock::time_point start) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("fault sweep %s: %zu faults injected (%lld ms)\n", subsystem, injected, static_cast<long long>(ms));
    std::fflush(stdout);
}

// Names the table knows; a name made by the clean run that the table does not know fails the
// sweep, so that a new call is classified rather than silently swept with no promise checked.
inline void ExpectAllKnown(const std::vector<std::pair<std::string, std::uint64_t>>& counts,
                           const std::set<std::string>& known) {
    for (const auto& [name, n] : counts) {
        if (IsGenericAlias(name)) continue;
        EXPECT_TRUE(known.count(name)) << "the table has no rule for " << name << " (made " << n << " times)";
    }
}

}  // namespace velta::testing
