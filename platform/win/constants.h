// Constants of the Windows calls the desktop program makes, with their published values.
// The real forwarders never include this file: the platform headers define most of these
// names as macros.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

namespace win {

// An inline const, not constexpr, because a reinterpret_cast cannot appear in a constant
// expression; the value is the all-ones pointer, the same bits as -1.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// A BOOL from Windows may be any nonzero value for success, so test it against FALSE rather than
// for equality with TRUE.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Win32 error codes: every one the desktop program or its simulated PC names, declared here
// and nowhere else.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_BAD_LENGTH = 24;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_UNRECOGNIZED_VOLUME = 1005;
constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// Files.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
// Access and share values are bits that combine with |, e.g. FILE_SHARE_READ | FILE_SHARE_WRITE =
// 3.
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD FILE_SHARE_DELETE = 0x00000004;
// Creation dispositions are plain values, not bits: a call takes exactly one of these five.
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
// Shares its bit with GENERIC_READ, but it goes in the flags argument, not the access one, so the
// two never meet.
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
// The all-ones value returned for failure instead of attribute bits.
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// Console and standard handles.
constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
// A static_cast of a negative int wraps modulo 2^32, so -11 becomes 0xFFFFFFF5.
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
constexpr DWORD FILE_TYPE_UNKNOWN = 0x0000;
constexpr DWORD FILE_TYPE_DISK = 0x0001;
constexpr DWORD FILE_TYPE_CHAR = 0x0002;
constexpr DWORD FILE_TYPE_PIPE = 0x0003;
// Also all ones, 0xFFFFFFFF: the same bits as INVALID_FILE_ATTRIBUTES, but for another call.
constexpr DWORD ATTACH_PARENT_PROCESS = static_cast<DWORD>(-1);
// The code page number that the conversion calls take for UTF-8.
constexpr UINT CP_UTF8 = 65001;

// Resources.
constexpr WORD RT_RCDATA_ID = 10;

// Languages.
constexpr WORD LANG_CHINESE = 0x04;
// Primary language IDs, matched against a LANGID's low ten bits, which desktop.cpp takes with the
// mask 0x3FF.
constexpr WORD LANG_ENGLISH = 0x09;

}  // namespace win
