// The lab on a disk image whose D: holds a real NTFS with files placed across it: the report's
// free space and its maximum come from $Bitmap, a preview beyond the maximum is refused, and
// the resize at the maximum moves D: with every file intact for ntfs-3g.
#include <gtest/gtest.h>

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
constexpr std::uint64_t GiB = 1ull << 30;
// C: takes 1 GiB from 1 MiB and D: 2 GiB from 1025 MiB, ending at 3073 MiB; the rest of the 4 GiB
// disk is not partitioned.
constexpr std::uint64_t kDiskSize = 4 * GiB;
constexpr std::uint64_t kWindowsStart = MiB;
constexpr std::uint64_t kWindowsLength = GiB;
constexpr std::uint64_t kDataStart = kWindowsStart + kWindowsLength;
constexpr std::uint64_t kDataLength = 2 * GiB;
const std::string kLab = std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab";

class LabNtfsRoad : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "velta_ntfs_road_" + std::to_string(::getpid());
        // Clears anything left by an earlier process with the same id.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        image_ = dir_ + "/disk.img";
        ASSERT_EQ(RunCommand("truncate -s " + std::to_string(kDiskSize) + " " + image_).status, 0);
        // Matches the constants: sector 2048 is 1 MiB, and partition 2 follows right after
        // partition 1.
        auto table = RunCommand("sgdisk -o -n 1:2048:+1024M -t 1:0700 -n 2:0:+2048M -t 2:0700 " + image_);
        ASSERT_EQ(table.status, 0) << table.output;

        const std::string windows = dir_ + "/windows.ntfs", data = dir_ + "/data.ntfs";
        // Cluster size 4096, with the start in 512-byte sectors: 2048 for C: and 2099200 for D:.
        MakeNtfsImage(windows, kWindowsLength, 4096, kWindowsStart / 512);
        MakeNtfsImage(data, kDataLength, 4096, kDataStart / 512);
        // A failed ASSERT inside a helper only leaves that helper, so SetUp has to stop here
        // itself.
        if (HasFatalFailure()) return;
        // files_ receives each file's name and contents, which are read back after the resize.
        PlaceFilesFar(data, &files_);
        if (HasFatalFailure()) return;

        // The bitmap as ntfs-3g reads it gives the figures the lab must show.
        const std::string bitmap = NtfsCat(data, "$Bitmap");
        // 2 GiB less one 512-byte sector holds 524287 whole clusters of 4096 bytes; the partial
        // cluster at the end is not counted.
        const std::uint64_t clusters = (kDataLength - 512) / 4096;
        std::uint64_t used = 0, end = 0;
        for (std::uint64_t c = 0; c < clusters; ++c)
            if ((static_cast<std::uint8_t>(bitmap.at(c / 8)) >> (c % 8)) & 1) ++used, end = c + 1;
        free_ = (clusters - used) * 4096;
        used_ = used * 4096;
        // The smallest D: keeps every allocated cluster, rounded up to a whole MiB, plus one more
        // MiB. A last cluster ending at 1950 MiB and 4 KiB gives 1952 MiB.
        const std::uint64_t sizeMin = (end * 4096 + MiB - 1) / MiB * MiB + MiB;
        // With data past 1900 MiB, the last cluster bounds the maximum rather than the 1 GiB of
        // free space to keep, as the next assert checks.
        ASSERT_GT(end * 4096, 1900 * MiB);
        // At least 1 GiB stays free on D:; here the last allocated cluster is the bound.
        maximum_ = std::min((free_ - GiB) / MiB * MiB, kDataLength - sizeMin);
        ASSERT_EQ(maximum_, kDataLength - sizeMin);

        // The image is all zeros from truncate, so conv=sparse skipping zero blocks leaves the
        // same bytes as a full copy.
        for (const auto& [part, start] : {std::pair{windows, kWindowsStart}, std::pair{data, kDataStart}}) {
            auto placed = RunCommand("dd if=" + part + " of=" + image_ + " bs=1M seek=" + std::to_string(start / MiB) +
                                     " conv=notrunc,sparse status=none");
            ASSERT_EQ(placed.status, 0) << placed.output;
        }
        WriteMachine("");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // dataUsed is spliced into D:'s entry just before its closing brace, so it must begin with a
    // comma.
    void WriteMachine(const std::string& dataUsed) {
        machine_ = dir_ + "/machine.json";
        WriteWholeFile(machine_, R"({ "disks": [ { "number": 0, "image": "disk.img" } ],
  "volumes": [ { "disk": 0, "partition": 1, "mountPoints": ["C:\\"] },
               { "disk": 0, "partition": 2, "mountPoints": ["D:\\"])" +
                                     dataUsed + R"( } ] })");
    }

    ProcessResult Lab(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{kLab};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv);
    }

    std::string dir_, image_, machine_;
    std::vector<std::pair<std::string, std::string>> files_;
    std::uint64_t free_ = 0, used_ = 0, maximum_ = 0;
};

