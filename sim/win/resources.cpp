// Resources of the simulated desktop program's module.
#include <cstdint>

#include "platform/win/constants.h"
#include "platform/win/resource_id.h"
#include "platform/win/resources.h"
#include "sim/core/barrier.h"
#include "sim/core/machine.h"

namespace win {

namespace {
// The simulated program's module handle, as the loader would give the image base.
HMODULE const kModule = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x140000000ull));

// Undoes the cast FindResourceW makes: an HRSRC is the address of the byte vector stored as a
// value in m.resources.items, and LoadResource hands the same address on as the HGLOBAL, so both
// handles go back through here.
std::vector<std::uint8_t>* Entry(HRSRC r) { return static_cast<std::vector<std::uint8_t>*>(r); }
}  // namespace

// Only a null name, the calling program's own module, gets the image base; any named module yields
// null and sets no last error.
HMODULE GetModuleHandleW(LPCWSTR name) { return name == nullptr ? kModule : nullptr; }

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    return sim::Win32Call<HRSRC>(nullptr, [&]() -> HRSRC {
        auto& m = sim::Current();
        // The fault is checked before the arguments, so an injected fault wins even over a bad
        // module or a string name.
        if (auto f = m.faults.Hit("FindResourceW")) {
            sim::SetLastError(f->code);
            return nullptr;
        }
        // Only integer ids are modelled; a string name or type is reported as a missing type, not
        // a missing name.
        if ((module != nullptr && module != kModule) || !IsIntResource(name) || !IsIntResource(type)) {
            sim::SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return nullptr;
        }
        // The key is ordered type first, then name, the reverse of the argument order.
        auto it = m.resources.items.find({IntResourceId(type), IntResourceId(name)});
        if (it == m.resources.items.end()) {
            sim::SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        return &it->second;
    });
}

// Not wrapped in Win32Call and has no fault hook; a null handle gives 0 without setting the last
// error.
DWORD SizeofResource(HMODULE, HRSRC resource) {
    if (resource == nullptr) return 0;
    return static_cast<DWORD>(Entry(resource)->size());
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    return sim::Win32Call<HGLOBAL>(nullptr, [&]() -> HGLOBAL {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("LoadResource")) {
            sim::SetLastError(f->code);
            return nullptr;
        }
        // Returns the HRSRC unchanged, so the HGLOBAL is the same vector address.
        return resource;
    });
}

LPVOID LockResource(HGLOBAL data) {
    return sim::ValueCall<LPVOID>(nullptr, [&]() -> LPVOID {
        auto& m = sim::Current();
        // A null handle returns before the fault is consulted, so fault "LockResource" only hits
        // for a real handle and sets no last error.
        if (data == nullptr) return nullptr;
        if (m.faults.Hit("LockResource")) return nullptr;
        return Entry(data)->data();
    });
}

}  // namespace win
