// Console and standard-output calls of the simulated PC.
#include <string>

#include "platform/win/console.h"
#include "platform/win/constants.h"
#include "sim/core/barrier.h"
#include "sim/core/machine.h"
#include "sim/core/text.h"

namespace win {

// Only the standard-output handle is modelled, so every other value of which yields nullptr. The
// answer follows how the machine's stdout was set up: the console handle for a console, the
// redirect handle for a file or a pipe, and for None the console handle only once AttachConsole
// has succeeded.
HANDLE GetStdHandle(DWORD which) {
    return sim::ValueCall<HANDLE>(nullptr, [&]() -> HANDLE {
        auto& m = sim::Current();
        if (which != STD_OUTPUT_HANDLE) return nullptr;
        switch (m.console.stdoutKind) {
            case sim::StdOutKind::Console:
                return m.consoleHandle;
            case sim::StdOutKind::File:
            case sim::StdOutKind::Pipe:
                return m.redirectHandle;
            case sim::StdOutKind::None:
                // Attaching to the parent's console gives a GUI program standard handles.
                return m.console.attached ? m.consoleHandle : nullptr;
        }
        // Reached only if stdoutKind holds a value outside the four enumerated cases.
        return nullptr;
    });
}

// Looks the handle up in the machine's handle table and asks the object for its own type. An
// unknown handle sets ERROR_INVALID_HANDLE and returns FILE_TYPE_UNKNOWN.
DWORD GetFileType(HANDLE file) {
    return sim::Win32Call<DWORD>(FILE_TYPE_UNKNOWN, [&]() -> DWORD {
        auto object = sim::Current().handles.Get(file);
        if (!object) {
            sim::SetLastError(ERROR_INVALID_HANDLE);
            return FILE_TYPE_UNKNOWN;
        }
        return object->FileType();
    });
}

BOOL AttachConsole(DWORD processId) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& c = sim::Current().console;
        // Counted before any check, so refused attempts are counted too.
        c.attachCalls++;
        // Only ATTACH_PARENT_PROCESS is accepted, only once, and only while stdout is None. A
        // program that is already attached, or that already has a console, file or pipe, gets
        // ERROR_ACCESS_DENIED.
        if (processId != ATTACH_PARENT_PROCESS || c.attached || c.stdoutKind != sim::StdOutKind::None) {
            sim::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // With no parent console to join, attached stays false and GetStdHandle keeps returning
        // nullptr.
        if (!c.parentConsole) {
            sim::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        c.attached = true;
        return TRUE;
    });
}

BOOL GetConsoleMode(HANDLE console, DWORD* mode) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        // The handle must be the console handle and also the current standard output. A program
        // whose output is redirected, or one that has not attached, has its console handle refused
        // here.
        if (console == nullptr || console != m.consoleHandle || GetStdHandle(STD_OUTPUT_HANDLE) != console) {
            sim::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (mode != nullptr) *mode = 0x3;  // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT
        return TRUE;
    });
}

BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD length, DWORD* written, void*) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        if (console == nullptr || console != m.consoleHandle) {
            sim::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Counted after the handle check but before the fault, so a faulted write still counts as
        // a call.
        m.console.writeCalls++;
        if (auto f = m.faults.Hit("WriteConsoleW")) {
            sim::SetLastError(f->code);
            return FALSE;
        }
        // length counts UTF-16 code units, not bytes. The text is appended to consoleText without
        // conversion, and written reports the same unit count.
        m.console.consoleText.append(static_cast<const char16_t*>(buffer), length);
        if (written != nullptr) *written = length;
        return TRUE;
    });
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multi,
                        int multiLength, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    return sim::Win32Call<int>(0, [&]() -> int {
        // Only UTF-8 output with no flags and no default-character arguments is supported; any
        // other combination fails as an invalid parameter.
        if (codePage != CP_UTF8 || flags != 0 || wide == nullptr || defaultChar != nullptr ||
            usedDefaultChar != nullptr || multiLength < 0) {
            sim::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // A negative wideLength means the input is null-terminated, and the terminator is then
        // counted in the output. For example, u"hi" with -1 gives "hi\0" and a result of 3, while
        // u"hi" with 2 gives 2 bytes and no terminator.
        std::u16string_view in = wideLength < 0 ? std::u16string_view(wide)
                                                : std::u16string_view(wide, static_cast<std::size_t>(wideLength));
        std::string out = sim::ToUtf8(in);
        if (wideLength < 0) out.push_back('\0');
        // multiLength 0 is a size query: the needed byte count is returned and multi is not
        // touched.
        if (multiLength == 0) return static_cast<int>(out.size());
        if (static_cast<std::size_t>(multiLength) < out.size()) {
            sim::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // Copies exactly out.size() bytes; no terminator is added beyond one the input itself
        // carried.
        out.copy(multi, out.size());
        return static_cast<int>(out.size());
    });
}

}  // namespace win
