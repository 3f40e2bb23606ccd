/*
 * Builds the disk map's geometry and words from a layout snapshot without any window.
 * FindRightSide finds the Windows partition and what starts after it. Pieces turns a partition
 * list into blocks and gaps in disk order, collecting extended containers on the side. PlaceStrip
 * then gives each block a pixel rectangle through ShareWidths. LayOutDiskMap runs this once for
 * the current partitions and once more for the grown layout from LayoutAfter, when the snapshot
 * offers the chosen amount; otherwise it marks what refuses. Legend items and the accessible
 * sentence are derived from the finished strips. Naming holds the snapshot and RightSide by
 * reference, so both must outlive every call on it.
 */
#include "app/ui/window/disk_map.h"

#include <algorithm>
#include <optional>

#include "app/inspect/amounts.h"
#include "app/model/decimal.h"
#include "app/ui/disk_map_texts.h"
#include "app/ui/texts.h"

namespace velta {

namespace {

// Gaps shorter than this are not drawn, so alignment slack between partitions produces no slivers.
constexpr std::uint64_t kMiB = 1ull << 20;

// One past the last byte: start 1048576 with length 524288 ends at 1572864, so a partition
// starting there is adjacent, not overlapping.
std::uint64_t End(const MapPartition& p) { return p.start + p.length; }

// Only an extended partition counts as a container; logical partitions are tied to it by byte
// range, not by any link.
bool IsContainer(const MapPartition& p) { return p.kind == PartitionKind::Extended; }

// Number 0 means no partition and yields nullptr. The extended container is skipped even when its
// number matches, so any result is a drawable partition, the first match in list order.
const MapPartition* FindNumber(const std::vector<MapPartition>& parts, std::uint32_t number) {
    if (number == 0) return nullptr;
    for (const auto& p : parts)
        if (p.number == number && !IsContainer(p)) return &p;
    return nullptr;
}

// What lies right of the Windows partition, by the rules the analysis applies.
struct RightSide {
    // Stays null when the snapshot's number matches no non-container partition; FindRightSide then
    // returns after filling only firstLogical.
    const MapPartition* windows = nullptr;
    const MapPartition* neighbour = nullptr;     // the first entry outside the container after it
    const MapPartition* candidate = nullptr;     // the first data or logical partition after it
    const MapPartition* firstLogical = nullptr;  // the logical partition with the lowest start
};

// firstLogical is searched over the whole disk, but neighbour and candidate only among entries
// starting at or after the Windows partition's end. The comparisons are strict, so ties keep the
// earlier entry in list order.
RightSide FindRightSide(const LayoutSnapshot& s) {
    RightSide r;
    r.windows = FindNumber(s.mapPartitions, s.windowsPartitionNumber);
    for (const auto& p : s.mapPartitions)
        if (p.kind == PartitionKind::Logical && (!r.firstLogical || p.start < r.firstLogical->start))
            r.firstLogical = &p;
    if (!r.windows) return r;
    const std::uint64_t end = End(*r.windows);
    for (const auto& p : s.mapPartitions) {
        if (&p == r.windows || p.start < end) continue;
        // Logical partitions are excluded here, so when an extended container follows Windows the
        // container itself is the neighbour, while the candidate may be a logical partition inside
        // it.
        if (p.kind != PartitionKind::Logical && (!r.neighbour || p.start < r.neighbour->start)) r.neighbour = &p;
        if ((p.kind == PartitionKind::Data || p.kind == PartitionKind::Logical) &&
            (!r.candidate || p.start < r.candidate->start))
            r.candidate = &p;
    }
    return r;
}

// Extended and Other share the generic name with any value not listed.
const TextPair& UseName(PartitionUse use) {
    switch (use) {
    case PartitionUse::Data: return map_text::kData;
    case PartitionUse::Efi: return map_text::kEfi;
    case PartitionUse::Reserved: return map_text::kReserved;
    case PartitionUse::Recovery: return map_text::kRecovery;
    case PartitionUse::Dynamic: return map_text::kDynamic;
    case PartitionUse::Extended:
    case PartitionUse::Other: break;
    }
    return map_text::kOther;
}

// A block before its place in the strip is known.
struct Piece {
    MapBlock block;
    // -1 marks a top-level piece: an unallocated gap or a partition outside every container.
    int container = -1;  // index into the strip's containers
};

// Turns partitions and gaps into labelled MapBlocks; rectangles and widths are left for
// PlaceStrip.
struct Naming {
    const LayoutSnapshot& s;
    const RightSide& right;
    bool zh;

