// Drives the desktop program's window from outside, as a person would: finds the window of
// class "VeltamoorWindow", reports its controls, moves the slider, presses keys and buttons,
// answers the confirmation dialog and asks the window to close. Each argument is one step;
// every step prints "name: value" lines (UTF-8) that the Wine tests read.
//
//   wait-window MS      wait until the window exists
//   wait-enabled MS     wait until the window is enabled (an operation has finished)
//   wait-status MS TEXT wait until the status line reads TEXT (TEXT* : starts with TEXT)
//   dump                the window and its controls in creation order
//   focus               which control has the keyboard focus
//   slider N            move the slider to position N, as a drag does
//   key NAME            post a key press (F5, RETURN, ESCAPE, TAB) to the focused control;
//                       after TAB, wait for the focus to move and report where it went
//   apply               press Apply (only when it is enabled, as a click would)
//   wait-dialog MS      wait for the confirmation dialog and report it
//   press ID            press the dialog's button ID (1 Confirm, 2 Cancel)
//   dialog-key NAME     post a key press to the dialog's focused control
//   dialog-close        press the dialog's close box
//   dialog-shown        whether the dialog is on screen
//   wait-no-dialog MS   wait until the dialog is destroyed and the window's loop runs again
//   displace            move every control away from its place
//   dpi-changed DPI L T R B  send WM_DPICHANGED with that DPI and suggested rectangle
//   close               send a close request (WM_CLOSE)
//   alive               whether the window still exists
//   wait-gone MS        wait until the window no longer exists
//   terminate           end the window's process (for windows that refuse to close)
//   sleep MS
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

