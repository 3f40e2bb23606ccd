// The disk map without a window: what the inspection gives it, and the blocks, their places
// and their names for layouts read from simulated PCs.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "app/ui/window/disk_map.h"
#include "app/ui/window/disk_map_colours.h"
#include "app/ui/window/window_logic.h"
#include "lab/machine_file.h"
#include "sim/core/machine.h"
#include "sim/core/text.h"

namespace velta {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;
// Other DPIs scale this width with ScaleLength; at 144 DPI, for example, it becomes 750.
constexpr std::int32_t kWidth = 500;  // the map's width at 96 DPI

std::string U8(const std::u16string& s) { return sim::ToUtf8(s); }

std::string Machine(const std::string& relative) { return std::string(VELTA_SOURCE_DIR) + "/" + relative; }

// The snapshot a window read takes of a machine file or of an inline machine.
LayoutSnapshot Read(const std::string& file, const std::string& text = {}) {
    // An empty `text` loads the machine file, and anything else is parsed as inline JSON. The
    // inspection that PerformOperation runs sees this machine through the UseMachine guard below.
    // That guard has to stay alive until PerformOperation returns.
    sim::Machine machine;
    if (text.empty()) sim::LoadMachineFile(machine, Machine(file));
    else sim::LoadMachineText(machine, text, "");
    sim::UseMachine use(machine);
    OperationResult r;
    PerformOperation(LayoutSnapshot{}, 0, false, r);
    // A non-zero result code would mean the inspection failed, and then the returned snapshot is
    // not the one the case describes.
    EXPECT_EQ(r.code, 0u);
    return r.snapshot;
}

// An MBR disk whose extended container right after C: holds two NTFS logical partitions, so
// that the first of them can give space.
const std::string kTwoLogical = R"({
  "disks": [{ "number": 0, "size": "512 GiB", "style": "mbr", "signature": "0x0BADF00D",
    "partitions": [
      { "start": "1 MiB", "length": "500 MiB", "type": "0x07", "active": true },
      { "start": "501 MiB", "length": "100 GiB", "type": "0x07" },
      { "start": 107899518976, "length": "300 GiB", "type": "0x0f" } ],
    "logical": [
      { "start": 107900567552, "length": "200 GiB", "type": "0x07" },
      { "start": 322649980928, "length": "90 GiB", "type": "0x07" } ] }],
  "volumes": [
    { "disk": 0, "partition": 1, "used": "200 MiB" },
    { "disk": 0, "partition": 2, "mountPoints": ["C:\\"], "used": "90 GiB" },
    { "disk": 0, "partition": 3, "mountPoints": ["D:\\"], "used": "50 GiB" },
    { "disk": 0, "partition": 4, "mountPoints": ["E:\\"], "used": "10 GiB" } ]
})";

// A 2 TiB GPT disk with a 100 MiB EFI partition and a C: that fills the rest but 10 GiB.
const std::string kTwoTebibytes = R"({
  "disks": [{ "number": 1, "size": "2 TiB", "style": "gpt",
    "partitions": [
      { "start": "1 MiB", "length": "100 MiB", "type": "efi" },
      { "start": "101 MiB", "length": 2188694323200, "type": "basic" } ] }],
  "volumes": [
    { "disk": 1, "partition": 1, "fileSystem": "FAT32", "used": "30 MiB" },
    { "disk": 1, "partition": 2, "mountPoints": ["C:\\"], "used": "1 TiB" } ]
})";

// C: FAT32, followed by unallocated space.
const std::string kFatWindows = R"({
  "disks": [{ "number": 0, "size": "64 GiB", "style": "gpt",
    "partitions": [ { "start": "1 MiB", "length": "30 GiB", "type": "basic" } ] }],
  "volumes": [ { "disk": 0, "partition": 1, "mountPoints": ["C:\\"], "fileSystem": "FAT32", "used": "10 GiB" } ]
})";

// D: right after C: is encrypted, and there is no unallocated space to fall back on.
const std::string kEncryptedNeighbour = R"({
  "disks": [{ "number": 0, "size": "64 GiB", "style": "gpt",
    "partitions": [
      { "start": "1 MiB", "length": "30 GiB", "type": "basic" },
      { "start": 32213303296, "length": "30 GiB", "type": "basic" } ] }],
  "volumes": [
    { "disk": 0, "partition": 1, "mountPoints": ["C:\\"], "used": "10 GiB" },
    { "disk": 0, "partition": 2, "mountPoints": ["D:\\"], "used": "5 GiB",
      "bitlocker": { "conversionStatus": 1, "protectionStatus": 1 } } ]
})";

