// The lab on disk images made by sgdisk and sfdisk whose recovery partition, right after C:,
// holds an NTFS made by mkntfs with the recovery environment's folder: the report offers the
// free space behind it, and the resize moves the partition across that space with every file
// intact for ntfs-3g, the table clean for the partitioning tools, the partition's type, GUID
// and attributes as they were, and the recovery environment registered at its new place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/inspect/amounts.h"
#include "sim/core/text.h"
#include "tests/sim_storage/ntfs_tools.h"
#include "tests/support/process.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t kDiskSize = 192 * MiB;
constexpr std::uint64_t kWindowsStart = MiB;
constexpr std::uint64_t kWindowsLength = 64 * MiB;
constexpr std::uint64_t kRecoveryStart = kWindowsStart + kWindowsLength;
constexpr std::uint64_t kRecoveryLength = 32 * MiB;
const std::string kLab = std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab";

enum class Style { Gpt, Mbr };

class LabRecoveryRoad : public ::testing::TestWithParam<Style> {
protected:
    void SetUp() override {
        gpt_ = GetParam() == Style::Gpt;
        dir_ = ::testing::TempDir() + "velta_recovery_road_" + std::to_string(::getpid()) + (gpt_ ? "_gpt" : "_mbr");
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        image_ = dir_ + "/disk.img";
        ASSERT_EQ(RunCommand("truncate -s " + std::to_string(kDiskSize) + " " + image_).status, 0);
        const std::string recoveryEnd = std::to_string((kRecoveryStart + kRecoveryLength) / 512 - 1);
        CommandResult table;
        if (gpt_) {
            // Windows gives its recovery partition the attributes "required" and "no drive letter".
            table = RunCommand("sgdisk -o -n 1:2048:+64M -t 1:0700 -n 2:0:" + recoveryEnd +
                               " -t 2:2700 -A 2:set:0 -A 2:set:63 -c 2:'Basic data partition' " + image_);
        } else {
            table = RunCommand("printf 'label: dos\\nlabel-id: 0x5eed4a11\\nstart=2048, size=64MiB, type=7, bootable\\n"
                               "size=32MiB, type=27\\n' | sfdisk -q " + image_);
        }
        ASSERT_EQ(table.status, 0) << table.output;

        const std::string windows = dir_ + "/windows.ntfs", recovery = dir_ + "/recovery.ntfs";
        MakeNtfsImage(windows, kWindowsLength, 4096, kWindowsStart / 512);
        MakeNtfsImage(recovery, kRecoveryLength, 4096, kRecoveryStart / 512);
        if (HasFatalFailure()) return;
        PutRecoveryFolder(recovery);
        if (HasFatalFailure() || IsSkipped()) return;
        for (const auto& [part, start] : {std::pair{windows, kWindowsStart}, std::pair{recovery, kRecoveryStart}}) {
            auto placed = RunCommand("dd if=" + part + " of=" + image_ + " bs=1M seek=" + std::to_string(start / MiB) +
                                     " conv=notrunc,sparse status=none");
            ASSERT_EQ(placed.status, 0) << placed.output;
        }
        entryBefore_ = PartitionInfo(image_, 2);
        // The free space behind the recovery partition, to the usable end, in whole MiB.
        const std::uint64_t usableEnd = gpt_ ? kDiskSize - 33 * 512 : kDiskSize;
        maximum_ = (usableEnd - kRecoveryStart - kRecoveryLength) / MiB * MiB;
        WriteMachine("en");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The recovery environment's folder with its files; ntfs-3g makes the folders.
    void PutRecoveryFolder(const std::string& volume) {
        const std::string mount = dir_ + "/mnt";
        std::filesystem::create_directories(mount);
        auto mounted = RunCommand("ntfs-3g " + volume + " " + mount);
        if (mounted.status != 0) GTEST_SKIP() << "ntfs-3g cannot mount here: " << mounted.output;
        files_ = {{"Recovery/WindowsRE/Winre.wim", RandomText(5 * MiB + 123, 21)},
                  {"Recovery/WindowsRE/boot.sdi", RandomText(2 * MiB, 22)},
                  {"Recovery/WindowsRE/ReAgent.xml", "<?xml version='1.0' encoding='utf-8'?>\n<WindowsRE/>\n"}};
        std::filesystem::create_directories(mount + "/Recovery/WindowsRE");
        for (const auto& [name, contents] : files_) WriteWholeFile(mount + "/" + name, contents);
        auto unmounted = RunCommand("umount " + mount);
        ASSERT_EQ(unmounted.status, 0) << unmounted.output;
        for (const auto& [name, contents] : files_) ASSERT_TRUE(NtfsCat(volume, name) == contents) << name;
    }

    void WriteMachine(const std::string& language) {
        machine_ = dir_ + "/machine.json";
        WriteWholeFile(machine_, R"({ "language": ")" + language + R"(", "disks": [ { "number": 0, "image": "disk.img" } ],
  "volumes": [ { "disk": 0, "partition": 1, "mountPoints": ["C:\\"] },
               { "disk": 0, "partition": 2 } ],
  "recoveryEnvironment": { "enabled": true, "partition": 2 } })");
    }