    MapBlock Partition(const MapPartition& p) const {
        MapBlock b;
        b.kind = MapBlockKind::Partition;
        b.use = p.use;
        b.number = p.number;
        b.start = p.start;
        b.length = p.length;
        b.logical = p.kind == PartitionKind::Logical;
        // Matched by number rather than pointer, so the Windows block is still found in the after
        // layout, whose partitions are copies.
        b.windows = right.windows && p.number == right.windows->number;
        b.name = Pick(UseName(p.use), zh);
        if (b.windows) {
            b.name = WindowsVolumeName(zh, s);
            // A zero volume size leaves usedBytes at 0, which means unknown and draws no used
            // shading.
            if (s.windowsVolumeBytes != 0) b.usedBytes = s.windowsUsedBytes;
        } else if (right.candidate && p.number == right.candidate->number && !s.candidateVolumeName.empty()) {
            if (!s.candidateDrive.empty()) b.name = s.candidateDrive;
            // A free count above the total would wrap the unsigned subtraction, so such a reading
            // leaves used unknown.
            if (s.candidateTotalBytes != 0 && s.candidateFreeBytes <= s.candidateTotalBytes)
                b.usedBytes = s.candidateTotalBytes - s.candidateFreeBytes;
        }
        b.size = FormatGigabytes(p.length);
        return b;
    }

