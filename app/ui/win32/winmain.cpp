// The Windows entry point of the desktop program.
#include "platform/win/real/prelude.h"

#include "app/ui/entry.h"

extern "C" int WinMainCRTStartup(void);

// The image's entry point, ahead of the C runtime's own: the program runs elevated from any
// folder a user could write to, so before anything else can load a DLL the search path is
// narrowed to System32, and DLLs that system DLLs load later never come from that folder.
extern "C" int VeltamoorStart(void) {
    // Every Windows 10 has the call; a system that refuses it gets no run rather than an unsafe one.
    if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) ::ExitProcess(1);
    return WinMainCRTStartup();
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return velta::RunProgram(instance); }
