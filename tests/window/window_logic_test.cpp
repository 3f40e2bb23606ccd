// The window's decisions without a window: slider mapping, texts, enabling, status line and
// placement; and one operation's work against simulated PCs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ui/texts.h"
#include "app/ui/window/window_logic.h"
#include "common/handoff_names.h"
#include "sim/core/text.h"
#include "lab/machine_file.h"
#include "sim/core/faults.h"
#include "sim/core/machine.h"
#include "sim/core/registry.h"
#include "sim/core/text.h"

namespace velta {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kHalfGiB = kGiB / 2;

std::string U8(const std::u16string& s) { return sim::ToUtf8(s); }

// floor and ceiling are the slider's bounds in bytes. steps, rangeMax and position are what
// PlanSlider should return. amounts are checked against AmountAtPosition.
struct SliderCase {
    const char* name;
    std::uint64_t floor, ceiling;
    std::uint32_t steps, rangeMax, position;
    // (position, amount) pairs the slider can produce
    std::vector<std::pair<std::int64_t, std::uint64_t>> amounts;
};

// The amounts in these cases follow min(floor + position GiB, ceiling). A position at or below 0,
// or a ceiling below the floor, gives the floor. For example, 0..10.7 GiB gives 9 GiB at 9, 10 GiB
// at 10, and the ceiling at 11. rangeMax stays at least 1 even where steps is 0.
TEST(WindowSlider, FloorAndCeilingPairs) {
    const SliderCase cases[] = {
        {"less than a step from nothing", 0, kHalfGiB, 1, 1, 1, {{0, 0}, {1, kHalfGiB}}},
        {"less than a step above a floor", 2 * kGiB, 2 * kGiB + kHalfGiB, 0, 1, 1,
         {{0, 2 * kGiB}, {1, 2 * kGiB + kHalfGiB}}},
        {"a remainder is out of reach", 0, 10 * kGiB + 7 * kGiB / 10, 10, 10, 10,
         {{0, 0}, {9, 9 * kGiB}, {10, 10 * kGiB}, {11, 10 * kGiB + 7 * kGiB / 10}}},
        {"whole steps above a floor", kGiB, 4 * kGiB, 3, 3, 3,
         {{0, kGiB}, {1, 2 * kGiB}, {2, 3 * kGiB}, {3, 4 * kGiB}}},
        {"nothing to add", 0, 0, 0, 1, 0, {{0, 0}, {1, 0}}},
        {"only unallocated space", 3 * kGiB, 3 * kGiB, 0, 1, 1, {{0, 3 * kGiB}, {1, 3 * kGiB}}},
        {"exactly one step", 0, kGiB, 1, 1, 1, {{0, 0}, {1, kGiB}}},
        {"steps are limited to the trackbar's range", 0, 1ull << 62, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF,
         {{0x7FFFFFFF, 0x7FFFFFFFull * kGiB}}},
        {"a ceiling below the floor gives no range", 5 * kGiB, 3 * kGiB, 0, 1, 1, {{0, 5 * kGiB}, {4, 5 * kGiB}}},
        {"a negative position counts as the left end", kGiB, 4 * kGiB, 3, 3, 3, {{-1, kGiB}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case plans from its own bounds, so no state is shared between cases.
        SliderSetup s = PlanSlider(c.floor, c.ceiling);
        EXPECT_EQ(s.steps, c.steps);
        EXPECT_EQ(s.rangeMax, c.rangeMax);
        EXPECT_EQ(s.position, c.position);
        for (const auto& [position, amount] : c.amounts)
            EXPECT_EQ(AmountAtPosition(c.floor, c.ceiling, position), amount) << "position " << position;
    }
}

// Checks every position from 0 to rangeMax: none gives more than the start position, and the start
// amount lies within [floor, ceiling]. This covers a half step, whole steps, a one-byte remainder
// and equal bounds.
TEST(WindowSlider, TheStartingPositionChoosesTheLargestReachableAmount) {
    const std::uint64_t bounds[][2] = {{0, kHalfGiB}, {kGiB, 4 * kGiB}, {0, 10 * kGiB + 1}, {7 * kGiB, 7 * kGiB}};
    for (const auto& b : bounds) {
        SliderSetup s = PlanSlider(b[0], b[1]);
        std::uint64_t start = AmountAtPosition(b[0], b[1], s.position);
        for (std::int64_t p = 0; p <= s.rangeMax; ++p) EXPECT_LE(AmountAtPosition(b[0], b[1], p), start);
        EXPECT_LE(start, b[1]);
        EXPECT_GE(start, b[0]);
    }
}

// In these cases the slider is on only when the window is neither busy nor confirming and steps >
// 0. Apply is on only under the same two conditions and amount > 0. For example, one step with
// amount 0 enables the slider but not Apply.
TEST(WindowEnabling, OnlyAnIdleWindowOffersTheSliderAndApply) {
    struct Case {
        bool busy, confirming;
        std::uint32_t steps;
        std::uint64_t amount;
        bool slider, apply;
    } cases[] = {
        {false, false, 3, kGiB, true, true},  {false, false, 0, kGiB, false, true},
        {false, false, 1, 0, true, false},    {true, false, 3, kGiB, false, false},
        {false, true, 3, kGiB, false, false}, {true, true, 3, kGiB, false, false},
        {false, false, 0, 0, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSliderEnabled(c.busy, c.confirming, c.steps), c.slider) << c.busy << c.confirming << c.steps;
        EXPECT_EQ(IsApplyEnabled(c.busy, c.confirming, c.amount), c.apply) << c.busy << c.confirming << c.amount;
    }
}

TEST(WindowTexts, VolumeRowsInBothLanguages) {
    // Sizes are shown in units of 2^30 bytes, so 80 × 2^30 prints as 80 GB. A total of 0 prints as
    // unavailable, with three spaces after the drive where a sized row has four.
    const std::uint64_t free = 38439957300;  // 35.8 GB
    EXPECT_EQ(U8(FormatVolumeRow(false, u"C:", 80 * kGiB, free)), "C:    Total 80 GB    Free 35.8 GB");
    EXPECT_EQ(U8(FormatVolumeRow(true, u"C:", 80 * kGiB, free)), "C:    总容量 80 GB    剩余 35.8 GB");
    EXPECT_EQ(U8(FormatVolumeRow(false, u"D:", 0, free)), "D:   Capacity unavailable");
    EXPECT_EQ(U8(FormatVolumeRow(true, u"D:", 0, free)), "D:   容量不可用");
    EXPECT_EQ(U8(FormatVolumeRow(false, u"C:", kGiB, 0)), "C:    Total 1 GB    Free 0 GB");
}

TEST(WindowTexts, TheDefaultSnapshotReadsAsNothingKnown) {
    // A default snapshot has no drive and no sizes, so every row falls back to its unknown text.
    LayoutSnapshot none;
    EXPECT_EQ(U8(WindowsRowText(false, none)), "Windows volume   Capacity unavailable");
    EXPECT_EQ(U8(WindowsRowText(true, none)), "系统卷   容量不可用");
    EXPECT_EQ(U8(DataRowText(false, none)), "No data volume");
    EXPECT_EQ(U8(DataRowText(true, none)), "无数据卷");
    EXPECT_EQ(U8(AmountText(false, 0)), "Space to add: 0 GB");
    EXPECT_EQ(U8(AmountText(true, 0)), "增加空间：0 GB");
    // Nothing known about C: means no after-resize line, whatever amount is passed.
    EXPECT_EQ(AfterResizeText(false, none, 5 * kGiB), u"");
}

TEST(WindowTexts, RowsOfAReadLayout) {
    LayoutSnapshot s;
    s.windowsDrive = u"C:";
    s.windowsPartitionLength = 80 * kGiB;
    s.windowsVolumeBytes = 80 * kGiB - 4096;  // the NTFS size is not what the row shows
    s.windowsUsedBytes = 30 * kGiB - 4096;
    s.candidateVolumeName = u"D:";
    s.candidateDrive = u"D:";
    s.candidateTotalBytes = 100 * kGiB;
    s.candidateFreeBytes = kGiB + kGiB / 4;
    // Free is the volume's bytes minus used: (80 GiB − 4096) − (30 GiB − 4096) = 50 GiB. Total is
    // the partition length.
    EXPECT_EQ(U8(WindowsRowText(false, s)), "C:    Total 80 GB    Free 50 GB");
    EXPECT_EQ(U8(DataRowText(false, s)), "D:    Total 100 GB    Free 1.25 GB");
    // The after-resize size adds to the partition, not to the file system.
    EXPECT_EQ(U8(AfterResizeText(false, s, 2 * kGiB + kHalfGiB)), "C: after resize  82.5 GB");
    // 80 GiB partition + 1 GiB amount = 81 GB.
    EXPECT_EQ(U8(AfterResizeText(true, s, kGiB)), "C: 扩容后  81 GB");
    // An amount of 0 gives an empty after-resize line.
    EXPECT_EQ(AfterResizeText(false, s, 0), u"");

    // Without drive letters, the rows and the after-resize line use the generic volume names.
    s.windowsDrive.clear();
    s.candidateDrive.clear();
    EXPECT_EQ(U8(WindowsRowText(false, s)), "Windows volume    Total 80 GB    Free 50 GB");
    EXPECT_EQ(U8(DataRowText(true, s)), "数据卷    总容量 100 GB    剩余 1.25 GB");
    EXPECT_EQ(U8(AfterResizeText(false, s, kGiB)), "Windows volume after resize  81 GB");

    // A used size above the volume's never shows as an enormous free size.
    s.windowsUsedBytes = s.windowsVolumeBytes + 1;
    EXPECT_EQ(U8(WindowsRowText(false, s)), "Windows volume    Total 80 GB    Free 0 GB");
}

TEST(WindowTexts, ConfirmationHeading) {
    EXPECT_EQ(U8(ConfirmHeading(false, 59 * kGiB + kHalfGiB)), "Add 59.5 GB of space?");
    EXPECT_EQ(U8(ConfirmHeading(true, 3 * kGiB)), "增加 3 GB 空间？");
}

// For every plan kind but MoveRecovery, the confirmation is the standard body alone. MoveRecovery
// appends a blank line and the recovery notice. Both languages are checked.
TEST(WindowLogic, TheConfirmationSaysTheRecoveryPartitionMovesAfterTheUsualText) {
    for (bool zh : {false, true}) {
        LayoutSnapshot s;
        const std::u16string body = Pick(dialog_text::kBody, zh);
        for (PlanKind kind : {PlanKind::Unallocated, PlanKind::AdjacentData, PlanKind::LogicalInExtended}) {
            s.planKind = kind;
            EXPECT_EQ(ConfirmContent(zh, s), body) << static_cast<int>(kind);
        }
        s.planKind = PlanKind::MoveRecovery;
        EXPECT_EQ(ConfirmContent(zh, s), body + u"\n\n" + Pick(dialog_text::kRecoveryMoves, zh));
    }
    EXPECT_NE(U8(Pick(dialog_text::kRecoveryMoves, false)).find("recovery partition will be moved"), std::string::npos);
    EXPECT_NE(U8(Pick(dialog_text::kRecoveryMoves, true)).find("恢复分区将"), std::string::npos);
}

TEST(WindowLogic, AReadWhoseRecoveryRegistrationFailedSaysSoAfterItsStatus) {
    OperationResult read;
    read.kind = kOperationRead;
    read.recovery = RecoveryRepair::Failed;
    // The base comes from a default result, so the test does not depend on what the plain read
    // text is. The notice joins it with a space only when the base is non-empty.
    const std::u16string base = ResultStatusText(false, OperationResult{}, 0, ResizeStatus::Ready);
    EXPECT_EQ(ResultStatusText(false, read, 0, ResizeStatus::Ready),
              (base.empty() ? u"" : base + u" ") + Pick(operation_text::kRecoveryNotRegistered, false));
    read.recovery = RecoveryRepair::Registered;
    EXPECT_EQ(ResultStatusText(false, read, 0, ResizeStatus::Ready), base);
}

// In these cases kind 0 gives read texts and kind 1 schedule texts. A read with code 0 and a
// ceiling above 0 says nothing, whatever the status. Pending wins over status. A ceiling of 0 with
// Ready or RestartRequired says no space. A status outside the table says nothing. A nonzero code
// prints as an unsigned decimal, so 0x80070005 prints as 2147942405.
TEST(WindowStatus, EveryOutcomeOfAReadOrAFailedSchedule) {
    struct Case {
        const char* name;
        std::uint8_t kind;
        std::uint32_t code;
        bool pending;
        std::uint64_t ceiling;
        ResizeStatus status;
        const char* en;
        const char* zh;
    } cases[] = {
        {"space, whatever the status", 0, 0, false, kGiB, ResizeStatus::InvalidLayout, "", ""},
        {"restart needed with space", 0, 0, false, kGiB, ResizeStatus::RestartRequired, "", ""},
        {"pending", 0, 0, true, 0, ResizeStatus::Ready, "A resize operation is pending.", "已有扩容任务待处理。"},
        {"ready without space", 0, 0, false, 0, ResizeStatus::Ready, "No space is available for resizing.",
         "没有可用的扩容空间。"},
        {"restart needed without space", 0, 0, false, 0, ResizeStatus::RestartRequired,
         "No space is available for resizing.", "没有可用的扩容空间。"},
        {"another status", 0, 0, false, 0, ResizeStatus::ReservedNeighbour,
         "The adjacent partition is reserved (for example, recovery or OEM) and cannot be skipped.",
         "右侧相邻分区为恢复、OEM 或其他保留分区，无法跨越。"},
        {"failed inspection", 0, 0, false, 0, ResizeStatus::StorageInfoUnavailable,
         "The required Windows storage information could not be read.", "无法读取所需的 Windows 存储信息。"},
        {"status outside the table", 0, 0, false, 0, static_cast<ResizeStatus>(11), "", ""},
        {"read raised", 0, 31, false, 0, ResizeStatus::StorageInfoUnavailable, "Could not read volume sizes. Code 31",
         "无法读取容量。代码 31"},
        {"schedule busy", 1, 170, false, kGiB, ResizeStatus::Ready, "Could not schedule the resize. Code 170",
         "无法安排重启扩容。代码 170"},
        {"code with the top bit", 1, 0x80070005u, true, 0, ResizeStatus::Ready,
         "Could not schedule the resize. Code 2147942405", "无法安排重启扩容。代码 2147942405"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(U8(OperationStatusText(false, c.kind, c.code, c.pending, c.ceiling, c.status)), c.en);
        EXPECT_EQ(U8(OperationStatusText(true, c.kind, c.code, c.pending, c.ceiling, c.status)), c.zh);
    }
}

// Kind 1 with code 0 goes to AwaitingRestart whether pending or not. Kind 1 with a nonzero code
// goes to Scheduled when pending and to ScheduleFailed otherwise. Kind 0 always goes to Read.
TEST(WindowStatus, WhichWayAResultGoes) {
    struct Case {
        std::uint8_t kind;
        std::uint32_t code;
        bool pending;
        OutcomePath path;
    } cases[] = {
        {1, 0, false, OutcomePath::AwaitingRestart}, {1, 0, true, OutcomePath::AwaitingRestart},
        {1, 13, true, OutcomePath::Scheduled},       {1, 170, false, OutcomePath::ScheduleFailed},
        {0, 0, true, OutcomePath::Read},             {0, 31, false, OutcomePath::Read},
    };
    for (const auto& c : cases) {
        OperationResult r;
        r.kind = c.kind;
        r.code = c.code;
        r.pending = c.pending;
        EXPECT_EQ(ClassifyOutcome(r), c.path) << int(c.kind) << " " << c.code << " " << c.pending;
    }
}

// x = left + (work width − width) / 2 with C++ truncation, and likewise for y. For example, (1024
// − 564) / 2 = 230 and (768 − 315) / 2 = 226. In the third case, −1920 + (1920 − 600) / 2 = −1260
// and 40 + (1040 − 400) / 2 = 360.
TEST(WindowPlacement, TheMainWindowIsCentredWithTruncatingDivision) {
    struct Case {
        Rect work;
        std::int32_t width, height;
        Point at;
    } cases[] = {
        {{0, 0, 1024, 768}, 564, 315, {230, 226}},
        {{0, 0, 100, 100}, 101, 103, {0, -1}},  // -1/2 and -3/2 truncate toward zero
        {{-1920, 40, 0, 1080}, 600, 400, {-1260, 360}},
    };
    for (const auto& c : cases) {
        Point p = CentreInWorkArea(c.work, c.width, c.height);
        EXPECT_EQ(p.x, c.at.x);
        EXPECT_EQ(p.y, c.at.y);
    }
}

// The dialog first centres on the owner: 100 + (600 − 400) / 2 = 200. It is then pulled inside the
// work area. Off the right, 1800 becomes 1920 − 400 = 1520. When the dialog is larger than the
// work area, the left and top edges win, giving 0, 0.
TEST(WindowPlacement, TheDialogCentresOnItsOwnerAndStaysInTheWorkArea) {
    const Rect work{0, 0, 1920, 1040};
    struct Case {
        const char* name;
        Rect owner, dialog;
        Point at;
    } cases[] = {
        {"centred", {100, 100, 700, 500}, {0, 0, 400, 200}, {200, 200}},
        {"odd difference truncates", {100, 100, 701, 501}, {0, 0, 400, 200}, {200, 200}},
        {"owner off the left and top", {-500, -300, 100, 100}, {0, 0, 400, 200}, {0, 0}},
        {"owner off the right and bottom", {1700, 900, 2300, 1300}, {0, 0, 400, 200}, {1520, 840}},
        {"dialog wider than the work area", {100, 100, 700, 500}, {0, 0, 2500, 1200}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Point p = CentreOnOwnerPosition(c.owner, c.dialog, work);
        EXPECT_EQ(p.x, c.at.x);
        EXPECT_EQ(p.y, c.at.y);
    }
    // A work area that does not start at the origin.
    Point p = CentreOnOwnerPosition({-2100, 0, -1500, 400}, {0, 0, 400, 200}, {-1920, 0, 0, 1080});
    EXPECT_EQ(p.x, -1920);
    EXPECT_EQ(p.y, 100);
}

// pixels = units × dpi / 96, rounded to nearest with halves away from zero, as MulDiv rounds. For
// example, 17 × 144 / 96 = 25.5 gives 26, −17 gives −26, 17 × 120 / 96 = 21.25 gives 21, and 53 ×
// 144 / 96 = 79.5 gives 80.
TEST(WindowPlacement, LengthsScaleAsMulDivRoundsThem) {
    struct Case {
        std::int32_t units;
        std::uint32_t dpi;
        std::int32_t pixels;
    } cases[] = {{548, 96, 548}, {276, 96, 276}, {548, 144, 822}, {276, 144, 414}, {17, 144, 26},
                 {17, 120, 21},  {1, 144, 2},    {53, 144, 80},   {-17, 144, -26}, {24, 192, 48}};
    for (const auto& c : cases) EXPECT_EQ(ScaleLength(c.units, c.dpi), c.pixels) << c.units << "@" << c.dpi;
}

TEST(WindowPlacement, EveryControlIsPlacedOnceInsideTheMargins) {
    // Indexed by the control's value. The ASSERT_LT below keeps every index inside this array.
    bool seen[kControlCount] = {};
    for (const auto& p : kControlPlacements) {
        auto i = static_cast<std::uint32_t>(p.control);
        ASSERT_LT(i, kControlCount);
        EXPECT_FALSE(seen[i]) << i;
        seen[i] = true;
        // The slider may start 7 pixels further left than the 24-pixel margin the other controls
        // keep.
        EXPECT_GE(p.x, p.control == Control::Slider ? 17 : 24) << i;
        EXPECT_LE(p.x + p.width, kClientWidth - 24) << i;
        EXPECT_LE(p.y + p.height, kClientHeight) << i;
    }
}

// A result that cannot be posted at once is posted again after a pause; one that can never be
// posted is reported lost, and only then may a busy window become idle again.
TEST(WindowDelivery, APostIsTriedAgainAndALostResultLetsTheWindowGo) {
    // failures is how many posts fail before one succeeds. DeliverResult pauses after each failed
    // post except the last allowed one. So a result that is never posted costs attempts posts and
    // attempts − 1 pauses.
    struct Case {
        const char* name;
        int failures;  // posts that fail before one succeeds
        int attempts;
        bool delivered;
        int posts, pauses;
    } cases[] = {
        {"posted at once", 0, kPostAttempts, true, 1, 0},
        {"a full queue empties", 3, kPostAttempts, true, 4, 3},
        {"the last attempt succeeds", kPostAttempts - 1, kPostAttempts, true, kPostAttempts, kPostAttempts - 1},
        {"never posted", 1000, kPostAttempts, false, kPostAttempts, kPostAttempts - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int posts = 0, pauses = 0;
        // The post lambda counts its calls and fails for the first c.failures of them. The pause
        // lambda only counts.
        bool delivered = DeliverResult([&] { return ++posts > c.failures; }, [&] { ++pauses; }, c.attempts);
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(posts, c.posts);
        EXPECT_EQ(pauses, c.pauses);
    }
    EXPECT_GE(kPostAttempts * kPostPauseMilliseconds, 1000u) << "a queue gets at least a second to empty";

    // A lost operation is recognised only when the window is busy, a link exists and its lost flag
    // is set. Any other combination keeps the window as it is.
    OperationLink link;
    EXPECT_FALSE(IsBusyWithLostOperation(true, &link)) << "a running operation keeps the window busy";
    EXPECT_FALSE(IsBusyWithLostOperation(true, nullptr));
    link.lost.store(true);
    EXPECT_TRUE(IsBusyWithLostOperation(true, &link));
    EXPECT_FALSE(IsBusyWithLostOperation(false, &link)) << "an idle window has nothing to recover";
}

// One operation's work against a simulated PC.
class WindowOperation : public ::testing::Test {
protected:
    // Loads the demo machine, whose C: partition is 80 GiB in the tests below.
    void SetUp() override {
        sim::LoadMachineFile(machine_, std::string(VELTA_SOURCE_DIR) + "/lab/machines/demo.json");
        // The boot list as a fresh Windows leaves it.
        machine_.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
    }
    // What a boot-time run that did not succeed leaves: plan, grow request and image.
    void RegisterGrowRequest() {
        // The read treats the mere presence of these values as a registered request. Their byte
        // content is filler.
        machine_.registry.Set(sim::kSessionManagerKey, kVeltamoorMoveLabPlan,
                              sim::RegistryValue{sim::REG_BINARY, std::vector<std::uint8_t>(96, 0x11)});
        machine_.registry.Set(sim::kSessionManagerKey, kVeltamoorMoveLabGrow,
                              sim::RegistryValue{sim::REG_BINARY, std::vector<std::uint8_t>(32, 0x5A)});
        machine_.files.Put(u"C:\\Windows\\System32\\VeltamoorMarker.exe", {0x4D, 0x5A});
    }
    sim::Machine machine_;
    // Declared after machine_, so it is constructed after the machine it uses and destroyed before
    // it.
    sim::UseMachine use_{machine_};
};

TEST_F(WindowOperation, AReadTakesAFreshSnapshot) {
    OperationResult r;
    PerformOperation(LayoutSnapshot{}, 0, false, r);
    EXPECT_EQ(r.kind, kOperationRead);
    EXPECT_EQ(r.code, 0u);
    EXPECT_FALSE(r.pending);
    EXPECT_EQ(U8(r.snapshot.windowsDrive), "C:");
    EXPECT_EQ(r.snapshot.windowsPartitionLength, 80 * kGiB);
    EXPECT_GT(r.snapshot.maximumIncrease, 0u);
    EXPECT_EQ(U8(WindowsRowText(false, r.snapshot)).rfind("C:    Total 80 GB    Free ", 0), 0u);
}

TEST_F(WindowOperation, AReadSeesARegisteredGrowRequest) {
    RegisterGrowRequest();
    OperationResult r;
    PerformOperation(LayoutSnapshot{}, 0, false, r);
    EXPECT_EQ(r.code, 0u);
    EXPECT_TRUE(r.pending);
    // The request belongs to no finished run, so the read leaves it in place.
    EXPECT_TRUE(machine_.registry.Get(sim::kSessionManagerKey, kVeltamoorMoveLabGrow).has_value());
}

// The first RegOpenKeyExW throws bad_alloc. The operation catches it and reports code 31, and
// keeps the snapshot it had read, with C: at 80 GiB.
TEST_F(WindowOperation, AnEscapingFailureBecomesCode31AndKeepsWhatWasRead) {
    sim::Fault f;
    f.call = "RegOpenKeyExW";
    f.throwsBadAlloc = true;
    machine_.faults.Arm(f);
    OperationResult r;
    PerformOperation(LayoutSnapshot{}, 0, false, r);
    EXPECT_EQ(r.code, 31u);
    EXPECT_EQ(r.kind, kOperationRead);
    EXPECT_FALSE(r.pending);
    EXPECT_EQ(r.snapshot.windowsPartitionLength, 80 * kGiB);
}

// The clean-up and the pending check run after the inspection; when either fails, the read
// keeps its snapshot but cannot say whether a request is registered, so it offers nothing.
TEST_F(WindowOperation, AReadThatFailsAfterTheInspectionOffersNothing) {
    struct Case {
        const char* name;
        bool registered;
        // nth picks which RegOpenKeyExW call throws. The first belongs to the clean-up and the
        // second to the pending check.
        std::uint64_t failingOpen;  // 0: none; 1 the clean-up's, 2 the pending check's
        std::uint32_t code;
        bool offersNothing;
    } cases[] = {
        {"nothing fails", false, 0, 0, false},
        {"a registered request", true, 0, 0, true},
        {"the clean-up fails", false, 1, 31, true},
        {"the pending check fails", false, 2, 31, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine for each case, so a fault or registered value armed in one case cannot
        // reach the next.
        sim::Machine machine;
        sim::LoadMachineFile(machine, std::string(VELTA_SOURCE_DIR) + "/lab/machines/demo.json");
        machine.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
        if (c.registered)
            machine.registry.Set(sim::kSessionManagerKey, kVeltamoorMoveLabGrow,
                                 sim::RegistryValue{sim::REG_BINARY, std::vector<std::uint8_t>(32, 0x5A)});
        if (c.failingOpen != 0) {
            sim::Fault f;
            f.call = "RegOpenKeyExW";
            f.nth = c.failingOpen;
            f.throwsBadAlloc = true;
            machine.faults.Arm(f);
        }
        sim::UseMachine use(machine);
        OperationResult r;
        PerformOperation(LayoutSnapshot{}, 0, false, r);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.snapshot.windowsPartitionLength, 80 * kGiB);  // the inspection's snapshot stays
        EXPECT_GT(r.snapshot.maximumIncrease, 0u);
        EXPECT_EQ(ReadOffersNothing(r), c.offersNothing);
        // Even a read that failed after the inspection goes the read's way, not a schedule's.
        EXPECT_EQ(ClassifyOutcome(r), OutcomePath::Read);
    }
}

TEST_F(WindowOperation, AScheduleOfALayoutTheUserDidNotSeeIsRefused) {
    OperationResult r;
    // A default snapshot does not match this machine, so the schedule is refused before anything
    // is registered and no restart is requested.
    LayoutSnapshot seen;  // not this machine's layout
    PerformOperation(seen, kGiB, false, r);
    EXPECT_EQ(r.kind, kOperationSchedule);
    EXPECT_EQ(r.code, 13u);  // ERROR_INVALID_DATA: the layout is not the one seen
    EXPECT_FALSE(r.pending);
    EXPECT_TRUE(machine_.session.restartRequests.empty());
}

// The snapshot matches, but a registered request makes the schedule fail with 170 and report
// pending, which routes it to Scheduled.
TEST_F(WindowOperation, AScheduleWhileARequestIsRegisteredReportsItPending) {
    RegisterGrowRequest();
    OperationResult read;
    PerformOperation(LayoutSnapshot{}, 0, false, read);
    OperationResult r;
    PerformOperation(read.snapshot, 2 * kGiB, false, r);
    EXPECT_EQ(r.kind, kOperationSchedule);
    EXPECT_EQ(r.code, 170u);
    EXPECT_TRUE(r.pending);
    EXPECT_EQ(ClassifyOutcome(r), OutcomePath::Scheduled);
}

TEST_F(WindowOperation, AScheduleBlockedByALeftoverFileRegistersNothing) {
    OperationResult read;
    PerformOperation(LayoutSnapshot{}, 0, false, read);
    // A leftover claim file also gives 170, but not pending, so the result is routed to
    // ScheduleFailed instead.
    machine_.files.Put(u"C:\\Windows\\VeltamoorMoveLab.claim", {1});
    OperationResult r;
    PerformOperation(read.snapshot, 2 * kGiB, false, r);
    EXPECT_EQ(r.code, 170u);
    EXPECT_FALSE(r.pending);
    EXPECT_EQ(ClassifyOutcome(r), OutcomePath::ScheduleFailed);
}

TEST_F(WindowOperation, AConfirmedScheduleAsksWindowsToRestart) {
    OperationResult read;
    PerformOperation(LayoutSnapshot{}, 0, false, read);
    ASSERT_EQ(read.code, 0u);
    // Schedules the amount at the slider's starting position, as the window's first Apply would.
    SliderSetup s = PlanSlider(read.snapshot.unallocatedIncrease, read.snapshot.maximumIncrease);
    std::uint64_t amount =
        AmountAtPosition(read.snapshot.unallocatedIncrease, read.snapshot.maximumIncrease, s.position);
    OperationResult r;
    PerformOperation(read.snapshot, amount, false, r);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(ClassifyOutcome(r), OutcomePath::AwaitingRestart);
    // A successful schedule asks for exactly one restart.
    EXPECT_EQ(machine_.session.restartRequests.size(), 1u);
}

}  // namespace
}  // namespace velta
