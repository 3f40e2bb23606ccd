// The program's token and its restart requests on the simulated PC.
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/win/constants.h"
#include "platform/win/security.h"
#include "platform/win/security_constants.h"
#include "sim/core/barrier.h"
#include "sim/core/machine.h"

namespace win {

namespace {

// The locally unique id Windows gives SeShutdownPrivilege (SE_SHUTDOWN_PRIVILEGE).
constexpr DWORD kShutdownLuid = 19;

// The pseudo-handle value -1; OpenProcessToken accepts no other process handle.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Records only the access mask asked for at open, which AdjustTokenPrivileges checks; the
// privilege state itself lives in m.session, so every token opened shares it.
class TokenObject : public sim::HandleObject {
public:
    explicit TokenObject(DWORD access) : access(access) {}
    const DWORD access;
};

bool IsShutdownPrivilege(std::u16string_view name) {
    // Privilege names are compared without regard to case.
    constexpr std::u16string_view kName = u"SeShutdownPrivilege";
    if (name.size() != kName.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Folds only ASCII A to Z by adding 32, so "SESHUTDOWNPRIVILEGE" matches while other
        // characters must match exactly.
        auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
        if (fold(name[i]) != fold(kName[i])) return false;
    }
    return true;
}

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, HANDLE* token) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        // Cleared before any check, so every failure, an injected fault included, leaves the
        // caller's handle null.
        if (token != nullptr) *token = nullptr;
        if (auto f = m.faults.Hit("OpenProcessToken")) {
            sim::SetLastError(f->code);
            return FALSE;
        }
        if (token == nullptr) {
            sim::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (process != kCurrentProcess) {
            sim::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        *token = m.handles.Add(std::make_shared<TokenObject>(desiredAccess));
        return TRUE;
    });
}

BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, LUID* luid) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("LookupPrivilegeValueW")) {
            sim::SetLastError(f->code);
            return FALSE;
        }
        // Only the local system is accepted: systemName must be null or an empty string.
        if (name == nullptr || luid == nullptr || (systemName != nullptr && *systemName != 0)) {
            sim::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (!IsShutdownPrivilege(name)) {
            // Only the one privilege the programs use is modelled.
            sim::SetLastError(ERROR_NO_SUCH_PRIVILEGE);
            return FALSE;
        }
        // Always the fixed LUID 19 with a zero high part, which AdjustTokenPrivileges compares
        // against.
        luid->LowPart = kShutdownLuid;
        luid->HighPart = 0;
        return TRUE;
    });
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState, DWORD,
                           TOKEN_PRIVILEGES* previousState, DWORD* returnLength) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("AdjustTokenPrivileges")) {
            sim::SetLastError(f->code);
            return FALSE;
        }
        // A handle of another kind, or one not in the table, fails the cast and is reported as an
        // invalid handle.
        auto object = std::dynamic_pointer_cast<TokenObject>(m.handles.Get(token));
        if (!object) {
            sim::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Access is checked before the parameters: TOKEN_QUERY is needed only when a previous
        // state is asked for, and that request is then refused below anyway.
        if ((object->access & TOKEN_ADJUST_PRIVILEGES) == 0 ||
            (previousState != nullptr && (object->access & TOKEN_QUERY) == 0)) {
            sim::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (previousState != nullptr || returnLength != nullptr) {
            // The programs never ask for the previous state.
            sim::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        auto& session = m.session;
        // With disableAll, newState is ignored and the enable flag is simply cleared.
        if (disableAll) {
            session.shutdownPrivilegeEnabled = false;
            sim::SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        if (newState == nullptr) {
            sim::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        bool allAssigned = true;
        // The `i < 1` bound means only the first entry is ever read; with PrivilegeCount 3,
        // entries 1 and 2 are ignored and do not affect allAssigned.
        for (DWORD i = 0; i < newState->PrivilegeCount && i < 1; ++i) {
            const auto& p = newState->Privileges[i];
            const bool isShutdown = p.Luid.LowPart == kShutdownLuid && p.Luid.HighPart == 0;
            if (!isShutdown || !session.holdsShutdownPrivilege) {
                // A privilege the token does not hold is skipped, and the call still succeeds.
                allAssigned = false;
                continue;
            }
            // An entry without SE_PRIVILEGE_ENABLED disables the privilege rather than leaving it
            // as it was.
            session.shutdownPrivilegeEnabled = (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
        // The call returns TRUE either way, so callers must read the last error to learn whether
        // the privilege was actually set.
        sim::SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
        return TRUE;
    });
}

// The flags and reason are recorded as given, without validation, and nothing else happens here.
BOOL ExitWindowsEx(UINT flags, DWORD reason) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("ExitWindowsEx")) {
            sim::SetLastError(f->code);
            return FALSE;
        }
        // Succeeds only after an AdjustTokenPrivileges call has enabled the shutdown privilege.
        if (!m.session.shutdownPrivilegeEnabled) {
            sim::SetLastError(ERROR_PRIVILEGE_NOT_HELD);
            return FALSE;
        }
        // The request is accepted; the shutdown happens after the call returns.
        m.session.restartRequests.push_back(sim::RestartRequest{flags, reason});
        return TRUE;
    });
}

}  // namespace win
