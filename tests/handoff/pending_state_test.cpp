// What the desktop program reads from the handoff: the clean-state test, the pending check
// and the clean-up of a finished grow, in every state the handoff can be in.
#include <gtest/gtest.h>

#include <functional>

#include "app/handoff/pending_state.h"
#include "app/handoff/staging.h"
#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "platform/win/unique.h"
#include "tests/handoff/handoff_fixture.h"

namespace velta::testing {
namespace {

// 110 << 30 is 118,111,600,640 bytes, and the NTFS size is 512 bytes less: 118,111,600,128.
constexpr std::uint64_t kLengthAfter = 110ull << 30;
constexpr std::uint64_t kNtfsAfter = kLengthAfter - 512;

// ntfsBytesBefore is set 10 << 30 bytes below the after value, so the encoded record describes a
// grow of 10 GiB that ends at ntfsAfter.
std::vector<std::uint8_t> GrowResultBytes(GrowStage stage, std::int32_t status, std::uint64_t length,
                                          std::uint64_t ntfsAfter) {
    GrowResult r;
    r.stage = stage;
    r.status = status;
    r.partitionLength = length;
    r.ntfsBytesBefore = ntfsAfter - (10ull << 30);
    r.ntfsBytesAfter = ntfsAfter;
    std::uint8_t image[kGrowResultSize] = {};
    EncodeGrowResult(r, image);
    return ImageBytes(image);
}

// The state a successful run leaves: the entry gone, every value and both files in place.
struct RanMachine {
    // Declared before use, so the machine exists before UseMachine binds to it; members are built
    // in declaration order.
    sim::Machine m;
    sim::UseMachine use{m};
    PlanImages images;
    LayoutSnapshot snapshot;

