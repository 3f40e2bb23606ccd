// Owners of the window's GDI objects and shell icon, so that every path gives them back.
#pragma once

#include "common/unique_any.h"
#include "platform/win/ui.h"
#include "platform/win/ui_paint.h"

namespace win {

// Traits for UniqueFont: nullptr is the empty value, IsValid treats every other handle as live,
// and Close releases it with DeleteObject.
struct DeleteFontTraits {
    using Type = HFONT;
    static constexpr Type Invalid() { return nullptr; }
    static constexpr bool IsValid(Type f) { return f != nullptr; }
    static void Close(Type f) { DeleteObject(f); }
};

// Traits for UniqueIcon; these are the only traits here whose Close calls DestroyIcon instead of
// DeleteObject or DeleteDC.
struct DestroyIconTraits {
    using Type = HICON;
    static constexpr Type Invalid() { return nullptr; }
    static constexpr bool IsValid(Type i) { return i != nullptr; }
    static void Close(Type i) { DestroyIcon(i); }
};

// Covers a brush such as CreateSolidBrush or CreateHatchBrush returns, released with DeleteObject
// like a font.
struct DeleteBrushTraits {
    using Type = HBRUSH;
    static constexpr Type Invalid() { return nullptr; }
    static constexpr bool IsValid(Type b) { return b != nullptr; }
    static void Close(Type b) { DeleteObject(b); }
};

// Covers a bitmap such as CreateCompatibleBitmap returns, also released with DeleteObject.
struct DeleteBitmapTraits {
    using Type = HBITMAP;
    static constexpr Type Invalid() { return nullptr; }
    static constexpr bool IsValid(Type b) { return b != nullptr; }
    static void Close(Type b) { DeleteObject(b); }
};

// Meant for a memory device context from CreateCompatibleDC, which goes back with DeleteDC; a DC
// from BeginPaint is given back by EndPaint instead.
struct DeleteDcTraits {
    using Type = HDC;
    static constexpr Type Invalid() { return nullptr; }
    static constexpr bool IsValid(Type d) { return d != nullptr; }
    static void Close(Type d) { DeleteDC(d); }
};

using UniqueFont = velta::UniqueAny<DeleteFontTraits>;
using UniqueBrush = velta::UniqueAny<DeleteBrushTraits>;
using UniqueBitmap = velta::UniqueAny<DeleteBitmapTraits>;
using UniqueMemoryDc = velta::UniqueAny<DeleteDcTraits>;
using UniqueIcon = velta::UniqueAny<DestroyIconTraits>;

}  // namespace win
