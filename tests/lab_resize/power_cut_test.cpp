// The lab's power cut: `resize` counts the boot-time run's writes, cuts the power after the
// Nth of them, restarts until the handoff settles, and keeps its exit code honest.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lab/machine_file.h"
#include "lab/resize_command.h"
#include "sim/core/machine.h"
#include "tests/support/process.h"

namespace velta::testing {
namespace {

// Path of the host-built lab binary; only the option test below starts it as a process, while the
// other tests call lab::Resize in this process.
const std::string kLab = std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab";

// An MBR disk whose D: gives C: 200 MiB, so that the executor moves D: at boot.
constexpr char kMachine[] = R"({
  "disks": [{
    "number": 0, "size": "4 GiB", "physicalSectorSize": 4096, "style": "mbr",
    "partitions": [
      {"start": "1 MiB", "length": "1024 MiB", "type": "0x07", "active": true},
      {"start": "1025 MiB", "length": "1536 MiB", "type": "0x07"}]}],
  "volumes": [
    {"disk": 0, "partition": 1, "mountPoints": ["C:\\"], "fileSystem": "NTFS", "used": "512 MiB"},
    {"disk": 0, "partition": 2, "mountPoints": ["D:\\"], "fileSystem": "NTFS", "used": "256 MiB"}]
})";
// C: ends at 1 + 1024 = 1025 MiB, exactly where D: starts, so no free space lies behind C: and all
// of this amount has to be taken from D:.
constexpr std::uint64_t kAmountMiB = 200;

struct Road {
    // Starts at -1 so that a Road that was never filled in matches neither exit code 0 nor 1.
    int code = -1;
    std::string out;
};

// Each call loads a fresh Machine from kMachine, so no run sees another's writes; a nullopt cut
// means the power stays on. Anything written to err fails the test, but the Road is still returned
// so its output can be checked.
Road RunRoad(std::optional<std::uint64_t> cut, std::optional<std::uint64_t> seed = std::nullopt) {
    sim::Machine m;
    sim::LoadMachineText(m, kMachine, ".");
    lab::ResizeOptions options;
    options.amountMebibytes = kAmountMiB;
    options.cutPowerAfter = cut;
    options.cacheSeed = seed;
    std::ostringstream out, err;
    Road r;
    r.code = lab::Resize(m, options, {}, out, err);
    r.out = out.str();
    EXPECT_EQ(err.str(), "");
    return r;
}

// Returns 0 when the line is absent, which every cut run must show. The newline on both sides
// makes the pattern match only a whole line.
std::uint64_t DurableWrites(const std::string& out) {
    std::smatch match;
    static const std::regex line("\ndurable writes: ([0-9]+)\n");
    if (!std::regex_search(out, match, line)) return 0;
    return std::stoull(match[1]);
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Searching again from at + 1 rather than past the match also counts overlapping occurrences.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The exit code says what the last lines say.
void ExpectHonestEnd(const Road& r) {
    const bool completed = r.out.find("Resize: completed\n") != std::string::npos;
    const bool clean = r.out.find("Handoff: clean\n") != std::string::npos;
    // Exit code 0 only with both lines present; completed with a handoff that is not clean, for
    // example, must give 1.
    EXPECT_EQ(r.code, completed && clean ? 0 : 1) << r.out;
}

TEST(LabPowerCut, TheRunsWriteCountIsTheRangeOfTheCut) {
    const Road clean = RunRoad(std::nullopt);
    ASSERT_EQ(clean.code, 0) << clean.out;
    EXPECT_EQ(Count(clean.out, "durable writes: "), 1u) << clean.out;
    const std::uint64_t writes = DurableWrites(clean.out);
    // At least 3 writes keeps the three cut points below distinct: with 3 writes they are 0, 1 and
    // 2.
    ASSERT_GE(writes, 3u) << clean.out;

    // After the last write there is none to stop: the run completes as without a cut.
    const Road last = RunRoad(writes);
    EXPECT_EQ(last.code, 0) << last.out;
    EXPECT_EQ(DurableWrites(last.out), writes);
    EXPECT_NE(last.out.find("The power stayed on"), std::string::npos) << last.out;

    // Before it the power goes off, at exactly that write.
    for (std::uint64_t n : {std::uint64_t{0}, writes / 2, writes - 1}) {
        SCOPED_TRACE("cut after " + std::to_string(n));
        const Road cut = RunRoad(n);
        EXPECT_NE(cut.out.find("ran until the power went off"), std::string::npos) << cut.out;
        EXPECT_NE(cut.out.find("The power went off after write " + std::to_string(n) +
                               " of the boot-time run: every write not yet durable is lost.\n"),
                  std::string::npos)
            << cut.out;
        EXPECT_EQ(Count(cut.out, "durable writes: "), 0u);
        // The restart headers count up to 5, so the run either reports the handoff settled or has
        // used the fifth and last restart.
        EXPECT_LE(Count(cut.out, "after the power cut\n"), 5u);
        const bool settled = cut.out.find("The handoff settled") != std::string::npos;
        EXPECT_TRUE(settled || Count(cut.out, "== Restart 5 of at most 5 after the power cut\n") == 1) << cut.out;
        ExpectHonestEnd(cut);
    }
}

TEST(LabPowerCut, ASeedGivesTheSameRoadEveryTime) {
    const std::uint64_t writes = DurableWrites(RunRoad(std::nullopt).out);
    ASSERT_GE(writes, 3u);
    const Road first = RunRoad(writes / 2, 11);
    EXPECT_NE(first.out.find("of the writes not yet durable, a part chosen by seed 11 survives"), std::string::npos)
        << first.out;
    ExpectHonestEnd(first);
    // Same cut and seed 11 again: the whole report and the code must match byte for byte, so which
    // unsaved writes survive depends only on the seed.
    const Road again = RunRoad(writes / 2, 11);
    EXPECT_EQ(again.out, first.out);
    EXPECT_EQ(again.code, first.code);
}

TEST(LabPowerCut, TheOptionsAreCheckedBeforeAnythingRuns) {
    struct Row {
        std::vector<std::string> args;
        std::string errHas;
    };
    // 18446744073709551616 is one more than the largest unsigned 64-bit value, so this row checks
    // that overflow is refused rather than wrapped.
    const Row rows[] = {
        {{"--cut-power-after", "-1"}, "--cut-power-after needs a whole number from 0 up, got \"-1\""},
        {{"--cut-power-after", "12x"}, "--cut-power-after needs a whole number"},
        {{"--cut-power-after", "18446744073709551616"}, "--cut-power-after needs a whole number"},
        {{"--cut-power-after", "3", "--cache-seed", "seed"}, "--cache-seed needs a whole number"},
        {{"--cache-seed", "3"}, "--cache-seed needs --cut-power-after"},
        {{"--cut-power-after"}, "--cut-power-after needs a value"},
        {{"--cut-power-after", "3", "--restarts-after-cut", "6"}, "--restarts-after-cut needs a whole number from 0 to 5"},
        {{"--restarts-after-cut", "0"}, "--restarts-after-cut needs --cut-power-after"},
    };
    for (const Row& row : rows) {
        // A valid amount is always given, so only the row's own options can cause the refusal.
        // Exit 2, an empty stdout and the usage line on stderr show the options were rejected
        // before anything ran.
        std::vector<std::string> argv{kLab, "resize", "--amount", "300"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        auto r = RunProcess(argv);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(row.errHas), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("[--cut-power-after N [--cache-seed S] [--restarts-after-cut R]]"), std::string::npos)
            << r.err;
    }
}

}  // namespace
}  // namespace velta::testing
