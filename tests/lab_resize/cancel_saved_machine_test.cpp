// The lab cancels and restores on saved machines: `resize --no-restart --out` saves a machine
// with the resize staged (its boot list, values and executor travel with it), `run --out`
// saves what the program's --cancel and --cancel --restore left.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/process.h"

namespace velta::testing {
namespace {

const std::string kLab = std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab";
const std::string kMachine = std::string(VELTA_SOURCE_DIR) + "/lab/machines/gpt-adjacent.json";

std::string Scratch(const std::string& name) {
    const std::string dir = std::string(VELTA_HOST_BUILD_DIR) + "/lab-cancel-" + name;
    RunProcess({"rm", "-rf", dir});
    RunProcess({"mkdir", "-p", dir});
    return dir;
}

// The partition line of the data volume D: in a scan (#4 on this machine).
std::string DataLine(const std::string& machine) {
    const auto scan = RunProcess({kLab, "run", "--machine", machine, "--", "--scan"});
    const auto at = scan.out.find("\n#4 ");
    if (at == std::string::npos) return {};
    return scan.out.substr(at + 1, scan.out.find('\n', at + 1) - at - 1);
}

TEST(LabCancel, StagedThenCancelledThenRestoredOnSavedMachines) {
    const std::string dir = Scratch("road");
    const std::string before = DataLine(kMachine);
    ASSERT_FALSE(before.empty());

    const auto staged = RunProcess({kLab, "resize", "--machine", kMachine, "--amount", "10240", "--no-restart",
                                    "--out", dir + "/staged"});
    ASSERT_EQ(staged.exitCode, 0) << staged.out << staged.err;
    EXPECT_NE(staged.out.find("Window state: staged, not yet run\n"), std::string::npos) << staged.out;
    EXPECT_NE(DataLine(dir + "/staged/machine.json"), before) << "the schedule shrank D: online";

    const auto cancel = RunProcess({kLab, "run", "--machine", dir + "/staged/machine.json", "--out",
                                    dir + "/cancelled", "--", "--cancel"});
    EXPECT_EQ(cancel.exitCode, 0) << cancel.err;
    // gpt-adjacent.json's D: is 300 GiB; the schedule took 10 GiB of it.
    EXPECT_EQ(cancel.out,
              "Removed the resize from the boot list; it will not run at the next start.\n"
              "Kept the data volume's former size: 300 GB.\n"
              "Deleted the boot-time executor.\n"
              "Deleted the resize plan.\n"
              "The resize is cancelled; nothing is scheduled.\n");
    // A second cancel on the saved result finds nothing left.
    const auto again = RunProcess({kLab, "run", "--machine", dir + "/cancelled/machine.json", "--", "--cancel"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out, "No resize is scheduled; there is nothing to cancel.\n");

    const auto restore = RunProcess({kLab, "run", "--machine", dir + "/cancelled/machine.json", "--out",
                                     dir + "/restored", "--", "--cancel", "--restore"});
    EXPECT_EQ(restore.exitCode, 0) << restore.out << restore.err;
    EXPECT_EQ(DataLine(dir + "/restored/machine.json"), before) << "D: at its place and size again";
    // Restored once: the size is no longer kept.
    const auto twice = RunProcess({kLab, "run", "--machine", dir + "/restored/machine.json", "--", "--cancel",
                                   "--restore"});
    EXPECT_EQ(twice.exitCode, 1);
}

}  // namespace
}  // namespace velta::testing
