// `veltamoor-lab boot` on a copy of a real layout: an sgdisk table with two mkntfs volumes,
// the second holding a file of random bytes. The executor moves it and grows C:; the saved
// machine shows the result, and the files the lab read are left as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common/boot_records.h"
#include "lab/boot_command.h"
#include "sim/core/text.h"
#include "sim/storage/disk_bytes.h"
#include "sim/storage/ntfs_mount.h"
#include "tests/sim_storage/host_tools.h"
#include "tests/support/process.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t MiB = 1ull << 20;
// The whole layout in bytes: C: spans 1 to 25 MiB and D: 25 to 41 MiB. A shift of 8 MiB carries D:
// to 33 to 49 MiB, inside the 64 MiB disk and clear of the backup GPT at its end.
constexpr std::uint64_t kDiskSize = 64 * MiB;
// 1 MiB is sector 2048 at 512 bytes a sector, where sgdisk is told to start partition 1 in SetUp.
constexpr std::uint64_t kWindowsStart = MiB;
constexpr std::uint64_t kWindowsLength = 24 * MiB;
constexpr std::uint64_t kSourceStart = kWindowsStart + kWindowsLength;
constexpr std::uint64_t kSourceLength = 16 * MiB;
constexpr std::uint64_t kShift = 8 * MiB;

// sgdisk writes the disk and partition GUIDs into the table, and the machine file carries the
// volume GUIDs. The plans encode the same values, so what the executor is told agrees with what is
// on the disk.
const char* const kDiskGuid = "5A3F0C1E-2B4D-4E6F-8A9B-0C1D2E3F4A5B";
const char* const kWindowsPartGuid = "11111111-2222-4333-8444-555555555501";
const char* const kDataPartGuid = "11111111-2222-4333-8444-555555555502";
const char* const kWindowsVolumeGuid = "7A1B2C3D-0001-11EF-9ABC-00155D000001";
const char* const kDataVolumeGuid = "7A1B2C3D-0001-11EF-9ABC-00155D000002";

// Opens at the end so tellg gives the size, then reads from the start; a file that cannot be
// opened yields an empty string rather than an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::string Region(const std::string& bytes, std::uint64_t offset, std::uint64_t length) {
    return offset + length <= bytes.size() ? bytes.substr(offset, length) : std::string();
}