struct CloseHandleDeleter {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<void, CloseHandleDeleter>;

// Memory in another process, given back when it goes out of scope.
struct RemoteMemory {
    RemoteMemory(HANDLE process, SIZE_T size)
        : process(process),
          at(process != nullptr ? VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                                : nullptr) {}
    ~RemoteMemory() {
        if (at != nullptr) VirtualFreeEx(process, at, 0, MEM_RELEASE);
    }
    RemoteMemory(const RemoteMemory&) = delete;
    RemoteMemory& operator=(const RemoteMemory&) = delete;
    HANDLE process;
    void* at;
};

HWND g_main = nullptr;
HWND g_dialog = nullptr;

void Out(const std::wstring& line) {
    std::string bytes;
    if (!line.empty()) {
        int n = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
        bytes.resize(static_cast<std::size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), n, nullptr, nullptr);
    }
    bytes += '\n';
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

std::wstring Hex(DWORD v) {
    wchar_t b[16];
    std::swprintf(b, 16, L"0x%08X", static_cast<unsigned>(v));
    return b;
}

std::wstring TextOf(HWND w) {
    int n = GetWindowTextLengthW(w);
    std::wstring s(static_cast<std::size_t>(n) + 1, L'\0');
    n = GetWindowTextW(w, s.data(), n + 1);
    s.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
    // One line per value: line feeds inside a text are shown escaped.
    std::wstring out;
    for (wchar_t c : s) out += c == L'\n' ? std::wstring(L"\\n") : std::wstring(1, c);
    return out;
}

std::wstring ClassOf(HWND w) {
    wchar_t b[256] = {};
    GetClassNameW(w, b, 256);
    return b;
}

bool WaitFor(int ms, auto predicate) {
    for (int waited = 0;; waited += 50) {
        if (predicate()) return true;
        if (waited >= ms) return false;
        Sleep(50);
    }
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> out;
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
    return out;
}

HWND Slider() {
    for (HWND c : Children(g_main))
        if (ClassOf(c) == L"msctls_trackbar32") return c;
    return nullptr;
}

HWND ControlWithId(HWND parent, int id) {
    for (HWND c : Children(parent))
        if (GetDlgCtrlID(c) == id) return c;
    return nullptr;
}

HWND StatusLine() {
    // The eighth control in creation order; controls added later come after the nine.
    auto c = Children(g_main);
    return c.size() >= 8 ? c[7] : nullptr;
}

HWND FocusOf(HWND anyWindowOfThread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(anyWindowOfThread, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

std::wstring Name(HWND w) {
    if (w == nullptr) return L"none";
    if (w == g_main) return L"window";
    auto c = Children(g_main);
    for (std::size_t i = 0; i < c.size(); ++i)
        if (c[i] == w) return L"control " + std::to_wstring(i);
    return L"other " + ClassOf(w);
}

// True once the window's thread has answered a sent message: it is in a message loop, and
// everything it did before getting there is done.
bool SyncWithWindow(int ms) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(g_main, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(ms), &ignored) != 0;
}

struct FindDialog {
    HWND owner;
    HWND found = nullptr;
};

BOOL CALLBACK DialogOfOwner(HWND w, LPARAM p) {
    auto* f = reinterpret_cast<FindDialog*>(p);
    if (GetWindow(w, GW_OWNER) == f->owner && IsWindowVisible(w) && ClassOf(w) == L"#32770") {
        f->found = w;
        return FALSE;
    }
    return TRUE;
}

HWND Dialog() {
    FindDialog f{g_main};
    EnumWindows(DialogOfOwner, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

WPARAM KeyCode(const std::wstring& name) {
    if (name == L"F5") return VK_F5;
    if (name == L"RETURN") return VK_RETURN;
    if (name == L"ESCAPE") return VK_ESCAPE;
    if (name == L"TAB") return VK_TAB;
    return 0;
}

void PostKey(HWND target, WPARAM key) {
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
}

void Rect(const wchar_t* label, HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    Out(std::wstring(label) + L": " + std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
        std::to_wstring(r.right) + L" " + std::to_wstring(r.bottom));
}

void Dump() {
    RECT client{};
    GetClientRect(g_main, &client);
    Out(L"title: " + TextOf(g_main));
    Out(L"client: " + std::to_wstring(client.right) + L" " + std::to_wstring(client.bottom));
    Out(L"style: " + Hex(static_cast<DWORD>(GetWindowLongW(g_main, GWL_STYLE))));
    Out(L"exstyle: " + Hex(static_cast<DWORD>(GetWindowLongW(g_main, GWL_EXSTYLE))));
    Out(L"enabled: " + std::to_wstring(IsWindowEnabled(g_main) ? 1 : 0));
    Out(L"dpi: " + std::to_wstring(GetDpiForWindow(g_main)));
    Rect(L"rect", g_main);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(ControlWithId(g_main, 1), WM_GETFONT, 0, 0));
    LOGFONTW lf{};
    if (font != nullptr && GetObjectW(font, sizeof lf, &lf) != 0)
        Out(L"font: " + std::to_wstring(lf.lfHeight) + L" " + lf.lfFaceName);
    auto c = Children(g_main);
    Out(L"controls: " + std::to_wstring(c.size()));
    for (std::size_t i = 0; i < c.size(); ++i) {
        HWND w = c[i];
        RECT r{};
        GetWindowRect(w, &r);
        MapWindowPoints(nullptr, g_main, reinterpret_cast<POINT*>(&r), 2);
        std::wstring line = L"control " + std::to_wstring(i) + L": " + ClassOf(w) + L" | " +
                            Hex(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE))) + L" | " +
                            std::to_wstring(GetDlgCtrlID(w)) + L" | " + std::to_wstring(IsWindowEnabled(w) ? 1 : 0) +
                            L" | " + std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
                            std::to_wstring(r.right - r.left) + L" " + std::to_wstring(r.bottom - r.top) + L" | " +
                            TextOf(w);
        Out(line);
    }
    if (HWND s = Slider()) {
        Out(L"slider: " + std::to_wstring(SendMessageW(s, TBM_GETPOS, 0, 0)) + L" " +
            std::to_wstring(SendMessageW(s, TBM_GETRANGEMIN, 0, 0)) + L" " +
            std::to_wstring(SendMessageW(s, TBM_GETRANGEMAX, 0, 0)));
    }
    Out(L"focus: " + Name(FocusOf(g_main)));
}

void DumpDialog(HWND d) {
    Out(L"dialog-title: " + TextOf(d));
    Rect(L"dialog-rect", d);
    Rect(L"owner-rect", g_main);
    Out(L"dialog-owner-enabled: " + std::to_wstring(IsWindowEnabled(g_main) ? 1 : 0));
    for (HWND c : Children(d)) {
        std::wstring t = TextOf(c);
        if (t.empty()) continue;
        Out(L"dialog-text: " + std::to_wstring(GetDlgCtrlID(c)) + L" | " + ClassOf(c) + L" | " + t);
    }
    Out(L"dialog-focus: " + std::to_wstring(GetDlgCtrlID(FocusOf(d))));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        std::wstring step = argv[i];
        auto next = [&]() -> std::wstring { return i + 1 < argc ? argv[++i] : L""; };
        if (step == L"wait-window") {
            int ms = std::stoi(next());
            bool ok = WaitFor(ms, [] { return (g_main = FindWindowW(L"VeltamoorWindow", nullptr)) != nullptr; });
            Out(std::wstring(L"window: ") + (ok ? L"found" : L"missing"));
            if (!ok) return 2;
            // Once the window's thread answers a sent message it is in its message loop, so
            // the first read has started and "enabled" means it has finished.
            WaitFor(ms, [] { return IsWindowVisible(g_main) != 0; });
            SyncWithWindow(ms);
        } else if (g_main == nullptr) {
            Out(L"error: no window yet");
            return 2;
        } else if (step == L"wait-enabled") {
            int ms = std::stoi(next());
            bool ok = WaitFor(ms, [] { return IsWindowEnabled(g_main) != 0; });
            Out(std::wstring(L"wait-enabled: ") + (ok ? L"yes" : L"timeout"));
        } else if (step == L"wait-status") {
            int ms = std::stoi(next());
            std::wstring want = next();
            // A text that ends in "*" matches every status line that starts with the rest:
            // the command line of a program under Wine need not carry every character.
            bool prefix = !want.empty() && want.back() == L'*';
            if (prefix) want.pop_back();
            bool ok = WaitFor(ms, [&] {
                std::wstring status = TextOf(StatusLine());
                return prefix ? status.rfind(want, 0) == 0 : status == want;
            });
            Out(std::wstring(L"wait-status: ") + (ok ? L"yes" : L"timeout"));
        } else if (step == L"dump") {
            Dump();
        } else if (step == L"focus") {
            Out(L"focus: " + Name(FocusOf(g_main)));
        } else if (step == L"slider") {
            int pos = std::stoi(next());
            HWND s = Slider();
            // A person cannot drag a disabled slider.
            if (s == nullptr || !IsWindowEnabled(s) || !IsWindowEnabled(g_main)) {
                Out(L"slider-moved: disabled");
                continue;
            }
            SendMessageW(s, TBM_SETPOS, TRUE, pos);
            SendMessageW(g_main, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, pos), reinterpret_cast<LPARAM>(s));
            Out(L"slider-moved: " + std::to_wstring(SendMessageW(s, TBM_GETPOS, 0, 0)));
        } else if (step == L"key") {
            WPARAM key = KeyCode(next());
            HWND target = FocusOf(g_main);
            PostKey(target != nullptr ? target : g_main, key);
            Out(L"key-to: " + Name(target));
            if (key == VK_TAB) {
                // The next step may depend on where the focus went.
                WaitFor(5000, [&] { return FocusOf(g_main) != target; });
                Out(L"focus-now: " + Name(FocusOf(g_main)));
            }
        } else if (step == L"apply") {
            HWND button = ControlWithId(g_main, 1);
            bool enabled = button != nullptr && IsWindowEnabled(button) && IsWindowEnabled(g_main);
            if (enabled)
                PostMessageW(g_main, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            Out(std::wstring(L"apply: ") + (enabled ? L"pressed" : L"disabled"));
        } else if (step == L"button") {
            // A button after Apply, pressed as a person would: only when it shows and is enabled.
            int id = std::stoi(next());
            HWND button = ControlWithId(g_main, id);
            const wchar_t* state = button == nullptr || !IsWindowVisible(button) ? L"hidden"
                                   : !IsWindowEnabled(button) || !IsWindowEnabled(g_main) ? L"disabled"
                                                                                          : L"pressed";
            if (state[0] == L'p')
                PostMessageW(g_main, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            Out(std::wstring(L"button ") + std::to_wstring(id) + L": " + state);
        } else if (step == L"wait-dialog") {
            int ms = std::stoi(next());
            bool ok = WaitFor(ms, [] { return (g_dialog = Dialog()) != nullptr; });
            Out(std::wstring(L"dialog: ") + (ok ? L"open" : L"none"));
            if (ok) {
                Sleep(300);  // let it settle where its callback puts it
                DumpDialog(g_dialog);
            }
        } else if (step == L"press") {
            int id = std::stoi(next());
            HWND button = g_dialog != nullptr ? ControlWithId(g_dialog, id) : nullptr;
            if (g_dialog != nullptr)
                PostMessageW(g_dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            Out(std::wstring(L"press: ") + (g_dialog != nullptr ? L"sent" : L"no dialog"));
        } else if (step == L"dialog-key") {
            WPARAM key = KeyCode(next());
            HWND target = g_dialog != nullptr ? FocusOf(g_dialog) : nullptr;
            if (target == nullptr) target = g_dialog;
            if (target != nullptr) PostKey(target, key);
            Out(std::wstring(L"dialog-key: ") + (target != nullptr ? L"sent" : L"no dialog"));
        } else if (step == L"dialog-shown") {
            Out(std::wstring(L"dialog-shown: ") + (Dialog() != nullptr ? L"yes" : L"no"));
        } else if (step == L"dialog-close") {
            // What the dialog's close box sends.
            if (g_dialog != nullptr) PostMessageW(g_dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
            Out(std::wstring(L"dialog-close: ") + (g_dialog != nullptr ? L"sent" : L"no dialog"));
        } else if (step == L"wait-no-dialog") {
            int ms = std::stoi(next());
            // A button hides the dialog at once, but the dialog call returns to the window only
            // when the dialog is destroyed; under Wine with no window manager that comes two
            // seconds later (winex11 waits for a withdrawn state that nobody sets). Wait for
            // the destruction, then for the window's thread to be back in its own loop.
            bool ok = WaitFor(ms, [] { return Dialog() == nullptr && (g_dialog == nullptr || !IsWindow(g_dialog)); });
            if (ok) ok = SyncWithWindow(ms);
            Out(std::wstring(L"dialog-gone: ") + (ok ? L"yes" : L"timeout"));
        } else if (step == L"displace") {
            // Every control moved away from its place, so that a new layout shows.
            for (HWND c : Children(g_main)) SetWindowPos(c, nullptr, 1, 1, 3, 3, SWP_NOZORDER | SWP_NOACTIVATE);
            SyncWithWindow(10000);
            Out(L"displaced: yes");
        } else if (step == L"dpi-changed") {
            // As Windows does when the window moves to a monitor of another DPI: the suggested
            // rectangle lives in the window's process, so it is written there first.
            int dpi = std::stoi(next());
            RECT suggested{};
            suggested.left = std::stoi(next());
            suggested.top = std::stoi(next());
            suggested.right = std::stoi(next());
            suggested.bottom = std::stoi(next());
            DWORD pid = 0;
            GetWindowThreadProcessId(g_main, &pid);
            UniqueHandle process(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid));
            RemoteMemory remote(process.get(), sizeof suggested);
            bool ok = remote.at != nullptr &&
                      WriteProcessMemory(process.get(), remote.at, &suggested, sizeof suggested, nullptr);
            DWORD_PTR ignored = 0;
            if (ok)
                ok = SendMessageTimeoutW(g_main, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote.at),
                                         SMTO_NORMAL, 10000, &ignored) != 0;
            Out(std::wstring(L"dpi-changed: ") + (ok ? L"sent" : L"failed"));
        } else if (step == L"close") {
            PostMessageW(g_main, WM_CLOSE, 0, 0);
            Out(L"close: sent");
        } else if (step == L"alive") {
            Out(std::wstring(L"alive: ") + (IsWindow(g_main) ? L"yes" : L"no"));
        } else if (step == L"wait-gone") {
            int ms = std::stoi(next());
            bool ok = WaitFor(ms, [] { return IsWindow(g_main) == 0; });
            Out(std::wstring(L"gone: ") + (ok ? L"yes" : L"timeout"));
        } else if (step == L"terminate") {
            DWORD pid = 0;
            GetWindowThreadProcessId(g_main, &pid);
            HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
            bool ok = process != nullptr && TerminateProcess(process, 99);
            if (process != nullptr) {
                WaitForSingleObject(process, 10000);
                CloseHandle(process);
            }
            Out(std::wstring(L"terminate: ") + (ok ? L"done" : L"failed"));
        } else if (step == L"sleep") {
            Sleep(static_cast<DWORD>(std::stoi(next())));
        } else {
            Out(L"error: unknown step " + step);
            return 2;
        }
    }
    return 0;
}
