/*
 * Size arithmetic in bytes, nearly all of it in whole mebibytes. It covers growth into a gap,
 * parsing a typed mebibyte count, checking an amount against what a snapshot offers, and
 * formatting gigabytes. IsAmountAcceptable combines the two: OfferedAmounts gives the floor and
 * ceiling, and IsAmountValid checks granularity, the ceiling and overflow.
 */
#include "app/inspect/amounts.h"

#include <algorithm>
#include <limits>

#include "app/model/decimal.h"

namespace velta {

// The mask works because kMebibyte is a power of two. For example, 3 MiB plus 5 bytes becomes 3
// MiB.
std::uint64_t RoundDownToMebibyte(std::uint64_t bytes) { return bytes & ~(kMebibyte - 1); }

std::uint64_t GrowthFromUnallocated(std::uint64_t gap, std::uint64_t current, std::uint64_t maximum,
                                    bool mbrException) {
    // In the MBR case where the maximum equals the current length, the whole gap is offered
    // regardless of the maximum. A gap of 10.5 MiB gives 10 MiB.
    if (mbrException && maximum == current) return RoundDownToMebibyte(gap);
    if (maximum <= current) return 0;
    return RoundDownToMebibyte(std::min(gap, maximum - current));
}

ParsedAmount ParseMebibytes(std::u16string_view text) {
    // The largest count of mebibytes whose byte count fits in 64 bits.
    constexpr std::uint64_t kLimit = (1ull << 44) - 1;
    if (text.empty()) return {};
    std::uint64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') return {};
        // The check runs after each digit. Since value is at most 2^44-1 before multiplying, value
        // * 10 + 9 cannot overflow.
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
        if (value > kLimit) return {};
    }
    if (value == 0) return {};
    return {true, value * kMebibyte};
}

bool IsAmountValid(std::uint64_t amount, std::uint64_t maximum, std::uint64_t current) {
    if (amount % kMebibyte != 0) return false;
    if (amount - 1 >= maximum) return false;  // unsigned: an amount of 0 wraps and fails
    // Keeps current + amount from passing 2^64-1.
    return amount <= std::numeric_limits<std::uint64_t>::max() - current;
}

AmountRange OfferedAmounts(const LayoutSnapshot& s) { return {s.unallocatedIncrease, s.maximumIncrease}; }

bool IsAmountAcceptable(std::uint64_t amount, const LayoutSnapshot& s) {
    const AmountRange range = OfferedAmounts(s);
    // The floor is the unallocated increase, the ceiling the maximum increase, and the current
    // size the Windows partition length.
    return amount >= range.floor && IsAmountValid(amount, range.ceiling, s.windowsPartitionLength);
}

std::u16string FormatGigabytes(std::uint64_t bytes) {
    // From this fraction on, rounding to hundredths would reach a whole gigabyte.
    constexpr std::uint64_t kCarryFrom = 1068373115;
    std::uint64_t whole = bytes / kGibibyte;
    std::uint64_t fraction = bytes % kGibibyte;
    // Rounds to the nearest hundredth by adding half a gibibyte before dividing.
    std::uint64_t hundredths = (fraction * 100 + (kGibibyte / 2)) / kGibibyte;
    // For example, a fraction of 1068373114 gives 99 hundredths, shown as 1.99 GB. A fraction of
    // 1068373115 gives 100, which is carried to 2 GB.
    if (fraction >= kCarryFrom) {
        whole += 1;
        hundredths -= 100;
    }
    std::u16string text = Decimal(whole);
    if (hundredths != 0) {
        text += u'.';
        text += static_cast<char16_t>(u'0' + hundredths / 10);
        // The tenths digit is always written, and the hundredths digit only when it is non-zero,
        // so 50 hundredths shows as .5.
        if (hundredths % 10 != 0) text += static_cast<char16_t>(u'0' + hundredths % 10);
    }
    text += u" GB";
    return text;
}

}  // namespace velta
