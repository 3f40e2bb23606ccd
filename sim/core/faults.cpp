/*
 * Keeps a count of each named call plus a list of armed faults. Arm records the call's count at
 * arming time. Hit raises the count and fires the first matching fault whose relative index has
 * been reached. DurableWrite counts writes toward an armed power cut.
 */
#include "sim/core/faults.h"

namespace sim {

void Faults::Arm(Fault fault) {
    std::uint64_t now = Calls(fault.call);
    armed_.push_back(Armed{std::move(fault), now});
}

std::optional<Fault> Faults::Hit(std::string_view call) {
    auto it = calls_.find(call);
    if (it == calls_.end()) it = calls_.emplace(std::string(call), 0).first;
    std::uint64_t count = ++it->second;
    for (auto a = armed_.begin(); a != armed_.end(); ++a) {
        if (a->fault.call != call) continue;
        std::uint64_t index = count - a->callsAtArm;
        // Example: WriteFile is armed with nth 2 after 5 calls. The 7th call gives index 2 and
        // fires; with repeat set, every later call fires too.
        if (index == a->fault.nth || (a->fault.repeat && index >= a->fault.nth)) {
            Fault f = a->fault;
            // Each erase is followed by a return or a throw, so the invalidated iterator is never
            // advanced.
            if (!f.repeat) armed_.erase(a);
            if (f.throwsBadAlloc) throw InjectedBadAlloc();
            if (f.simulationThrows) throw SimulationFailure();
            return f;
        }
    }
    return std::nullopt;
}

std::uint64_t Faults::Calls(std::string_view call) const {
    auto it = calls_.find(call);
    return it == calls_.end() ? 0 : it->second;
}

std::vector<std::pair<std::string, std::uint64_t>> Faults::CallCounts() const {
    return {calls_.begin(), calls_.end()};
}

void Faults::DurableWrite() {
    // With cutAfter_ at 3, the first three calls pass. The fourth throws before counting, so
    // durableWrites_ stays 3 and PowerCut reports 3.
    if (cutAfter_ && durableWrites_ >= *cutAfter_) {
        cutAfter_.reset();  // the power is off now; the restart starts with it back on
        throw PowerCut{durableWrites_};
    }
    ++durableWrites_;
}

}  // namespace sim
