// The barriers around the entry points of the simulated PC: what the simulation's own code
// throws (its allocation running out, a broken invariant) becomes the call's failure, in the
// call's own convention, and never an exception in the program. The deliberate signals go
// through: an injected allocation failure of the program (InjectedBadAlloc), a process exit
// and a power cut (the last two are no std::exception).
//
// One helper per return convention:
//   Win32Call    a failure value, the error code for GetLastError (kernel32, advapi32, ...);
//   CodeCall     the code itself is the result (registry LSTATUS, HRESULT, NTSTATUS);
//   ValueCall    a failure value and nothing else (SysAllocString, StringFromGUID2, ...);
//   NoThrowCall  no result at all, or a release that the program cannot act on failing.
#pragma once

#include <cstdint>
#include <exception>
#include <new>

#include "sim/core/faults.h"

namespace sim {

// What a failure answers in a convention that returns its code: one code for an allocation
// that ran out, one for anything else.
struct FailureCodes {
    std::uint32_t outOfMemory;
    std::uint32_t failed;
};

// Win32 error codes. kernel32 and advapi32 answer their own heap running out with
// ERROR_NOT_ENOUGH_MEMORY (RtlNtStatusToDosError of STATUS_NO_MEMORY), the registry calls
// included: they return that mapping of the status as their LSTATUS.
inline constexpr FailureCodes kWin32Failure{8, 31};  // ERROR_NOT_ENOUGH_MEMORY, ERROR_GEN_FAILURE
// COM and OLE Automation: E_OUTOFMEMORY, E_FAIL.
inline constexpr FailureCodes kComFailure{0x8007000Eu, 0x80004005u};
// The WMI interfaces document their own codes: WBEM_E_OUT_OF_MEMORY, WBEM_E_FAILED.
inline constexpr FailureCodes kWbemFailure{0x80041006u, 0x80041001u};
// NTSTATUS of the user-mode providers (bcrypt): STATUS_NO_MEMORY, STATUS_UNSUCCESSFUL.
inline constexpr FailureCodes kStatusFailure{0xC0000017u, 0xC0000001u};

namespace detail {

// Runs `body`; what the simulation throws is handed to `answer` (true: out of memory).
template <class Result, class Body, class Answer>
Result Barrier(Body&& body, Answer&& answer) {
    try {
        return body();
    } catch (const InjectedBadAlloc&) {
        throw;
    } catch (const std::bad_alloc&) {
        return answer(true);
    } catch (const std::exception&) {
        return answer(false);
    }
}

}  // namespace detail

template <class Result, class Body>
Result Win32Call(Result failed, Body&& body) {
    return detail::Barrier<Result>(body, [&](bool outOfMemory) {
        SetLastError(outOfMemory ? kWin32Failure.outOfMemory : kWin32Failure.failed);
        return failed;
    });
}

template <class Code, class Body>
Code CodeCall(const FailureCodes& codes, Body&& body) {
    return detail::Barrier<Code>(body, [&](bool outOfMemory) {
        return static_cast<Code>(outOfMemory ? codes.outOfMemory : codes.failed);
    });
}

template <class Result, class Body>
Result ValueCall(Result failed, Body&& body) {
    return detail::Barrier<Result>(body, [&](bool) { return failed; });
}

template <class Body>
void NoThrowCall(Body&& body) {
    detail::Barrier<void>(body, [](bool) {});
}

}  // namespace sim