TEST_F(LabNtfsRoad, TheReportAndThePreviewAnswerFromBitmap) {
    auto scan = Lab({"run", "--machine", machine_, "--", "--scan"});
    ASSERT_EQ(scan.exitCode, 0) << scan.out << scan.err;
    EXPECT_NE(scan.out.find(" | Free  " + sim::ToUtf8(FormatGigabytes(free_)) + " | Shrinkable  " +
                            sim::ToUtf8(FormatGigabytes(maximum_)) + "\n"),
              std::string::npos)
        << scan.out;
    EXPECT_NE(scan.out.find("Maximum increase  " + sim::ToUtf8(FormatGigabytes(maximum_)) + "\n"), std::string::npos)
        << scan.out;
    // The preview takes mebibytes: the maximum itself is accepted, and one MiB more is refused
    // with exit code 2.
    const std::string mebibytes = std::to_string(maximum_ / MiB);
    auto within = Lab({"run", "--machine", machine_, "--", "--preview", mebibytes});
    EXPECT_EQ(within.exitCode, 0) << within.out << within.err;
    auto beyond = Lab({"run", "--machine", machine_, "--", "--preview", std::to_string(maximum_ / MiB + 1)});
    EXPECT_EQ(beyond.exitCode, 2) << beyond.out << beyond.err;
    EXPECT_NE(beyond.out.find("This layout or amount cannot produce an applicable plan.\n"), std::string::npos)
        << beyond.out;

    // A machine file that gives D:'s used bytes must agree with $Bitmap.
    const std::string used = std::to_string(used_);
    // The exact byte count from $Bitmap passes. 500 MiB does not: the error names D:\, the given
    // bytes and the counted ones, with nothing on stdout.
    WriteMachine(R"(, "used": )" + used);
    EXPECT_EQ(Lab({"run", "--machine", machine_, "--", "--scan"}).exitCode, 0);
    WriteMachine(R"(, "used": "500 MiB")");
    auto refused = Lab({"run", "--machine", machine_, "--", "--scan"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("D:\\"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(std::to_string(500 * MiB)), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(used), std::string::npos) << refused.err;
}

TEST_F(LabNtfsRoad, TheResizeAtTheMaximumMovesDWithEveryFileIntact) {
    const std::string out = dir_ + "/after";
    // --amount is in MiB, and maximum_ is a whole number of them.
    auto r = Lab({"resize", "--machine", machine_, "--amount", std::to_string(maximum_ / MiB), "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Resize: completed\n"), std::string::npos) << r.out;

    // D: gives up its first maximum_ bytes, starting that much later and ending where it did. Both
    // values are whole MiB, so dd below extracts the volume exactly.
    const std::uint64_t start = kDataStart + maximum_, length = kDataLength - maximum_;
    const std::string moved = dir_ + "/moved.ntfs";
    auto extracted = RunCommand("dd if=" + out + "/disk0.img of=" + moved + " bs=1M skip=" + std::to_string(start / MiB) +
                                " count=" + std::to_string(length / MiB) + " conv=sparse status=none");
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    ExpectNtfsClean(moved);
    // ntfsresize must read the moved volume's metadata without reporting ERROR.
    auto info = RunCommand("ntfsresize -f --info " + moved);
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(info.output.find("ERROR"), std::string::npos) << info.output;
    for (const auto& [name, contents] : files_) EXPECT_TRUE(NtfsCat(moved, name) == contents) << name;

    // The saved machine reads D:'s free space from the moved, smaller volume.
    auto scan = Lab({"run", "--machine", out + "/machine.json", "--", "--scan"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    // The move keeps the same clusters in use, so free space is the whole clusters of the new
    // length less used_.
    const std::uint64_t freeAfter = (length - 512) / 4096 * 4096 - used_;
    EXPECT_NE(scan.out.find(" | Free  " + sim::ToUtf8(FormatGigabytes(freeAfter)) + " | "), std::string::npos)
        << scan.out;
}

}  // namespace
}  // namespace velta::testing
