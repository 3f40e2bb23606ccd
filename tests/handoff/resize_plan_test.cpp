// Building the handoff records from an inspection, with no machine behind it: each kind of plan
// with every field, and each refusal from one small change to a plan that is accepted.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/handoff/resize_plan.h"
#include "common/plan_check.h"
#include "common/units.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t kGiB = kGibibyte;

// These ids match the GUID text in diskGuidText and in the two volume paths below, so the plan
// fields can be compared with exact values.
const Guid kDiskId = {0x8E3B5A21, 0x4C7D, 0x4F9E, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}};
const Guid kWindowsPartitionId = {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x01}};
const Guid kDataPartitionId = {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x02}};
const Guid kWindowsVolumeId = {0x6F1D2B8A, 0x1C3E, 0x4D5F, {0x9A, 0x0B, 0x1C, 0x2D, 0x3E, 0x4F, 0x5A, 0x6B}};
const Guid kDataVolumeId = {0x0A9B8C7D, 0x6E5F, 0x4A3B, {0x8C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B, 0x6C, 0x7D}};

// Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" exactly, as the platform's reader does.
bool ReadBraced(std::u16string_view t, Guid* out) {
    // Exactly 38 characters: two braces, 32 hex digits and 4 dashes. Only upper-case hex is
    // accepted; a lower-case digit fails.
    if (t.size() != 38 || t[0] != u'{' || t[37] != u'}') return false;
    std::uint64_t parts[5] = {};
    const int widths[5] = {8, 4, 4, 4, 12};
    std::size_t at = 1;
    for (int p = 0; p < 5; ++p) {
        for (int i = 0; i < widths[p]; ++i, ++at) {
            const char16_t c = t[at];
            int v = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
            if (v < 0) return false;
            // Each digit shifts its group left by four bits. The 12-digit last group needs 48
            // bits, hence the 64-bit accumulators.
            parts[p] = parts[p] << 4 | static_cast<std::uint64_t>(v);
        }
        // A dash must follow each of the first four groups. After the fifth group, at is 37, the
        // closing brace already checked.
        if (p < 4 && t[at++] != u'-') return false;
    }
    out->Data1 = static_cast<std::uint32_t>(parts[0]);
    out->Data2 = static_cast<std::uint16_t>(parts[1]);
    out->Data3 = static_cast<std::uint16_t>(parts[2]);
    // The fourth group's two bytes go high byte first into Data4[0] and Data4[1].
    out->Data4[0] = static_cast<std::uint8_t>(parts[3] >> 8);
    out->Data4[1] = static_cast<std::uint8_t>(parts[3]);
    // The last group's six bytes go highest first, shifting by 40, 32, … 0; for example, the disk
    // text ending 0718 gives Data4[7] = 0x18.
    for (int i = 0; i < 6; ++i) out->Data4[2 + i] = static_cast<std::uint8_t>(parts[4] >> (40 - 8 * i));
    return true;
}

// Reads 38 characters from the first brace. substr clamps at the end, so a cut-off GUID gives a
// short string that ReadBraced rejects; "C:\\" has no brace at all and fails.
bool ReadVolumePath(std::u16string_view path, Guid* out) {
    const std::size_t brace = path.find(u'{');
    return brace != std::u16string_view::npos && ReadBraced(path.substr(brace, 38), out);
}

const GuidReaders kReaders{ReadVolumePath, ReadBraced};

const char16_t kWindowsVolume[] = u"\\\\?\\Volume{6F1D2B8A-1C3E-4D5F-9A0B-1C2D3E4F5A6B}\\";
const char16_t kDataVolume[] = u"\\\\?\\Volume{0A9B8C7D-6E5F-4A3B-8C1D-2E3F4A5B6C7D}\\";

