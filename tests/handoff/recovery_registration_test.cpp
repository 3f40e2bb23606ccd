// After the recovery partition moved: the desktop program reads where Windows' recovery
// environment points and, when that is not the partition's new place, registers it again
// with reagentc from System32; a registration that does not take is reported.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/handoff/recovery_registration.h"
#include "sim/core/machine.h"
#include "sim/core/text.h"
#include "sim/storage/partition_table.h"
#include "tests/inspect/sim_pc.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t kWindowsStart = MiB;
constexpr std::uint64_t kWindowsLength = 20 * GiB;
// kMovedStart is 1 MiB + 20 GiB + 10 GiB. kOldStart is C:'s end, where the recovery partition sat
// before the move. A configuration at kOldStart is therefore stale, and one at kMovedStart already
// matches.
constexpr std::uint64_t kMovedStart = kWindowsStart + kWindowsLength + 10 * GiB;
constexpr std::uint64_t kOldStart = kWindowsStart + kWindowsLength;
// The expected command lines quote this full path, so a run that names reagentc in any other way
// does not match.
const std::u16string kReAgentC = u"C:\\Windows\\System32\\ReAgentc.exe";

// C: and the recovery partition at its new place, 10 GiB after C:'s end.
void MovedLayout(SimPc& pc, bool mbr) {
    // Both layouts hold the same two ranges: C: first, then the 1 GiB recovery partition at
    // kMovedStart. The MBR table marks C: active, and the GPT table gives the two entries ids 1
    // and 2, with attribute bits on the recovery entry.
    if (mbr) {
        pc.MbrDisk(0, 64 * GiB, {{kWindowsStart, kWindowsLength, 0x07, true}, {kMovedStart, GiB, 0x27}});
    } else {
        pc.GptDisk(0, 64 * GiB,
                   {{kWindowsStart, kWindowsLength, sim::gpt_type::BasicData, PartGuid(1), 0, u""},
                    {kMovedStart, GiB, sim::gpt_type::Recovery, PartGuid(2), 0x8000000000000001ull, u""}});
    }
    pc.NtfsVolume(0, 1, {u"C:\\"}, 5 * GiB, 1);
}

void Configure(sim::Machine& m, bool enabled, std::uint64_t offset) {
    m.recovery.configured = true;
    m.recovery.enabled = enabled;
    m.recovery.offset = offset;
    // The state is written out as the configuration file. Configuration() reads that file back, so
    // the checks after a run see what reagentc left in it rather than the fields set here.
    sim::WriteReAgentXml(m);
}

std::optional<RecoveryLocation> Configuration(sim::Machine& m) {
    const auto* bytes = m.files.Get(sim::ReAgentXmlPath(m));
    // A missing file yields nullopt. Every case in the table test configures first, so it asserts
    // the file is present after the run.
    if (bytes == nullptr) return std::nullopt;
    // The raw bytes go to ParseReAgentXml unchanged, whatever encoding the simulator wrote them
    // in.
    return ParseReAgentXml(std::string(bytes->begin(), bytes->end()));
}

