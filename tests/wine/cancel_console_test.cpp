// The real Veltamoor.exe under Wine, on a Wine prefix where nothing was ever scheduled (and
// whose Session Manager has no boot list at all): --cancel and --cancel --restore say so, in
// both languages, with their exit codes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/wine.h"

namespace velta::testing {
namespace {

struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;
};

TEST(WineCancel, NothingToCancelAndNoSizeToGiveBack) {
    const std::string program = WindowsProgram("Veltamoor.exe");
    ASSERT_TRUE(std::ifstream(program).good()) << program << " is missing: build it with `make windows`";
    const std::string usage = "Usage\nVeltamoor.exe [--lang zh|en] [--scan | --preview MiB | --extract-marker PATH]\n";
    const Case cases[] = {
        {{"--cancel"}, 0, "No resize is scheduled; there is nothing to cancel.\n"},
        {{"--lang", "zh", "--cancel"}, 0, "没有已安排的扩容，无需取消。\n"},
        {{"--lang", "en", "--cancel", "--restore"}, 1,
         "No resize is scheduled; there is nothing to cancel.\n"
         "Could not give the data volume its space back: its former size is not known.\n"},
        {{"--lang", "zh", "--cancel", "--restore"}, 1,
         "没有已安排的扩容，无需取消。\n无法恢复数据卷的空间：数据卷原来的大小未知。\n"},
        {{"--cancel", "--restore", "--scan"}, 2, usage},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command{program};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const auto r = RunWine(command, "en_US.UTF-8");
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace
}  // namespace velta::testing
