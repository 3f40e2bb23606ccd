// The executor's two table checks on crafted layout replies and sectors, in both modes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "boot/executor/table_checks.h"
#include "common/disk_layout.h"
#include "common/little_endian.h"
#include "platform/nt/status.h"

namespace velta::boot {
namespace {

// Alias so the layouts below read in MiB.
constexpr uint64_t MiB = kMebibyte;
using Mode = TableCheckMode;

// The four GUIDs differ in their first field and in their last eight bytes. kOtherId marks any
// entry or disk that must not match the plan.
const Guid kDiskId = {0x1111, 0x2, 0x3, {1, 1, 1, 1, 1, 1, 1, 1}};
const Guid kWindowsId = {0x2222, 0x2, 0x3, {2, 2, 2, 2, 2, 2, 2, 2}};
const Guid kSourceId = {0x3333, 0x2, 0x3, {3, 3, 3, 3, 3, 3, 3, 3}};
const Guid kOtherId = {0x4444, 0x2, 0x3, {4, 4, 4, 4, 4, 4, 4, 4}};

// One partition entry of the reply, with GPT defaults. rewrite starts at 1 so that a check that
// forgets to clear it is caught.
struct Entry {
    uint32_t style = disk::PARTITION_STYLE_GPT;
    uint64_t start = 0;
    uint64_t length = 0;
    uint32_t number = 0;
    uint8_t mbrType = 0;
    uint8_t boot = 0;
    Guid type = disk::kBasicDataPartitionType;
    Guid id{};
    uint64_t attributes = 0;
    uint8_t rewrite = 1;  // the check must clear it
};

// The reply header. The usable area starts after 34 sectors and ends 33 sectors before the end of
// the 64 MiB disk (34 + 33 = 67). countAdjust and returnedAdjust let a case make the stated count,
// or the byte count handed to the check, disagree with the real entries.
struct Layout {
    uint32_t style = disk::PARTITION_STYLE_GPT;
    uint32_t mbrSignature = 0;
    Guid diskId = kDiskId;
    uint64_t usableStart = 34 * 512;
    uint64_t usableLength = 64 * MiB - 67 * 512;
    std::vector<Entry> entries;
    int64_t countAdjust = 0;  // PartitionCount written as entries + this
    int64_t returnedAdjust = 0;
};

// Lays out the reply as Windows' drive layout structure does: a 48-byte header followed by 144
// bytes per entry. The header holds the style at 0, the count at 4, then either the MBR signature
// or the GPT disk id at 8, with the usable start at 24, the usable length at 32 and room for 128
// entries at 40. Each entry holds its style, start, length and number, the rewrite flag at 28, and
// then the MBR or GPT part at 32.
std::vector<uint8_t> Reply(const Layout& l) {
    std::vector<uint8_t> r(48 + l.entries.size() * 144);
    StoreLe32(r.data() + 0, l.style);
    StoreLe32(r.data() + 4, static_cast<uint32_t>(l.entries.size() + l.countAdjust));
    if (l.style == disk::PARTITION_STYLE_MBR) {
        StoreLe32(r.data() + 8, l.mbrSignature);
    } else {
        StoreGuid(r.data() + 8, l.diskId);
        StoreLe64(r.data() + 24, l.usableStart);
        StoreLe64(r.data() + 32, l.usableLength);
        StoreLe32(r.data() + 40, 128);
    }
    for (size_t i = 0; i < l.entries.size(); ++i) {
        const Entry& e = l.entries[i];
        uint8_t* p = r.data() + 48 + i * 144;
        StoreLe32(p + 0, e.style);
        StoreLe64(p + 8, e.start);
        StoreLe64(p + 16, e.length);
        StoreLe32(p + 24, e.number);
        p[28] = e.rewrite;
        if (e.style == disk::PARTITION_STYLE_MBR) {
            p[32] = e.mbrType;
            p[33] = e.boot;
            // For MBR entries, the hidden-sectors field holds the start in 512-byte sectors.
            StoreLe32(p + 36, static_cast<uint32_t>(e.start / 512));
        } else {
            StoreGuid(p + 32, e.type);
            StoreGuid(p + 48, e.id);
            StoreLe64(p + 64, e.attributes);
        }
    }
    return r;
}

// GPT: EFI 1 MiB at 1 MiB, Windows 16 MiB at 2 MiB, the source 8 MiB right after it, free
// space to the end of a 64 MiB disk.
BootPlan GptMovePlan() {
    // After the move the source lies at 18 + 4 = 22 MiB and ends at 30 MiB, and Windows can grow
    // into the 4 MiB freed at 18 MiB.
    BootPlan p;
    p.magic = static_cast<uint32_t>(BootPlanKind::MovePrimary);
    p.windowsPartitionNumber = 2;
    p.sourcePartitionNumber = 3;
    p.bytesPerSector = 512;
    p.gptDiskId = kDiskId;
    p.windowsPartitionId = kWindowsId;
    p.sourcePartitionId = kSourceId;
    p.diskSize = 64 * MiB;
    p.windowsStart = 2 * MiB;
    p.windowsLength = 16 * MiB;
    p.sourceStart = 18 * MiB;
    p.sourceLength = 8 * MiB;
    p.shift = 4 * MiB;
    return p;
}

// Only the EFI entry carries a set rewrite flag, so the first test shows the check clears flags on
// entries it does not otherwise care about.
Layout GptLayout() {
    Layout l;
    l.entries = {
        {disk::PARTITION_STYLE_GPT, 1 * MiB, 1 * MiB, 1, 0, 0, disk::kEfiSystemPartitionType, kOtherId, 1},
        {disk::PARTITION_STYLE_GPT, 2 * MiB, 16 * MiB, 2, 0, 0, disk::kBasicDataPartitionType, kWindowsId, 0},
        {disk::PARTITION_STYLE_GPT, 18 * MiB, 8 * MiB, 3, 0, 0, disk::kBasicDataPartitionType, kSourceId, 0},
    };
    return l;
}

// A grow without a move: no source and no shift. sourceStart stays at 18 MiB, the end of Windows,
// where the growth of the amount begins.
BootPlan GptGrowPlan() {
    BootPlan p = GptMovePlan();
    p.magic = static_cast<uint32_t>(BootPlanKind::GrowOnly);
    p.sourcePartitionNumber = 0;
    p.sourcePartitionId = Guid{};
    p.sourceStart = 18 * MiB;
    p.sourceLength = 0;
    p.shift = 0;
    return p;
}

// MBR: Windows 16 MiB at 1 MiB (number 1), the source 8 MiB at 17 MiB (number 2).
BootPlan MbrMovePlan() {
    // The MBR source moves from 17 MiB to 21 MiB and ends at 29 MiB.
    BootPlan p;
    p.magic = static_cast<uint32_t>(BootPlanKind::MovePrimary);
    p.windowsPartitionNumber = 1;
    p.sourcePartitionNumber = 2;
    p.bytesPerSector = 512;
    p.mbrSignature = 0xA1B2C3D4;
    p.diskSize = 64 * MiB;
    p.windowsStart = 1 * MiB;
    p.windowsLength = 16 * MiB;
    p.sourceStart = 17 * MiB;
    p.sourceLength = 8 * MiB;
    p.shift = 4 * MiB;
    return p;
}

// Builds an MBR entry. The GPT fields keep their defaults, and the check must not read them for an
// MBR entry.
Entry MbrEntry(uint64_t start, uint64_t length, uint32_t number, uint8_t type, uint8_t boot = 0) {
    Entry e;
    e.style = disk::PARTITION_STYLE_MBR;
    e.start = start;
    e.length = length;
    e.number = number;
    e.mbrType = type;
    e.boot = boot;
    return e;
}

// An MBR reply lists four primary slots. Windows is active, and the last two slots are empty with
// type 0, as an unused slot reads.
Layout MbrLayout() {
    Layout l;
    l.style = disk::PARTITION_STYLE_MBR;
    l.mbrSignature = 0xA1B2C3D4;
    l.entries = {MbrEntry(1 * MiB, 16 * MiB, 1, 0x07, 0x80), MbrEntry(17 * MiB, 8 * MiB, 2, 0x07),
                 MbrEntry(0, 0, 0, 0), MbrEntry(0, 0, 0, 0)};
    return l;
}

// Builds the reply, but hands the check its size less returnedAdjust. The facts are copied out,
// and so is the reply buffer, because the check writes into it (it clears the rewrite flags).
nt::NTSTATUS Check(const Layout& l, const BootPlan& plan, uint64_t amount, Mode mode,
                   LayoutFacts* facts = nullptr, std::vector<uint8_t>* out = nullptr,
                   SourceType type = SourceType::Original) {
    std::vector<uint8_t> reply = Reply(l);
    LayoutFacts f;
    nt::NTSTATUS s = CheckDriveLayout(reply.data(), reply.size() + l.returnedAdjust, plan,
                                      amount, mode, &f, type);
    if (facts) *facts = f;
    if (out) *out = reply;
    return s;
}

// Every refusal in these cases comes back as STATUS_DATA_ERROR, so one expected value covers them
// all.
constexpr nt::NTSTATUS kOk = nt::STATUS_SUCCESS;
constexpr nt::NTSTATUS kBad = nt::STATUS_DATA_ERROR;

TEST(DriveLayoutCheck, GptMoveBeforeModePassesAndLeavesTheSourceEntry) {
    LayoutFacts f;
    std::vector<uint8_t> reply;
    // layoutSize is the header plus the listed entries: 48 + 3 * 144 = 480 bytes. The source is
    // the third entry, index 2.
    ASSERT_EQ(Check(GptLayout(), GptMovePlan(), 4 * MiB, Mode::Before, &f, &reply), kOk);
    EXPECT_TRUE(f.sourceFound);
    EXPECT_EQ(f.sourceEntryIndex, 2u);
    EXPECT_EQ(f.layoutSize, 48u + 3 * 144);
    // Offset 28 of each entry is its rewrite flag, and each flag must come back as 0, including
    // the EFI entry's 1.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reply[48 + i * 144 + 28], 0) << "entry " << i;
}

struct LayoutCase {
    const char* name;
    std::function<void(Layout&, BootPlan&)> edit;
    Mode mode;
    nt::NTSTATUS expected;
};

// Each case starts from a fresh layout and plan, so an edit in one case never reaches the next.
// The amount is the same for every case in a run.
void RunCases(const std::vector<LayoutCase>& cases, Layout (*layout)(), BootPlan (*plan)(),
              uint64_t amount) {
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Layout l = layout();
        BootPlan p = plan();
        c.edit(l, p);
        EXPECT_EQ(Check(l, p, amount, c.mode), c.expected);
    }
}

TEST(DriveLayoutCheck, GptMoveCases) {
    // Worked numbers for these cases. "47 bytes returned" passes 48 + 432 - 433 = 47 bytes, which
    // is less than the header. "~0" is -1 when read as signed. The moved source ends at 30 MiB, so
    // a usable end at 29 MiB is refused and an end at exactly 30 MiB passes. A partition at 29 MiB
    // overlaps the new place, while one at 30 MiB only touches it. An entry at 63 MiB ending at 64
    // MiB runs past the usable end, which is 33 sectors earlier. "Moved table" puts the source at
    // 22 MiB, the start that After mode expects and Before mode refuses.
    const std::vector<LayoutCase> cases = {
        {"as planned", [](Layout&, BootPlan&) {}, Mode::Before, kOk},
        {"47 bytes returned", [](Layout& l, BootPlan&) { l.returnedAdjust = -(int64_t)(3 * 144 + 1); }, Mode::Before, kBad},
        {"count beyond the reply", [](Layout& l, BootPlan&) { l.countAdjust = 1; }, Mode::Before, kBad},
        {"last entry one byte short", [](Layout& l, BootPlan&) { l.returnedAdjust = -1; }, Mode::Before, kBad},
        {"count 0", [](Layout& l, BootPlan&) { l.entries.clear(); }, Mode::Before, kBad},
        {"MBR style reply", [](Layout& l, BootPlan&) { l.style = disk::PARTITION_STYLE_MBR; }, Mode::Before, kBad},
        {"other disk id", [](Layout& l, BootPlan&) { l.diskId = kOtherId; }, Mode::Before, kBad},
        {"usable start 0", [](Layout& l, BootPlan&) { l.usableStart = 0; }, Mode::Before, kBad},
        {"usable length negative", [](Layout& l, BootPlan&) { l.usableLength = ~0ull; }, Mode::Before, kBad},
        {"usable area beyond the disk", [](Layout& l, BootPlan&) { l.usableLength = 64 * MiB; }, Mode::Before, kBad},
        {"no room for the shift", [](Layout& l, BootPlan&) { l.usableLength = 29 * MiB - 34 * 512; }, Mode::Before, kBad},
        {"room for the shift exactly", [](Layout& l, BootPlan&) { l.usableLength = 30 * MiB - 34 * 512; }, Mode::Before, kOk},
        {"source hidden", [](Layout& l, BootPlan&) { l.entries[2].attributes = disk::GPT_BASIC_DATA_ATTRIBUTE_HIDDEN; }, Mode::Before, kBad},
        {"source any attribute bit", [](Layout& l, BootPlan&) { l.entries[2].attributes = 1ull << 48; }, Mode::Before, kBad},
        {"source is a recovery partition", [](Layout& l, BootPlan&) { l.entries[2].type = disk::kRecoveryPartitionType; }, Mode::Before, kBad},
        {"source id differs", [](Layout& l, BootPlan&) { l.entries[2].id = kOtherId; }, Mode::Before, kBad},
        {"source length differs", [](Layout& l, BootPlan&) { l.entries[2].length = 7 * MiB; }, Mode::Before, kBad},
        {"source missing", [](Layout& l, BootPlan&) { l.entries.pop_back(); }, Mode::Before, kBad},
        {"source twice", [](Layout& l, BootPlan&) { l.entries.push_back(l.entries[2]); l.entries[3].start = 40 * MiB; }, Mode::Before, kBad},
        {"windows twice", [](Layout& l, BootPlan&) { Entry e = l.entries[1]; e.start = 40 * MiB; l.entries.push_back(e); }, Mode::Before, kBad},
        {"windows length differs", [](Layout& l, BootPlan&) { l.entries[1].length = 15 * MiB; }, Mode::Before, kBad},
        {"windows id differs", [](Layout& l, BootPlan&) { l.entries[1].id = kOtherId; }, Mode::Before, kBad},
        {"windows type not basic data", [](Layout& l, BootPlan&) { l.entries[1].type = disk::kLdmDataPartitionType; }, Mode::Before, kBad},
        {"windows missing", [](Layout& l, BootPlan&) { l.entries.erase(l.entries.begin() + 1); }, Mode::Before, kBad},
        {"a partition in the new place", [](Layout& l, BootPlan&) { l.entries.push_back({disk::PARTITION_STYLE_GPT, 29 * MiB, 1 * MiB, 4, 0, 0, disk::kBasicDataPartitionType, kOtherId, 0}); }, Mode::Before, kBad},
        {"a partition right after the new place", [](Layout& l, BootPlan&) { l.entries.push_back({disk::PARTITION_STYLE_GPT, 30 * MiB, 1 * MiB, 4, 0, 0, disk::kBasicDataPartitionType, kOtherId, 0}); }, Mode::Before, kOk},
        {"entry of MBR style", [](Layout& l, BootPlan&) { l.entries[0].style = disk::PARTITION_STYLE_MBR; }, Mode::Before, kBad},
        {"entry of length 0", [](Layout& l, BootPlan&) { l.entries[0].length = 0; }, Mode::Before, kBad},
        {"entry before the usable area", [](Layout& l, BootPlan&) { l.entries[0].start = 512; }, Mode::Before, kBad},
        {"entry past the usable area", [](Layout& l, BootPlan&) { l.entries.push_back({disk::PARTITION_STYLE_GPT, 63 * MiB, 1 * MiB, 4, 0, 0, disk::kBasicDataPartitionType, kOtherId, 0}); }, Mode::Before, kBad},
        {"entry with a negative start", [](Layout& l, BootPlan&) { l.entries[0].start = ~0ull - 1; }, Mode::Before, kBad},
        {"after mode on the unchanged table", [](Layout&, BootPlan&) {}, Mode::After, kBad},
        {"after mode on the moved table", [](Layout& l, BootPlan&) { l.entries[2].start = 22 * MiB; }, Mode::After, kOk},
        {"before mode on the moved table", [](Layout& l, BootPlan&) { l.entries[2].start = 22 * MiB; }, Mode::Before, kBad},
        {"source carries the move's own type", [](Layout& l, BootPlan&) { l.entries[2].type = disk::kMoveInProgressPartitionType; }, Mode::Before, kBad},
        // C: grows from its end: a partition made in the gap before the source after the plan was
        // made stops the run before anything is written.
        {"gap before the source left empty", [](Layout& l, BootPlan& p) {
             // Windows and the plan both shrink to 15 MiB, leaving 17–18 MiB empty between
             // Windows' end and the source. An empty gap is accepted.
             l.entries[1].length = 15 * MiB;
             p.windowsLength = 15 * MiB;
         }, Mode::Before, kOk},
        {"a partition in the gap before the source", [](Layout& l, BootPlan& p) {
             l.entries[1].length = 15 * MiB;
             p.windowsLength = 15 * MiB;
             // This entry fills exactly the 17–18 MiB gap that Windows would grow through, so the
             // check refuses it.
             l.entries.push_back({disk::PARTITION_STYLE_GPT, 17 * MiB, 1 * MiB, 4, 0, 0, disk::kBasicDataPartitionType, kOtherId, 0});
         }, Mode::Before, kBad},
    };
    RunCases(cases, GptLayout, GptMovePlan, 4 * MiB);
}

// While the data moves the source carries a type of our own (GPT) or the hidden NTFS type
// (MBR), and only then; every other rule of the check holds as before.
TEST(DriveLayoutCheck, HiddenSourceOnlyInHiddenMode) {
    // Each case pairs a layout and a plan with the edit that gives its source the hidden type.
    struct Case {
        const char* name;
        Layout (*layout)();
        BootPlan (*plan)();
        std::function<void(Layout&)> hide;
    };
    const Case cases[] = {
        {"gpt", GptLayout, GptMovePlan, [](Layout& l) { l.entries[2].type = disk::kMoveInProgressPartitionType; }},
        {"mbr", MbrLayout, MbrMovePlan, [](Layout& l) { l.entries[1].mbrType = disk::kMbrTypeHiddenNtfs; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layout hidden = c.layout();
        c.hide(hidden);
        EXPECT_EQ(Check(hidden, c.plan(), 4 * MiB, Mode::Before, nullptr, nullptr, SourceType::Hidden), kOk);
        EXPECT_EQ(Check(hidden, c.plan(), 4 * MiB, Mode::Before), kBad);
        // The check is exact both ways: a hidden source needs Hidden mode, and an unhidden source
        // fails in Hidden mode.
        EXPECT_EQ(Check(c.layout(), c.plan(), 4 * MiB, Mode::Before, nullptr, nullptr, SourceType::Hidden), kBad);
        // Moved but still hidden is no table the update ever writes.
        Layout movedHidden = hidden;
        for (auto& e : movedHidden.entries)
            if (e.number == 2 + (c.layout == GptLayout ? 1 : 0)) e.start += 4 * MiB;
        EXPECT_EQ(Check(movedHidden, c.plan(), 4 * MiB, Mode::After), kBad);
    }
}

TEST(DriveLayoutCheck, MbrMoveCases) {
    // Moved, the MBR source runs 21–29 MiB, so an entry at 28 MiB overlaps it. Four slots are all
    // an MBR reply may list, which is why five are refused. Types 0x0F and 0x85 (named in the case
    // labels as extended containers) and 0x42 are all refused for a move of a primary partition.
    const std::vector<LayoutCase> cases = {
        {"as planned", [](Layout&, BootPlan&) {}, Mode::Before, kOk},
        {"GPT style reply", [](Layout& l, BootPlan&) { l.style = disk::PARTITION_STYLE_GPT; }, Mode::Before, kBad},
        {"other signature", [](Layout& l, BootPlan&) { l.mbrSignature = 1; }, Mode::Before, kBad},
        {"five entries", [](Layout& l, BootPlan&) { l.entries.push_back(MbrEntry(0, 0, 0, 0)); }, Mode::Before, kBad},
        {"empty slot with a type", [](Layout& l, BootPlan&) { l.entries[3].mbrType = 0x07; }, Mode::Before, kBad},
        {"dynamic disk entry", [](Layout& l, BootPlan&) { l.entries[3] = MbrEntry(40 * MiB, 1 * MiB, 3, 0x42); }, Mode::Before, kBad},
        {"extended container", [](Layout& l, BootPlan&) { l.entries[3] = MbrEntry(40 * MiB, 8 * MiB, 0, 0x0F); }, Mode::Before, kBad},
        {"linux extended container", [](Layout& l, BootPlan&) { l.entries[3] = MbrEntry(40 * MiB, 8 * MiB, 0, 0x85); }, Mode::Before, kBad},
        {"source active", [](Layout& l, BootPlan&) { l.entries[1].boot = 0x80; }, Mode::Before, kBad},
        {"source not NTFS", [](Layout& l, BootPlan&) { l.entries[1].mbrType = 0x0C; }, Mode::Before, kBad},
        {"windows not NTFS", [](Layout& l, BootPlan&) { l.entries[0].mbrType = 0x27; }, Mode::Before, kBad},
        {"a partition in the new place", [](Layout& l, BootPlan&) { l.entries[2] = MbrEntry(28 * MiB, 1 * MiB, 3, 0x07); }, Mode::Before, kBad},
        {"sector 0 is outside the area", [](Layout& l, BootPlan&) { l.entries[2] = MbrEntry(0, 1 * MiB, 3, 0x07); }, Mode::Before, kBad},
        {"after mode on the moved table", [](Layout& l, BootPlan&) { l.entries[1].start = 21 * MiB; }, Mode::After, kOk},
        {"after mode on the unchanged table", [](Layout&, BootPlan&) {}, Mode::After, kBad},
    };
    RunCases(cases, MbrLayout, MbrMovePlan, 4 * MiB);
}

TEST(DriveLayoutCheck, MbrAreaEndsAtTwoToThe32Sectors) {
    // A 3 TiB disk: the MBR can address only the first 2^32 sectors, so no room at the end.
    BootPlan p = MbrMovePlan();
    // With 512-byte sectors, the first 2^32 sectors end at 2^41 bytes (2 TiB). That is the end of
    // the area an MBR can address, even on a 3 TiB disk.
    p.diskSize = 3 * kTebibyte;
    p.sourceStart = (uint64_t{1} << 41) - 9 * MiB;
    p.sourceLength = 8 * MiB;
    Layout l = MbrLayout();
    l.entries[1] = MbrEntry(p.sourceStart, 8 * MiB, 2, 0x07);
    // The source ends at 2^41 - 1 MiB, so a 1 MiB shift ends it exactly at 2^41 and passes, while
    // a 2 MiB shift goes 1 MiB past and is refused.
    p.shift = 1 * MiB;  // up to the last addressable byte
    EXPECT_EQ(Check(l, p, 1 * MiB, Mode::Before), kOk);
    p.shift = 2 * MiB;
    EXPECT_EQ(Check(l, p, 2 * MiB, Mode::Before), kBad);
}

TEST(DriveLayoutCheck, GrowOnlyCases) {
    // With the source entry removed, Windows (2–18 MiB) grows by 4 MiB to 22 MiB. An entry at 20
    // MiB lies inside that growth, one at 22 MiB only touches it, and a usable end at 21 MiB
    // leaves too little room.
    const std::vector<LayoutCase> cases = {
        {"as planned", [](Layout& l, BootPlan&) { l.entries.pop_back(); }, Mode::Before, kOk},
        {"a partition where Windows would grow",
         [](Layout& l, BootPlan&) { l.entries[2].start = 20 * MiB; l.entries[2].length = 1 * MiB; }, Mode::Before, kBad},
        {"a partition right after the growth",
         [](Layout& l, BootPlan&) { l.entries[2].start = 22 * MiB; l.entries[2].length = 1 * MiB; }, Mode::Before, kOk},
        {"no room for the amount",
         [](Layout& l, BootPlan&) { l.entries.pop_back(); l.usableLength = 21 * MiB - 34 * 512; }, Mode::Before, kBad},
        {"windows missing", [](Layout& l, BootPlan&) { l.entries.erase(l.entries.begin() + 1, l.entries.end()); }, Mode::Before, kBad},
    };
    RunCases(cases, GptLayout, GptGrowPlan, 4 * MiB);
}

TEST(DriveLayoutCheck, GrowOnlyOnAnMbrDiskWithLogicalPartitions) {
    // Windows ends at 17 MiB and the container starts at 30 MiB. Growing by 4 MiB reaches 21 MiB,
    // but growing by 14 MiB reaches 31 MiB, past the container's start.
    BootPlan p = MbrMovePlan();
    p.magic = static_cast<uint32_t>(BootPlanKind::GrowOnly);
    p.sourcePartitionNumber = 0;
    p.sourceStart = 17 * MiB;
    p.sourceLength = 0;
    p.shift = 0;
    Layout l = MbrLayout();
    // The container entry carries number 0. The logical partition follows as a further group of
    // four entries and is numbered 2.
    l.entries[1] = MbrEntry(30 * MiB, 30 * MiB, 0, 0x0F);
    for (Entry e : {MbrEntry(31 * MiB, 8 * MiB, 2, 0x07), MbrEntry(0, 0, 0, 0), MbrEntry(0, 0, 0, 0),
                    MbrEntry(0, 0, 0, 0)})
        l.entries.push_back(e);
    EXPECT_EQ(Check(l, p, 4 * MiB, Mode::Before), kOk);
    EXPECT_EQ(Check(l, p, 14 * MiB, Mode::Before), kBad);  // reaches into the container
}

// ---------------------------------------------------------------------------------------------
// MBR chain check.

// Windows 16 MiB at 1 MiB; the extended partition at 17 MiB up to 60 MiB; its first logical
// partition (the source) 8 MiB at 18 MiB; optionally a second logical at 40 MiB + 1 MiB.
constexpr uint32_t kExtStart = 17 * 2048;
// Sector counts of 512 bytes, 2048 per MiB. The container covers 17–60 MiB, and the optional
// second EBR sits at 40 MiB.
constexpr uint32_t kExtCount = 43 * 2048;
constexpr uint32_t kSecondEbr = 40 * 2048;

BootPlan ChainPlan() {
    BootPlan p;
    // The source is the first logical partition: 1 MiB into a container that starts at 17 MiB, so
    // it lies at 18 MiB for 8 MiB. After the move it lies at 22–30 MiB.
    p.magic = static_cast<uint32_t>(BootPlanKind::MoveLogical);
    p.windowsPartitionNumber = 1;
    p.sourcePartitionNumber = 2;
    p.bytesPerSector = 512;
    p.mbrSignature = 0x0BADCAFE;
    p.diskSize = 64 * MiB;
    p.windowsStart = 1 * MiB;
    p.windowsLength = 16 * MiB;
    p.sourceStart = 18 * MiB;
    p.sourceLength = 8 * MiB;
    p.shift = 4 * MiB;
    return p;
}
// Its value, 17 MiB, equals Windows' end (1 + 16 MiB) and the start of the container. Every chain
// check below receives it.
constexpr uint64_t kNeighbour = 17 * MiB;

// Writes one 16-byte slot of a partition table, which starts at offset 446. The boot flag sits at
// 0, the type at 4, the first sector at 8 and the sector count at 12.
void PutEntry(std::vector<uint8_t>& s, int i, uint8_t boot, uint8_t type, uint32_t start,
              uint32_t count) {
    uint8_t* p = s.data() + 446 + 16 * i;
    p[0] = boot;
    p[1] = 0xFE;  // CHS bytes are not looked at
    p[4] = type;
    p[5] = 0xFF;
    StoreLe32(p + 8, start);
    StoreLe32(p + 12, count);
}

// 512 zero bytes with the 55 AA signature at the end. Sector() gives the shape of an empty but
// valid table.
std::vector<uint8_t> Sector() {
    std::vector<uint8_t> s(512);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// The sector numbers say where each EBR stands on the simulated disk. CheckChain serves an EBR
// only when the facts ask for that exact sector.
struct Chain {
    std::vector<uint8_t> mbr = Sector();
    std::vector<uint8_t> ebr1 = Sector();
    std::vector<uint8_t> ebr2 = Sector();
    uint64_t ebr1Sector = kExtStart;
    uint64_t ebr2Sector = kSecondEbr;
};

Chain MakeChain(bool second) {
    Chain c;
    // The disk signature sits at 440 and has to equal the plan's mbrSignature. Windows is active
    // at sector 2048 (1 MiB), and the container starts at kExtStart.
    StoreLe32(c.mbr.data() + 440, 0x0BADCAFE);
    PutEntry(c.mbr, 0, 0x80, 0x07, 2048, 16 * 2048);
    PutEntry(c.mbr, 1, 0, 0x0F, kExtStart, kExtCount);
    PutEntry(c.ebr1, 0, 0, 0x07, 2048, 8 * 2048);
    if (second) {
        // Link offsets count from the container's start: 40 - 17 = 23 MiB. The link size runs to
        // the container's end, 60 - 40 = 20 MiB, and the second logical partition lies 1 MiB into
        // its own EBR, at 41 MiB.
        PutEntry(c.ebr1, 1, 0, 0x05, kSecondEbr - kExtStart, kExtStart + kExtCount - kSecondEbr);
        PutEntry(c.ebr2, 0, 0, 0x07, 2048, 8 * 2048);
    }
    return c;
}

// Runs the three steps in the order the executor reads the sectors; the chain's sectors stand
// at the places the facts name, so a wrong place reads as an empty sector.
nt::NTSTATUS CheckChain(const Chain& c, const BootPlan& p, Mode mode, ChainFacts* out = nullptr) {
    // The MBR check comes first, and its facts tell where the first EBR must be read.
    ChainFacts f;
    nt::NTSTATUS s = CheckChainMbr(c.mbr.data(), p, kNeighbour, mode, &f);
    if (s != kOk) return s;
    std::vector<uint8_t> empty(512);
    // A sector asked for at the wrong place reads as zeros, without 55 AA, so a wrong sector
    // number in the facts fails the next step.
    const std::vector<uint8_t>& first = f.extendedStart == c.ebr1Sector ? c.ebr1 : empty;
    bool needSecond = false;
    // The first EBR check sets needSecond when the EBR holds a link, and only then is the second
    // EBR read and checked.
    s = CheckChainFirstEbr(first.data(), p, kNeighbour, mode, &f, &needSecond);
    if (s == kOk && needSecond) {
        const std::vector<uint8_t>& next = f.secondEbrSector == c.ebr2Sector ? c.ebr2 : empty;
        s = CheckChainSecondEbr(next.data(), f);
    }
    if (out) *out = f;
    return s;
}

TEST(MbrChainCheck, LastLogicalPartitionPasses) {
    ChainFacts f;
    ASSERT_EQ(CheckChain(MakeChain(false), ChainPlan(), Mode::Before, &f), kOk);
    // The container is slot 1, and with no link secondEbrSector stays 0.
    EXPECT_EQ(f.extendedIndex, 1u);
    EXPECT_EQ(f.extendedStart, kExtStart);
    EXPECT_EQ(f.extendedCount, kExtCount);
    EXPECT_EQ(f.secondEbrSector, 0u);
}

// While the data moves the logical partition carries the hidden type, and only then.
TEST(MbrChainCheck, TheSourceTypeMatchesTheStageOfTheMove) {
    // All four combinations run: 0x07 passes only in Original mode and 0x17 only in Hidden mode.
    for (const uint8_t type : {uint8_t{0x07}, uint8_t{0x17}}) {
        for (const SourceType expected : {SourceType::Original, SourceType::Hidden}) {
            SCOPED_TRACE(std::to_string(type) + (expected == SourceType::Hidden ? " hidden" : " original"));
            Chain c = MakeChain(false);
            c.ebr1[446 + 4] = type;
            ChainFacts f;
            ASSERT_EQ(CheckChainMbr(c.mbr.data(), ChainPlan(), kNeighbour, Mode::Before, &f), kOk);
            bool needSecond = false;
            const bool hidden = type == 0x17;
            EXPECT_EQ(CheckChainFirstEbr(c.ebr1.data(), ChainPlan(), kNeighbour, Mode::Before, &f,
                                         &needSecond, expected),
                      hidden == (expected == SourceType::Hidden) ? kOk : kBad);
        }
    }
}

TEST(MbrChainCheck, OneLogicalPartitionAfterTheSourcePasses) {
    ChainFacts f;
    ASSERT_EQ(CheckChain(MakeChain(true), ChainPlan(), Mode::Before, &f), kOk);
    EXPECT_EQ(f.secondEbrSector, kSecondEbr);
}

struct ChainCase {
    const char* name;
    bool second;
    std::function<void(Chain&, BootPlan&)> edit;
    Mode mode;
    nt::NTSTATUS expected;
};

// The table after the update: extended start + s, count − s, first EBR at its new sector with
// its link re-based; the second EBR where it was.
void ApplyUpdate(Chain& c, bool second) {
    // s is the 4 MiB shift in sectors (8192). The container then starts at 21 MiB with 39 MiB, and
    // the first EBR moves with it. The logical partition keeps its 1 MiB offset, so it lands at 22
    // MiB.
    const uint32_t s = 4 * 2048;
    PutEntry(c.mbr, 1, 0, 0x0F, kExtStart + s, kExtCount - s);
    c.ebr1Sector = kExtStart + s;
    if (second)
        PutEntry(c.ebr1, 1, 0, 0x05, kSecondEbr - (kExtStart + s), kExtStart + kExtCount - kSecondEbr);
}

TEST(MbrChainCheck, Cases) {
    // Worked numbers for these cases. 61 MiB + 3 MiB ends at the 64 MiB disk end, and one more
    // sector goes past it. A start and a count of 2^32-1 each overflow any 32-bit end. A container
    // of 13 MiB ends at 30 MiB, exactly where the moved source ends. The link at 23 MiB plus 20
    // MiB + 1 sector runs past the container's 43 MiB. A second logical partition at 1 MiB for 19
    // MiB exactly fills its 20 MiB link.
    const std::vector<ChainCase> cases = {
        {"MBR without 55 AA", false, [](Chain& c, BootPlan&) { c.mbr[511] = 0; }, Mode::Before, kBad},
        {"other signature", false, [](Chain& c, BootPlan&) { c.mbr[440] ^= 1; }, Mode::Before, kBad},
        {"type 0 with a start sector", false, [](Chain& c, BootPlan&) { StoreLe32(c.mbr.data() + 446 + 48 + 8, 100); }, Mode::Before, kBad},
        {"type 0 with a CHS byte", false, [](Chain& c, BootPlan&) { c.mbr[446 + 48 + 1] = 1; }, Mode::Before, kBad},
        {"dynamic disk entry", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 2, 0, 0x42, 61 * 2048, 2048); }, Mode::Before, kBad},
        {"protective entry", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 2, 0, 0xEE, 61 * 2048, 2048); }, Mode::Before, kBad},
        {"entry at sector 0", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 2, 0, 0x07, 0, 1); }, Mode::Before, kBad},
        {"entry of 0 sectors", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 2, 0, 0x07, 61 * 2048, 0); }, Mode::Before, kBad},
        {"entry past the disk", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 2, 0, 0x07, 61 * 2048, 3 * 2048 + 1); }, Mode::Before, kBad},
        // A primary partition in a later slot comes before the logical ones in Windows' numbering.
        {"entry to the disk's end", false, [](Chain& c, BootPlan& p) {
             PutEntry(c.mbr, 2, 0, 0x07, 61 * 2048, 3 * 2048);
             // A primary partition in a later slot is numbered before the logical partitions, so
             // the source becomes number 3.
             p.sourcePartitionNumber = 3;
         }, Mode::Before, kOk},
        {"entry starting past the disk", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 2, 0, 0x07, 64 * 2048, 1); }, Mode::Before, kBad},
        {"entry with 2^32-1 sectors", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 2, 0, 0x07, 0xFFFFFFFFu, 0xFFFFFFFFu); }, Mode::Before, kBad},
        {"two extended entries", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 2, 0, 0x05, kExtStart, 2048); }, Mode::Before, kBad},
        {"no extended entry", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 1, 0, 0x07, 40 * 2048, 2048); }, Mode::Before, kBad},
        {"linux extended is not the container", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 1, 0, 0x85, kExtStart, kExtCount); }, Mode::Before, kBad},
        {"active extended entry", false, [](Chain& c, BootPlan&) { c.mbr[446 + 16] = 0x80; }, Mode::Before, kBad},
        {"extended elsewhere", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 1, 0, 0x0F, kExtStart + 1, kExtCount - 1); }, Mode::Before, kBad},
        {"source beyond the container", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 1, 0, 0x0F, kExtStart, 2048); }, Mode::Before, kBad},
        {"windows length differs", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 0, 0x80, 0x07, 2048, 16 * 2048 - 1); }, Mode::Before, kBad},
        {"windows twice", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 2, 0, 0x07, 2048, 16 * 2048); }, Mode::Before, kBad},
        {"primary entry inside the container", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 2, 0, 0x07, 50 * 2048, 2048); }, Mode::Before, kBad},
        {"primary entry after the container", false, [](Chain& c, BootPlan& p) {
             PutEntry(c.mbr, 2, 0, 0x07, 60 * 2048, 2048);
             // A primary partition just after the container (60–61 MiB) is allowed, but it still
             // pushes the source to number 3.
             p.sourcePartitionNumber = 3;
         }, Mode::Before, kOk},
        {"source numbered as if no primary followed", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 2, 0, 0x07, 60 * 2048, 2048); }, Mode::Before, kBad},
        {"windows number one off", false, [](Chain&, BootPlan& p) { p.windowsPartitionNumber = 2; }, Mode::Before, kBad},
        {"source number one off", false, [](Chain&, BootPlan& p) { p.sourcePartitionNumber = 3; }, Mode::Before, kBad},
        {"windows in the second slot", false, [](Chain& c, BootPlan& p) {
             // Slots are rebuilt so that the primary at 60 MiB comes first, Windows second and the
             // container last. Numbers follow slot order, not disk order, so Windows is 2 and the
             // source is 3.
             PutEntry(c.mbr, 2, 0, 0x07, 2048, 16 * 2048);
             std::fill(c.mbr.begin() + 446, c.mbr.begin() + 462, 0);
             PutEntry(c.mbr, 1, 0, 0x07, 60 * 2048, 2048);
             PutEntry(c.mbr, 3, 0, 0x0F, kExtStart, kExtCount);
             p.windowsPartitionNumber = 2;
             p.sourcePartitionNumber = 3;
         }, Mode::Before, kOk},
        // C: grows from its end: nothing may stand in the gap before the container.
        {"gap before the container left empty", false, [](Chain& c, BootPlan& p) {
             // Windows ends at 16 MiB, so 16–17 MiB before the container stays empty and Windows
             // can grow across it.
             PutEntry(c.mbr, 0, 0x80, 0x07, 2048, 15 * 2048);
             p.windowsLength = 15 * MiB;
         }, Mode::Before, kOk},
        {"primary in the gap before the container", false, [](Chain& c, BootPlan& p) {
             PutEntry(c.mbr, 0, 0x80, 0x07, 2048, 15 * 2048);
             p.windowsLength = 15 * MiB;
             // This primary fills exactly the 16–17 MiB gap that Windows would grow through, so
             // the check refuses it.
             PutEntry(c.mbr, 2, 0, 0x07, 16 * 2048, 2048);
             p.sourcePartitionNumber = 3;
         }, Mode::Before, kBad},
        {"EBR without 55 AA", false, [](Chain& c, BootPlan&) { c.ebr1[510] = 0; }, Mode::Before, kBad},
        {"logical not NTFS", false, [](Chain& c, BootPlan&) { c.ebr1[446 + 4] = 0x0C; }, Mode::Before, kBad},
        {"logical active", false, [](Chain& c, BootPlan&) { c.ebr1[446] = 0x80; }, Mode::Before, kBad},
        {"logical elsewhere", false, [](Chain& c, BootPlan&) { PutEntry(c.ebr1, 0, 0, 0x07, 2047, 8 * 2048); }, Mode::Before, kBad},
        {"logical of another size", false, [](Chain& c, BootPlan&) { PutEntry(c.ebr1, 0, 0, 0x07, 2048, 8 * 2048 + 1); }, Mode::Before, kBad},
        {"EBR entry 3 used", false, [](Chain& c, BootPlan&) { c.ebr1[509] = 1; }, Mode::Before, kBad},
        {"moved region past the container", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 1, 0, 0x0F, kExtStart, 13 * 2048 - 1); }, Mode::Before, kBad},
        {"moved region to the container's end", false, [](Chain& c, BootPlan&) { PutEntry(c.mbr, 1, 0, 0x0F, kExtStart, 13 * 2048); }, Mode::Before, kOk},
        {"link not extended", true, [](Chain& c, BootPlan&) { c.ebr1[446 + 16 + 4] = 0x07; }, Mode::Before, kBad},
        {"link active", true, [](Chain& c, BootPlan&) { c.ebr1[446 + 16] = 0x80; }, Mode::Before, kBad},
        {"next EBR inside the moved region", true, [](Chain& c, BootPlan&) {
             // One sector before 30 MiB lies inside 22–30 MiB, where the source will move. The
             // link size still runs to the container's end.
             PutEntry(c.ebr1, 1, 0, 0x05, 30 * 2048 - 1 - kExtStart, 60 * 2048 - (30 * 2048 - 1));
             c.ebr2Sector = 30 * 2048 - 1;
         }, Mode::Before, kBad},
        {"next EBR right after the moved region", true, [](Chain& c, BootPlan&) {
             // At exactly 30 MiB the second EBR only touches the moved region, which is allowed.
             PutEntry(c.ebr1, 1, 0, 0x05, 30 * 2048 - kExtStart, 60 * 2048 - 30 * 2048);
             c.ebr2Sector = 30 * 2048;
         }, Mode::Before, kOk},
        {"link past the container", true, [](Chain& c, BootPlan&) { PutEntry(c.ebr1, 1, 0, 0x05, kExtCount, 1); }, Mode::Before, kBad},
        {"link of 0 sectors", true, [](Chain& c, BootPlan&) { PutEntry(c.ebr1, 1, 0, 0x05, kSecondEbr - kExtStart, 0); }, Mode::Before, kBad},
        {"link longer than the container", true, [](Chain& c, BootPlan&) { PutEntry(c.ebr1, 1, 0, 0x05, kSecondEbr - kExtStart, 20 * 2048 + 1); }, Mode::Before, kBad},
        {"second EBR without 55 AA", true, [](Chain& c, BootPlan&) { c.ebr2[511] = 0; }, Mode::Before, kBad},
        {"second logical not NTFS", true, [](Chain& c, BootPlan&) { c.ebr2[446 + 4] = 0x83; }, Mode::Before, kBad},
        {"second logical at offset 0", true, [](Chain& c, BootPlan&) { PutEntry(c.ebr2, 0, 0, 0x07, 0, 2048); }, Mode::Before, kBad},
        {"second logical past its link", true, [](Chain& c, BootPlan&) { PutEntry(c.ebr2, 0, 0, 0x07, 2048, 19 * 2048 + 1); }, Mode::Before, kBad},
        {"second logical filling its link", true, [](Chain& c, BootPlan&) { PutEntry(c.ebr2, 0, 0, 0x07, 2048, 19 * 2048); }, Mode::Before, kOk},
        {"second logical of 0 sectors", true, [](Chain& c, BootPlan&) { PutEntry(c.ebr2, 0, 0, 0x07, 2048, 0); }, Mode::Before, kBad},
        {"two logical partitions after the source", true, [](Chain& c, BootPlan&) { PutEntry(c.ebr2, 1, 0, 0x05, 50 * 2048 - kExtStart, 2048); }, Mode::Before, kBad},
        {"after mode on the unchanged table", false, [](Chain&, BootPlan&) {}, Mode::After, kBad},
        {"after mode on the updated table", false, [](Chain& c, BootPlan&) { ApplyUpdate(c, false); }, Mode::After, kOk},
        {"after mode with a second logical", true, [](Chain& c, BootPlan&) { ApplyUpdate(c, true); }, Mode::After, kOk},
        {"after mode with a stale link", true, [](Chain& c, BootPlan&) {
             ApplyUpdate(c, true);
             // The link keeps its offset from the old container start, so from the new start at 21
             // MiB it points to 44 MiB instead of 40 MiB.
             PutEntry(c.ebr1, 1, 0, 0x05, kSecondEbr - kExtStart, kExtStart + kExtCount - kSecondEbr);
         }, Mode::After, kBad},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its chain with or without the second logical partition and edits both
        // the chain and the plan before the checks run.
        Chain chain = MakeChain(c.second);
        BootPlan p = ChainPlan();
        c.edit(chain, p);
        EXPECT_EQ(CheckChain(chain, p, c.mode), c.expected);
    }
}

}  // namespace
}  // namespace velta::boot