// Each case configures recovery and calls RegisterMovedRecovery once with the new start. It then
// checks the result, the exact reagentc command lines, the configuration afterwards, and that no
// handle is left open.
TEST(RecoveryRegistration, AStaleLocationIsRegisteredAgainAndCheckedOnceMore) {
    struct Case {
        const char* name;
        bool mbr;
        std::function<void(sim::Machine&)> arrange;
        RecoveryRepair expected;
        std::vector<std::u16string> commands;
        bool enabledAfter;
        std::uint64_t offsetAfter;
    };
    // A registration is /disable followed by /enable, in that order. A case that expects no
    // commands means reagentc was never started.
    const std::vector<std::u16string> both = {u"\"" + kReAgentC + u"\" /disable", u"\"" + kReAgentC + u"\" /enable"};
    // On GPT, a configuration already at kMovedStart or one that is disabled needs nothing. On
    // MBR, both cases expect a registration whatever offset was configured.
    const Case cases[] = {
        {"GPT, still at the old place", false, [](sim::Machine& m) { Configure(m, true, kOldStart); },
         RecoveryRepair::Registered, both, true, kMovedStart},
        {"GPT, already at the new place", false, [](sim::Machine& m) { Configure(m, true, kMovedStart); },
         RecoveryRepair::NotNeeded, {}, true, kMovedStart},
        {"MBR is always registered again", true, [](sim::Machine& m) { Configure(m, true, kMovedStart); },
         RecoveryRepair::Registered, both, true, kMovedStart},
        {"MBR, still at the old place", true, [](sim::Machine& m) { Configure(m, true, kOldStart); },
         RecoveryRepair::Registered, both, true, kMovedStart},
        {"disabled before the resize stays as it was", false, [](sim::Machine& m) { Configure(m, false, 0); },
         RecoveryRepair::NotNeeded, {}, false, 0},
        {"enabling fails: reported, and the check sees it", false,
         [](sim::Machine& m) {
             Configure(m, true, kOldStart);
             // The /enable step fails, so both commands are recorded yet the configuration
             // afterwards reads disabled at offset 0, and the result is Failed.
             m.recovery.enableFailure = 2;
         },
         RecoveryRepair::Failed, both, false, 0},
        {"reagentc cannot be started", false,
         [](sim::Machine& m) {
             Configure(m, true, kOldStart);
             // The first and second CreateProcessW calls fail, so no command is recorded and the
             // stale kOldStart remains; the failure is still reported as Failed.
             m.faults.Fail("CreateProcessW", 1, 5);
             m.faults.Fail("CreateProcessW", 2, 5);
         },
         RecoveryRepair::Failed, {}, true, kOldStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh SimPc per case keeps commands, faults and handles from one case out of the next.
        SimPc pc;
        MovedLayout(pc, c.mbr);
        c.arrange(pc.machine);
        // RegisterMovedRecovery takes no machine argument, yet its effects are checked on
        // pc.machine, the machine of the SimPc just built.
        EXPECT_EQ(RegisterMovedRecovery(kMovedStart, c.mbr), c.expected);
        EXPECT_EQ(pc.machine.recovery.commands, c.commands);
        auto after = Configuration(pc.machine);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->enabled, c.enabledAfter);
        EXPECT_EQ(after->offset, c.offsetAfter);
        // This is checked after every case, the failing ones included, so each path must close
        // whatever it opened.
        EXPECT_EQ(pc.machine.handles.OpenCount(), 0u) << "a process, thread or file handle was left open";
    }
}

// With no configuration file at all there is nothing to register again: the result is NotNeeded
// and reagentc never runs.
TEST(RecoveryRegistration, WithoutAConfigurationThereIsNothingToKeepWorking) {
    SimPc pc;
    MovedLayout(pc, false);
    EXPECT_EQ(RegisterMovedRecovery(kMovedStart, false), RecoveryRepair::NotNeeded);
    EXPECT_TRUE(pc.machine.recovery.commands.empty());
}

TEST(RecoveryRegistration, TheConfigurationIsReadInEitherEncoding) {
    auto utf16 = [](const std::string& ascii) {
        // Widens ASCII to UTF-16 little-endian: the FF FE byte-order mark, then each character
        // followed by a zero byte, so "<" becomes '<', '\0'.
        std::string bytes = "\xFF\xFE";
        for (char c : ascii) bytes += c, bytes += '\0';
        return bytes;
    };
    // The same enabled document in both encodings must give enabled with the offset written in it.
    const std::string enabled =
        "<?xml version='1.0' encoding='utf-8'?><WindowsRE version=\"2.0\">"
        "<WinreLocation path=\"\\Recovery\\WindowsRE\" id=\"0\" offset=\"537919488\" guid=\"{0}\"/>"
        "<InstallState state=\"1\"/></WindowsRE>";
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<RecoveryLocation> expected;
    };
    // A result needs both a WinreLocation offset and an InstallState. A missing InstallState, a
    // negative offset, an element name that only shares a prefix, or an offset past 64 bits all
    // give nullopt. InstallState 0 reads as disabled.
    const Case cases[] = {
        {"UTF-8", enabled, RecoveryLocation{true, 537919488}},
        {"UTF-16 with its byte-order mark", utf16(enabled), RecoveryLocation{true, 537919488}},
        {"disabled", "<WinreLocation path=\"\" id=\"0\" offset=\"0\"/><InstallState state=\"0\"/>",
         RecoveryLocation{false, 0}},
        {"no InstallState", "<WinreLocation offset=\"1048576\"/>", std::nullopt},
        {"an offset that is not a number", "<WinreLocation offset=\"-1\"/><InstallState state=\"1\"/>", std::nullopt},
        {"an element whose name only begins the same", "<WinreLocationX offset=\"5\"/><InstallState state=\"1\"/>",
         std::nullopt},
        {"an offset beyond 64 bits", "<WinreLocation offset=\"99999999999999999999\"/><InstallState state=\"1\"/>",
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = ParseReAgentXml(c.bytes);
        // ASSERT ends the test on a presence mismatch, so c.expected is never dereferenced when it
        // is empty.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->enabled, c.expected->enabled) << c.name;
        EXPECT_EQ(got->offset, c.expected->offset) << c.name;
    }
}

}  // namespace
}  // namespace velta::testing
