// Owners of the window's GDI font and shell icon, so that every path gives them back.
#pragma once

#include "common/unique_any.h"
#include "platform/win/ui.h"

namespace win {

struct DeleteFontTraits {
    using Type = HFONT;
    static constexpr Type Invalid() { return nullptr; }
    static constexpr bool IsValid(Type f) { return f != nullptr; }
    static void Close(Type f) { DeleteObject(f); }
};

struct DestroyIconTraits {
    using Type = HICON;
    static constexpr Type Invalid() { return nullptr; }
    static constexpr bool IsValid(Type i) { return i != nullptr; }
    static void Close(Type i) { DestroyIcon(i); }
};

using UniqueFont = velta::UniqueAny<DeleteFontTraits>;
using UniqueIcon = velta::UniqueAny<DestroyIconTraits>;

}  // namespace win
