// Staging of the next boot on the simulated PC: the list it reads and writes, the staged
// state, the refusals that write nothing, and the rollback after every failure.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/handoff/pending_state.h"
#include "app/handoff/staging.h"
#include "common/little_endian.h"
#include "platform/win/constants.h"
#include "platform/win/registry.h"
#include "platform/win/registry_constants.h"
#include "platform/win/registry_unique.h"
#include "tests/handoff/handoff_fixture.h"

namespace velta::testing {
namespace {

constexpr std::uint32_t kCantWrite = 1013;  // ERROR_CANTWRITE
constexpr std::uint32_t kIoDevice = 1117;   // ERROR_IO_DEVICE

// A simulated PC with the Session Manager key installed and default plan images, which Stage
// passes to StageBootPlan.
struct StagingMachine {
    sim::Machine m;
    sim::UseMachine use{m};
    PlanImages images;
    StagingMachine() { InstallSessionManager(m); }
    // chinese selects the language value that is written; the tests below expect 4 for true and 9
    // for false.
    std::uint32_t Stage(bool chinese = false) { return StageBootPlan(images.plan, images.grow, chinese); }
};

// ReadBootExecute on the value as it stands; the units it returned, or nullopt on failure.
std::optional<std::vector<char16_t>> Read(sim::Machine&) {
    // Opens the Session Manager key with query access only; a failure to open gives nullopt, the
    // same as a failed read.
    win::UniqueHkey key;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kSessionManagerSubkey, 0, win::KEY_QUERY_VALUE, key.put()) !=
        win::ERROR_SUCCESS)
        return std::nullopt;
    std::vector<char16_t> units;
    if (!ReadBootExecute(key.get(), &units)) return std::nullopt;
    return units;
}

// Copies every unit of the view; a view built with an explicit length, as some cases below use,
// keeps its embedded zeros.
std::vector<char16_t> Units(std::u16string_view text) { return std::vector<char16_t>(text.begin(), text.end()); }

