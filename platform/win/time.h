// The system clock and the time since Windows started.
#pragma once

#include "platform/win/types.h"

namespace win {

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

void GetSystemTimeAsFileTime(FILETIME* time);
ULONGLONG GetTickCount64();

}  // namespace win