// Joins the blocks as "name size | name size", the form the expected strings below use.
std::string Names(const MapStrip& strip) {
    std::string out;
    for (const auto& b : strip.blocks) out += (out.empty() ? "" : " | ") + U8(b.name) + " " + U8(b.size);
    return out;
}

// Returns the first block whose name matches, or nullptr, so callers must check the result before
// they use it.
const MapBlock* Named(const MapStrip& strip, const std::string& name) {
    for (const auto& b : strip.blocks)
        if (U8(b.name) == name) return &b;
    return nullptr;
}

// Blocks lie left to right inside the strip with the gap between them, none narrower than
// the minimum (or than an equal share when the minimum cannot hold), the last one ending at
// the strip's right edge.
void ExpectBlocksFit(const MapStrip& strip, std::int32_t width, std::uint32_t dpi) {
    ASSERT_FALSE(strip.blocks.empty());
    const std::int32_t gap = ScaleLength(kMapBlockGap, dpi);
    const auto n = static_cast<std::int32_t>(strip.blocks.size());
    // The floor is the scaled minimum unless the blocks cannot all have it. In that case it is an
    // equal share of the width left after the n-1 gaps.
    const std::int32_t minimum = std::min(ScaleLength(kMapMinBlockWidth, dpi), (width - (n - 1) * gap) / n);
    std::int32_t x = 0;
    for (const auto& b : strip.blocks) {
        SCOPED_TRACE(U8(b.name));
        EXPECT_EQ(b.rect.left, x);
        EXPECT_GE(b.rect.right - b.rect.left, minimum);
        // Label checks are made only for up to eight blocks; with dozens of blocks, as in
        // ManyPartitionsStillFitTheStrip's 41, the labels cannot all fit.
        if (strip.blocks.size() <= 8) {
            const std::int32_t font = ScaleLength(kMapFontHeight, dpi);
            EXPECT_GE(b.rect.right - b.rect.left, EstimateTextWidth(b.name, font)) << "the name is cut";
            EXPECT_GE(b.rect.right - b.rect.left, EstimateTextWidth(b.size, font)) << "the size is cut";
        }
        EXPECT_GE(b.rect.top, strip.frame.top);
        EXPECT_LE(b.rect.bottom, strip.frame.bottom);
        EXPECT_LE(b.usedWidth, b.rect.right - b.rect.left);
        // The next block must start exactly one gap to the right, so any overlap or extra space
        // shows up as a wrong left edge.
        x = b.rect.right + gap;
    }
    // The last right edge must equal the width, so the shares plus the gaps have to add up to the
    // full strip.
    EXPECT_EQ(strip.blocks.back().rect.right, width);
}

TEST(DiskMapData, TheInspectionKeepsTheDiskItsUsableRangeAndEveryPartition) {
    LayoutSnapshot gpt = Read("lab/machines/gpt-unallocated.json");
    EXPECT_EQ(gpt.diskSize, 512 * kGiB);
    // GPT keeps LBA 0 (protective MBR), LBA 1 (header) and 32 sectors of entries at the front, and
    // 32 entry sectors plus the backup header at the end. That gives 34 and 33 sectors of 512
    // bytes.
    EXPECT_EQ(gpt.usableStart, 34u * 512);
    EXPECT_EQ(gpt.usableEnd, 512 * kGiB - 33 * 512);
    ASSERT_EQ(gpt.mapPartitions.size(), 4u);
    const PartitionUse gptUses[] = {PartitionUse::Efi, PartitionUse::Reserved, PartitionUse::Data,
                                    PartitionUse::Recovery};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(gpt.mapPartitions[i].use, gptUses[i]) << i;
        // Partition numbers are expected to be 1-based and in table order.
        EXPECT_EQ(gpt.mapPartitions[i].number, i + 1);
    }
    EXPECT_EQ(gpt.mapPartitions[2].start, 117 * kMiB);
    EXPECT_EQ(gpt.mapPartitions[2].length, 120 * kGiB);

    // MBR: the EBR links are left out; the container and the logical partitions stay.
    LayoutSnapshot mbr = Read("lab/machines/mbr-logical.json");
    // MBR reserves only sector 0, so the usable range runs from byte 512 to the disk's 1 TiB end.
    EXPECT_EQ(mbr.usableStart, 512u);
    EXPECT_EQ(mbr.usableEnd, 1ull << 40);
    ASSERT_EQ(mbr.mapPartitions.size(), 5u);
    const PartitionKind kinds[] = {PartitionKind::Data, PartitionKind::Data, PartitionKind::Extended,
                                   PartitionKind::Logical, PartitionKind::Logical};
    const PartitionUse uses[] = {PartitionUse::Data, PartitionUse::Data, PartitionUse::Extended, PartitionUse::Data,
                                 PartitionUse::Data};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(mbr.mapPartitions[i].kind, kinds[i]) << i;
        EXPECT_EQ(mbr.mapPartitions[i].use, uses[i]) << i;
    }
    // Six lines are expected: the five partitions above plus the EBR link that the map leaves out.
    EXPECT_EQ(mbr.partitionLines.size(), 6u);  // the report's lines still count the link
}

