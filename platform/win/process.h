// Process-level calls: last error, command line, language, local memory, child processes.
#pragma once

#include "platform/win/types.h"

namespace win {

DWORD GetLastError();
void SetLastError(DWORD code);
LPWSTR GetCommandLineW();
// The array comes back as one block that the caller releases with LocalFree.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argc);
HLOCAL LocalFree(HLOCAL memory);
LANGID GetUserDefaultUILanguage();

// The published layouts of the 64-bit structures.
struct STARTUPINFOW {
    // Set cb to sizeof(STARTUPINFOW) before CreateProcessW. With 8-byte pointers, padding follows
    // cb and cbReserved2, and the struct comes to 104 bytes.
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    // CreateProcessW fills both handles on success; the caller owns each one and must close it.
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags, void* environment,
                    LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);
// While the process runs, exitCode reads STILL_ACTIVE (259), so a child that exits with 259 cannot
// be told apart from a running one.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

}  // namespace win