// Skips dashes and turns each pair of hex digits into a byte, giving 16 bytes. Data1 to Data3 are
// filled most significant byte first from the first eight bytes, and the last eight go to Data4 as
// written. Nothing is checked, so the text must be well formed; the digit lambda folds letters to
// lower case, so "AB" and "ab" both give 0xAB.
Guid ParseGuid(const char* text) {
    auto hex = [](char c) -> unsigned { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::vector<std::uint8_t> b;
    for (const char* p = text; *p; ++p) {
        if (*p == '-') continue;
        b.push_back(static_cast<std::uint8_t>(hex(p[0]) << 4 | hex(p[1])));
        ++p;
    }
    Guid g{};
    g.Data1 = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    g.Data2 = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
    g.Data3 = static_cast<std::uint16_t>(b[6] << 8 | b[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = b[8 + i];
    return g;
}

// Two upper-case digits per byte, high nibble first, with no separators, the run-together form
// ParseHexBytes accepts.
template <std::size_t N>
std::string Hex(const std::uint8_t (&bytes)[N]) {
    std::string s;
    for (std::uint8_t v : bytes) {
        s += "0123456789ABCDEF"[v >> 4];
        s += "0123456789ABCDEF"[v & 15];
    }
    return s;
}

// The bytes of `image` in [offset, offset + length), less the sectors an NTFS mount writes into
// the volume there: after the restart Windows mounts it, and the mount changes only those.
std::string OutsideMountWrites(const std::string& image, std::uint64_t offset, std::uint64_t length) {
    // NtfsMountWrites is given a whole disk and the volume's place in it, so the image is first
    // loaded into a DiskBytes of the same size.
    sim::DiskBytes disk(image.size());
    disk.Write(0, image.data(), image.size());
    std::string bytes = image.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    // Only spans lying wholly inside the range are zeroed. Both sides of a comparison go through
    // the same step, so a zeroed sector matches whatever either image held there.
    for (const auto& span : sim::NtfsMountWrites(disk, offset, length))
        if (span.offset >= offset && span.offset + span.length <= offset + length)
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(span.offset - offset),
                        static_cast<std::size_t>(span.length), '\0');
    return bytes;
}

// Each test gets a fresh directory holding a 64 MiB image with a GPT, two NTFS volumes and a
// machine file that names the image as disk.img.
class LabBoot : public ::testing::Test {
protected:
    void SetUp() override {
        // Named by process id so parallel runs do not share a directory; anything left by an
        // earlier process with the same id is removed first.
        const std::string dir = ::testing::TempDir() + "velta_lab_boot_" + std::to_string(::getpid());
        RunCommand("rm -rf " + dir);
        ASSERT_EQ(RunCommand("mkdir -p " + dir).status, 0);
        // Set before MakeNtfs is called, because it writes into dir_ and image_.
        dir_ = dir;
        image_ = dir + "/disk.img";
        ASSERT_EQ(RunCommand("truncate -s " + std::to_string(kDiskSize) + " " + image_).status, 0);
        // -o starts an empty GPT with the disk GUID from -U. Partition 1 starts at sector 2048 and
        // takes 24 MiB; partition 2 starts at the next free sector, 25 MiB, and takes 16 MiB. Both
        // get type 0700 and fixed partition GUIDs.
        auto made = RunCommand(std::string("sgdisk -o -U ") + kDiskGuid + " -n 1:2048:+24M -t 1:0700 -u 1:" +
                               kWindowsPartGuid + " -n 2:0:+16M -t 2:0700 -u 2:" + kDataPartGuid + " " + image_);
        ASSERT_EQ(made.status, 0) << made.output;
        // Only the data volume receives a file, the one the move test later reads back.
        MakeNtfs(kWindowsStart, kWindowsLength, "Windows", "");
        MakeNtfs(kSourceStart, kSourceLength, "Data", "photo.bin");
        // D: is marked dirty: the move copies its whole partition, so the bytes below can be
        // compared one for one (the used-only copy is compared file by file elsewhere).
        machine_ = dir + "/machine.json";
        // The volume GUIDs here must agree with windowsVolumeId and sourceVolumeId in the plans.
        std::ofstream(machine_) << "{ \"disks\": [ { \"number\": 0, \"image\": \"disk.img\" } ],\n"
                                   "  \"volumes\": [\n"
                                   "    { \"disk\": 0, \"partition\": 1, \"guid\": \"{"
                                << kWindowsVolumeGuid
                                << "}\", \"mountPoints\": [\"C:\\\\\"] },\n"
                                   "    { \"disk\": 0, \"partition\": 2, \"guid\": \"{"
                                << kDataVolumeGuid << "}\", \"mountPoints\": [\"D:\\\\\"], \"dirty\": true } ] }\n";
    }
    void TearDown() override { RunCommand("rm -rf " + dir_); }

    // An NTFS of `length` bytes made by mkntfs, with `file` (6 MiB of random bytes) copied in
    // by ntfs-3g, placed into the image at `start`.
    void MakeNtfs(std::uint64_t start, std::uint64_t length, const std::string& label, const std::string& file) {
        // The volume is built as a separate file of the partition's size, then copied into the
        // image.
        const std::string part = dir_ + "/" + label + ".ntfs";
        ASSERT_EQ(RunCommand("truncate -s " + std::to_string(length) + " " + part).status, 0);
        // -p gives the partition's start in 512-byte sectors, matching -s 512. -c 4096 sets the
        // cluster size, -Q formats quickly and -F lets mkntfs work on a plain file.
        auto made = RunCommand("mkntfs -F -Q -q -s 512 -c 4096 -H 0 -S 0 -p " + std::to_string(start / 512) +
                               " -L " + label + " " + part);
        ASSERT_EQ(made.status, 0) << made.output;
        if (!file.empty()) {
            // 6291456 bytes is 6 MiB. Random content means a copy that landed in the wrong place
            // cannot match the saved file by chance.
            ASSERT_EQ(RunCommand("head -c 6291456 /dev/urandom > " + dir_ + "/" + file).status, 0);
            auto copied = RunCommand("ntfscp -f " + part + " " + dir_ + "/" + file + " " + file);
            ASSERT_EQ(copied.status, 0) << copied.output;
        }
        // seek counts whole MiB, so start must be a multiple of 1 MiB; notrunc keeps the image's
        // size and every byte outside the partition.
        auto placed = RunCommand("dd if=" + part + " of=" + image_ + " bs=1M seek=" + std::to_string(start / MiB) +
                                 " conv=notrunc status=none");
        ASSERT_EQ(placed.status, 0) << placed.output;
    }

    // Builds the move plan for partition 2 by shift bytes, encodes it into kBootPlanSize bytes and
    // returns it as hex for --plan. Every layout field repeats the constants that built the image.
    std::string PlanHex(std::uint64_t shift) const {
        BootPlan p;
        p.magic = static_cast<std::uint32_t>(BootPlanKind::MovePrimary);
        p.diskNumber = 0;
        p.windowsPartitionNumber = 1;
        p.sourcePartitionNumber = 2;
        p.bytesPerSector = 512;
        p.gptDiskId = ParseGuid(kDiskGuid);
        p.windowsPartitionId = ParseGuid(kWindowsPartGuid);
        p.sourcePartitionId = ParseGuid(kDataPartGuid);
        p.sourceVolumeId = ParseGuid(kDataVolumeGuid);
        p.diskSize = kDiskSize;
        p.windowsStart = kWindowsStart;
        p.windowsLength = kWindowsLength;
        p.sourceStart = kSourceStart;
        p.sourceLength = kSourceLength;
        p.shift = shift;
        std::uint8_t image[kBootPlanSize] = {};
        EncodeBootPlan(p, image);
        return Hex(image);
    }
    // The grow plan names C: by its volume GUID and grows it by growBy; neighbourStart is D:'s
    // start before the move.
    std::string GrowHex(std::uint64_t growBy) const {
        GrowPlan g;
        g.windowsVolumeId = ParseGuid(kWindowsVolumeGuid);
        g.growBy = growBy;
        g.neighbourStart = kSourceStart;
        std::uint8_t image[kGrowPlanSize] = {};
        EncodeGrowPlan(g, image);
        return Hex(image);
    }

    // Runs the built lab binary with args and returns its exit code and output.
    ProcessResult Lab(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv);
    }

    std::string dir_, image_, machine_;
};

TEST_F(LabBoot, MovesTheDataGrowsCAndSavesTheMachineWithoutTouchingItsInput) {
    const std::string imageBefore = ReadAll(image_);
    const std::string machineBefore = ReadAll(machine_);
    const std::string out = dir_ + "/after";
    // The grow equals the shift, so C: takes all 8 MiB that D: vacates: 24 + 8 = 32 MiB, the
    // partitionLength expected below.
    auto r = Lab({"boot", "--machine", machine_, "--plan", PlanHex(kShift), "--grow", GrowHex(kShift), "--lang", "en",
                  "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("BootExecute \"autocheck VeltamoorMarker\": VeltamoorMoveLab ran, exit status 0x00000000"),
              std::string::npos)
        << r.out;
    // bytesMoved is the whole 16 MiB partition because D: is marked dirty.
    EXPECT_NE(r.out.find("VeltamoorMoveLabResult: stage 13 Done, status 0x00000000, bytesMoved " +
                         std::to_string(kSourceLength)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("VeltamoorMoveLabGrowResult: stage 7 Done, status 0x00000000, partitionLength " +
                         std::to_string(kWindowsLength + kShift)),
              std::string::npos)
        << r.out;
    // After the run the boot list holds only the autochk entry again.
    EXPECT_NE(r.out.find("BootExecute afterwards: \"autocheck autochk *\""), std::string::npos) << r.out;

    // The lab's input is as it was; the saved image holds the result.
    EXPECT_EQ(ReadAll(machine_), machineBefore);
    // EXPECT_TRUE on == keeps a failure from printing 64 MiB of bytes.
    EXPECT_TRUE(ReadAll(image_) == imageBefore);
    const std::string after = ReadAll(out + "/disk0.img");
    ASSERT_EQ(after.size(), kDiskSize);
    // Byte for byte but for what Windows' mount of the moved volume wrote; its files below.
    std::string moved = after.substr(0, kSourceStart);
    moved += after.substr(kSourceStart + kShift, kSourceLength);
    moved.resize(kDiskSize, '\0');
    std::string before = imageBefore.substr(0, kSourceStart + kSourceLength);
    before.resize(kDiskSize, '\0');
    EXPECT_TRUE(OutsideMountWrites(moved, kSourceStart, kSourceLength) ==
                OutsideMountWrites(before, kSourceStart, kSourceLength))
        << "the data partition's bytes differ at their new place";
    // Verifies both GPT headers and their checksums after the executor rewrote the table.
    auto verified = RunCommand("sgdisk -v " + out + "/disk0.img");
    EXPECT_NE(verified.output.find("No problems found"), std::string::npos) << verified.output;
    auto second = RunCommand("sgdisk -i 2 " + out + "/disk0.img");
    // (25 + 8) MiB is sector 67584.
    EXPECT_NE(second.output.find("First sector: " + std::to_string((kSourceStart + kShift) / 512)), std::string::npos)
        << second.output;
    auto first = RunCommand("sgdisk -i 1 " + out + "/disk0.img");
    // C: now ends at 33 MiB, so its last sector is 67583, right before D:'s new start.
    EXPECT_NE(first.output.find("Last sector: " + std::to_string((kWindowsStart + kWindowsLength + kShift) / 512 - 1)),
              std::string::npos)
        << first.output;
    // ntfs-3g still finds the moved volume and its file.
    auto extracted = RunCommand("dd if=" + out + "/disk0.img of=" + dir_ + "/moved.ntfs bs=1M skip=" +
                                std::to_string((kSourceStart + kShift) / MiB) + " count=" +
                                std::to_string(kSourceLength / MiB) + " status=none && ntfscat " + dir_ +
                                "/moved.ntfs photo.bin | cmp - " + dir_ + "/photo.bin");
    EXPECT_EQ(extracted.status, 0) << extracted.output;

    // The saved machine is what the desktop program sees after the restart: C: has grown.
    auto scan = Lab({"run", "--machine", out + "/machine.json", "--", "--scan"});
    EXPECT_EQ(scan.exitCode, 0) << scan.out << scan.err;
    // Scan partition lines give the number, then start and length in bytes: C: from 1 MiB for 32
    // MiB, D: from 33 MiB for 16 MiB.
    EXPECT_NE(scan.out.find("\n#1 " + std::to_string(kWindowsStart) + " " + std::to_string(kWindowsLength + kShift) + " "),
              std::string::npos)
        << scan.out;
    EXPECT_NE(scan.out.find("\n#2 " + std::to_string(kSourceStart + kShift) + " " + std::to_string(kSourceLength) + " "),
              std::string::npos)
        << scan.out;
    // C:'s 32 MiB, shown with two decimals.
    EXPECT_NE(scan.out.find("C: Current  0.03 GB"), std::string::npos) << scan.out;
}

TEST_F(LabBoot, APlanTheExecutorRefusesChangesNoByte) {
    const std::string imageBefore = ReadAll(image_);
    const std::string out = dir_ + "/after";
    // A shift that would carry the data partition over the backup GPT at the end of the disk.
    auto r = Lab({"boot", "--machine", machine_, "--plan", PlanHex(23 * MiB), "--grow", GrowHex(23 * MiB), "--out", out});
    // The lab run itself succeeds; the refusal shows only in the executor's result line, with no
    // byte moved.
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("VeltamoorMoveLabResult: stage 3 CheckLayout, status 0xC000003E, bytesMoved 0"),
              std::string::npos)
        << r.out;
    // The executor wrote nothing: what differs is what Windows' mounts of C: and D: wrote.
    const std::string after = ReadAll(out + "/disk0.img");
    ASSERT_EQ(after.size(), imageBefore.size());
    // These four ranges cover the whole disk: the table area before 1 MiB, C:, D:, and everything
    // from 41 MiB to the end.
    EXPECT_TRUE(OutsideMountWrites(after, kWindowsStart, kWindowsLength) ==
                OutsideMountWrites(imageBefore, kWindowsStart, kWindowsLength));
    EXPECT_TRUE(OutsideMountWrites(after, kSourceStart, kSourceLength) ==
                OutsideMountWrites(imageBefore, kSourceStart, kSourceLength));
    EXPECT_TRUE(after.substr(0, kWindowsStart) == imageBefore.substr(0, kWindowsStart)) << "the table changed";
    EXPECT_TRUE(after.substr(kSourceStart + kSourceLength) == imageBefore.substr(kSourceStart + kSourceLength));
}

// Each bad value ends the lab with exit code 2, its message on stderr and nothing on stdout.
TEST(LabBootOptions, BadValuesAreUsageErrors) {
    const std::string lab = std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"boot", "--plan", "31 4D 5"}, "--plan: expected hexadecimal bytes"},
        {{"boot", "--grow", "zz"}, "--grow: expected hexadecimal bytes"},
        {{"boot", "--plan"}, "--plan needs hexadecimal bytes"},
        {{"boot", "--lang", "fr"}, "--lang needs en or zh"},
        {{"boot", "--machine"}, "--machine needs a machine file"},
        {{"boot", "--frobnicate"}, "unknown option --frobnicate"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{lab};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = RunProcess(argv);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// Bytes may run together or be split by a space, colon or dash, in either letter case. An empty
// string gives no bytes rather than a failure, while a lone digit, a separator inside a byte or a
// 0x prefix fails.
TEST(LabBootOptions, HexBytes) {
    using velta::lab::ParseHexBytes;
    EXPECT_EQ(ParseHexBytes("314D5456"), (std::vector<std::uint8_t>{0x31, 0x4D, 0x54, 0x56}));
    EXPECT_EQ(ParseHexBytes("31 4d:54-56"), (std::vector<std::uint8_t>{0x31, 0x4D, 0x54, 0x56}));
    EXPECT_EQ(ParseHexBytes(""), std::vector<std::uint8_t>{});
    EXPECT_FALSE(ParseHexBytes("3 14D"));  // a separator inside a byte
    EXPECT_FALSE(ParseHexBytes("314"));
    EXPECT_FALSE(ParseHexBytes("0x31"));
}

}  // namespace
}  // namespace velta::testing
