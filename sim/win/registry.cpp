// Registry calls of the desktop program on the simulated PC's registry (the same store the
// native calls of the boot-time programs use).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/win/constants.h"
#include "platform/win/registry.h"
#include "platform/win/registry_constants.h"
#include "sim/core/barrier.h"
#include "sim/core/machine.h"

namespace win {

namespace {

constexpr LSTATUS kKeyDeleted = 1018;  // ERROR_KEY_DELETED
constexpr LSTATUS kNoAccess = 998;     // ERROR_NOACCESS
constexpr LSTATUS kBadPathname = 161;  // ERROR_BAD_PATHNAME

// An open key: its full path and the access it was opened with. The key is looked up again
// at every call, so one deleted in the meantime is noticed.
class KeyObject : public sim::HandleObject {
public:
    // path includes the HKLM prefix. access is the desired mask exactly as given at open, and
    // nothing checks it against the key.
    KeyObject(std::u16string path, REGSAM access) : path(std::move(path)), access(access) {}
    const std::u16string path;
    const REGSAM access;
};

constexpr char16_t kMachineRoot[] = u"HKLM";

// Only HKEY_LOCAL_MACHINE is known as a predefined root. Any other root value is looked up in the
// handle table like an ordinary handle.
bool IsMachineRoot(HKEY key) { return key == HKEY_LOCAL_MACHINE; }

// The path and the access behind a key handle; the predefined root key allows everything.
LSTATUS Resolve(sim::Machine& m, HKEY key, std::u16string* path, REGSAM* access) {
    // The root is granted the two access bits that this file checks, so every call may use it.
    if (IsMachineRoot(key)) {
        *path = kMachineRoot;
        *access = KEY_QUERY_VALUE | KEY_SET_VALUE;
        return ERROR_SUCCESS;
    }
    // Handles of other kinds, such as files or processes, fail the cast and count as invalid.
    auto object = std::dynamic_pointer_cast<KeyObject>(m.handles.Get(key));
    if (!object) return ERROR_INVALID_HANDLE;
    *path = object->path;
    *access = object->access;
    return ERROR_SUCCESS;
}

// The key a call acts on, after checking the access it needs.
LSTATUS OpenedKey(sim::Machine& m, HKEY key, REGSAM needed, sim::RegistryKey** out) {
    std::u16string path;
    REGSAM access = 0;
    if (LSTATUS e = Resolve(m, key, &path, &access); e != ERROR_SUCCESS) return e;
    // The handle is resolved first, then the access is checked, then the key is looked up. A
    // handle without the needed access gets ERROR_ACCESS_DENIED even if its key is gone.
    if ((access & needed) != needed) return ERROR_ACCESS_DENIED;
    *out = m.registry.Open(path);
    // A handle whose key was deleted after opening gets kKeyDeleted rather than not-found.
    return *out == nullptr ? kKeyDeleted : ERROR_SUCCESS;
}

// The RRF_RT_* bit of a value type; 0 for types no restriction names.
DWORD RestrictionBit(DWORD type) {
    // Any type not listed maps to 0, so RegGetValueW refuses it under every flag combination.
    switch (type) {
        case REG_NONE: return RRF_RT_REG_NONE;
        case REG_SZ: return RRF_RT_REG_SZ;
        case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
        case REG_BINARY: return RRF_RT_REG_BINARY;
        case REG_DWORD: return RRF_RT_REG_DWORD;
        case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
        case REG_QWORD: return RRF_RT_REG_QWORD;
        default: return 0;
    }
}

// Copies a value out as both query calls do: the size always, the bytes when they fit.
LSTATUS CopyOut(const sim::RegistryValue& value, DWORD* type, void* data, DWORD* dataSize) {
    // The type is reported even when the data does not fit.
    if (type != nullptr) *type = value.type;
    const auto size = static_cast<DWORD>(value.data.size());
    // With no data buffer, the call only reports the size.
    if (data == nullptr) {
        if (dataSize != nullptr) *dataSize = size;
        return ERROR_SUCCESS;
    }
    // Both callers reject this case earlier; the check still guards a direct call.
    if (dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    const DWORD room = *dataSize;
    *dataSize = size;
    // For example, a 6-byte value with *dataSize 4 sets *dataSize to 6, returns ERROR_MORE_DATA
    // and leaves data untouched.
    if (room < size) return ERROR_MORE_DATA;
    if (size > 0) std::memcpy(data, value.data.data(), size);
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM desired, HKEY* result) {
    return sim::CodeCall<LSTATUS>(sim::kWin32Failure, [&]() -> LSTATUS {
        auto& m = sim::Current();
        // result is cleared before the fault check, so every later failure leaves it null.
        if (result == nullptr) return ERROR_INVALID_PARAMETER;
        *result = nullptr;
        if (auto f = m.faults.Hit("RegOpenKeyExW")) return static_cast<LSTATUS>(f->code);
        std::u16string path;
        REGSAM access = 0;
        if (LSTATUS e = Resolve(m, key, &path, &access); e != ERROR_SUCCESS) return e;
        if (subKey != nullptr && *subKey != 0) {
            // A subkey that starts with a backslash is refused; an empty or null subKey opens a
            // new handle to the same key.
            if (*subKey == u'\\') return kBadPathname;
            path += u"\\";
            path += subKey;
        }
        // Existence is checked only here. The handle stores the path, and each later call looks
        // the key up again.
        if (m.registry.Open(path) == nullptr) return ERROR_FILE_NOT_FOUND;
        *result = static_cast<HKEY>(m.handles.Add(std::make_shared<KeyObject>(path, desired)));
        return ERROR_SUCCESS;
    });
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* dataSize) {
    return sim::CodeCall<LSTATUS>(sim::kWin32Failure, [&]() -> LSTATUS {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("RegQueryValueExW")) return static_cast<LSTATUS>(f->code);
        // reserved must be null, and a data buffer needs a size.
        if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
        sim::RegistryKey* k = nullptr;
        if (LSTATUS e = OpenedKey(m, key, KEY_QUERY_VALUE, &k); e != ERROR_SUCCESS) return e;
        // A null valueName means the value with the empty name.
        const sim::RegistryValue* value = k->Value(valueName == nullptr ? u"" : valueName);
        if (value == nullptr) return ERROR_FILE_NOT_FOUND;
        return CopyOut(*value, type, data, dataSize);
    });
}

LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, DWORD* type,
                     void* data, DWORD* dataSize) {
    return sim::CodeCall<LSTATUS>(sim::kWin32Failure, [&]() -> LSTATUS {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("RegGetValueW")) return static_cast<LSTATUS>(f->code);
        // At least one RRF_RT_* bit is required.
        if ((flags & RRF_RT_ANY) == 0 || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
        std::u16string path;
        REGSAM access = 0;
        if (LSTATUS e = Resolve(m, key, &path, &access); e != ERROR_SUCCESS) return e;
        // When a subKey is given, it is not opened as a handle; it is resolved only for this one
        // read.
        if (subKey != nullptr && *subKey != 0) {
            // The subkey is opened for reading, whatever the handle allows.
            path += u"\\";
            path += subKey;
            access = KEY_QUERY_VALUE;
        }
        if ((access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
        sim::RegistryKey* k = m.registry.Open(path);
        // A missing subkey reads as not found, while a deleted handle key reads as kKeyDeleted.
        if (k == nullptr) return subKey != nullptr && *subKey != 0 ? ERROR_FILE_NOT_FOUND : kKeyDeleted;
        const sim::RegistryValue* value = k->Value(valueName == nullptr ? u"" : valueName);
        if (value == nullptr) return ERROR_FILE_NOT_FOUND;
        // For example, a REG_DWORD value asked for with only RRF_RT_REG_SZ reports its type and
        // returns ERROR_UNSUPPORTED_TYPE without copying.
        if ((RestrictionBit(value->type) & flags) == 0) {
            if (type != nullptr) *type = value->type;
            return ERROR_UNSUPPORTED_TYPE;
        }
        return CopyOut(*value, type, data, dataSize);
    });
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize) {
    return sim::CodeCall<LSTATUS>(sim::kWin32Failure, [&]() -> LSTATUS {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("RegSetValueExW")) return static_cast<LSTATUS>(f->code);
        if (reserved != 0) return ERROR_INVALID_PARAMETER;
        // This check runs before the handle is examined. A null data pointer with size 0 stores an
        // empty value.
        if (data == nullptr && dataSize != 0) return kNoAccess;
        sim::RegistryKey* k = nullptr;
        if (LSTATUS e = OpenedKey(m, key, KEY_SET_VALUE, &k); e != ERROR_SUCCESS) return e;
        // SetValue stores the bytes under the given type without checking that they match the
        // type.
        k->SetValue(valueName == nullptr ? u"" : valueName,
                    sim::RegistryValue{type, std::vector<std::uint8_t>(data, data + dataSize)});
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    return sim::CodeCall<LSTATUS>(sim::kWin32Failure, [&]() -> LSTATUS {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("RegDeleteValueW")) return static_cast<LSTATUS>(f->code);
        sim::RegistryKey* k = nullptr;
        if (LSTATUS e = OpenedKey(m, key, KEY_SET_VALUE, &k); e != ERROR_SUCCESS) return e;
        // A missing value returns ERROR_FILE_NOT_FOUND and changes nothing.
        return k->DeleteValue(valueName == nullptr ? u"" : valueName) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS RegFlushKey(HKEY key) {
    return sim::CodeCall<LSTATUS>(sim::kWin32Failure, [&]() -> LSTATUS {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("RegFlushKey")) return static_cast<LSTATUS>(f->code);
        std::u16string path;
        REGSAM access = 0;
        // Only checks that the handle resolves; the key is not looked up in the registry.
        return Resolve(m, key, &path, &access);
    });
}

LSTATUS RegCloseKey(HKEY key) {
    return sim::CodeCall<LSTATUS>(sim::kWin32Failure, [&]() -> LSTATUS {
        auto& m = sim::Current();
        // Closing the predefined root always succeeds and changes nothing.
        if (IsMachineRoot(key)) return ERROR_SUCCESS;
        // Only key handles can be closed here; a file or process handle is refused as invalid.
        if (!std::dynamic_pointer_cast<KeyObject>(m.handles.Get(key))) return ERROR_INVALID_HANDLE;
        m.handles.Close(key);
        return ERROR_SUCCESS;
    });
}

}  // namespace win
