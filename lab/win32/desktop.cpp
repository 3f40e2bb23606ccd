// The lab program's own questions to this desktop, which the simulated PC must not answer:
// its entry point, its environment and its language.
#include "platform/win/real/prelude.h"

#include <fcntl.h>
#include <stdlib.h>

#include <string>

#include "lab/win32/lab_run.h"

namespace velta::lab {

std::string EnvironmentText(const wchar_t* name) {
    // _wgetenv, not getenv: a path outside the ANSI code page must survive.
    const wchar_t* value = _wgetenv(name);
    if (value == nullptr || *value == L'\0') return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string path(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value, -1, path.data(), n, nullptr, nullptr);
    path.resize(static_cast<std::size_t>(n - 1));
    return path;
}

bool DesktopUsesChinese() {
    constexpr WORD kLangChinese = 0x04;
    return (::GetUserDefaultUILanguage() & 0x3FF) == kLangChinese;
}

}  // namespace velta::lab

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Disk images are binary files.
    _fmode = _O_BINARY;
    return velta::lab::RunLab(instance);
}