TEST(DiskMapData, TheAnalysisNamesThePartitionThatRefusedTheResize) {
    struct Case {
        const char* name;
        std::string file, text;
        ResizeStatus status;
        // The partition number that stops the resize; 0 means the snapshot names none.
        std::uint32_t refusing;
    } cases[] = {
        {"FAT32 Windows volume", "", kFatWindows, ResizeStatus::NotNtfs, 1},
        {"encrypted Windows volume", "lab/machines/gpt-bitlocker.json", "", ResizeStatus::BitLockerActive, 3},
        {"encrypted neighbour", "", kEncryptedNeighbour, ResizeStatus::BitLockerActive, 2},
        {"neighbour that cannot shrink", "tests/wine_window/machines/no-shrinkable.json", "",
         ResizeStatus::InsufficientShrinkable, 3},
        {"ready layout", "lab/machines/demo.json", "", ResizeStatus::RestartRequired, 0},
        {"reserved neighbour (the table says so)", "tests/wine_window/machines/reserved-neighbour.json", "",
         ResizeStatus::ReservedNeighbour, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutSnapshot s = Read(c.file, c.text);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.refusingPartition, c.refusing);
    }
}

struct LayoutCase {
    const char* name;
    std::string file, text;
    PlanKind plan;
    // The amount handed to LayOutDiskMap. A value above what the analysis offers also draws no
    // second strip.
    std::uint64_t amount;  // 0: nothing chosen
    std::string current;  // only C: and the candidate have drive letters the inspection knows
    std::string after;    // "" when no second strip
    std::string refusing;  // names of the marked blocks
};

