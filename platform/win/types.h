// Windows types of the desktop program's platform layer, with the published sizes.
// Declared here so that portable code never includes a platform header; the real
// forwarders cast to the platform's own types, which have the same representation.
#pragma once

#include <cstdint>

#include "common/guid.h"

namespace win {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using HRESULT = std::int32_t;
using NTSTATUS = std::int32_t;
using LANGID = std::uint16_t;
using UINT = std::uint32_t;
using WCHAR = char16_t;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;

using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HRSRC = void*;
using HGLOBAL = void*;
using HLOCAL = void*;

// The one GUID type of all three programs, with the Windows memory layout.
using GUID = velta::Guid;

}  // namespace win