// GPT, 100 GiB: C: (number 3) from 1 GiB for 40 GiB, 1 GiB unallocated, D: (number 4) from
// 42 GiB for 50 GiB of which 30 GiB can be taken.
LayoutInspection GptWithData() {
    // Used unchanged as the accepted layout from which each refusal case changes one thing.
    LayoutInspection in;
    LayoutSnapshot& s = in.snapshot;
    s.diskNumber = 2;
    s.windowsPartitionNumber = 3;
    s.logicalSectorSize = 512;
    s.isGpt = true;
    s.windowsPartitionLength = 40 * kGiB;
    // shrinkable 30 GiB plus the 1 GiB unallocated gap gives maximumIncrease 31 GiB; amounts from
    // 1 GiB to 31 GiB in whole MiB are accepted.
    s.shrinkable = 30 * kGiB;
    s.unallocatedIncrease = 1 * kGiB;
    s.maximumIncrease = 31 * kGiB;
    s.windowsVolumePath = kWindowsVolume;
    in.windowsEntry = {1 * kGiB, 40 * kGiB, 3, PartitionKind::Data};
    in.sourceEntry = {42 * kGiB, 50 * kGiB, 4, PartitionKind::Data};
    in.partitions = {{kMebibyte, 100 * kMebibyte, 1, PartitionKind::Other}, in.windowsEntry, in.sourceEntry};
    in.gptPartitionIds = {{1, {}}, {3, kWindowsPartitionId}, {4, kDataPartitionId}};
    in.candidateVolumePath = kDataVolume;
    // neighbourStart is D:'s start, where the 1 GiB gap after C:'s end at 41 GiB ends.
    in.neighbourStart = 42 * kGiB;
    in.diskGuidText = u"{8E3B5A21-4C7D-4F9E-A1B2-C3D4E5F60718}";
    in.diskSize = 100 * kGiB;
    return in;
}

// MBR: C: (number 1) as above, an extended container from 42 GiB holding D: (number 5) one
// mebibyte in.
LayoutInspection MbrWithLogical() {
    LayoutInspection in = GptWithData();
    in.snapshot.isGpt = false;
    in.snapshot.windowsPartitionNumber = 1;
    in.windowsEntry.number = 1;
    // D: sits 1 MiB inside the extended container at 42 GiB. The container (number 2) is 1 MiB
    // longer than D:, so both end at the same place.
    in.sourceEntry = {42 * kGiB + kMebibyte, 50 * kGiB, 5, PartitionKind::Logical};
    in.partitions = {in.windowsEntry, {42 * kGiB, 50 * kGiB + kMebibyte, 2, PartitionKind::Extended}, in.sourceEntry};
    // An MBR disk has no GPT ids or disk GUID text; the plan carries the MBR signature instead.
    in.gptPartitionIds.clear();
    in.diskGuidText.clear();
    in.mbrSignature = 0x1A2B3C4D;
    return in;
}