    // Stages a real plan first, then writes what an executor run leaves behind; the snapshot is
    // given the same lengths as the grow result, so CleanUpFinishedGrow sees a run that matches
    // the disk.
    explicit RanMachine(bool withClaim = true) {
        InstallSessionManager(m);
        EXPECT_EQ(StageBootPlan(images.plan, images.grow, false), 0u);
        // Putting back only the chkdsk entry stands for the executor having removed its own entry.
        SetBootExecute(m, MultiSz({kChkdsk}));  // the executor removed its entry
        SetValue(m, kVeltamoorMoveLabResult, sim::REG_BINARY, std::vector<std::uint8_t>(16, 1));
        SetValue(m, kVeltamoorMoveLabGrowResult, sim::REG_BINARY,
                 GrowResultBytes(GrowStage::Done, 0, kLengthAfter, kNtfsAfter));
        SetValue(m, kVeltamoorMoveLabDisplay, sim::REG_BINARY, std::vector<std::uint8_t>(12, 2));
        m.registry.SetQword(sim::kSessionManagerKey, kVeltamoorMarkerUtc, 134116992000000000ull);
        m.registry.SetDword(sim::kSessionManagerKey, kVeltamoorMarkerStatus, 0);
        // The claim file is empty; only its presence counts.
        if (withClaim) m.files.Put(kClaimPath, {});
        snapshot.windowsPartitionLength = kLengthAfter;
        snapshot.windowsVolumeBytes = kNtfsAfter;
    }
};

// Only a definite "not found" makes IsFileAbsent true; an existing file, a directory, a missing
// folder, a refused attribute read and an empty path all count as not absent.
TEST(IsFileAbsent, OnlyAFileNotFoundCountsAsAbsent) {
    struct Case {
        const char* name;
        std::u16string path;
        std::function<void(sim::Machine&)> arrange;
        bool absent;
    };
    const Case cases[] = {
        {"no such file", kClaimPath, [](sim::Machine&) {}, true},
        {"file exists", kClaimPath, [](sim::Machine& m) { m.files.Put(kClaimPath, {}); }, false},
        {"read-only file", kClaimPath,
         [](sim::Machine& m) {
             m.files.Put(kClaimPath, {});
             m.files.SetAttributes(kClaimPath, win::FILE_ATTRIBUTE_READONLY);
         },
         false},
        {"a directory", u"C:\\Windows\\System32", [](sim::Machine&) {}, false},
        {"folder missing", u"C:\\Nowhere\\VeltamoorMoveLab.claim", [](sim::Machine&) {}, false},
        {"access denied", kClaimPath,
         [](sim::Machine& m) { m.faults.Fail("GetFileAttributesW", 1, win::ERROR_ACCESS_DENIED); }, false},
        {"empty path", u"", [](sim::Machine&) {}, false},
    };
    // Each case gets a fresh machine, so files and armed faults from one case cannot reach the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine m;
        sim::UseMachine use(m);
        c.arrange(m);
        EXPECT_EQ(IsFileAbsent(c.path), c.absent);
    }
}

TEST(IsHandoffClean, TrueOnlyWhenNothingOfAResizeIsLeft) {
    struct Case {
        const char* name;
        std::function<void(sim::Machine&)> arrange;
        bool clean;
    };
    // 20,000 units are 40,000 bytes, ending in the two zeros of a well-formed list, so only its
    // size makes the list unreadable.
    std::vector<char16_t> forty(20000, u'x');
    forty[19998] = 0;
    forty[19999] = 0;
    const Case cases[] = {
        {"fresh Windows", [](sim::Machine&) {}, true},
        {"empty list", [](sim::Machine& m) { SetBootExecute(m, MultiSz({})); }, true},
        // Values that the test does not look at.
        {"result, marker, language and grow values",
         [](sim::Machine& m) {
             // These values stay in place after a run and must not make the handoff look unclean.
             SetValue(m, kVeltamoorMoveLabResult, sim::REG_BINARY, std::vector<std::uint8_t>(16));
             SetValue(m, kVeltamoorMoveLabGrowResult, sim::REG_BINARY, std::vector<std::uint8_t>(32));
             SetValue(m, kVeltamoorMoveLabGrow, sim::REG_BINARY, std::vector<std::uint8_t>(32));
             m.registry.SetDword(sim::kSessionManagerKey, kVeltamoorBootLanguage, 9);
             m.registry.SetQword(sim::kSessionManagerKey, kVeltamoorMarkerUtc, 1);
             m.registry.SetDword(sim::kSessionManagerKey, kVeltamoorMarkerStatus, 1);
         },
         true},
        {"entry listed", [](sim::Machine& m) { SetBootExecute(m, MultiSz({kChkdsk, kEntry})); }, false},
        {"entry in other case", [](sim::Machine& m) { SetBootExecute(m, MultiSz({u"AUTOCHECK VELTAMOORMARKER"})); },
         true},
        {"plan value", [](sim::Machine& m) { SetValue(m, kVeltamoorMoveLabPlan, sim::REG_BINARY, {1}); }, false},
        {"empty plan value of another type",
         [](sim::Machine& m) { SetValue(m, kVeltamoorMoveLabPlan, sim::REG_NONE, {}); }, false},
        {"image left", [](sim::Machine& m) { m.files.Put(kImagePath, {}); }, false},
        {"claim left", [](sim::Machine& m) { m.files.Put(kClaimPath, {}); }, false},
        {"list unreadable (40,000 bytes)", [&](sim::Machine& m) { SetBootExecute(m, forty); }, false},
        {"list absent", [](sim::Machine& m) { m.registry.Delete(sim::kSessionManagerKey, kBootExecute); }, false},
        {"key absent",
         [](sim::Machine& m) { m.registry.Open(u"HKLM\\SYSTEM\\CurrentControlSet\\Control")->DeleteSubkey(u"Session Manager"); },
         false},
        {"key cannot be opened", [](sim::Machine& m) { m.faults.Fail("RegOpenKeyExW", 1, win::ERROR_ACCESS_DENIED); },
         false},
        {"plan probe fails", [](sim::Machine& m) { m.faults.Fail("RegQueryValueExW", 3, win::ERROR_ACCESS_DENIED); },
         false},
        {"Windows directory unavailable",
         [](sim::Machine& m) { m.faults.FailAlways("GetSystemWindowsDirectoryW", win::ERROR_NOT_ENOUGH_MEMORY); },
         false},
        {"image attributes unreadable",
         [](sim::Machine& m) { m.faults.Fail("GetFileAttributesW", 1, win::ERROR_ACCESS_DENIED); }, false},
        {"claim attributes unreadable",
         [](sim::Machine& m) { m.faults.Fail("GetFileAttributesW", 2, win::ERROR_ACCESS_DENIED); }, false},
    };
    // The fixture key is installed before arrange, so each case starts from a fresh Windows key
    // and then changes one thing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine m;
        sim::UseMachine use(m);
        InstallSessionManager(m);
        c.arrange(m);
        // Handles are counted after arrange, so the comparison sees only what IsHandoffClean
        // itself opens and closes.
        const std::size_t handles = m.handles.OpenCount();
        EXPECT_EQ(IsHandoffClean(), c.clean);
        EXPECT_EQ(m.handles.OpenCount(), handles);  // the key is closed on every path
    }
}

