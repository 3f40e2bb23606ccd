// GUID text conversions of the simulated PC, with COM's documented behaviour: the registry
// form in uppercase, and CLSIDFromString accepting exactly that form in either case.
#include <cstdint>

#include "platform/win/guid.h"
#include "sim/core/barrier.h"
#include "sim/core/machine.h"

namespace win {

namespace {

constexpr HRESULT kClassString = static_cast<HRESULT>(0x800401F3u);  // CO_E_CLASSSTRING
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);   // E_INVALIDARG

// Accepts hex digits in both cases; returns -1 for any other character.
int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

// Writes the 38-character braced form in uppercase plus a terminator and returns 39. It returns 0
// and leaves text untouched for a null buffer, a size below 39, or an injected fault.
int StringFromGUID2(const GUID& g, LPWSTR text, int size) {
    return sim::ValueCall<int>(0, [&]() -> int {
        if (auto f = sim::Current().faults.Hit("StringFromGUID2")) return 0;
        if (text == nullptr || size < 39) return 0;
        static const char16_t kDigits[] = u"0123456789ABCDEF";
        int at = 0;
        // Emits the digits most significant first, taking 4 bits per digit from the top. For
        // example, Data2 0x1A2B with 4 digits gives 1A2B.
        auto put = [&](std::uint64_t v, int digits) {
            for (int i = digits - 1; i >= 0; --i) text[at++] = kDigits[(v >> (4 * i)) & 0xf];
        };
        text[at++] = u'{';
        put(g.Data1, 8);
        text[at++] = u'-';
        put(g.Data2, 4);
        text[at++] = u'-';
        put(g.Data3, 4);
        text[at++] = u'-';
        // The first two Data4 bytes form the fourth group and the remaining six form the last.
        put(g.Data4[0], 2);
        put(g.Data4[1], 2);
        text[at++] = u'-';
        for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
        text[at++] = u'}';
        text[at++] = 0;
        return at;
    });
}

HRESULT CLSIDFromString(LPCWSTR text, GUID* clsid) {
    return sim::CodeCall<HRESULT>(sim::kComFailure, [&]() -> HRESULT {
        if (auto f = sim::Current().faults.Hit("CLSIDFromString")) return static_cast<HRESULT>(f->code);
        // After the null check, clsid is reset to a value-initialised GUID, so every later failure
        // leaves it in that state.
        if (clsid == nullptr) return kInvalidArg;
        *clsid = GUID{};
        if (text == nullptr) return kClassString;
        // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} and its terminator, nothing else.
        static const int kDashes[] = {9, 14, 19, 24};
        // Looks for a terminator within the first 38 characters before reading positions 37 and
        // 38, so a shorter string is never read past its end.
        for (int i = 0; i < 38; ++i)
            if (text[i] == 0) return kClassString;
        if (text[0] != u'{' || text[37] != u'}' || text[38] != 0) return kClassString;
        // The dashes sit at 9, 14, 19 and 24. The hex groups start at 1, 10, 15, 20, 22 and 25.
        for (int d : kDashes)
            if (text[d] != u'-') return kClassString;
        // Each digit shifts the value left by one hex place; any non-hex character fails the whole
        // string.
        auto hex = [&](int from, int digits, std::uint64_t* out) {
            std::uint64_t v = 0;
            for (int i = 0; i < digits; ++i) {
                int n = HexValue(text[from + i]);
                if (n < 0) return false;
                v = v * 16 + static_cast<std::uint64_t>(n);
            }
            *out = v;
            return true;
        };
        std::uint64_t a, b, c, d0, d1;
        if (!hex(1, 8, &a) || !hex(10, 4, &b) || !hex(15, 4, &c) || !hex(20, 2, &d0) || !hex(22, 2, &d1))
            return kClassString;
        GUID g{};
        g.Data1 = static_cast<std::uint32_t>(a);
        g.Data2 = static_cast<std::uint16_t>(b);
        g.Data3 = static_cast<std::uint16_t>(c);
        g.Data4[0] = static_cast<std::uint8_t>(d0);
        g.Data4[1] = static_cast<std::uint8_t>(d1);
        // The last group is read two digits at a time, from offset 25 through 35, into Data4[2] to
        // Data4[7].
        for (int i = 0; i < 6; ++i) {
            std::uint64_t v;
            if (!hex(25 + 2 * i, 2, &v)) return kClassString;
            g.Data4[2 + i] = static_cast<std::uint8_t>(v);
        }
        *clsid = g;
        // clsid receives the parsed value only after every group has parsed.
        return 0;
    });
}

}  // namespace win
