/*
 * Forwards the clock calls to Windows, copying FILETIME field by field into this layer's struct.
 */
#include "platform/win/real/prelude.h"

#include "platform/win/time.h"

namespace win {

void GetSystemTimeAsFileTime(FILETIME* time) {
    ::FILETIME t{};
    ::GetSystemTimeAsFileTime(&t);
    time->dwLowDateTime = t.dwLowDateTime;
    time->dwHighDateTime = t.dwHighDateTime;
}

ULONGLONG GetTickCount64() { return ::GetTickCount64(); }

}  // namespace win