// The grow value counts as pending only when it is REG_BINARY and exactly 32 bytes; 31, 33,
// REG_NONE and a DWORD are all rejected.
TEST(IsGrowPending, TrueOnlyForA32ByteBinaryGrowValue) {
    struct Case {
        const char* name;
        std::function<void(sim::Machine&)> arrange;
        bool pending;
    };
    const Case cases[] = {
        {"32 bytes", [](sim::Machine& m) { SetValue(m, kVeltamoorMoveLabGrow, sim::REG_BINARY, std::vector<std::uint8_t>(32)); },
         true},
        {"absent", [](sim::Machine&) {}, false},
        {"16 bytes", [](sim::Machine& m) { SetValue(m, kVeltamoorMoveLabGrow, sim::REG_BINARY, std::vector<std::uint8_t>(16)); },
         false},
        {"31 bytes", [](sim::Machine& m) { SetValue(m, kVeltamoorMoveLabGrow, sim::REG_BINARY, std::vector<std::uint8_t>(31)); },
         false},
        {"33 bytes", [](sim::Machine& m) { SetValue(m, kVeltamoorMoveLabGrow, sim::REG_BINARY, std::vector<std::uint8_t>(33)); },
         false},
        {"32 bytes of REG_NONE",
         [](sim::Machine& m) { SetValue(m, kVeltamoorMoveLabGrow, sim::REG_NONE, std::vector<std::uint8_t>(32)); }, false},
        {"a DWORD", [](sim::Machine& m) { m.registry.SetDword(sim::kSessionManagerKey, kVeltamoorMoveLabGrow, 1); }, false},
        {"key absent",
         [](sim::Machine& m) { m.registry.Open(u"HKLM\\SYSTEM\\CurrentControlSet\\Control")->DeleteSubkey(u"Session Manager"); },
         false},
        {"read fails",
         [](sim::Machine& m) {
             SetValue(m, kVeltamoorMoveLabGrow, sim::REG_BINARY, std::vector<std::uint8_t>(32));
             // The value is correct, so this case is false only because the first RegGetValueW
             // fails.
             m.faults.Fail("RegGetValueW", 1, win::ERROR_ACCESS_DENIED);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine m;
        sim::UseMachine use(m);
        InstallSessionManager(m);
        c.arrange(m);
        EXPECT_EQ(IsGrowPending(), c.pending);
    }
}

TEST(CleanUpFinishedGrow, AfterASuccessfulRunThatMatchesTheDiskTheMachineIsCleanAgain) {
    // The loop runs both with the claim file and without it; cleanup must succeed in both cases.
    for (bool withClaim : {true, false}) {  // without: a grow-only run makes no claim file
        SCOPED_TRACE(withClaim);
        RanMachine pc(withClaim);
        const HandoffState before = Capture(pc.m);
        // These preconditions show that RanMachine really leaves a pending, unclean handoff before
        // cleanup runs.
        ASSERT_TRUE(IsGrowPending());
        ASSERT_FALSE(IsHandoffClean());

        CleanUpFinishedGrow(pc.snapshot);

        // The expected result: the handoff values and staging time are gone, the image and claim
        // files are deleted, and every neighbour value and other file is left as it was.
        HandoffState expected = before.WithoutHandoffValues();
        expected.files.erase(sim::FoldCase(kImagePath));
        expected.files.erase(sim::FoldCase(kClaimPath));
        EXPECT_EQ(Capture(pc.m), expected);
        for (const char16_t* name : kHandoffValueNames) EXPECT_FALSE(HasValue(pc.m, name)) << sim::ToUtf8(name);
        EXPECT_TRUE(IsHandoffClean());
        EXPECT_FALSE(IsGrowPending());
    }
}

TEST(CleanUpFinishedGrow, LeavesEverythingWhenTheRunIsNotAFinishedGrowThatMatchesTheDisk) {
    struct Case {
        const char* name;
        std::function<void(RanMachine&)> arrange;
    };
    std::vector<char16_t> forty(20000, u'x');
    forty[19998] = 0;
    forty[19999] = 0;
    // Replaces only the grow-result value, by default as REG_BINARY, so each case breaks one
    // condition of an otherwise finished run.
    auto result = [](RanMachine& pc, std::vector<std::uint8_t> bytes, std::uint32_t type = sim::REG_BINARY) {
        SetValue(pc.m, kVeltamoorMoveLabGrowResult, type, std::move(bytes));
    };
    const Case cases[] = {
        {"partition length differs", [](RanMachine& pc) { pc.snapshot.windowsPartitionLength += 1 << 20; }},
        {"NTFS size differs", [](RanMachine& pc) { pc.snapshot.windowsVolumeBytes -= 4096; }},
        {"stage 7, status not 0",
         [&](RanMachine& pc) { result(pc, GrowResultBytes(GrowStage::Done, -1073741762, kLengthAfter, kNtfsAfter)); }},
        {"stage 6, status 0",
         [&](RanMachine& pc) { result(pc, GrowResultBytes(GrowStage::CheckNtfs, 0, kLengthAfter, kNtfsAfter)); }},
        {"result of 16 bytes", [&](RanMachine& pc) { result(pc, std::vector<std::uint8_t>(16)); }},
        {"result of 33 bytes",
         [&](RanMachine& pc) {
             auto b = GrowResultBytes(GrowStage::Done, 0, kLengthAfter, kNtfsAfter);
             b.push_back(0);
             result(pc, b);
         }},
        {"result of another type",
         [&](RanMachine& pc) { result(pc, GrowResultBytes(GrowStage::Done, 0, kLengthAfter, kNtfsAfter), sim::REG_NONE); }},
        {"no result", [](RanMachine& pc) { pc.m.registry.Delete(sim::kSessionManagerKey, kVeltamoorMoveLabGrowResult); }},
        {"entry still listed: not run yet", [](RanMachine& pc) { SetBootExecute(pc.m, MultiSz({kChkdsk, kEntry})); }},
        {"list unreadable", [&](RanMachine& pc) { SetBootExecute(pc.m, forty); }},
        {"no grow value", [](RanMachine& pc) { pc.m.registry.Delete(sim::kSessionManagerKey, kVeltamoorMoveLabGrow); }},
        {"grow value of 16 bytes",
         [](RanMachine& pc) { SetValue(pc.m, kVeltamoorMoveLabGrow, sim::REG_BINARY, std::vector<std::uint8_t>(16)); }},
        {"key cannot be opened for setting",
         [](RanMachine& pc) { pc.m.faults.Fail("RegOpenKeyExW", 1, win::ERROR_ACCESS_DENIED); }},
        // The image cannot be deleted: the claim is not tried and no value is deleted.
        {"image read-only", [](RanMachine& pc) { pc.m.files.SetAttributes(kImagePath, win::FILE_ATTRIBUTE_READONLY); }},
        {"image delete refused", [](RanMachine& pc) { pc.m.faults.Fail("DeleteFileW", 1, win::ERROR_ACCESS_DENIED); }},
    };
    // In every case cleanup must leave the state byte for byte as it found it, hold no extra
    // handle, and the handoff must stay unclean.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh RanMachine per case, so a fault or attribute from one case cannot affect
        // another.
        RanMachine pc;
        c.arrange(pc);
        const HandoffState before = Capture(pc.m);
        const std::size_t handles = pc.m.handles.OpenCount();
        CleanUpFinishedGrow(pc.snapshot);
        EXPECT_EQ(Capture(pc.m), before);
        EXPECT_EQ(pc.m.handles.OpenCount(), handles);
        EXPECT_FALSE(IsHandoffClean());
    }
}

// An image held open without delete sharing cannot be deleted: the first cleanup changes nothing,
// and once the handle is closed at the end of the block, the second cleanup finishes.
TEST(CleanUpFinishedGrow, AnImageInUseStaysAndTheNextReadTriesAgain) {
    RanMachine pc;
    const HandoffState before = Capture(pc.m);
    {
        // Someone holds the image open without delete sharing.
        win::UniqueHandle open(win::CreateFileW(kImagePath.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                                win::OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(open);
        CleanUpFinishedGrow(pc.snapshot);
        EXPECT_EQ(Capture(pc.m), before);
        EXPECT_TRUE(IsGrowPending());
    }
    // Nothing was removed by the first attempt, so this call sees the same finished run and can
    // complete it.
    CleanUpFinishedGrow(pc.snapshot);
    EXPECT_TRUE(IsHandoffClean());
    EXPECT_FALSE(IsGrowPending());
}

// Cleanup deletes the image, then the claim, and only then the values; a read-only claim stops it
// after the image, so the values and the pending grow stay.
TEST(CleanUpFinishedGrow, AClaimThatCannotBeDeletedKeepsTheValues) {
    RanMachine pc;
    pc.m.files.SetAttributes(kClaimPath, win::FILE_ATTRIBUTE_READONLY);
    const HandoffState before = Capture(pc.m);
    CleanUpFinishedGrow(pc.snapshot);
    HandoffState expected = before;
    expected.files.erase(sim::FoldCase(kImagePath));  // the image went first
    EXPECT_EQ(Capture(pc.m), expected);
    EXPECT_TRUE(IsGrowPending());
    EXPECT_FALSE(IsHandoffClean());
}

TEST(HandoffLifecycle, CleanThenStagedThenRanWithoutSuccessStaysPendingAndUnclean) {
    sim::Machine m;
    sim::UseMachine use(m);
    InstallSessionManager(m);
    PlanImages images;
    EXPECT_TRUE(IsHandoffClean());
    EXPECT_FALSE(IsGrowPending());

    // The third argument is true here, unlike in RanMachine; either way, staging on a clean key
    // must return 0.
    ASSERT_EQ(StageBootPlan(images.plan, images.grow, true), 0u);
    EXPECT_FALSE(IsHandoffClean());
    EXPECT_TRUE(IsGrowPending());

    // A run that failed at the claim step: the entry is gone, the claim exists, the grow
    // result holds its starting contents.
    SetBootExecute(m, MultiSz({kChkdsk}));
    m.files.Put(kClaimPath, {});
    SetValue(m, kVeltamoorMoveLabGrowResult, sim::REG_BINARY,
             GrowResultBytes(GrowStage::OpenVolume, static_cast<std::int32_t>(0xC000003E), 0, 0));
    // A default snapshot is enough here, because the grow result already fails the stage and
    // status test.
    LayoutSnapshot snapshot;
    const HandoffState before = Capture(m);
    CleanUpFinishedGrow(snapshot);
    EXPECT_EQ(Capture(m), before);
    EXPECT_FALSE(IsHandoffClean());
    EXPECT_TRUE(IsGrowPending());
    // While the unfinished run is still there, staging again is refused with ERROR_BUSY instead of
    // overwriting it.
    EXPECT_EQ(StageBootPlan(images.plan, images.grow, true), win::ERROR_BUSY);
}

}  // namespace
}  // namespace velta::testing
