// Forwarders to ntdll: registry calls.
#include "platform/nt/registry.h"

extern "C" {
// The ntdll exports themselves, at global scope with C linkage. The wrappers below in namespace nt
// share their names, so each call spells ::Name to reach these instead of recursing into itself.
__declspec(dllimport) nt::NTSTATUS __stdcall NtOpenKey(nt::PHANDLE, nt::ACCESS_MASK,
                                                       nt::POBJECT_ATTRIBUTES);
__declspec(dllimport) nt::NTSTATUS __stdcall NtQueryValueKey(nt::HANDLE, nt::PUNICODE_STRING,
                                                             nt::KEY_VALUE_INFORMATION_CLASS,
                                                             nt::PVOID, nt::ULONG, nt::PULONG);
__declspec(dllimport) nt::NTSTATUS __stdcall NtSetValueKey(nt::HANDLE, nt::PUNICODE_STRING,
                                                           nt::ULONG, nt::ULONG, nt::PVOID,
                                                           nt::ULONG);
__declspec(dllimport) nt::NTSTATUS __stdcall NtFlushKey(nt::HANDLE);
}

namespace nt {

// Forwards with no check: the caller fills attributes and tests the returned NTSTATUS.
NTSTATUS NtOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes) {
    return ::NtOpenKey(keyHandle, desiredAccess, attributes);
}

NTSTATUS NtQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS informationClass, PVOID information,
                         ULONG length, PULONG resultLength) {
    return ::NtQueryValueKey(keyHandle, valueName, informationClass, information, length,
                             resultLength);
}

NTSTATUS NtSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type,
                       PVOID data, ULONG dataSize) {
    // titleIndex is handed on unchanged, and the NTSTATUS comes back untranslated; no forwarder
    // here sets the thread's last error.
    return ::NtSetValueKey(keyHandle, valueName, titleIndex, type, data, dataSize);
}

// A pure pass-through like the others: a failing status is for the caller to handle.
NTSTATUS NtFlushKey(HANDLE keyHandle) { return ::NtFlushKey(keyHandle); }

}  // namespace nt
