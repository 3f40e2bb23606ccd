// The DLLs the desktop program may name in its import table: those Windows 10 lists under
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs (always taken from System32,
// never from the program's folder), and comctl32, which the manifest's side-by-side
// dependency on Common Controls 6 redirects to the system's assembly. Lower case.
#pragma once

#include <set>
#include <string>

namespace velta::testing {

inline const std::set<std::string> kAlwaysFromSystem32 = {
    "kernel32.dll", "user32.dll", "gdi32.dll",  "advapi32.dll", "shell32.dll",
    "ole32.dll",    "oleaut32.dll", "msvcrt.dll", "comctl32.dll"};

}  // namespace velta::testing