TEST(ReadBootExecute, AcceptsOnlyATerminatedMultiStringOfFourTo32768Bytes) {
    struct Case {
        const char* name;
        std::uint32_t type;
        std::vector<char16_t> units;
        std::size_t extraByte;  // an odd size
        bool ok;
    };
    // 16384 units of two bytes each are 32768 bytes, the largest size accepted; zeroing the last
    // two units terminates the list.
    std::vector<char16_t> longest(16384, u'x');
    longest[16382] = 0;
    longest[16383] = 0;
    // One unit more, 32770 bytes, terminated the same way, is already too long.
    std::vector<char16_t> tooLong(16385, u'x');
    tooLong[16383] = 0;
    tooLong[16384] = 0;
    // 20000 units, 40000 bytes, well over the limit.
    std::vector<char16_t> forty(20000, u'x');
    forty[19998] = 0;
    forty[19999] = 0;
    const Case cases[] = {
        {"fresh Windows list", sim::REG_MULTI_SZ, MultiSz({kChkdsk}), 0, true},
        {"empty list, two zeros", sim::REG_MULTI_SZ, {0, 0}, 0, true},
        {"32768 bytes", sim::REG_MULTI_SZ, longest, 0, true},
        {"one zero only", sim::REG_MULTI_SZ, {0}, 0, false},
        {"32770 bytes", sim::REG_MULTI_SZ, tooLong, 0, false},
        {"40000 bytes", sim::REG_MULTI_SZ, forty, 0, false},
        {"odd size", sim::REG_MULTI_SZ, MultiSz({kChkdsk}), 1, false},
        {"REG_SZ", sim::REG_SZ, MultiSz({kChkdsk}), 0, false},
        {"REG_BINARY", sim::REG_BINARY, MultiSz({kChkdsk}), 0, false},
        {"last unit not zero", sim::REG_MULTI_SZ, Units(u"autocheck autochk *\0x"), 0, false},
        {"only the last unit zero", sim::REG_MULTI_SZ, Units(u"autocheck autochk *\0"), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagingMachine pc;
        auto bytes = UnitBytes(c.units);
        // Appending one zero byte leaves a size that is not a whole number of units.
        if (c.extraByte) bytes.push_back(0);
        SetValue(pc.m, kBootExecute, c.type, bytes);
        auto read = Read(pc.m);
        EXPECT_EQ(read.has_value(), c.ok);
        // Only a read that is expected to succeed is compared unit for unit with what was written.
        if (read && c.ok) {
            EXPECT_EQ(*read, c.units);
        }
    }
}

TEST(ReadBootExecute, FailsWhenTheValueIsAbsentOrEitherQueryFails) {
    {
        StagingMachine pc;
        // Without the value the read fails; it does not return an empty list.
        pc.m.registry.Delete(sim::kSessionManagerKey, kBootExecute);
        EXPECT_FALSE(Read(pc.m));
    }
    // Fails the first or the second RegQueryValueExW call; either one is enough to fail the read.
    for (std::uint64_t nth : {1, 2}) {
        SCOPED_TRACE(nth);
        StagingMachine pc;
        pc.m.faults.Fail("RegQueryValueExW", nth, kIoDevice);
        EXPECT_FALSE(Read(pc.m));
    }
}

TEST(FindBootEntry, MatchesOnlyTheExactElementBeforeTheEndOfTheList) {
    struct Case {
        const char* name;
        std::vector<char16_t> units;
        bool found;
    };
    // The element must equal kEntry exactly, with no case folding, blanks or arguments, and it
    // must come before the empty element that ends the list; in the 49-unit case it comes after
    // the chkdsk element and its two zeros.
    const Case cases[] = {
        {"entry alone", MultiSz({kEntry}), true},
        {"entry after chkdsk", MultiSz({kChkdsk, kEntry}), true},
        {"entry before chkdsk", MultiSz({kEntry, kChkdsk}), true},
        {"chkdsk only", MultiSz({kChkdsk}), false},
        {"empty list", MultiSz({}), false},
        {"other case", MultiSz({u"autocheck veltamoormarker"}), false},
        {"trailing blank", MultiSz({u"autocheck VeltamoorMarker "}), false},
        {"leading blank", MultiSz({u" autocheck VeltamoorMarker"}), false},
        {"with an argument", MultiSz({u"autocheck VeltamoorMarker *"}), false},
        {"longer name", MultiSz({u"autocheck VeltamoorMarker2"}), false},
        {"prefix only", MultiSz({u"autocheck VeltamoorMarke"}), false},
        {"after the list's end", Units(std::u16string_view(u"autocheck autochk *\0\0autocheck VeltamoorMarker\0\0", 49)),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindBootEntry(c.units), c.found);
    }
}

TEST(ListWithBootEntry, AppendsTheEntryAsTheListsLastElement) {
    struct Case {
        const char* name;
        std::vector<char16_t> list;
        std::optional<std::vector<char16_t>> expected;  // nullopt: refused
    };
    // The entry is 25 units, so an empty list becomes 25 + 2 = 27 units, and the 19-unit chkdsk
    // list becomes 19 + 1 + 25 + 2 = 47.
    const Case cases[] = {
        {"empty list: 27 units", MultiSz({}), MultiSz({kEntry})},
        {"one element of 19 units: 47 units", MultiSz({kChkdsk}), MultiSz({kChkdsk, kEntry})},
        {"two elements", MultiSz({kChkdsk, u"autocheck other"}), MultiSz({kChkdsk, u"autocheck other", kEntry})},
        // A list padded with extra zeros would otherwise get the entry after its end, where
        // the Session Manager never looks.
        {"padded with a third zero", Units(std::u16string_view(u"autocheck autochk *\0\0\0", 22)),
         MultiSz({kChkdsk, kEntry})},
        {"empty list padded", {0, 0, 0, 0}, MultiSz({kEntry})},
        // An element after an empty one is out of the Session Manager's reach: appending after
        // it would never run, dropping it would lose it.
        {"an element after the list's end", Units(std::u16string_view(u"autocheck autochk *\0\0x\0\0", 24)),
         std::nullopt},
        {"an element after an empty list", Units(std::u16string_view(u"\0x\0\0", 4)), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeded with a stray unit, so on success the output must be replaced, not appended to.
        std::vector<char16_t> list{u'?'};
        EXPECT_EQ(ListWithBootEntry(c.list, &list), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(list, *c.expected);
            // Every list it accepts is one in which FindBootEntry finds the entry.
            EXPECT_TRUE(FindBootEntry(list));
        }
    }
}

TEST(WindowsDirectoryPath, IsEmptyWhenTheDirectoryCannotBeHad) {
    {
        StagingMachine pc;
        // On a normal machine both paths come from the Windows directory and match the fixture's
        // constants.
        EXPECT_EQ(sim::ToUtf8(InstalledImagePath()), sim::ToUtf8(kImagePath));
        EXPECT_EQ(sim::ToUtf8(ClaimFilePath()), sim::ToUtf8(kClaimPath));
    }
    {
        StagingMachine pc;
        // When the directory call fails every time, both paths are empty rather than partial.
        pc.m.faults.FailAlways("GetSystemWindowsDirectoryW", win::ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_TRUE(InstalledImagePath().empty());
        EXPECT_TRUE(ClaimFilePath().empty());
    }
    for (std::size_t units : {259u, 260u, 300u}) {
        SCOPED_TRACE(units);
        StagingMachine pc;
        pc.m.windowsDirectory = u"C:\\" + std::u16string(units - 3, u'W');
        // 259 units fit a 260-unit buffer with their terminator; 260 and more do not.
        EXPECT_EQ(InstalledImagePath().empty(), units >= 260);
    }
}

TEST(StageBootPlan, StagesTheImageTheValuesAndTheEntryLast) {
    for (bool chinese : {false, true}) {
        SCOPED_TRACE(chinese);
        StagingMachine pc;
        // A fixed clock, so the staged time can be checked byte for byte.
        pc.m.systemTime = 0x01DC8F0012345678ull;
        const HandoffState before = Capture(pc.m);
        const std::size_t handles = pc.m.handles.OpenCount();
        // Durable writes before staging, to show afterwards that the image reached the disk.
        const std::uint64_t durable = pc.m.faults.DurableWrites();

        ASSERT_EQ(pc.Stage(chinese), 0u);

        EXPECT_EQ(*pc.m.files.Get(kImagePath), sim::MoveLabImageBytes());
        // The image went to the disk as it was written, not into a cache.
        EXPECT_GT(pc.m.faults.DurableWrites(), durable);
        auto plan = pc.m.registry.Get(sim::kSessionManagerKey, kVeltamoorMoveLabPlan);
        auto grow = pc.m.registry.Get(sim::kSessionManagerKey, kVeltamoorMoveLabGrow);
        auto language = pc.m.registry.Get(sim::kSessionManagerKey, kVeltamoorBootLanguage);
        ASSERT_TRUE(plan && grow && language);
        // Plan and grow are binary values holding exactly the image bytes.
        EXPECT_EQ(*plan, (sim::RegistryValue{sim::REG_BINARY, ImageBytes(pc.images.plan)}));
        EXPECT_EQ(*grow, (sim::RegistryValue{sim::REG_BINARY, ImageBytes(pc.images.grow)}));
        EXPECT_EQ(*language, (sim::RegistryValue{sim::REG_DWORD, DwordBytes(chinese ? 4 : 9)}));
        // The clock when it staged, which a later read compares with Windows' boot time.
        auto staged = pc.m.registry.Get(sim::kSessionManagerKey, kVeltamoorStagedUtc);
        ASSERT_TRUE(staged);
        EXPECT_EQ(staged->type, sim::REG_QWORD);
        ASSERT_EQ(staged->data.size(), 8u);
        // The eight bytes, read as little-endian, give back the clock value.
        EXPECT_EQ(LoadLe64(staged->data.data()), 0x01DC8F0012345678ull);
        EXPECT_EQ(BootExecuteUnits(pc.m), MultiSz({kChkdsk, kEntry}));
        // A successful stage leaves no claim file behind.
        EXPECT_FALSE(pc.m.files.Exists(kClaimPath));
        EXPECT_EQ(pc.m.handles.OpenCount(), handles);

        // Nothing else changed: drop what staging wrote and the rest is as before.
        HandoffState after = Capture(pc.m).WithoutHandoffValues();
        after.files.erase(sim::FoldCase(kImagePath));
        // Putting the chkdsk-only list back into BootExecute undoes the one change staging made to
        // an existing value.
        for (auto& [name, value] : after.values)
            if (name == kBootExecute) value.data = UnitBytes(MultiSz({kChkdsk}));
        EXPECT_EQ(after, before);

        // A staged machine is not clean and has a grow pending.
        EXPECT_FALSE(IsHandoffClean());
        EXPECT_TRUE(IsGrowPending());
    }
}

TEST(StageBootPlan, WritesTheListInTheOrderThatKeepsTheEntryLast) {
    StagingMachine pc;
    ASSERT_EQ(pc.Stage(), 0u);
    // Values are listed in the order they were first written: the entry's list already
    // existed, so check the write order through the calls instead.
    EXPECT_EQ(pc.m.faults.Calls("RegSetValueExW"), 5u);
    StagingMachine second;
    // Failing the fifth write, the list, leaves the list unchanged and removes the plan written
    // before it, so the list is the last thing staged.
    second.m.faults.Fail("RegSetValueExW", 5, kCantWrite);
    // The list write's own code is not returned; ERROR_WRITE_FAULT is returned in its place.
    EXPECT_EQ(second.Stage(), win::ERROR_WRITE_FAULT);
    EXPECT_EQ(BootExecuteUnits(second.m), MultiSz({kChkdsk}));
    EXPECT_FALSE(HasValue(second.m, kVeltamoorMoveLabPlan));
}

// Refusals before the image exists write nothing and delete nothing.
TEST(StageBootPlan, RefusesWithoutWritingAnything) {
    struct Case {
        const char* name;
        std::function<void(sim::Machine&)> arrange;
        std::uint32_t code;
    };
    std::vector<char16_t> forty(20000, u'x');
    forty[19998] = 0;
    forty[19999] = 0;
    // 16374 letters and two zeros make 16376 units; adding the 25-unit entry and its zero would
    // make 16402 units, 32804 bytes, over the 32768-byte limit.
    std::vector<char16_t> nearlyFull(16384 - 10, u'x');
    nearlyFull.push_back(0);
    nearlyFull.push_back(0);
    // Both ERROR_FILE_NOT_FOUND on opening and a missing key report ERROR_ACCESS_DENIED; a bad
    // list, an existing or unprobeable plan, or a list too full report ERROR_BUSY.
    const Case cases[] = {
        {"key cannot be opened", [](sim::Machine& m) { m.faults.Fail("RegOpenKeyExW", 1, win::ERROR_FILE_NOT_FOUND); },
         win::ERROR_ACCESS_DENIED},
        {"key missing",
         [](sim::Machine& m) { m.registry.Open(u"HKLM\\SYSTEM\\CurrentControlSet\\Control")->DeleteSubkey(u"Session Manager"); },
         win::ERROR_ACCESS_DENIED},
        {"BootExecute absent", [](sim::Machine& m) { m.registry.Delete(sim::kSessionManagerKey, kBootExecute); },
         win::ERROR_BUSY},
        {"BootExecute of 40,000 bytes", [&](sim::Machine& m) { SetBootExecute(m, forty); }, win::ERROR_BUSY},
        {"BootExecute as REG_SZ",
         [](sim::Machine& m) { SetValue(m, kBootExecute, sim::REG_SZ, UnitBytes(MultiSz({kChkdsk}))); },
         win::ERROR_BUSY},
        {"entry already listed", [](sim::Machine& m) { SetBootExecute(m, MultiSz({kChkdsk, kEntry})); },
         win::ERROR_BUSY},
        {"plan already present",
         [](sim::Machine& m) { SetValue(m, kVeltamoorMoveLabPlan, sim::REG_BINARY, std::vector<std::uint8_t>(136)); },
         win::ERROR_BUSY},
        {"plan present with another type",
         [](sim::Machine& m) { SetValue(m, kVeltamoorMoveLabPlan, sim::REG_DWORD, DwordBytes(0)); }, win::ERROR_BUSY},
        {"plan probe fails", [](sim::Machine& m) { m.faults.Fail("RegQueryValueExW", 3, win::ERROR_ACCESS_DENIED); },
         win::ERROR_BUSY},
        {"Windows directory unavailable",
         [](sim::Machine& m) { m.faults.FailAlways("GetSystemWindowsDirectoryW", win::ERROR_NOT_ENOUGH_MEMORY); },
         win::ERROR_PATH_NOT_FOUND},
        {"Windows directory of 260 units",
         [](sim::Machine& m) { m.windowsDirectory = u"C:\\" + std::u16string(257, u'W'); }, win::ERROR_PATH_NOT_FOUND},
        {"no executor resource", [](sim::Machine& m) { m.resources.items.erase({10, 102}); },
         win::ERROR_RESOURCE_DATA_NOT_FOUND},
        {"empty executor resource", [](sim::Machine& m) { m.resources.items[{10, 102}] = {}; },
         win::ERROR_RESOURCE_DATA_NOT_FOUND},
        {"resource lookup fails", [](sim::Machine& m) { m.faults.Fail("FindResourceW", 1, win::ERROR_RESOURCE_NAME_NOT_FOUND); },
         win::ERROR_RESOURCE_DATA_NOT_FOUND},
        {"resource cannot be loaded", [](sim::Machine& m) { m.faults.Fail("LoadResource", 1, win::ERROR_NOT_ENOUGH_MEMORY); },
         win::ERROR_RESOURCE_DATA_NOT_FOUND},
        {"resource cannot be locked", [](sim::Machine& m) { m.faults.Fail("LockResource", 1, 0); },
         win::ERROR_RESOURCE_DATA_NOT_FOUND},
        {"image left from before", [](sim::Machine& m) { m.files.Put(kImagePath, {'o', 'l', 'd'}); },
         win::ERROR_FILE_EXISTS},
        {"system directory missing", [](sim::Machine& m) { m.windowsDirectory = u"C:\\Elsewhere"; },
         win::ERROR_PATH_NOT_FOUND},
        {"image cannot be created", [](sim::Machine& m) { m.faults.Fail("CreateFileW", 1, win::ERROR_ACCESS_DENIED); },
         win::ERROR_ACCESS_DENIED},
        // A failure without a code must not read as success.
        {"image creation fails without a code", [](sim::Machine& m) { m.faults.Fail("CreateFileW", 1, 0); },
         win::ERROR_GEN_FAILURE},
        // A list that would outgrow what the boot-time side reads could never be undone.
        {"list too full for the entry", [&](sim::Machine& m) { SetBootExecute(m, nearlyFull); }, win::ERROR_BUSY},
        {"an element after the list's end",
         [](sim::Machine& m) {
             // The explicit length keeps both embedded zeros, so x sits after the end of the list
             // and staging refuses.
             SetBootExecute(m, Units(std::u16string_view(u"autocheck autochk *\0\0x\0\0", 24)));
         },
         win::ERROR_BUSY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagingMachine pc;
        // arrange runs before the baseline is taken, so only staging's own effects are compared.
        c.arrange(pc.m);
        const HandoffState before = Capture(pc.m);
        const std::size_t handles = pc.m.handles.OpenCount();
        EXPECT_EQ(pc.Stage(), c.code);
        // Nothing was written or deleted, even on the paths that opened keys or found resources.
        EXPECT_EQ(Capture(pc.m), before);
        EXPECT_EQ(pc.m.handles.OpenCount(), handles);
    }
}

// Failures after the image exists: the image and every handoff value are deleted again, and
// the list is unchanged.
TEST(StageBootPlan, RollsBackEveryFailureAfterTheImageExists) {
    struct Case {
        const char* name;
        sim::Fault fault;
        std::uint32_t code;
    };
    // Failures to write or flush the image map to ERROR_WRITE_FAULT, a failed second list read
    // maps to ERROR_BUSY, the first four value writes return their own code, and a failed list
    // write maps to ERROR_WRITE_FAULT.
    const Case cases[] = {
        {"image write fails", {"WriteFile", 1, kIoDevice}, win::ERROR_WRITE_FAULT},
        {"image write is short", {"WriteFile", 1, 0, 10}, win::ERROR_WRITE_FAULT},
        {"image write transfers nothing", {"WriteFile", 1, 0, 0}, win::ERROR_WRITE_FAULT},
        {"image flush fails", {"FlushFileBuffers", 1, kIoDevice}, win::ERROR_WRITE_FAULT},
        {"second list read fails", {"RegQueryValueExW", 4, kIoDevice}, win::ERROR_BUSY},
        {"second list read's size query fails", {"RegQueryValueExW", 4, win::ERROR_FILE_NOT_FOUND}, win::ERROR_BUSY},
        {"plan value", {"RegSetValueExW", 1, kCantWrite}, kCantWrite},
        {"grow value", {"RegSetValueExW", 2, win::ERROR_ACCESS_DENIED}, win::ERROR_ACCESS_DENIED},
        {"language value", {"RegSetValueExW", 3, kCantWrite}, kCantWrite},
        {"staging time", {"RegSetValueExW", 4, kCantWrite}, kCantWrite},
        {"BootExecute", {"RegSetValueExW", 5, win::ERROR_ACCESS_DENIED}, win::ERROR_WRITE_FAULT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagingMachine pc;
        // Values of an earlier boot-time run are handoff values too; the rollback deletes them.
        pc.m.registry.SetQword(sim::kSessionManagerKey, kVeltamoorMarkerUtc, 1234);
        const HandoffState before = Capture(pc.m);
        const std::size_t handles = pc.m.handles.OpenCount();
        pc.m.faults.Arm(c.fault);
        EXPECT_EQ(pc.Stage(), c.code);
        // What staging wrote and the earlier marker value are both gone; everything else is as
        // before.
        EXPECT_EQ(Capture(pc.m), before.WithoutHandoffValues());
        EXPECT_EQ(pc.m.handles.OpenCount(), handles);
        // Clean again, so a later stage is not refused because of this one.
        EXPECT_TRUE(IsHandoffClean());
        EXPECT_FALSE(IsGrowPending());
    }
}

TEST(StageBootPlan, AListChangedWhileTheImageWasWrittenIsRolledBack) {
    struct Case {
        const char* name;
        std::function<void(sim::Machine&)> change;
    };
    const Case cases[] = {
        {"element added", [](sim::Machine& m) { SetBootExecute(m, MultiSz({kChkdsk, u"autocheck other"})); }},
        {"same length, other text", [](sim::Machine& m) { SetBootExecute(m, MultiSz({u"autocheck autochk +"})); }},
        {"emptied", [](sim::Machine& m) { SetBootExecute(m, MultiSz({})); }},
        {"deleted", [](sim::Machine& m) { m.registry.Delete(sim::kSessionManagerKey, kBootExecute); }},
        {"entry added by another copy",
         [](sim::Machine& m) { SetBootExecute(m, MultiSz({kChkdsk, kEntry})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StagingMachine pc;
        // Another program changes the list while the image is being written.
        pc.m.session.afterFileWrite = [&](const std::u16string&) { c.change(pc.m); };
        EXPECT_EQ(pc.Stage(), win::ERROR_BUSY);
        // Cleared once staging has returned, so no later write on this machine runs the change
        // again.
        pc.m.session.afterFileWrite = nullptr;
        // The expected state is a fresh machine with the same change applied: the other program's
        // edit stays and staging's writes are gone.
        const HandoffState expected = [&] {
            StagingMachine other;
            c.change(other.m);
            return Capture(other.m).WithoutHandoffValues();
        }();
        EXPECT_EQ(Capture(pc.m), expected);
        EXPECT_FALSE(pc.m.files.Exists(kImagePath));
        EXPECT_FALSE(HasValue(pc.m, kVeltamoorMoveLabPlan));
    }
}

// Every call staging makes, failed at each of its occurrences: the result is never 0 unless
// the failure is one that staging ignores, and the machine is either staged in full or as
// before (less the handoff values, which a rollback deletes).
TEST(StageBootPlan, AnySingleFailureLeavesEitherTheStagedStateOrTheStateBefore) {
    const char* calls[] = {"RegOpenKeyExW", "RegQueryValueExW", "GetSystemWindowsDirectoryW", "FindResourceW",
                           "LoadResource", "LockResource", "CreateFileW", "WriteFile", "FlushFileBuffers",
                           "RegSetValueExW", "RegFlushKey"};
    std::map<std::string, std::uint64_t> counts;
    HandoffState staged;
    {
        StagingMachine pc;
        std::map<std::string, std::uint64_t> start;
        // Calls made while building the machine are subtracted, which leaves only staging's own
        // calls.
        for (const char* c : calls) start[c] = pc.m.faults.Calls(c);
        ASSERT_EQ(pc.Stage(), 0u);
        for (const char* c : calls) counts[c] = pc.m.faults.Calls(c) - start[c];
        // The fully staged state, which a run whose only failure is an ignored one must reach.
        staged = Capture(pc.m);
    }
    int injected = 0;
    for (const char* call : calls) {
        // Each listed call must occur at least once, or the loop for it would test nothing.
        ASSERT_GT(counts[call], 0u) << call << " is not made by staging";
        for (std::uint64_t nth = 1; nth <= counts[call]; ++nth) {
            SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth));
            StagingMachine pc;
            const HandoffState before = Capture(pc.m);
            // A fresh machine for each occurrence, failing only the nth call of one function.
            pc.m.faults.Fail(call, nth, kIoDevice);
            const std::uint32_t code = pc.Stage();
            ++injected;
            if (std::string(call) == "RegFlushKey") {
                EXPECT_EQ(code, 0u);  // its result is ignored
                EXPECT_EQ(Capture(pc.m), staged);
                continue;
            }
            EXPECT_NE(code, 0u);
            // Any other failure rolls back, so the result is never a partial stage.
            EXPECT_EQ(Capture(pc.m), before.WithoutHandoffValues());
            EXPECT_TRUE(IsHandoffClean());
        }
    }
    // A floor above the eleven listed calls, so repeated occurrences such as the five value writes
    // were covered.
    EXPECT_GE(injected, 15);
}

TEST(StageBootPlan, ARollbackThatCannotDeleteTheImageLeavesItForTheCleanStateTest) {
    for (std::uint32_t error : {win::ERROR_ACCESS_DENIED, win::ERROR_SHARING_VIOLATION}) {
        SCOPED_TRACE(error);
        StagingMachine pc;
        const HandoffState before = Capture(pc.m);
        // The grow value write fails after the image exists, which starts a rollback.
        pc.m.faults.Fail("RegSetValueExW", 2, kCantWrite);
        // The rollback cannot delete the image, with either error code.
        pc.m.faults.Fail("DeleteFileW", 1, error);
        EXPECT_EQ(pc.Stage(), kCantWrite);
        HandoffState after = Capture(pc.m);
        // The image is the only leftover; without it the state matches a full rollback.
        ASSERT_TRUE(after.files.count(sim::FoldCase(kImagePath)));
        after.files.erase(sim::FoldCase(kImagePath));
        EXPECT_EQ(after, before.WithoutHandoffValues());
        // The leftover image keeps anyone from staging on top of it.
        EXPECT_FALSE(IsHandoffClean());
        // A second try is refused with ERROR_FILE_EXISTS because of the leftover image.
        EXPECT_EQ(pc.Stage(), win::ERROR_FILE_EXISTS);
    }
}

}  // namespace
}  // namespace velta::testing
