/*
 * Forwards the process and command-line calls of the win layer to the Windows API, casting this
 * layer's types to the platform's and returning each result unchanged. Strings go through W, and
 * structures are passed by reinterpret_cast. The static_asserts keep that cast honest for
 * STARTUPINFOW and PROCESS_INFORMATION by matching size and chosen field offsets. Failures are
 * reported only through the return value and GetLastError, which are forwarded too.
 */
#include "platform/win/real/prelude.h"
#include <shellapi.h>

#include <cstddef>

#include "platform/win/process.h"

namespace win {

DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD code) { ::SetLastError(code); }
LPWSTR GetCommandLineW() { return reinterpret_cast<LPWSTR>(::GetCommandLineW()); }
// The returned array is one block that the caller frees with the LocalFree forwarder below; argc
// receives the entry count.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argc) {
    return reinterpret_cast<LPWSTR*>(::CommandLineToArgvW(W(commandLine), argc));
}
HLOCAL LocalFree(HLOCAL memory) { return ::LocalFree(memory); }
LANGID GetUserDefaultUILanguage() { return ::GetUserDefaultUILanguage(); }

// If the layouts differ, compilation stops here rather than CreateProcessW reading misplaced
// fields through the casts.
static_assert(sizeof(STARTUPINFOW) == sizeof(::STARTUPINFOW));
static_assert(offsetof(STARTUPINFOW, dwFlags) == offsetof(::STARTUPINFOW, dwFlags));
static_assert(offsetof(STARTUPINFOW, hStdError) == offsetof(::STARTUPINFOW, hStdError));
static_assert(sizeof(PROCESS_INFORMATION) == sizeof(::PROCESS_INFORMATION));
static_assert(offsetof(PROCESS_INFORMATION, dwThreadId) == offsetof(::PROCESS_INFORMATION, dwThreadId));

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags, void* environment,
                    LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
    // commandLine stays non-const because CreateProcessW may write into that buffer.
    return ::CreateProcessW(W(applicationName), W(commandLine),
                            static_cast<::LPSECURITY_ATTRIBUTES>(processAttributes),
                            static_cast<::LPSECURITY_ATTRIBUTES>(threadAttributes), inheritHandles,
                            creationFlags, environment, W(currentDirectory),
                            reinterpret_cast<::STARTUPINFOW*>(startupInfo),
                            reinterpret_cast<::PROCESS_INFORMATION*>(processInformation));
}
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    return ::GetExitCodeProcess(process, reinterpret_cast<::DWORD*>(exitCode));
}

}  // namespace win
