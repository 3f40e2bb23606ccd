// Registry calls of the native API on the simulated PC's registry.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/nt/registry.h"
#include "platform/nt/status.h"
#include "sim/core/machine.h"
#include "sim/nt/native_call.h"

namespace nt {

namespace {

// An open key: its full path and the access it was opened with. The key is looked up again at
// every call, so a key deleted in the meantime is noticed.
class KeyObject : public sim::HandleObject {
public:
    // Both fields are const, so an open key never changes its path or its granted access. A new
    // access needs a new handle.
    KeyObject(std::u16string path, ACCESS_MASK access) : path(std::move(path)), access(access) {}
    const std::u16string path;
    const ACCESS_MASK access;
};

// Length counts bytes, not characters, so it is halved to get the count of UTF-16 units: a Length
// of 10 gives a view of 5 characters. The string need not end in a terminator.
std::u16string_view View(const UNICODE_STRING& s) {
    return std::u16string_view(s.Buffer, s.Length / sizeof(WCHAR));
}

// Rejects a null string, an odd byte length and a length beyond MaximumLength. A null Buffer is
// accepted only when Length is 0, so an empty name with no buffer passes.
bool IsValid(const UNICODE_STRING* s) {
    if (s == nullptr) return false;
    if (s->Length % 2 != 0 || s->Length > s->MaximumLength) return false;
    return s->Length == 0 || s->Buffer != nullptr;
}

// dynamic_pointer_cast yields null when the handle's object is not a KeyObject, so a file or
// device handle given to a registry call is reported by its callers as STATUS_INVALID_HANDLE.
std::shared_ptr<KeyObject> KeyOf(sim::Machine& m, HANDLE handle) {
    return std::dynamic_pointer_cast<KeyObject>(m.handles.Get(handle));
}

// Finds the key behind a handle and checks the access the call needs.
NTSTATUS OpenedKey(sim::Machine& m, HANDLE handle, ACCESS_MASK needed, sim::RegistryKey** key) {
    auto object = KeyOf(m, handle);
    if (!object) return STATUS_INVALID_HANDLE;
    // Every bit of needed must have been granted at open time. A needed mask of 0, as NtFlushKey
    // passes, always passes.
    if ((object->access & needed) != needed) return STATUS_ACCESS_DENIED;
    *key = m.registry.Open(object->path);
    // The key is resolved by path at each call, so a key removed after the handle was opened gives
    // STATUS_KEY_DELETED here rather than a stale pointer.
    return *key == nullptr ? STATUS_KEY_DELETED : STATUS_SUCCESS;
}

}  // namespace

namespace impl {

// Checks run in a fixed order: an injected failure first, then the arguments, then path
// resolution. On any failure after the argument checks, *keyHandle is left null.
NTSTATUS NtOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes) {
    auto& m = sim::Current();
    if (auto f = m.faults.Hit("NtOpenKey")) return static_cast<NTSTATUS>(f->code);
    if (keyHandle == nullptr || attributes == nullptr ||
        attributes->Length != sizeof(OBJECT_ATTRIBUTES) || !IsValid(attributes->ObjectName))
        return STATUS_INVALID_PARAMETER;
    *keyHandle = nullptr;
    std::u16string path(View(*attributes->ObjectName));
    // A relative name is joined to the root key's stored path with one backslash. A root of
    // \Registry\Machine and a name of System open \Registry\Machine\System.
    if (attributes->RootDirectory != nullptr) {
        auto root = KeyOf(m, attributes->RootDirectory);
        if (!root) return STATUS_INVALID_HANDLE;
        // Under a root handle the name must be relative; without one it must be absolute. Either
        // mismatch is a syntax error, not a lookup failure.
        if (path.starts_with(u"\\")) return STATUS_OBJECT_PATH_SYNTAX_BAD;
        path = root->path + u"\\" + path;
    } else if (!path.starts_with(u"\\")) {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    // Opening never creates a key. The key must already exist in the machine's registry.
    if (m.registry.Open(path) == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    *keyHandle = m.handles.Add(std::make_shared<KeyObject>(path, desiredAccess));
    return STATUS_SUCCESS;
}

// The handle and its KEY_QUERY_VALUE right are checked before the value name and resultLength. A
// bad handle therefore wins over a bad name.
NTSTATUS NtQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS informationClass, PVOID information,
                         ULONG length, PULONG resultLength) {
    auto& m = sim::Current();
    if (auto f = m.faults.Hit("NtQueryValueKey")) return static_cast<NTSTATUS>(f->code);
    sim::RegistryKey* key = nullptr;
    if (NTSTATUS s = OpenedKey(m, keyHandle, KEY_QUERY_VALUE, &key); s != STATUS_SUCCESS) return s;
    if (!IsValid(valueName) || resultLength == nullptr) return STATUS_INVALID_PARAMETER;
    // Only the partial record is modelled; the programs ask for nothing else.
    if (informationClass != KeyValuePartialInformation) return STATUS_INVALID_PARAMETER;
    const sim::RegistryValue* value = key->Value(View(*valueName));
    if (value == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;

    // The data starts right after the three 32-bit header fields written by put32 below.
    const ULONG header = KEY_VALUE_PARTIAL_INFORMATION_DATA_OFFSET;
    const ULONG dataLength = static_cast<ULONG>(value->data.size());
    *resultLength = header + dataLength;
    // *resultLength is already set to the header size plus the full data length, so a caller whose
    // buffer cannot hold even the header still learns the size to retry with.
    if (length < header) return STATUS_BUFFER_TOO_SMALL;
    if (information == nullptr) return STATUS_INVALID_PARAMETER;
    auto* out = static_cast<std::uint8_t*>(information);
    // Each field is stored byte by byte in little-endian order, so the output buffer needs no
    // alignment.
    auto put32 = [out](ULONG offset, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, 0);  // TitleIndex
    put32(4, value->type);
    put32(8, dataLength);
    // The header always fits; of the data, as much as the buffer holds.
    const ULONG copied = std::min(dataLength, length - header);
    if (copied > 0) std::memcpy(out + header, value->data.data(), copied);
    return copied < dataLength ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// The title index is accepted and ignored. The data is copied into a new vector owned by the
// value, so the caller's buffer may be reused at once. A null pointer with size 0 stores an empty
// value.
NTSTATUS NtSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data,
                       ULONG dataSize) {
    auto& m = sim::Current();
    if (auto f = m.faults.Hit("NtSetValueKey")) return static_cast<NTSTATUS>(f->code);
    sim::RegistryKey* key = nullptr;
    if (NTSTATUS s = OpenedKey(m, keyHandle, KEY_SET_VALUE, &key); s != STATUS_SUCCESS) return s;
    if (!IsValid(valueName) || (data == nullptr && dataSize != 0)) return STATUS_INVALID_PARAMETER;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    sim::RegistryValue value{type, std::vector<std::uint8_t>(bytes, bytes + dataSize)};
    key->SetValue(View(*valueName), std::move(value));
    return STATUS_SUCCESS;
}

// Survival of registry changes at a power cut is the power model's choice alone
// (PowerModel::registryAtCut): while the boot-list programs run, Windows may keep them in memory
// whatever flush was asked for.
NTSTATUS NtFlushKey(HANDLE keyHandle) {
    // Flushing only validates the handle and checks that the key still exists. It needs no access
    // right and changes nothing in the registry.
    auto& m = sim::Current();
    if (auto f = m.faults.Hit("NtFlushKey")) return static_cast<NTSTATUS>(f->code);
    sim::RegistryKey* key = nullptr;
    return OpenedKey(m, keyHandle, 0, &key);
}

}  // namespace impl

// Each public entry wraps its impl counterpart in sim::NativeCall. The impl functions fetch the
// machine through sim::Current() themselves and ignore the one passed to the lambda.
NTSTATUS NtOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes) {
    return sim::NativeCall([&](sim::Machine&) { return impl::NtOpenKey(keyHandle, desiredAccess, attributes); });
}

NTSTATUS NtQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                         KEY_VALUE_INFORMATION_CLASS informationClass, PVOID information,
                         ULONG length, PULONG resultLength) {
    return sim::NativeCall([&](sim::Machine&) {
        return impl::NtQueryValueKey(keyHandle, valueName, informationClass, information, length, resultLength);
    });
}

NTSTATUS NtSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                       ULONG dataSize) {
    return sim::NativeCall(
        [&](sim::Machine&) { return impl::NtSetValueKey(keyHandle, valueName, titleIndex, type, data, dataSize); });
}

NTSTATUS NtFlushKey(HANDLE keyHandle) {
    return sim::NativeCall([&](sim::Machine&) { return impl::NtFlushKey(keyHandle); });
}

}  // namespace nt