    // Free space inside a container is flagged logical so it is matched like logical partitions
    // and inset like them.
    MapBlock Gap(std::uint64_t start, std::uint64_t end, bool inContainer) const {
        MapBlock b;
        b.kind = inContainer ? MapBlockKind::FreeInContainer : MapBlockKind::Unallocated;
        b.start = start;
        b.length = end - start;
        b.logical = inContainer;
        b.name = Pick(inContainer ? map_text::kFreeInContainer : map_text::kUnallocated, zh);
        b.size = FormatGigabytes(b.length);
        return b;
    }
};

// The blocks of a layout in disk order: partitions (logical ones inside their container) and
// the gaps of at least 1 MiB between them within the usable range.
std::vector<Piece> Pieces(const std::vector<MapPartition>& parts, std::uint64_t usableStart, std::uint64_t usableEnd,
                          const Naming& naming, std::vector<MapContainer>& containers) {
    std::vector<const MapPartition*> top, logical;
    // Logical partitions are kept apart so they can be placed within their container's range.
    for (const auto& p : parts) (p.kind == PartitionKind::Logical ? logical : top).push_back(&p);
    auto byStart = [](const MapPartition* a, const MapPartition* b) { return a->start < b->start; };
    // A logical partition outside every container (a table the analysis refuses) is drawn
    // where it lies rather than left out.
    for (const MapPartition* l : logical) {
        // Inside only when a container covers the logical partition's whole range; a partial
        // overlap counts as outside.
        bool inside = std::any_of(top.begin(), top.end(), [&](const MapPartition* c) {
            return IsContainer(*c) && c->start <= l->start && End(*l) <= End(*c);
        });
        if (!inside) top.push_back(l);
    }
    // Sorting after appending the strays puts them among the top-level entries in disk order.
    std::sort(top.begin(), top.end(), byStart);
    std::sort(logical.begin(), logical.end(), byStart);

    std::vector<Piece> out;
    // Gaps with to <= from or shorter than kMiB are dropped, so overlapping entries never produce
    // a wrapped length.
    auto gap = [&](std::uint64_t from, std::uint64_t to, int container) {
        if (to > from && to - from >= kMiB) out.push_back(Piece{naming.Gap(from, to, container >= 0), container});
    };
    // Starts at usableStart, so space before the first partition is a gap; max below keeps the
    // cursor from moving back behind a partition nested in an earlier one.
    std::uint64_t cursor = usableStart;
    for (const MapPartition* p : top) {
        gap(cursor, p->start, -1);
        if (IsContainer(*p)) {
            int index = static_cast<int>(containers.size());
            MapContainer c;
            c.start = p->start;
            c.length = p->length;
            containers.push_back(c);
            std::uint64_t inner = p->start;
            // Every logical partition is tested against each container; only those wholly inside
            // it become pieces, in start order with free gaps between them.
            for (const MapPartition* l : logical) {
                if (l->start < p->start || End(*l) > End(*p)) continue;
                gap(inner, l->start, index);
                out.push_back(Piece{naming.Partition(*l), index});
                // max keeps inner from moving back when logical partitions overlap.
                inner = std::max(inner, End(*l));
            }
            // Free space from the last logical partition to the container's end.
            gap(inner, End(*p), index);
        } else {
            out.push_back(Piece{naming.Partition(*p), -1});
        }
        cursor = std::max(cursor, End(*p));
    }
    // Free space after the last partition up to the end of the usable range.
    gap(cursor, usableEnd, -1);
    return out;
}

// Rounds to nearest: part 30 of whole 100 in 200 pixels gives (6000 + 50) / 100 = 60. A non-zero
// part gets at least 1 pixel, and part is clamped so the result never exceeds width. The 128-bit
// product keeps byte counts times pixels from overflowing.
std::int32_t WidthOf(std::uint64_t part, std::uint64_t whole, std::int32_t width) {
    if (whole == 0 || part == 0) return 0;
    part = std::min(part, whole);
    auto w = static_cast<std::int64_t>((static_cast<unsigned __int128>(part) * static_cast<std::uint64_t>(width) +
                                        whole / 2) /
                                       whole);
    return static_cast<std::int32_t>(std::max<std::int64_t>(w, 1));
}

// Converts lengths in 1/96 inch to pixels at dpi.
struct Scale {
    std::uint32_t dpi;
    std::int32_t operator()(std::int32_t units) const { return ScaleLength(units, dpi); }
};

// Takes pieces and containers by value: blocks are moved out, and container rectangles are filled
// in on the local copy.
MapStrip PlaceStrip(std::vector<Piece> pieces, std::vector<MapContainer> containers, std::int32_t width,
                    std::int32_t captionTop, const Scale& S) {
    const std::int32_t fontHeight = S(kMapFontHeight);
    MapStrip strip;
    // The caption row comes first; the strip starts two units below it.
    strip.captionRect = Rect{0, S(captionTop), width, S(captionTop + kMapCaptionHeight)};
    const std::int32_t top = S(captionTop + kMapCaptionHeight + 2);
    strip.frame = Rect{0, top, width, top + S(kMapStripHeight)};
    const auto n = static_cast<std::int32_t>(pieces.size());
    // With no pieces the strip keeps its caption row and frame but has no blocks.
    if (n == 0) return strip;
    const std::int32_t gap = S(kMapBlockGap);
    std::vector<std::uint64_t> lengths;
    std::vector<std::int32_t> minimums;
    for (const auto& p : pieces) {
        lengths.push_back(p.block.length);
        const std::int32_t label =
            std::max(EstimateTextWidth(p.block.name, fontHeight), EstimateTextWidth(p.block.size, fontHeight));
        // A block's minimum is the larger of kMapMinBlockWidth and its wider label plus padding on
        // both sides and 2 pixels for the frame.
        minimums.push_back(std::max(S(kMapMinBlockWidth), label + 2 * S(kMapTextPadding) + 2));
    }
    // The n - 1 gaps between blocks come off first so blocks and gaps fill the width exactly:
    // width 500 with 3 pieces and gap 2 leaves 496 to share.
    std::vector<std::int32_t> widths = ShareWidths(lengths, std::max(width - (n - 1) * gap, 0), minimums);
    std::int32_t x = 0;
    const std::int32_t inset = S(kMapContainerInset);
    for (std::int32_t i = 0; i < n; ++i) {
        MapBlock b = std::move(pieces[static_cast<std::size_t>(i)].block);
        const int c = pieces[static_cast<std::size_t>(i)].container;
        const std::int32_t w = widths[static_cast<std::size_t>(i)];
        b.rect = Rect{x, strip.frame.top, x + w, strip.frame.bottom};
        // A container's rectangle starts at its first block (still empty while right equals left)
        // and stretches right with each later one; its blocks shrink by the inset so the container
        // shows around them.
        if (c >= 0) {
            Rect& cr = containers[static_cast<std::size_t>(c)].rect;
            if (cr.right == cr.left) cr = b.rect;
            cr.right = b.rect.right;
            b.rect.top += inset;
            b.rect.bottom -= inset;
        }
        // The used part is measured against the block's own length and width.
        b.usedWidth = WidthOf(b.usedBytes, b.length, w);
        strip.blocks.push_back(std::move(b));
        x += w + gap;
    }
    // Containers that received no blocks keep zero width and are left out of the strip.
    for (auto& c : containers)
        if (c.rect.right > c.rect.left) strip.containers.push_back(c);
    return strip;
}

// The layout after growing by `amount`, when the snapshot offers exactly that.
std::optional<std::vector<MapPartition>> LayoutAfter(const LayoutSnapshot& s, const RightSide& right,
                                                      std::uint64_t amount, std::uint32_t* movedNumber) {
    *movedNumber = 0;
    // Only amounts the snapshot offers: a plan exists, the status allows a resize, and the amount
    // lies between what free space alone gives and the maximum.
    if (amount == 0 || !right.windows) return std::nullopt;
    if (s.status != ResizeStatus::Ready && s.status != ResizeStatus::RestartRequired) return std::nullopt;
    if (s.planKind == PlanKind::None || amount < s.unallocatedIncrease || amount > s.maximumIncrease)
        return std::nullopt;
    std::vector<MapPartition> parts = s.mapPartitions;
    // The part that must come from a partition on the right: with unallocatedIncrease 10 GB and
    // amount 15 GB, taken is 5 GB.
    const std::uint64_t taken = amount - s.unallocatedIncrease;
    const MapPartition* source = nullptr;
    // Under MoveRecovery the neighbour shifts right by taken and keeps its length; otherwise a
    // source gives up taken bytes from its front.
    const bool recoveryMoves = s.planKind == PlanKind::MoveRecovery;
    if (recoveryMoves) {
        // The recovery partition keeps its length and moves across the free space behind it.
        source = right.neighbour;
        if (!source) return std::nullopt;
    } else if (taken != 0) {
        // The shrinking source must also be the candidate and strictly longer than taken, so it
        // keeps some length.
        source = s.planKind == PlanKind::LogicalInExtended ? right.firstLogical : right.neighbour;
        if (!source || source != right.candidate || source->length <= taken) return std::nullopt;
    }
    const std::uint64_t windowsEnd = End(*right.windows) + amount;
    for (auto& p : parts) {
        if (p.number == right.windows->number && !IsContainer(p)) p.length += amount;
        if (!source) continue;
        // A container moves together with a logical source inside it, so the source stays within
        // its container.
        const bool moves = (p.number == source->number && !IsContainer(p)) ||
                           (IsContainer(p) && source->kind == PartitionKind::Logical && p.start <= source->start &&
                            End(*source) <= End(p));
        if (moves) {
            p.start += taken;
            // Shrinking from the front moves the start by taken and leaves the end where it was.
            if (!recoveryMoves) p.length -= taken;
        }
    }
    // The grown partition must end where free space or the moved partition begins.
    for (const auto& p : parts) {
        // Logical partitions are skipped because their container is tested in their place.
        if (p.number == right.windows->number || p.kind == PartitionKind::Logical) continue;
        // Any other partition starting inside the range the grown Windows partition now covers
        // means the layout does not fit.
        if (p.start >= End(*right.windows) && p.start < windowsEnd) return std::nullopt;
    }
    // Without a neighbour nothing moves out of the way, so growth must stay within the usable
    // range.
    if (!right.neighbour && windowsEnd > s.usableEnd) return std::nullopt;
    // Tells the caller which partition shifted so the after strip can mark it.
    if (source) *movedNumber = source->number;
    return parts;
}

// Marks on the current strip what stops the resize; called only when no after strip is shown.
void MarkRefusing(const LayoutSnapshot& s, const RightSide& right, MapStrip& strip) {
    // A reserved neighbour is matched by start, as a container or a top-level block.
    if (s.status == ResizeStatus::ReservedNeighbour && right.neighbour) {
        for (auto& c : strip.containers)
            if (IsContainer(*right.neighbour) && c.start == right.neighbour->start) c.refusing = true;
        for (auto& b : strip.blocks)
            if (b.kind == MapBlockKind::Partition && !b.logical && b.start == right.neighbour->start) b.refusing = true;
        return;
    }
    // Every dynamic partition on the strip is marked.
    if (s.status == ResizeStatus::UnsupportedExtents) {
        for (auto& b : strip.blocks)
            if (b.kind == MapBlockKind::Partition && b.use == PartitionUse::Dynamic) b.refusing = true;
        return;
    }
    // A resize-ready status or no named partition leaves nothing marked.
    if (s.status == ResizeStatus::Ready || s.status == ResizeStatus::RestartRequired || s.refusingPartition == 0)
        return;
    for (auto& b : strip.blocks)
        if (b.kind == MapBlockKind::Partition && b.number == s.refusingPartition) b.refusing = true;
}

// Legend items right-aligned in a caption's row.
void AddLegend(std::vector<LegendItem>& legend, const Rect& row,
               const std::vector<std::pair<LegendMark, std::u16string>>& items, std::int32_t fontHeight,
               const Scale& S) {
    // Items are placed from the row's right edge leftwards, so the last item ends rightmost: text
    // right-aligned, its swatch 4 units to the left, the next item 12 units further.
    std::int32_t right = row.right;
    const std::int32_t swatch = S(10);
    const std::int32_t middle = (row.top + row.bottom) / 2;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        std::int32_t textWidth = EstimateTextWidth(it->second, fontHeight);
        LegendItem item{it->first, {}, {}, it->second};
        item.textRect = Rect{right - textWidth, row.top, right, row.bottom};
        item.swatch = Rect{item.textRect.left - S(4) - swatch, middle - swatch / 2, item.textRect.left - S(4),
                           middle - swatch / 2 + swatch};
        right = item.swatch.left - S(12);
        legend.push_back(std::move(item));
    }
}

// after adds the grown and moved marks; refusing containers are named at the end.
std::u16string Describe(const MapStrip& strip, bool zh, bool after) {
    std::u16string text;
    for (const auto& b : strip.blocks) {
        if (!text.empty()) text += zh ? u"，" : u", ";
        text += b.name + u" " + b.size;
        if (b.refusing) text += Pick(map_text::kRefusingMark, zh);
        if (after && b.addedWidth != 0) text += Pick(map_text::kGrownMark, zh);
        if (after && b.moved) text += Pick(map_text::kMovedMark, zh);
    }
    for (const auto& c : strip.containers)
        if (c.refusing) text += Pick(map_text::kContainerRefusing, zh);
    return text;
}

}  // namespace

