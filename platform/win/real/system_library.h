// A DLL taken from System32 and nowhere else, whatever the process's search path.
#pragma once

#include "platform/win/real/prelude.h"

#include "common/unique_any.h"

namespace win {

struct ModuleTraits {
    using Type = ::HMODULE;
    static constexpr Type Invalid() { return nullptr; }
    static constexpr bool IsValid(Type h) { return h != nullptr; }
    static void Close(Type h) { ::FreeLibrary(h); }
};

using UniqueModule = velta::UniqueAny<ModuleTraits>;

// Null when System32 has no such DLL or it does not load.
inline UniqueModule LoadSystemLibrary(const wchar_t* name) {
    return UniqueModule(::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

// The entry `name` of `module` as a pointer of the caller's declared type; null when absent.
template <typename Function>
Function FindEntry(const UniqueModule& module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module.get(), name)));
}

}  // namespace win