    // Type, GUID and attributes (GPT) or type and boot flag (MBR) of partition n with its place
    // in sectors, as the tools print them less spaces and sgdisk's "(at ... MiB)" notes.
    std::string PartitionInfo(const std::string& image, int n) const {
        std::string text;
        if (gpt_) {
            auto info = RunCommand("sgdisk -i " + std::to_string(n) + " " + image);
            EXPECT_EQ(info.status, 0) << info.output;
            text = info.output;
        } else {
            auto dump = RunCommand("sfdisk -d " + image);
            EXPECT_EQ(dump.status, 0) << dump.output;
            const std::string key = image + std::to_string(n) + " : ";
            auto at = dump.output.find(key);
            if (at == std::string::npos) return "(no partition " + std::to_string(n) + ")";
            text = dump.output.substr(at + key.size(), dump.output.find('\n', at) - at - key.size());
        }
        for (auto note = text.find(" (at "); note != std::string::npos; note = text.find(" (at "))
            text.erase(note, text.find(')', note) + 1 - note);
        std::erase(text, ' ');
        return text;
    }

    ProcessResult Lab(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{kLab};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv);
    }

    bool gpt_ = false;
    std::string dir_, image_, machine_, entryBefore_;
    std::vector<std::pair<std::string, std::string>> files_;
    std::uint64_t maximum_ = 0;
};

TEST_P(LabRecoveryRoad, TheReportOffersTheFreeSpaceBehindTheRecoveryPartition) {
    const std::string maximum = sim::ToUtf8(FormatGigabytes(maximum_));
    const std::string neighbour = "#2 @ " + std::to_string(kRecoveryStart);
    struct Language {
        std::string code, neighbourLine, maximumLine, restartLine, refusedLine;
    };
    const Language languages[] = {
        {"en", "Adjacent partition  " + neighbour + "\n", "Maximum increase  " + maximum + "\n",
         "This layout requires restarting to resize.\n", "This layout or amount cannot produce an applicable plan.\n"},
        {"zh", "相邻分区  " + neighbour + "\n", "最多可增加  " + maximum + "\n", "此布局需要重启扩容。\n", ""},
    };
    for (const auto& l : languages) {
        SCOPED_TRACE(l.code);
        WriteMachine(l.code);
        auto scan = Lab({"run", "--machine", machine_, "--", "--scan"});
        ASSERT_EQ(scan.exitCode, 0) << scan.out << scan.err;
        EXPECT_NE(scan.out.find(l.neighbourLine), std::string::npos) << scan.out;
        EXPECT_NE(scan.out.find(l.maximumLine), std::string::npos) << scan.out;
        EXPECT_NE(scan.out.find(l.restartLine), std::string::npos) << scan.out;

        // The bounds: 1 MiB and the maximum are accepted, one MiB more is not.
        for (const std::uint64_t mib : {std::uint64_t{1}, maximum_ / MiB}) {
            auto within = Lab({"run", "--machine", machine_, "--", "--preview", std::to_string(mib)});
            EXPECT_EQ(within.exitCode, 0) << mib << " MiB\n" << within.out << within.err;
        }
        auto beyond = Lab({"run", "--machine", machine_, "--", "--preview", std::to_string(maximum_ / MiB + 1)});
        EXPECT_EQ(beyond.exitCode, 2) << beyond.out << beyond.err;
        if (!l.refusedLine.empty()) EXPECT_NE(beyond.out.find(l.refusedLine), std::string::npos) << beyond.out;
    }
}

