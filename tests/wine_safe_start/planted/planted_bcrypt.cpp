// A stand-in for a DLL that malware or a standard user drops beside the program: it has the
// name and the entries of bcrypt.dll, and leaves "<its own path>.loaded" behind when any
// process loads it. Its hash calls fail, so a program that used it could not pass for normal.
#include <windows.h>

namespace {

void LeaveMark(HINSTANCE self) {
    wchar_t path[MAX_PATH + 8] = {};
    DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    lstrcatW(path, L".loaded");
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

constexpr LONG kStatusUnsuccessful = static_cast<LONG>(0xC0000001u);

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) LeaveMark(self);
    return TRUE;
}

extern "C" __declspec(dllexport) LONG WINAPI BCryptOpenAlgorithmProvider(void** algorithm, LPCWSTR, LPCWSTR, ULONG) {
    if (algorithm != nullptr) *algorithm = nullptr;
    return kStatusUnsuccessful;
}

extern "C" __declspec(dllexport) LONG WINAPI BCryptHash(void*, PUCHAR, ULONG, PUCHAR, ULONG, PUCHAR, ULONG) {
    return kStatusUnsuccessful;
}

extern "C" __declspec(dllexport) LONG WINAPI BCryptCloseAlgorithmProvider(void*, ULONG) { return 0; }