std::vector<std::int32_t> ShareWidths(const std::vector<std::uint64_t>& lengths, std::int32_t available,
                                      std::vector<std::int32_t> minimums) {
    const std::size_t n = lengths.size();
    std::vector<std::int32_t> widths(n, 0);
    // A size mismatch, nothing to share, or no lengths give all zeros.
    if (n == 0 || available <= 0 || minimums.size() != n) return widths;
    std::int64_t sumMinimums = 0;
    for (auto& m : minimums) {
        // Negative minimums are treated as zero.
        m = std::max(m, 0);
        sumMinimums += m;
    }
    // When they cannot all have their minimum, no label fits anyway: equal shares at least.
    if (sumMinimums > available)
        for (auto& m : minimums) m = available / static_cast<std::int32_t>(n);
    // Blocks too small for their share get their minimum; the rest share what remains.
    // Fixing one can push another below its minimum, so repeat until nothing changes.
    std::vector<bool> fixed(n, false);
    std::int64_t rest = available;
    unsigned __int128 restBytes = 0;
    for (;;) {
        rest = available;
        restBytes = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (fixed[i]) rest -= minimums[i];
            else restBytes += lengths[i];
        }
        bool changed = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (fixed[i]) continue;
            // length * rest < minimum * restBytes tests share < minimum without dividing. When all
            // remaining lengths are 0, every remaining block is fixed. With available 100, lengths
            // {10, 90} and minimums {30, 30}: the first pass fixes the first block (1000 < 3000);
            // the second, with rest 70 and restBytes 90, fixes nothing, giving 30 and 70.
            if (restBytes == 0 || static_cast<unsigned __int128>(lengths[i]) * static_cast<std::uint64_t>(rest) <
                                      static_cast<unsigned __int128>(minimums[i]) * restBytes) {
                fixed[i] = true;
                changed = true;
            }
        }
        if (!changed) break;
    }
    std::int64_t used = 0;
    std::vector<std::pair<unsigned __int128, std::size_t>> remainders;
    for (std::size_t i = 0; i < n; ++i) {
        if (fixed[i]) {
            widths[i] = minimums[i];
        } else {
            unsigned __int128 scaled = static_cast<unsigned __int128>(lengths[i]) * static_cast<std::uint64_t>(rest);
            // Floor of the share; the remainder is kept to decide who gets the pixels lost to
            // rounding.
            widths[i] = static_cast<std::int32_t>(scaled / restBytes);
            remainders.emplace_back(scaled % restBytes, i);
        }
        used += widths[i];
    }
    // The pixels lost to rounding go to the largest remainders, or in order when all are fixed.
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::int64_t left = available - used;
    for (std::size_t k = 0; left > 0 && !remainders.empty(); k = (k + 1) % remainders.size(), --left)
        ++widths[remainders[k].second];
    // Anything still left, when every block is fixed at its minimum, goes round-robin from the
    // first block.
    for (std::size_t i = 0; left > 0; i = (i + 1) % n, --left) ++widths[i];
    return widths;
}

