// Process-level calls of the simulated PC.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/win/constants.h"
#include "platform/win/process.h"
#include "sim/core/barrier.h"
#include "sim/core/machine.h"
#include "sim/core/text.h"
#include "sim/win/child_process.h"

namespace win {

// Both forward to the simulated last-error value that the other calls set.
DWORD GetLastError() { return sim::LastError(); }
void SetLastError(DWORD code) { sim::SetLastError(code); }

// Returns a pointer into the machine's own commandLine string, so the pointer stays valid only
// while that string is unchanged.
LPWSTR GetCommandLineW() {
    return sim::ValueCall<LPWSTR>(nullptr, [] { return sim::Current().commandLine.data(); });
}

namespace {

// Only spaces and tabs separate arguments.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The documented splitting rules of CommandLineToArgvW.
std::vector<std::u16string> SplitCommandLine(std::u16string_view s) {
    std::vector<std::u16string> args;
    std::size_t i = 0;
    // The program name: up to the next quote if it starts with one, else up to a blank.
    std::u16string first;
    // In the program name, quotes are not escapes and backslashes are kept as they are. A quoted
    // name with no closing quote takes the rest of the line.
    if (i < s.size() && s[i] == u'"') {
        ++i;
        while (i < s.size() && s[i] != u'"') first.push_back(s[i++]);
        if (i < s.size()) ++i;
    } else {
        while (i < s.size() && !IsBlank(s[i])) first.push_back(s[i++]);
    }
    // The name is pushed even when empty, for example when the line starts with a blank.
    args.push_back(first);
    for (;;) {
        while (i < s.size() && IsBlank(s[i])) ++i;
        if (i >= s.size()) break;
        std::u16string arg;
        bool quoted = false;
        // A run of n backslashes before a quote gives n/2 backslashes, and an odd n also gives a
        // literal quote. For example, a\\\"b gives a\"b, while two backslashes before a quote give
        // one backslash and the quote toggles quoting. Backslashes not followed by a quote are
        // kept as they are.
        while (i < s.size() && (quoted || !IsBlank(s[i]))) {
            if (s[i] == u'\\') {
                std::size_t n = 0;
                while (i < s.size() && s[i] == u'\\') {
                    ++n;
                    ++i;
                }
                if (i < s.size() && s[i] == u'"') {
                    arg.append(n / 2, u'\\');
                    if (n % 2 == 1) {
                        arg.push_back(u'"');
                        ++i;
                    }
                } else {
                    arg.append(n, u'\\');
                }
            } else if (s[i] == u'"') {
                // Inside quotes, a doubled quote gives one literal quote and quoting stays on.
                if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
                    arg.push_back(u'"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(s[i++]);
            }
        }
        args.push_back(arg);
    }
    return args;
}

}  // namespace

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argc) {
    return sim::Win32Call<LPWSTR*>(nullptr, [&]() -> LPWSTR* {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("CommandLineToArgvW")) {
            sim::SetLastError(f->code);
            return nullptr;
        }
        if (commandLine == nullptr || argc == nullptr) {
            sim::SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // An empty command line yields a single argument with a fixed program name instead of
        // splitting.
        std::u16string_view text(commandLine);
        std::vector<std::u16string> args =
            text.empty() ? std::vector<std::u16string>{u"Veltamoor.exe"} : SplitCommandLine(text);
        // One block, as Windows returns it: the pointer array, then the strings.
        std::size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
        // For example, the arguments a and bc with 8-byte pointers need 3 × 8 = 24 bytes of
        // pointers plus (2 + 3) × 2 = 10 bytes of text, 34 in all.
        for (const auto& a : args) bytes += (a.size() + 1) * sizeof(char16_t);
        struct FreeBlock {
            void operator()(unsigned char* p) const { ::operator delete(p); }
        };
        // The unique_ptr frees the block if anything throws before it is registered below.
        std::unique_ptr<unsigned char, FreeBlock> owned(static_cast<unsigned char*>(::operator new(bytes)));
        unsigned char* block = owned.get();
        auto** argv = reinterpret_cast<LPWSTR*>(block);
        auto* text16 = reinterpret_cast<char16_t*>(block + (args.size() + 1) * sizeof(LPWSTR));
        for (std::size_t k = 0; k < args.size(); ++k) {
            argv[k] = text16;
            std::memcpy(text16, args[k].data(), args[k].size() * sizeof(char16_t));
            text16[args[k].size()] = 0;
            text16 += args[k].size() + 1;
        }
        argv[args.size()] = nullptr;
        // The block is registered before the unique_ptr releases it, so LocalFree recognises it
        // and no exit path leaks it.
        m.localAllocations.insert(block);
        owned.release();
        *argc = static_cast<int>(args.size());
        return argv;
    });
}

// Returns nullptr on success. An unregistered pointer gets ERROR_INVALID_HANDLE and is handed back
// unchanged, and nullptr returns nullptr with no error set.
HLOCAL LocalFree(HLOCAL memory) {
    return sim::Win32Call<HLOCAL>(memory, [&]() -> HLOCAL {
        if (memory == nullptr) return nullptr;
        auto& m = sim::Current();
        auto it = m.localAllocations.find(memory);
        if (it == m.localAllocations.end()) {
            sim::SetLastError(ERROR_INVALID_HANDLE);
            return memory;
        }
        m.localAllocations.erase(it);
        ::operator delete(memory);
        return nullptr;
    });
}

// Reads the machine's configured uiLanguage.
LANGID GetUserDefaultUILanguage() {
    return sim::ValueCall<LANGID>(0, [] { return sim::Current().uiLanguage; });
}

}  // namespace win

namespace win {

// Only the programs of System32 that the desktop program runs exist here; any other path is
// not found. The child runs to its end before the call returns.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void*, void*, BOOL, DWORD, void*, LPCWSTR,
                    STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("CreateProcessW")) {
            sim::SetLastError(f->code);
            return FALSE;
        }
        // startupInfo->cb must equal sizeof(STARTUPINFOW) exactly.
        if (applicationName == nullptr || commandLine == nullptr || startupInfo == nullptr ||
            processInformation == nullptr || startupInfo->cb != sizeof(STARTUPINFOW)) {
            sim::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // Compared with case folded on both sides, so the letter case of the path does not matter.
        const std::u16string program = sim::FoldCase(applicationName);
        if (program != sim::FoldCase(m.windowsDirectory + u"\\System32\\ReAgentc.exe")) {
            sim::SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        // RunReAgentC records the command line, may change the recovery state and ReAgent.xml, and
        // returns the exit code.
        const std::uint32_t exitCode = sim::RunReAgentC(m, commandLine);
        // The caller receives two new table entries to close with CloseHandle. The process object
        // holds the exit code for GetExitCodeProcess.
        processInformation->hProcess = m.handles.Add(std::make_shared<sim::ProcessObject>(exitCode));
        processInformation->hThread = m.handles.Add(std::make_shared<sim::ThreadObject>());
        processInformation->dwProcessId = 0x1000;
        processInformation->dwThreadId = 0x1004;
        return TRUE;
    });
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        // Handles of other kinds, such as files or threads, fail the cast. A null exitCode is also
        // reported as an invalid handle.
        auto object = std::dynamic_pointer_cast<sim::ProcessObject>(sim::Current().handles.Get(process));
        if (!object || exitCode == nullptr) {
            sim::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        *exitCode = object->exitCode;
        return TRUE;
    });
}

}  // namespace win