TEST(DiskMapLayout, BlocksNamesChangesAndRefusalsOfEachPlanKind) {
    const LayoutCase cases[] = {
        {"GPT with EFI, MSR and recovery, all of the unallocated space", "lab/machines/gpt-unallocated.json", "",
         PlanKind::Unallocated,
         30 * kGiB, "EFI 0.1 GB | MSR 0.02 GB | C: 120 GB | Unallocated 30 GB | Recovery 1 GB | Unallocated 360.89 GB",
         "EFI 0.1 GB | MSR 0.02 GB | C: 150 GB | Recovery 1 GB | Unallocated 360.89 GB", ""},
        {"adjacent data partition moved right", "lab/machines/demo.json", "", PlanKind::AdjacentData, 20 * kGiB,
         "Data 0.1 GB | C: 80 GB | D: 100 GB | Unallocated 75.9 GB",
         "Data 0.1 GB | C: 100 GB | D: 80 GB | Unallocated 75.9 GB", ""},
        {"MBR container with two logical partitions, the first one moved", "", kTwoLogical,
         PlanKind::LogicalInExtended, 30 * kGiB,
         "Data 0.49 GB | C: 100 GB | Free 0 GB | D: 200 GB | Free 0 GB | Data 90 GB | Free 10 GB | "
         "Unallocated 111.51 GB",
         "Data 0.49 GB | C: 130 GB | Free 0 GB | D: 170 GB | Free 0 GB | Data 90 GB | Free 10 GB | "
         "Unallocated 111.51 GB",
         ""},
        {"the recovery partition moved right, its length kept", "lab/machines/gpt-recovery.json", "",
         PlanKind::MoveRecovery, 100 * kGiB,
         "EFI 0.1 GB | MSR 0.02 GB | C: 120 GB | Recovery 0.73 GB | Unallocated 201.15 GB",
         "EFI 0.1 GB | MSR 0.02 GB | C: 220 GB | Recovery 0.73 GB | Unallocated 101.15 GB", ""},
        {"nothing chosen: the current layout alone", "lab/machines/demo.json", "", PlanKind::AdjacentData, 0,
         "Data 0.1 GB | C: 80 GB | D: 100 GB | Unallocated 75.9 GB", "", ""},
        {"more than the analysis offers: no change drawn", "lab/machines/gpt-unallocated.json", "",
         PlanKind::Unallocated, 31 * kGiB,
         "EFI 0.1 GB | MSR 0.02 GB | C: 120 GB | Unallocated 30 GB | Recovery 1 GB | Unallocated 360.89 GB", "", ""},
        {"reserved neighbour", "tests/wine_window/machines/reserved-neighbour.json", "", PlanKind::None, 0,
         "EFI 0.1 GB | C: 16 GB | Recovery 1 GB | Unallocated 46.9 GB", "", "Recovery"},
        {"neighbour that cannot shrink", "tests/wine_window/machines/no-shrinkable.json", "",
         PlanKind::AdjacentData, 0, "EFI 0.1 GB | C: 16 GB | D: 8 GB | Unallocated 39.9 GB", "", "D:"},
        {"encrypted Windows volume", "lab/machines/gpt-bitlocker.json", "", PlanKind::AdjacentData, 5 * kGiB,
         "EFI 0.25 GB | MSR 0.02 GB | C: 100 GB | Data 100 GB | Unallocated 55.73 GB", "", "C:"},
        {"FAT32 Windows volume", "", kFatWindows, PlanKind::Unallocated, 0, "C: 30 GB | Unallocated 34 GB", "",
         "C:"},
        {"no space on the right: nothing stops it but the disk's end", "tests/wine_window/machines/no-space.json", "",
         PlanKind::None, 0, "EFI 0.1 GB | C: 15.9 GB", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutSnapshot s = Read(c.file, c.text);
        EXPECT_EQ(s.planKind, c.plan);
        // The arguments after the snapshot are the chosen amount, the Chinese-text flag, the width
        // and the DPI, in the order the other tests pass them.
        DiskMapLayout map = LayOutDiskMap(s, c.amount, false, kWidth, 96);
        ASSERT_TRUE(map.visible);
        EXPECT_EQ(Names(map.current), c.current);
        ExpectBlocksFit(map.current, kWidth, 96);
        EXPECT_EQ(map.hasAfter, !c.after.empty());
        std::string refusing;
        // Marked blocks are joined with single spaces, so two refusals would read "C: D:".
        for (const auto& b : map.current.blocks)
            if (b.refusing) refusing += (refusing.empty() ? "" : " ") + U8(b.name);
        EXPECT_EQ(refusing, c.refusing);
        // The current strip is the layout as it is now, so no block in it may show growth or a
        // move.
        for (const auto& b : map.current.blocks) {
            EXPECT_EQ(b.addedWidth, 0) << U8(b.name);
            EXPECT_FALSE(b.moved) << U8(b.name);
        }
        // Without a second strip, its block list stays empty and only the "no change" caption is
        // shown.
        if (!map.hasAfter) {
            EXPECT_TRUE(map.after.blocks.empty());
            EXPECT_EQ(U8(map.after.caption), "After resize: no change");
            continue;
        }
        EXPECT_EQ(U8(map.after.caption), "After resize");
        EXPECT_EQ(Names(map.after), c.after);
        ExpectBlocksFit(map.after, kWidth, 96);
        // The after strip has to start below the current one, not overlap it.
        EXPECT_GT(map.after.frame.top, map.current.frame.bottom);
        // Only C: grows and only the source moves; nothing else is drawn as changed.
        for (const auto& b : map.after.blocks) {
            SCOPED_TRACE(U8(b.name));
            EXPECT_EQ(b.addedWidth > 0, U8(b.name) == "C:");
            // An Unallocated plan only grows C:, so nothing moves. MoveRecovery moves the recovery
            // partition, and every other plan moves D:, which in kTwoLogical is the first logical
            // partition.
            const bool moves = c.plan != PlanKind::Unallocated;
            const std::string source = c.plan == PlanKind::MoveRecovery ? "Recovery" : "D:";
            EXPECT_EQ(b.moved, moves && U8(b.name) == source);
            EXPECT_FALSE(b.refusing);
        }
    }
}

TEST(DiskMapLayout, TheMovedPartitionStartsWhereTheGrownOneNowEnds) {
    LayoutSnapshot s = Read("", kTwoLogical);
    DiskMapLayout map = LayOutDiskMap(s, 30 * kGiB, false, kWidth, 96);
    ASSERT_TRUE(map.hasAfter);
    const MapBlock* c = Named(map.after, "C:");
    const MapBlock* d = Named(map.after, "D:");
    ASSERT_TRUE(c && d);
    // C: grows by 30 GiB from the container's old start of 107899518976 (501 MiB + 100 GiB), so
    // the container now begins where C: ends.
    EXPECT_EQ(c->start + c->length, 107899518976u + 30 * kGiB);  // the container's new start
    // The first logical sat 1 MiB (1048576 bytes) after the container's start, at 107900567552,
    // and it shifts by the same 30 GiB, so the gap is kept.
    EXPECT_EQ(d->start, 107900567552u + 30 * kGiB);               // the EBR gap moves along
    // Its end stays at start + 200 GiB, so D: is now 170 GiB long.
    EXPECT_EQ(d->start + d->length, 107900567552u + 200 * kGiB);  // its end stays
    // Used space keeps its bytes: the shaded part of D: grows as D: shrinks.
    const MapBlock* dBefore = Named(map.current, "D:");
    EXPECT_EQ(d->usedBytes, dBefore->usedBytes);
    EXPECT_EQ(d->usedBytes, 50 * kGiB);

    // The container is drawn around its logical blocks, which sit inside it.
    ASSERT_EQ(map.after.containers.size(), 1u);
    const Rect box = map.after.containers[0].rect;
    int inside = 0;
    for (const auto& b : map.after.blocks) {
        if (!b.logical) {
            // Every block that is not logical must lie wholly to the left or right of the
            // container box.
            EXPECT_TRUE(b.rect.right <= box.left || b.rect.left >= box.right) << U8(b.name);
            continue;
        }
        ++inside;
        EXPECT_GE(b.rect.left, box.left);
        EXPECT_LE(b.rect.right, box.right);
        EXPECT_GT(b.rect.top, map.after.frame.top);
        EXPECT_LT(b.rect.bottom, map.after.frame.bottom);
    }
    // The five blocks inside are Free, D:, Free, Data 90 GB and the trailing Free 10 GB.
    EXPECT_EQ(inside, 5);
}

TEST(DiskMapLayout, ATinyPartitionOnATwoTebibyteDiskKeepsItsMinimumAndTheStripFits) {
    // C:'s length of 2188694323200 bytes is 2038.38 GiB, and the 9.52 GiB after it is what
    // maximumIncrease offers, so the after strip shows 2047.9.
    LayoutSnapshot s = Read("", kTwoTebibytes);
    ASSERT_EQ(s.status, ResizeStatus::Ready);
    for (std::uint32_t dpi : {96u, 144u}) {
        SCOPED_TRACE(dpi);
        const std::int32_t width = ScaleLength(kWidth, dpi);
        DiskMapLayout map = LayOutDiskMap(s, s.maximumIncrease, false, width, dpi);
        EXPECT_EQ(Names(map.current), "EFI 0.1 GB | C: 2038.38 GB | Unallocated 9.52 GB");
        ExpectBlocksFit(map.current, width, dpi);
        // Its share would be a fraction of a pixel; its labels' width is what it gets.
        const std::int32_t efi = map.current.blocks[0].rect.right - map.current.blocks[0].rect.left;
        EXPECT_GE(efi, EstimateTextWidth(u"0.1 GB", map.fontHeight));
        EXPECT_LT(efi, ScaleLength(2 * kMapMinBlockWidth, dpi));
        ASSERT_TRUE(map.hasAfter);
        EXPECT_EQ(Names(map.after), "EFI 0.1 GB | C: 2047.9 GB");
        ExpectBlocksFit(map.after, width, dpi);
        // 9.5 GB of 2 TB is far below a pixel's share, yet the added part shows.
        const MapBlock* c = Named(map.after, "C:");
        ASSERT_TRUE(c);
        // The added part gets exactly the scaled minimum mark width, because its proportional
        // share would be less than a pixel.
        EXPECT_EQ(c->addedWidth, ScaleLength(kMapMinMarkWidth, dpi));
    }
}

// More blocks than minimums fit: all get an equal share and the strip still holds them.
TEST(DiskMapLayout, ManyPartitionsStillFitTheStrip) {
    // A synthetic snapshot: 40 partitions of 1 GiB each from 1 MiB onwards, with about 160 GiB
    // unallocated after them. That makes 41 blocks, whose scaled minimums and gaps cannot all fit
    // in 500 px.
    LayoutSnapshot s;
    s.diskSize = 200 * kGiB;
    s.usableStart = kMiB;
    s.usableEnd = 200 * kGiB;
    s.isGpt = true;
    s.windowsPartitionNumber = 1;
    s.windowsDrive = u"C:";
    s.status = ResizeStatus::NoSpaceOnRight;
    for (std::uint32_t i = 0; i < 40; ++i)
        s.mapPartitions.push_back({kMiB + i * kGiB, kGiB, i + 1, PartitionKind::Data, PartitionUse::Data});
    DiskMapLayout map = LayOutDiskMap(s, 0, false, kWidth, 96);
    ASSERT_EQ(map.current.blocks.size(), 41u);  // and the unallocated rest
    ExpectBlocksFit(map.current, kWidth, 96);
}

// The failed inspection and an empty snapshot are both expected to hide the map.
TEST(DiskMapLayout, NoDiskNoMap) {
    LayoutSnapshot failed = Read("tests/wine_window/machines/failed-inspection.json");
    EXPECT_EQ(failed.status, ResizeStatus::StorageInfoUnavailable);
    EXPECT_FALSE(LayOutDiskMap(failed, 0, false, kWidth, 96).visible);
    EXPECT_FALSE(LayOutDiskMap(LayoutSnapshot{}, 0, false, kWidth, 96).visible);
}

TEST(DiskMapLayout, TheAccessibleNameSaysTheLayoutInWordsInBothLanguages) {
    LayoutSnapshot s;
    // The usable range ends at 200 GiB + 1 MiB. After C: (80 GiB) and D: (100 GiB) from 1 MiB,
    // that leaves 20 GiB unallocated.
    s.diskSize = 201 * kGiB;
    s.usableStart = kMiB;
    s.usableEnd = 200 * kGiB + kMiB;
    s.isGpt = true;
    s.windowsPartitionNumber = 1;
    s.windowsDrive = u"C:";
    s.windowsPartitionLength = 80 * kGiB;
    s.windowsVolumeBytes = 80 * kGiB;
    s.windowsUsedBytes = 40 * kGiB;
    s.candidateVolumeName = u"D:";
    s.candidateDrive = u"D:";
    s.candidateTotalBytes = 100 * kGiB;
    s.candidateFreeBytes = 70 * kGiB;
    s.mapPartitions = {{kMiB, 80 * kGiB, 1, PartitionKind::Data, PartitionUse::Data},
                       {kMiB + 80 * kGiB, 100 * kGiB, 2, PartitionKind::Data, PartitionUse::Data}};
    s.status = ResizeStatus::RestartRequired;
    s.planKind = PlanKind::AdjacentData;
    s.maximumIncrease = 29 * kGiB;

    // With the Chinese flag set, the separators become the full-width "，" and "。", and the labels
    // are translated.
    EXPECT_EQ(U8(LayOutDiskMap(s, 0, false, kWidth, 96).accessibleName), "C: 80 GB, D: 100 GB, Unallocated 20 GB");
    EXPECT_EQ(U8(LayOutDiskMap(s, 0, true, kWidth, 96).accessibleName), "C: 80 GB，D: 100 GB，未分配 20 GB");
    // Choosing 29 GiB makes C: 80 + 29 = 109 GB and D: 100 − 29 = 71 GB.
    EXPECT_EQ(U8(LayOutDiskMap(s, 29 * kGiB, false, kWidth, 96).accessibleName),
              "C: 80 GB, D: 100 GB, Unallocated 20 GB. After resize: C: 109 GB (grown), D: 71 GB (moved right), "
              "Unallocated 20 GB");
    EXPECT_EQ(U8(LayOutDiskMap(s, 29 * kGiB, true, kWidth, 96).accessibleName),
              "C: 80 GB，D: 100 GB，未分配 20 GB。扩容后：C: 109 GB（扩大），D: 71 GB（右移），未分配 20 GB");

    s.status = ResizeStatus::InsufficientShrinkable;
    s.maximumIncrease = 0;
    // Partition 2 is D:, so its entry gains "(stops the resize)".
    s.refusingPartition = 2;
    EXPECT_EQ(U8(LayOutDiskMap(s, 0, false, kWidth, 96).accessibleName),
              "C: 80 GB, D: 100 GB (stops the resize), Unallocated 20 GB");

    // The used parts are shaded in proportion.
    DiskMapLayout map = LayOutDiskMap(s, 0, false, kWidth, 96);
    for (const auto& b : map.current.blocks) {
        const std::int32_t w = b.rect.right - b.rect.left;
        // C: is 40 of 80 GiB used, so half its width is shaded. D: has 100 − 70 = 30 of 100 GiB
        // used, so three tenths. Unallocated space has nothing shaded. The tolerance of 1 allows
        // for rounding to whole pixels.
        if (U8(b.name) == "C:") EXPECT_NEAR(b.usedWidth, w / 2, 1);
        else if (U8(b.name) == "D:") EXPECT_NEAR(b.usedWidth, w * 3 / 10, 1);
        else EXPECT_EQ(b.usedWidth, 0);
    }
}

TEST(DiskMapLayout, ChineseNamesAndCaptions) {
    LayoutSnapshot s = Read("lab/machines/gpt-unallocated.json");
    DiskMapLayout map = LayOutDiskMap(s, 30 * kGiB, true, kWidth, 96);
    EXPECT_EQ(Names(map.current), "EFI 0.1 GB | MSR 0.02 GB | C: 120 GB | 未分配 30 GB | 恢复 1 GB | 未分配 360.89 GB");
    // The caption reads disk number, partition style and size, separated by U+00B7 middle dots.
    EXPECT_EQ(U8(map.current.caption), "磁盘 0 \u00B7 GPT \u00B7 512 GB");
    EXPECT_EQ(U8(map.after.caption), "扩容后");
    DiskMapLayout en = LayOutDiskMap(s, 30 * kGiB, false, kWidth, 96);
    EXPECT_EQ(U8(en.current.caption), "Disk 0 \u00B7 GPT \u00B7 512 GB");
}

TEST(DiskMapLayout, GeometryScalesWithTheDpi) {
    LayoutSnapshot s = Read("lab/machines/demo.json");
    for (std::uint32_t dpi : {96u, 120u, 144u, 192u}) {
        SCOPED_TRACE(dpi);
        const std::int32_t width = ScaleLength(kWidth, dpi);
        DiskMapLayout map = LayOutDiskMap(s, 10 * kGiB, false, width, dpi);
        EXPECT_EQ(map.fontHeight, ScaleLength(kMapFontHeight, dpi));
        // The strip's frame starts below the caption height plus two 96-DPI pixels, and every
        // length scales with the DPI.
        EXPECT_EQ(map.current.frame.top, ScaleLength(kMapCaptionHeight + 2, dpi));
        EXPECT_EQ(map.current.frame.bottom - map.current.frame.top, ScaleLength(kMapStripHeight, dpi));
        EXPECT_EQ(map.after.captionRect.top, ScaleLength(kMapAfterTop, dpi));
        // Both strips must fit inside the map's placed height at every DPI tested.
        EXPECT_LE(map.after.frame.bottom, ScaleLength(kDiskMapPlacement.height, dpi));
        ExpectBlocksFit(map.current, width, dpi);
        ExpectBlocksFit(map.after, width, dpi);
        for (const auto& item : map.legend) {
            EXPECT_GE(item.swatch.left, 0);
            EXPECT_LE(item.textRect.right, width);
        }
    }
}

TEST(DiskMapLayout, TheMapSitsBelowTheSpecControlsInsideTheMargins) {
    const auto& p = kDiskMapPlacement;
    // The map has to start below the bottom edge of every other control.
    for (const auto& c : kControlPlacements) EXPECT_GE(p.y, c.y + c.height) << static_cast<int>(c.control);
    // 24-pixel margins on the left, the right and under the map.
    EXPECT_EQ(p.x, 24);
    EXPECT_EQ(p.x + p.width, kClientWidth - 24);
    EXPECT_EQ(p.y + p.height + 24, kWindowClientHeight);
    EXPECT_GE(kWindowClientHeight, kClientHeight);
}

struct ShareCase {
    const char* name;
    std::vector<std::uint64_t> lengths;
    std::int32_t available;
    std::vector<std::int32_t> minimums;
    std::vector<std::int32_t> widths;
};

// With {1,999} in 400 px and minimums of 44, the first block's share of 0.4 is raised to 44 and
// the other takes the remaining 356. With {1,50,1000} in 200 px, fixing the first leaves 156, and
// 50's share of it (7.4) also falls below 44, so 1000 gets 112. With {1,1,1} in 100 px, each gets
// 33.33 and the one lost pixel goes to the first. Minimums that add up to 178 cannot fit in 100
// px, so each of the four gets 25.
TEST(DiskMapWidths, SharesKeepTheMinimumAndSumToTheWidth) {
    const ShareCase cases[] = {
        {"proportional", {100, 300}, 400, {10, 10}, {100, 300}},
        {"a small block gets its minimum, the rest share the remainder", {1, 999}, 400, {44, 44}, {44, 356}},
        {"fixing one pushes another below its minimum", {1, 50, 1000}, 200, {44, 44, 44}, {44, 44, 112}},
        {"minimums of their own", {1, 1, 1000}, 300, {40, 90, 44}, {40, 90, 170}},
        {"minimums that do not fit become equal shares", {1, 1, 1, 1000}, 100, {30, 60, 44, 44},
         {25, 25, 25, 25}},
        {"rounding lost pixels go to the largest remainders", {1, 1, 1}, 100, {0, 0, 0}, {34, 33, 33}},
        {"empty lengths", {0, 0}, 50, {10, 10}, {25, 25}},
        {"no room", {5, 5}, 0, {10, 10}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int32_t> w = ShareWidths(c.lengths, c.available, c.minimums);
        EXPECT_EQ(w, c.widths);
        // The widths must add up to `available`, with a negative width counted as 0.
        EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), std::max(c.available, 0));
    }
}

}  // namespace
}  // namespace velta

