// The system clock of the simulated PC as the desktop program reads it, and the time since
// the current Windows session started (Machine::bootTime, which every restart moves on).
#include "platform/win/time.h"

#include "sim/core/barrier.h"
#include "sim/core/machine.h"

namespace win {

void GetSystemTimeAsFileTime(FILETIME* time) {
    sim::NoThrowCall([&] {
        const std::uint64_t now = sim::Current().systemTime;
        time->dwLowDateTime = static_cast<DWORD>(now);
        time->dwHighDateTime = static_cast<DWORD>(now >> 32);
    });
}

ULONGLONG GetTickCount64() {
    return sim::ValueCall<ULONGLONG>(0, [] {
        const sim::Machine& m = sim::Current();
        return m.systemTime > m.bootTime ? (m.systemTime - m.bootTime) / 10000 : 0;
    });
}

}  // namespace win