std::int32_t EstimateTextWidth(const std::u16string& text, std::int32_t fontHeight) {
    // A CJK character is about as wide as the font is high, others about two thirds of it
    // at most (semibold digits and capitals in the fonts Windows and Wine fall back to).
    std::int64_t w = 0;
    // Characters from U+2E80 up count a full font height, others 64% of it, summed in hundredths
    // and rounded up: "C:" at height 13 is 1664 / 100, rounded up to 17 pixels.
    for (char16_t c : text) w += c >= 0x2E80 ? fontHeight * 100 : fontHeight * 64;
    return static_cast<std::int32_t>((w + 99) / 100);
}

DiskMapLayout LayOutDiskMap(const LayoutSnapshot& s, std::uint64_t amount, bool zh, std::int32_t width,
                            std::uint32_t dpi) {
    DiskMapLayout map;
    const Scale S{dpi};
    map.fontHeight = S(kMapFontHeight);
    // Nothing to draw leaves visible false, but fontHeight is set either way.
    if (s.diskSize == 0 || s.mapPartitions.empty() || s.usableEnd <= s.usableStart || width <= 0) return map;
    map.visible = true;
    const RightSide right = FindRightSide(s);
    const Naming naming{s, right, zh};

    std::vector<MapContainer> containers;
    std::vector<Piece> now = Pieces(s.mapPartitions, s.usableStart, s.usableEnd, naming, containers);
    // The current strip's caption row starts at the top; the after strip's starts at kMapAfterTop.
    map.current = PlaceStrip(std::move(now), containers, width, 0, S);
    map.current.caption = Pick(map_text::kDisk, zh) + Decimal(s.diskNumber) + u" \u00B7 " +
                          (s.isGpt ? u"GPT" : u"MBR") + u" \u00B7 " + FormatGigabytes(s.diskSize);

    std::uint32_t moved = 0;
    std::optional<std::vector<MapPartition>> later = LayoutAfter(s, right, amount, &moved);
    if (later) {
        map.hasAfter = true;
        std::vector<MapContainer> afterContainers;
        std::vector<Piece> pieces = Pieces(*later, s.usableStart, s.usableEnd, naming, afterContainers);
        map.after = PlaceStrip(std::move(pieces), afterContainers, width, kMapAfterTop, S);
        map.after.caption = Pick(map_text::kAfter, zh);
        for (auto& b : map.after.blocks) {
            if (b.kind != MapBlockKind::Partition) continue;
            const std::int32_t w = b.rect.right - b.rect.left;
            if (b.windows) {
                // The added part is at least kMapMinMarkWidth so a small amount stays visible, and
                // never wider than the grown block.
                std::int32_t added = std::max(WidthOf(amount, b.length, w), S(kMapMinMarkWidth));
                b.addedWidth = std::min(added, w);
            }
            if (moved != 0 && b.number == moved) b.moved = true;
        }
    } else {
        MarkRefusing(s, right, map.current);
        // Only the caption, so that the empty row says why it is empty.
        map.after.caption = Pick(map_text::kNoChange, zh);
        map.after.captionRect = Rect{0, S(kMapAfterTop), width, S(kMapAfterTop + kMapCaptionHeight)};
    }

    // The used legend appears only when some block has visible used shading.
    const auto hasUsed = [](const MapStrip& strip) {
        return std::any_of(strip.blocks.begin(), strip.blocks.end(), [](const MapBlock& b) { return b.usedWidth > 0; });
    };
    std::vector<std::pair<LegendMark, std::u16string>> top;
    if (hasUsed(map.current)) top.emplace_back(LegendMark::Used, Pick(map_text::kUsedLegend, zh));
    const auto& shownBlocks = map.current.blocks;
    const auto& shownContainers = map.current.containers;
    const bool refusing =
        std::any_of(shownBlocks.begin(), shownBlocks.end(), [](const MapBlock& b) { return b.refusing; }) ||
        std::any_of(shownContainers.begin(), shownContainers.end(), [](const MapContainer& c) { return c.refusing; });
    if (refusing) top.emplace_back(LegendMark::Refusing, Pick(map_text::kRefusingLegend, zh));
    AddLegend(map.legend, map.current.captionRect, top, map.fontHeight, S);
    if (map.hasAfter) {
        std::vector<std::pair<LegendMark, std::u16string>> below{{LegendMark::Added, Pick(map_text::kAddedLegend, zh)}};
        if (moved != 0) below.emplace_back(LegendMark::Moved, Pick(map_text::kMovedLegend, zh));
        AddLegend(map.legend, map.after.captionRect, below, map.fontHeight, S);
    }

    // The current strip in words, then the after strip with its grown and moved marks.
    map.accessibleName = Describe(map.current, zh, false);
    if (map.hasAfter)
        map.accessibleName += Pick(map_text::kAfterSentence, zh) + Describe(map.after, zh, true);
    return map;
}

}  // namespace velta