// Any amount beyond the 1 GiB gap comes from D:. 6 GiB asks 5 GiB of D:, leaving 45 GiB and a
// shift of 5 GiB, while 31 GiB shifts by 30 and leaves 20. GrowOnly has sourceStart 41 GiB (C:'s
// end) and no source number, length or shift.
TEST(BuildResizePlan, EachKindOfPlanCarriesTheInspectionsFields) {
    struct Case {
        const char* name;
        LayoutInspection inspection;
        std::uint64_t amount;
        BootPlanKind kind;
        std::uint32_t sourceNumber;
        std::uint64_t sourceStart, sourceLength, shift, neighbourStart;
    } cases[] = {
        {"GPT, the unallocated space only", GptWithData(), 1 * kGiB, BootPlanKind::GrowOnly, 0, 41 * kGiB, 0, 0, 0},
        {"GPT, D: gives 5 GiB more", GptWithData(), 6 * kGiB, BootPlanKind::MovePrimary, 4, 42 * kGiB, 45 * kGiB,
         5 * kGiB, 42 * kGiB},
        {"GPT, all D: can give", GptWithData(), 31 * kGiB, BootPlanKind::MovePrimary, 4, 42 * kGiB, 20 * kGiB,
         30 * kGiB, 42 * kGiB},
        {"MBR, the unallocated space only", MbrWithLogical(), 1 * kGiB, BootPlanKind::GrowOnly, 0, 41 * kGiB, 0, 0, 0},
        {"MBR, the logical D: gives 2 GiB", MbrWithLogical(), 3 * kGiB, BootPlanKind::MoveLogical, 5,
         42 * kGiB + kMebibyte, 48 * kGiB, 2 * kGiB, 42 * kGiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResizePlan r = BuildResizePlan(c.inspection, c.amount, kReaders);
        ASSERT_EQ(r.refusal, PlanRefusal::None);
        const BootPlan& p = r.plan;
        const bool gpt = c.inspection.snapshot.isGpt;
        // GrowOnly is the only kind that shrinks nothing, so for it the source ids are expected
        // empty.
        const bool moves = c.kind != BootPlanKind::GrowOnly;
        EXPECT_EQ(p.magic, static_cast<std::uint32_t>(c.kind));
        EXPECT_EQ(r.Shrinks(), moves);
        EXPECT_EQ(p.diskNumber, 2u);
        EXPECT_EQ(p.windowsPartitionNumber, c.inspection.snapshot.windowsPartitionNumber);
        EXPECT_EQ(p.sourcePartitionNumber, c.sourceNumber);
        EXPECT_EQ(p.bytesPerSector, 512u);
        EXPECT_EQ(p.mbrSignature, c.inspection.mbrSignature);
        // The ids that only GPT has are empty on MBR. The source partition id needs both GPT and a
        // move, while the source volume id needs only a move.
        EXPECT_EQ(p.gptDiskId, gpt ? kDiskId : Guid{});
        EXPECT_EQ(p.windowsPartitionId, gpt ? kWindowsPartitionId : Guid{});
        EXPECT_EQ(p.sourcePartitionId, gpt && moves ? kDataPartitionId : Guid{});
        EXPECT_EQ(p.sourceVolumeId, moves ? kDataVolumeId : Guid{});
        EXPECT_EQ(p.diskSize, 100 * kGiB);
        EXPECT_EQ(p.windowsStart, 1 * kGiB);
        EXPECT_EQ(p.windowsLength, 40 * kGiB);
        EXPECT_EQ(p.sourceStart, c.sourceStart);
        EXPECT_EQ(p.sourceLength, c.sourceLength);
        EXPECT_EQ(p.shift, c.shift);
        EXPECT_EQ(r.grow.windowsVolumeId, kWindowsVolumeId);
        EXPECT_EQ(r.grow.growBy, c.amount);
        // 0 for GrowOnly; otherwise 42 GiB, which for the logical D: is the container's start
        // rather than D:'s own.
        EXPECT_EQ(r.grow.neighbourStart, c.neighbourStart);
        // What the boot-time executor will check first.
        EXPECT_EQ(FirstBrokenPlanRule(p, r.grow.growBy, r.grow.neighbourStart, true), 0u);
    }
}

// Each case changes one thing in GptWithData and asks for one amount; the first case shows that
// the unchanged layout is accepted. Examples: 1 GiB − 1 MiB does not use the whole gap. diskSize
// 45 GiB cannot hold C: ending at 1 + 40 + 6 = 47 GiB. A shrinkable 4 GiB is short of the 5 GiB D:
// must give, and a 5 GiB D: would give all of itself.
TEST(BuildResizePlan, RefusesWhatTheExecutorOrTheLayoutCouldNotHonour) {
    struct Case {
        const char* name;
        std::function<void(LayoutInspection&)> change;
        std::uint64_t amount;
        PlanRefusal refusal;
    } cases[] = {
        {"nothing changed, D: gives", [](LayoutInspection&) {}, 6 * kGiB, PlanRefusal::None},
        {"below the unallocated space", [](LayoutInspection&) {}, 1 * kGiB - kMebibyte, PlanRefusal::Amount},
        {"above the maximum increase", [](LayoutInspection&) {}, 31 * kGiB + kMebibyte, PlanRefusal::Amount},
        {"not whole mebibytes", [](LayoutInspection&) {}, 6 * kGiB + 512, PlanRefusal::Amount},
        {"nothing at all", [](LayoutInspection& in) { in.snapshot.unallocatedIncrease = 0; }, 0,
         PlanRefusal::Amount},
        {"C: would end past the disk", [](LayoutInspection& in) { in.diskSize = 45 * kGiB; }, 6 * kGiB,
         PlanRefusal::PastDiskEnd},
        {"C:'s volume path without a GUID", [](LayoutInspection& in) { in.snapshot.windowsVolumePath = u"C:\\"; },
         6 * kGiB, PlanRefusal::WindowsVolumeId},
        {"no disk GUID text", [](LayoutInspection& in) { in.diskGuidText.clear(); }, 6 * kGiB, PlanRefusal::DiskId},
        {"disk GUID text that does not read", [](LayoutInspection& in) { in.diskGuidText = u"{8E3B5A21}"; },
         6 * kGiB, PlanRefusal::DiskId},
        {"no GPT GUID for C:", [](LayoutInspection& in) { in.gptPartitionIds.erase(in.gptPartitionIds.begin() + 1); },
         6 * kGiB, PlanRefusal::WindowsPartitionId},
        {"no source partition", [](LayoutInspection& in) { in.sourceEntry.number = 0; }, 6 * kGiB,
         PlanRefusal::Source},
        {"more than D: can give", [](LayoutInspection& in) { in.snapshot.shrinkable = 4 * kGiB; }, 6 * kGiB,
         PlanRefusal::Source},
        {"all of D:", [](LayoutInspection& in) { in.sourceEntry.length = 5 * kGiB; }, 6 * kGiB, PlanRefusal::Source},
        {"D:'s volume path without a GUID", [](LayoutInspection& in) { in.candidateVolumePath.clear(); }, 6 * kGiB,
         PlanRefusal::SourceVolumeId},
        {"no GPT GUID for D:", [](LayoutInspection& in) { in.gptPartitionIds.pop_back(); }, 6 * kGiB,
         PlanRefusal::SourcePartitionId},
        {"a sector size the executor does not know", [](LayoutInspection& in) { in.snapshot.logicalSectorSize = 1024; },
         6 * kGiB, PlanRefusal::NotWellFormed},
        {"D: not where the unallocated space ends", [](LayoutInspection& in) { in.sourceEntry.start += kMebibyte; },
         6 * kGiB, PlanRefusal::NotWellFormed},
        // Without a move nothing about D: is read, so nothing about it can refuse.
        {"only the unallocated space, D: unreadable",
         [](LayoutInspection& in) {
             // Each of these alone refuses a move in the cases above, yet 1 GiB uses only the gap,
             // so the plan is accepted.
             in.candidateVolumePath.clear();
             in.sourceEntry.number = 0;
             in.gptPartitionIds.pop_back();
         },
         1 * kGiB, PlanRefusal::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutInspection in = GptWithData();
        c.change(in);
        const ResizePlan r = BuildResizePlan(in, c.amount, kReaders);
        // Compared as integers, so that a mismatch prints as numbers.
        EXPECT_EQ(static_cast<std::uint32_t>(r.refusal), static_cast<std::uint32_t>(c.refusal));
        EXPECT_EQ(r.Refused(), c.refusal != PlanRefusal::None);
        // A refusal carries no half-built plan that a caller could stage by mistake.
        if (r.Refused()) {
            EXPECT_EQ(r.plan.magic, 0u);
            EXPECT_EQ(r.grow.growBy, 0u);
        }
    }
}

// The logical move is refused when the MBR signature is 0, when sectors are 4096 bytes, or when
// the container does not start before the logical partition; each case breaks one of these.
TEST(BuildResizePlan, TheLogicalMoveKeepsTheExecutorsMbrConditions) {
    struct Case {
        const char* name;
        std::function<void(LayoutInspection&)> change;
        PlanRefusal refusal;
    } cases[] = {
        {"as inspected", [](LayoutInspection&) {}, PlanRefusal::None},
        {"no MBR signature", [](LayoutInspection& in) { in.mbrSignature = 0; }, PlanRefusal::NotWellFormed},
        {"4096-byte sectors", [](LayoutInspection& in) { in.snapshot.logicalSectorSize = 4096; },
         PlanRefusal::NotWellFormed},
        {"the container not before the logical",
         [](LayoutInspection& in) { in.neighbourStart = in.sourceEntry.start + kMebibyte; }, PlanRefusal::NotWellFormed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutInspection in = MbrWithLogical();
        c.change(in);
        // 3 GiB uses the 1 GiB gap plus 2 GiB from the logical D:, the MoveLogical case accepted
        // in the first test.
        EXPECT_EQ(static_cast<std::uint32_t>(BuildResizePlan(in, 3 * kGiB, kReaders).refusal),
                  static_cast<std::uint32_t>(c.refusal));
    }
}

}  // namespace
}  // namespace velta::testing
