// The lab running Veltamoor.exe's command line on the example machines.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/example_report.h"
#include "tests/support/process.h"

namespace velta::testing {
namespace {

// Runs the lab binary from the build directory on a machine file under lab/machines and passes
// everything after "--" to the simulated Veltamoor.exe. It returns the exit code and the captured
// stdout and stderr. The tests check that output in several ways: the English scan must match the
// stored example exactly, the Chinese scan's header is compared, each preview must add one trailer
// line at amounts on and around each layout's bounds, and the scripted demo's steps must appear in
// order. Exit code 0 goes with a report or an applicable preview, and 2 with a refused one.
ProcessResult Lab(const std::string& machine, const std::vector<std::string>& args) {
    std::vector<std::string> argv{std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab", "run", "--machine",
                                  std::string(VELTA_SOURCE_DIR) + "/lab/machines/" + machine, "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv);
}


// The whole of stdout must equal the stored English report, so any change to the report's wording
// or spacing fails here until the example changes too.
TEST(LabReport, ReproducesTheExampleScanByteForByte) {
    auto r = Lab("demo.json", {"--scan"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, kExampleReportEnglish);
}

TEST(LabReport, ChineseExampleStartsAsExpected) {
    auto r = Lab("demo.json", {"--lang", "zh", "--scan"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Everything before the first partition row, which starts with "#1 ", is the header: title,
    // disk line and column names, compared exactly.
    EXPECT_EQ(r.out.substr(0, r.out.find("#1 ")), "维尔塔莫\n磁盘  0 MBR | 逻辑/物理扇区  512/4096 B\n分区编号 / 起始字节 / 长度 / 类型\n");
    // The sentence is searched with a newline on each side, so it must stand as a whole line of
    // its own.
    EXPECT_NE(r.out.find("\n此布局需要重启扩容。\n"), std::string::npos);
}

TEST(LabReport, ConsoleOutputShowsTheSameText) {
    auto r = Lab("demo.json", {"--scan"});
    // Built by hand because --console is placed without the "--" separator that Lab always adds;
    // the two runs must print identical text.
    auto console = RunProcess({std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab", "run", "--machine",
                               std::string(VELTA_SOURCE_DIR) + "/lab/machines/demo.json", "--console", "--scan"});
    EXPECT_EQ(console.exitCode, 0);
    EXPECT_EQ(console.out, r.out);
}

struct PreviewCase {
    const char* machine;
    const char* mebibytes;
    int exitCode;
    std::string lastLine;
};

TEST(LabReport, PreviewAcceptsOnlyAmountsBetweenTheBounds) {
    const std::string refused = "This layout or amount cannot produce an applicable plan.\n";
    // gpt-unallocated accepts only 30720 MiB (30 × 1024), so 1 MiB and one MiB either side are
    // refused. demo accepts 1 to 60928 MiB (59.5 × 1024): 1 MiB reads 80 GB and 10240 MiB (10 GiB)
    // reads 90 GB. 17592186044415 is 2^44 − 1 MiB, a byte count just under 2^64, and it must be
    // refused like any amount over the bound. For mbr-logical, 152576 MiB (149 × 1024) is the
    // first refused amount.
    const PreviewCase cases[] = {
        // Unallocated only: 30 GiB growable, so exactly 30720 MiB is the one valid amount.
        // C: holds 120 GiB less 4 KiB of NTFS; + 30 GiB reads 150 GB.
        {"gpt-unallocated.json", "30720", 0, "Estimated capacity after resize  150 GB\n"},
        {"gpt-unallocated.json", "30719", 2, refused},
        {"gpt-unallocated.json", "30721", 2, refused},
        {"gpt-unallocated.json", "1", 2, refused},
        // Adjacent data: nothing unallocated, 59.5 GiB (60928 MiB) shrinkable from D:.
        {"demo.json", "1", 0, "Estimated capacity after resize  80 GB\n"},
        {"demo.json", "10240", 0, "Estimated capacity after resize  90 GB\n"},
        {"demo.json", "60928", 0, "Estimated capacity after resize  139.5 GB\n"},
        {"demo.json", "60929", 2, refused},
        {"demo.json", "17592186044415", 2, refused},
        // A logical D: (150 GiB free, less the volume's own files) followed by a second
        // logical NTFS partition: the chain check at boot accepts it, so D: gives space.
        {"mbr-logical.json", "152575", 0, "Estimated capacity after resize  249 GB\n"},
        {"mbr-logical.json", "152576", 2, refused},
    };
    for (const auto& c : cases) {
        auto r = Lab(c.machine, {"--preview", c.mebibytes});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.machine << " " << c.mebibytes << r.err;
        // Guards the substr below: if the output were shorter than the expected line, size() −
        // lastLine.size() would wrap and substr would throw.
        ASSERT_GT(r.out.size(), c.lastLine.size()) << c.machine << " " << c.mebibytes;
        EXPECT_EQ(r.out.substr(r.out.size() - c.lastLine.size()), c.lastLine) << c.machine << " " << c.mebibytes;
        // A preview must print the scan report unchanged and then exactly one more line, which is
        // checked both by prefix and by total length.
        auto scan = Lab(c.machine, {"--scan"});
        EXPECT_EQ(r.out.substr(0, scan.out.size()), scan.out) << "the preview begins with the report";
        EXPECT_EQ(r.out.size(), scan.out.size() + c.lastLine.size()) << "one trailer line";
    }
    // The same 10 GiB preview on demo must give the same 90 GB figure in the Chinese trailer.
    auto zh = Lab("demo.json", {"--lang", "zh", "--preview", "10240"});
    EXPECT_NE(zh.out.find("\n扩容后预计容量  90 GB\n"), std::string::npos);
}

TEST(LabDemo, EachStepSaysWhatItShowsAndTheRefusedPreviewNamesTheBound) {
    auto r = RunProcess({std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab", "demo"});
    EXPECT_EQ(r.exitCode, 0);
    // Nothing may be written to stderr while the demo runs.
    EXPECT_EQ(r.err, "");
    // Every step: a heading, the command, the program's own output, its exit code.
    const std::string steps[] = {
        "== The scan report: the disk, its partitions, and how far C: can grow into D:.\n$ Veltamoor.exe --scan\n" +
            kExampleReportEnglish + "(exit code 0)\n",
        "== The same report in Chinese.\n$ Veltamoor.exe --lang zh --scan\n维尔塔莫\n",
        "== A preview of 10240 MiB more for C: is within what this layout allows (1 MiB to 60928 MiB), so the "
        "report ends with the estimated size.\n$ Veltamoor.exe --preview 10240\n",
        "Estimated capacity after resize  90 GB\n(exit code 0)\n",
        "== A preview of 70000 MiB more for C: is refused: above the most C: can gain here (60928 MiB, the "
        "report's \"Maximum increase\").\n$ Veltamoor.exe --preview 70000\n",
        "This layout or amount cannot produce an applicable plan.\n(exit code 2)\n",
    };
    // Each step is searched from the end of the previous match, so the steps must appear in this
    // order. Text between them is allowed, such as the rest of the Chinese report or the report
    // printed before a preview's last line.
    std::size_t at = 0;
    for (const auto& step : steps) {
        std::size_t found = r.out.find(step, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order:\n" << step << "\nin:\n" << r.out;
        at = found + step.size();
    }
}

}  // namespace
}  // namespace velta::testing
