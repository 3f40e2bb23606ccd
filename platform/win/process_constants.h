// Values of the child-process calls; kept apart from the declarations because the platform
// headers define them as macros.
#pragma once

#include "platform/win/types.h"

namespace win {

constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
constexpr DWORD STILL_ACTIVE = 259;

}  // namespace win