TEST_P(LabRecoveryRoad, TheResizeMovesTheRecoveryPartitionWithEveryFileIntact) {
    const std::string out = dir_ + "/after";
    auto r = Lab({"resize", "--machine", machine_, "--amount", std::to_string(maximum_ / MiB), "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Resize: completed\n"), std::string::npos) << r.out;
    const std::string after = out + "/disk0.img";

    // The recovery environment was registered again, and points at the moved partition.
    EXPECT_NE(r.out.find("Recovery environment: registered again\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Recovery environment: enabled, at offset " + std::to_string(kRecoveryStart + maximum_) +
                         " of disk 0\n"),
              std::string::npos)
        << r.out;

    // The tools find nothing wrong with the table the executor left.
    if (gpt_) {
        auto verify = RunCommand("sgdisk -v " + after);
        EXPECT_EQ(verify.status, 0) << verify.output;
        EXPECT_NE(verify.output.find("No problems found"), std::string::npos) << verify.output;
    } else {
        auto verify = RunCommand("sfdisk --verify " + after);
        EXPECT_EQ(verify.status, 0) << verify.output;
    }

    // The recovery partition at its new place, with all it was but its start.
    const std::uint64_t newStart = kRecoveryStart + maximum_;
    std::string expected = entryBefore_, got = PartitionInfo(after, 2);
    const std::string oldSector = std::to_string(kRecoveryStart / 512), newSector = std::to_string(newStart / 512);
    const std::string oldLast = std::to_string((kRecoveryStart + kRecoveryLength) / 512 - 1);
    const std::string newLast = std::to_string((newStart + kRecoveryLength) / 512 - 1);
    ASSERT_NE(expected.find(oldSector), std::string::npos) << expected;
    expected.replace(expected.find(oldSector), oldSector.size(), newSector);
    if (gpt_) expected.replace(expected.find(oldLast), oldLast.size(), newLast);
    EXPECT_EQ(got, expected);
    if (gpt_) EXPECT_NE(got.find("Attributeflags:8000000000000001"), std::string::npos) << got;

    // C: grew by the amount.
    const std::string windows = PartitionInfo(after, 1);
    if (gpt_) {
        EXPECT_NE(windows.find("Lastsector:" + std::to_string((kRecoveryStart + maximum_) / 512 - 1)),
                  std::string::npos)
            << windows;
    } else {
        EXPECT_NE(windows.find("size=" + std::to_string((kWindowsLength + maximum_) / 512) + ","), std::string::npos)
            << windows;
    }

    // Every file reads back the same at the new place.
    const std::string moved = dir_ + "/moved.ntfs";
    auto extracted = RunCommand("dd if=" + after + " of=" + moved + " bs=1M skip=" + std::to_string(newStart / MiB) +
                                " count=" + std::to_string(kRecoveryLength / MiB) + " conv=sparse status=none");
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    ExpectNtfsClean(moved);
    for (const auto& [name, contents] : files_) EXPECT_TRUE(NtfsCat(moved, name) == contents) << name;
}

INSTANTIATE_TEST_SUITE_P(Tables, LabRecoveryRoad, ::testing::Values(Style::Gpt, Style::Mbr),
                         [](const ::testing::TestParamInfo<Style>& i) {
                             return std::string(i.param == Style::Gpt ? "sgdisk" : "sfdisk");
                         });

}  // namespace
}  // namespace velta::testing