namespace velta {
namespace {

// Normal colours: labels readable on every fill (4.5:1, the guidelines' level for text), and
// the marks set off from the fills they sit on (3:1, their level for graphics).
TEST(DiskMapColours, LabelsAndMarksStandOutInNormalColours) {
    // The fields go in the order window, windowText, highlight, grayText, hotlight, as `allowed`
    // below lists them.
    const SystemColours sys{Rgb(255, 255, 255), Rgb(0, 0, 0), Rgb(0, 120, 215), Rgb(109, 109, 109),
                            Rgb(0, 102, 204)};
    const MapPalette p = ChooseMapPalette(false, sys);
    EXPECT_EQ(p.background, sys.window);
    EXPECT_EQ(p.text, sys.windowText);
    for (const MapLook& look : {p.windows, p.data, p.system, p.unallocated}) {
        EXPECT_GE(ContrastRatio(p.blockText, look.free), 4.5);
        EXPECT_GE(ContrastRatio(p.blockText, look.used), 4.5);
        EXPECT_GE(ContrastRatio(p.refusing, look.free), 3.0);
        EXPECT_GE(ContrastRatio(look.band, look.free), 3.0);
    }
    EXPECT_GE(ContrastRatio(p.blockText, p.added), 4.5);
    EXPECT_GE(ContrastRatio(p.blockText, p.container), 4.5);
    EXPECT_GE(ContrastRatio(p.moved, p.data.free), 3.0);
    EXPECT_GE(ContrastRatio(p.containerFrame, p.container), 3.0);
    // This checks the ratio formula itself: (1 + 0.05) / (0 + 0.05) = 21 for black on white, the
    // highest ratio there is.
    EXPECT_NEAR(ContrastRatio(Rgb(0, 0, 0), Rgb(255, 255, 255)), 21.0, 0.01);
}

// High contrast: nothing but the scheme's own colours, whichever scheme it is.
TEST(DiskMapColours, HighContrastUsesOnlyTheSchemesColours) {
    // A dark scheme and a light one, so the check cannot pass by luck with a single background.
    const SystemColours schemes[] = {
        {Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(26, 235, 255), Rgb(63, 242, 63), Rgb(255, 255, 0)},
        {Rgb(255, 255, 255), Rgb(0, 0, 0), Rgb(55, 0, 110), Rgb(96, 0, 0), Rgb(0, 0, 159)},
    };
    for (const auto& sys : schemes) {
        const MapPalette p = ChooseMapPalette(true, sys);
        const ColourRef allowed[] = {sys.window, sys.windowText, sys.highlight, sys.grayText, sys.hotlight};
        auto isSystem = [&](ColourRef c) {
            return std::find(std::begin(allowed), std::end(allowed), c) != std::end(allowed);
        };
        std::vector<ColourRef> used{p.background, p.text, p.blockText, p.container, p.containerFrame,
                                    p.added,      p.moved, p.refusing};
        for (const MapLook& look : {p.windows, p.data, p.system, p.unallocated})
            used.insert(used.end(), {look.free, look.used, look.band});
        // Every colour the palette uses, including each look's free, used and band fills, must be
        // one of the scheme's five colours.
        for (ColourRef c : used) EXPECT_TRUE(isSystem(c)) << std::hex << c;
        EXPECT_EQ(p.blockText, sys.windowText);
        EXPECT_EQ(p.windows.free, sys.window);
    }
}

}  // namespace
}  // namespace velta
