// GUID text in the registry form, as the layout lines and the identity text write it.
#pragma once

#include <string>

#include "common/guid.h"

namespace velta {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", uppercase, 38 characters. Raises Error "GUID".
std::u16string GuidText(const Guid& guid);

}  // namespace velta
