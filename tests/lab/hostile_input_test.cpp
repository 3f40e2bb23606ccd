// The lab against hostile input: every machine file and every image ends in a clear answer,
// an exit code 2 naming the file and the member, or a run that reports what Windows would.
// Each row runs the real veltamoor-lab as a child process, under a time limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "sim/storage/partition_table.h"
#include "tests/support/process.h"

namespace velta::testing {
namespace {

// Path of the lab program that every row runs as a child process.
const std::string kLab = std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab";
// One folder per test process: other runs of the suite may share the build directory.
const std::string kDir = std::string(VELTA_HOST_BUILD_DIR) + "/hostile-input-" + std::to_string(::getpid());

// Truncates any earlier content; writes both the machine files and the empty image.
void Write(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// Opens at the end so that tellg gives the size, then reads the whole image into memory from
// offset 0.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Replaces the file with exactly these bytes; the caller makes it sparse again afterwards.
void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 64 MiB GPT image made by sgdisk: partition 1 at 1 MiB, 32 MiB long, basic data.
std::string GptImage(const std::string& name) {
    // The old image is removed first, so truncate starts from an empty, sparse file of 64 MiB.
    // sgdisk -o then writes a fresh GPT, and -n places partition 1 at sector 2048.
    std::string path = kDir + "/" + name;
    RunProcess({"rm", "-f", path});
    EXPECT_EQ(RunProcess({"truncate", "-s", "64M", path}).exitCode, 0);
    auto r = RunProcess({"sgdisk", "-o", "-n", "1:2048:+32M", "-t", "1:0700", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return path;
}

// Rewrites both GPT headers of an image (and their entry arrays), then restamps the CRCs
// the way a careful tool would, so that only the named fields are wrong.
struct GptPatch {
    // Called with the start of each header sector, primary and backup in turn.
    std::function<void(std::uint8_t* header)> header;
    std::function<void(std::uint8_t* entries)> entries;  // the first 128 entries
    // False keeps the entry-array CRC the image already holds; that is enough when the entries
    // themselves are not patched.
    bool recomputeEntriesCrc = true;
};

// Treats the image as having 512-byte sectors and handles the primary header at LBA 1 and the
// backup at the last LBA. For each one it finds the entry array through the header's LBA at offset
// 72, patches the entries and restamps their CRC at offset 88 over 128 entries of 128 bytes. Only
// then does it patch the header and restamp the header CRC at offset 16. Reading the array LBA
// before the header callback means a callback that moves the array still leaves the real entries
// patched.
void PatchGpt(const std::string& path, const GptPatch& patch) {
    auto bytes = ReadAll(path);
    const std::uint64_t ss = 512;
    // For the 64 MiB images: 67108864 / 512 − 1 = 131071, the backup header's LBA.
    const std::uint64_t last = bytes.size() / ss - 1;
    for (std::uint64_t lba : {std::uint64_t{1}, last}) {
        std::uint8_t* h = bytes.data() + lba * ss;
        std::uint64_t entriesLba = velta::LoadLe64(h + 72);
        std::uint8_t* e = bytes.data() + entriesLba * ss;
        if (patch.entries) patch.entries(e);
        if (patch.recomputeEntriesCrc) velta::StoreLe32(h + 88, sim::Crc32(e, 128 * 128));
        if (patch.header) patch.header(h);
        // The header CRC is computed with its own field zero, over the header size stored at
        // offset 12.
        velta::StoreLe32(h + 16, 0);
        velta::StoreLe32(h + 16, sim::Crc32(h, velta::LoadLe32(h + 12)));
    }
    WriteAll(path, bytes);
    // Sparse again, so that the lab reads only the image's data, as with any real image.
    RunProcess({"fallocate", "--dig-holes", path});
}

// A machine file whose disk 0 is this image, with C: as a plain extent (so that a disk
// whose table cannot be used still has a Windows volume).
std::string ImageMachine(const std::string& image, const std::string& extra = "") {
    // `extra` is spliced into disk 0's object right after the image member, so it must begin with
    // a comma. Image names are relative, and the rows show them resolved against the machine
    // file's folder (kDir).
    return R"({"disks": [{"number": 0, "image": ")" + image + R"(")" + extra +
           R"(}], "volumes": [{"extents": [{"disk": 0, "offset": "1 MiB", "length": "32 MiB"}], "mountPoints": ["C:\\"]}]})";
}

// A consistent GPT machine: C: on partition 1, D: on partition 2. `p1` and `c` are the
// members of the first partition and of C:; `disk` and `top` are added to the disk and the
// document.
const std::string kP1 = R"("start": "1 MiB", "length": "40 GiB")";
// Used bytes of 10 GiB, well inside the 40 GiB first partition, so rows can append one wrong
// member to an otherwise valid volume.
const std::string kC = R"("disk": 0, "partition": 1, "mountPoints": ["C:\\"], "used": "10 GiB")";
// `disk` goes after "style" inside disk 0 and must start with a comma; `top` opens the document
// and must end with one.
std::string GptMachine(const std::string& disk = "", const std::string& p1 = kP1, const std::string& c = kC,
                       const std::string& top = "") {
    return R"({)" + top + R"("disks": [{"number": 0, "size": "64 GiB", "style": "gpt")" + disk +
           R"(, "partitions": [{)" + p1 + R"(}, {"start": "41 GiB", "length": "20 GiB"}]}],
             "volumes": [{)" + c + R"(}, {"disk": 0, "partition": 2, "mountPoints": ["D:\\"], "used": "1 GiB"}]})";
}

// For exit code 2, stderr must begin with the program name, "machine file", the path and then
// `err`, and stdout must be empty. For other codes, stderr must be empty and stdout must contain
// `out`.
struct Row {
    const char* what;
    std::string command;  // "check" or "run"
    std::string machine;  // JSON text, or "@path" for a path as it stands
    std::vector<std::string> args;
    int exitCode;
    std::string err;    // for exit code 2: the member and message after the file name
    std::string out;    // a text standard output must hold
    std::string notOut = "";  // a text standard output must not hold
};

// Builds "timeout 30 lab check FILE" or "timeout 30 lab run --machine FILE -- ARGS...". A hang is
// killed, and timeout's own exit code then fails the row's exit-code check.
ProcessResult RunRow(const Row& row, const std::string& machinePath) {
    std::vector<std::string> argv{"timeout", "30", kLab, row.command};
    if (row.command == "run") argv.insert(argv.end(), {"--machine"});
    argv.push_back(machinePath);
    if (row.command == "run") argv.push_back("--");
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    return RunProcess(argv);
}

class HostileInput : public ::testing::Test {
protected:
    // Starts from a fresh folder holding a directory, a FIFO and an empty image, which the rows
    // name as machine files or images. If the FIFO cannot be made, the suite stops.
    static void SetUpTestSuite() {
        RunProcess({"rm", "-rf", kDir});
        RunProcess({"mkdir", "-p", kDir + "/a-directory"});
        ASSERT_EQ(RunProcess({"mkfifo", kDir + "/a-fifo"}).exitCode, 0);
        Write(kDir + "/empty.img", "");
    }
    // Removes everything the suite wrote, images included.
    static void TearDownTestSuite() { RunProcess({"rm", "-rf", kDir}); }
};

TEST_F(HostileInput, EveryFileEndsInAClearAnswer) {
    // Images, each generated for its row.
    std::string wrapped = GptImage("wrapped-entry.img");
    // Both LBAs wrap when multiplied by 512: (2^55 + 2048) × 512 = 2^64 + 1048576, which wraps to
    // 1048576. The row then requires a scan failure and forbids a partition reported at 1 MiB.
    PatchGpt(wrapped, {nullptr, [](std::uint8_t* e) {
                           // An LBA whose byte offset wraps past 2^64 to 1 MiB.
                           velta::StoreLe64(e + 32, (1ull << 55) + 2048);
                           velta::StoreLe64(e + 40, (1ull << 55) + 2048 + 65535);
                       }});
    std::string alternateOnly = GptImage("alternate-beyond.img");
    // Only the primary header (its own LBA at offset 24 is 1) gets an alternate LBA of 2^40, far
    // past the 131072-sector disk. The backup is left intact and is expected to serve.
    PatchGpt(alternateOnly, {[](std::uint8_t* h) {
                                 if (velta::LoadLe64(h + 24) == 1) velta::StoreLe64(h + 32, 1ull << 40);
                             },
                             nullptr});
    std::string bothBeyond = GptImage("entries-beyond.img");
    // Both headers point their entry arrays at LBA 2^60, with no usable table left.
    PatchGpt(bothBeyond, {[](std::uint8_t* h) { velta::StoreLe64(h + 72, 1ull << 60); }, nullptr, false});
    std::string hugeArray = GptImage("huge-array.img");
    // The entry count at offset 80 becomes 2^24.
    PatchGpt(hugeArray, {[](std::uint8_t* h) { velta::StoreLe32(h + 80, 1u << 24); }, nullptr, false});
    std::string hugeEntries = GptImage("huge-entry-size.img");
    // The entry size at offset 84 becomes 2^31 bytes.
    PatchGpt(hugeEntries, {[](std::uint8_t* h) { velta::StoreLe32(h + 84, 1u << 31); }, nullptr, false});
    std::string pastEnd = GptImage("entry-past-the-end.img");
    // Partition 1's ending LBA becomes 2^40, far beyond the last sector.
    PatchGpt(pastEnd, {nullptr, [](std::uint8_t* e) { velta::StoreLe64(e + 40, 1ull << 40); }});
    std::string reversed = GptImage("reversed-entry.img");
    // Partition 1's ending LBA becomes 100, before its starting LBA of 2048.
    PatchGpt(reversed, {nullptr, [](std::uint8_t* e) { velta::StoreLe64(e + 40, 100); }});
    // An MBR image whose slot reaches 2^32 sectors past a 64 MiB disk.
    std::string mbrOverflow = kDir + "/mbr-overflow.img";
    {
        RunProcess({"rm", "-f", mbrOverflow});
        RunProcess({"truncate", "-s", "64M", mbrOverflow});
        auto sf = RunProcess({"sh", "-c", "printf 'label: dos\\nstart=2048, size=65536, type=7\\n' | sfdisk -q \"$0\"",
                              mbrOverflow});
        ASSERT_EQ(sf.exitCode, 0) << sf.err;
        auto bytes = ReadAll(mbrOverflow);
        // Slot 2 of the partition table begins at 446 + 16; its start sector is at +8 and its
        // sector count at +12. Worked: 0xFFFFFF00 × 512 = 2199023124480 and 0xFFFFFFFF × 512 =
        // 2199023255040, the values the row expects in the scan output.
        velta::StoreLe32(bytes.data() + 446 + 16 + 8, 0xFFFFFF00u);  // slot 2: start near 2^32 sectors
        velta::StoreLe32(bytes.data() + 446 + 16 + 12, 0xFFFFFFFFu);
        // A non-zero type byte, so that the slot is not read as empty.
        bytes[446 + 16 + 4] = 0x07;
        WriteAll(mbrOverflow, bytes);
        RunProcess({"fallocate", "--dig-holes", mbrOverflow});
    }
    // Kept for the row that declares 4096-byte sectors on it; that row names the file, so the
    // returned path is not needed.
    GptImage("gpt-512.img");
    // A GPT written with 4096-byte sectors, loaded as if they were 512.
    std::string gpt4k = kDir + "/gpt-4096.img";
    {
        // A 64 MiB disk written with 4096-byte sectors and one partition at 1 MiB of 32 MiB. The
        // row loads it without logicalSectorSize, so 512 applies.
        sim::DiskBytes d(64ull << 20);
        sim::WriteGpt(d, 4096, {0x12345678, 0x1234, 0x4234, {0x80, 1, 2, 3, 4, 5, 6, 7}},
                      {{1 << 20, 32 << 20, sim::gpt_type::BasicData, {0xabcdef01, 1, 0x4001, {0x80, 1, 1, 1, 1, 1, 1, 1}}, 0, u""}});
        d.SaveImage(gpt4k);
    }

    // The text a scan prints when it cannot use the disk's table; rows expect it on failure and
    // forbid it where the backup header serves.
    const std::string scanFailure = "GPT/MBR partition style";
    // Each row names a machine file that is either "@" plus a path used as it stands, or JSON text
    // written to kDir, so that relative image names resolve there.
    const Row rows[] = {
        // Paths that are not files: the machine file itself, and images.
        {"machine file is a directory", "check", "@" + kDir + "/a-directory", {}, 2, kDir + "/a-directory is a directory", ""},
        {"machine file is a FIFO", "run", "@" + kDir + "/a-fifo", {"--scan"}, 2, kDir + "/a-fifo is not a regular file", ""},
        {"machine file is a device", "check", "@/dev/zero", {}, 2, "/dev/zero is not a regular file", ""},
        {"image is a directory", "check", R"({"disks": [{"number": 0, "image": "a-directory"}]})", {}, 2,
         "disks[0].image: " + kDir + "/a-directory is a directory", ""},
        {"image is a FIFO", "check", R"({"disks": [{"number": 0, "image": "a-fifo"}]})", {}, 2,
         "disks[0].image: " + kDir + "/a-fifo is neither a regular file nor a block device", ""},
        {"image is a character device", "check", R"({"disks": [{"number": 0, "image": "/dev/zero"}]})", {}, 2,
         "disks[0].image: /dev/zero is neither a regular file nor a block device", ""},
        {"image is empty", "check", R"({"disks": [{"number": 0, "image": "empty.img"}]})", {}, 2,
         "disks[0].image: the image size (0 bytes) must be a non-zero multiple of the logical sector size (512)", ""},
        // Arithmetic that overflows, in entries and in raw images.
        {"entry whose start + length passes 2^64", "check",
         GptMachine("", R"("start": "1 MiB", "length": 18446744073708503040)"), {}, 2,
         "disks[0].partitions[0]: the partition (start 1048576, length 18446744073708503040) must end on the disk", ""},
        {"extent whose offset + length passes 2^64", "check",
         R"({"disks": [{"number": 0, "size": "1 GiB"}], "volumes": [{"extents": [{"disk": 0, "offset": 18446744073709550592, "length": "1 MiB"}], "mountPoints": ["C:\\"]}]})",
         {}, 2, "volumes[0].extents[0]: the extent must lie on the disk and not be empty", ""},
        {"MBR entry beyond 32-bit sectors", "check",
         R"({"disks": [{"number": 0, "size": "4 TiB", "style": "mbr", "partitions": [{"start": "2 TiB", "length": "1 GiB"}]}]})", {}, 2,
         "disks[0].partitions[0].start: beyond what an MBR entry can hold (2^32 sectors of 512 bytes)", ""},
        {"GPT entry whose LBA times the sector size wraps", "run", ImageMachine("wrapped-entry.img"), {"--scan"}, 1, "",
         scanFailure, "#1 1048576"},
        {"MBR image with a slot far past the disk end", "run", ImageMachine("mbr-overflow.img"), {"--scan"}, 0, "",
         "#2 2199023124480 2199023255040 0x07", "internal error"},
        // GPT headers naming LBAs beyond the disk, and arrays far larger than any real table.
        {"primary header's alternate LBA beyond the disk: the backup serves", "run",
         ImageMachine("alternate-beyond.img"), {"--scan"}, 0, "", "#1 1048576 33554432 ", scanFailure},
        {"both entry arrays beyond the disk", "run", ImageMachine("entries-beyond.img"), {"--scan"}, 1, "", scanFailure},
        {"an entry array of 2^24 entries", "run", ImageMachine("huge-array.img"), {"--scan"}, 1, "", scanFailure},
        {"entries of 2 GiB each", "run", ImageMachine("huge-entry-size.img"), {"--scan"}, 1, "", scanFailure},
        {"an entry ending far past the disk", "run", ImageMachine("entry-past-the-end.img"), {"--scan"}, 1, "", scanFailure},
        {"an entry ending before it starts", "run", ImageMachine("reversed-entry.img"), {"--scan"}, 1, "", scanFailure},
        {"a table found only at the other sector size", "check", ImageMachine("gpt-4096.img"), {}, 2,
         "disks[0].image: no partition table is found with 512-byte logical sectors, but a GPT is with 4096-byte "
         "sectors: set \"logicalSectorSize\": 4096", ""},
        {"a 512-byte GPT declared with 4096-byte sectors", "check",
         ImageMachine("gpt-512.img", R"(, "logicalSectorSize": 4096)"), {}, 2,
         "disks[0].logicalSectorSize: no partition table is found with 4096-byte logical sectors, but a GPT is with "
         "512-byte sectors: set \"logicalSectorSize\": 512", ""},
        // Facts no Windows PC reports.
        {"used bytes above the file system's size", "check", GptMachine("", kP1, R"("disk": 0, "partition": 1, "mountPoints": ["C:\\"], "used": "41 GiB")"), {}, 2,
         "volumes[0].used: more than the file system's size", ""},
        {"file system larger than its partition", "check", GptMachine("", kP1, kC + R"(, "size": "41 GiB")"), {}, 2,
         "volumes[0].size: a file system cannot be larger than its partition (42949672960 bytes)", ""},
        {"cluster size not a power of two", "check", GptMachine("", kP1, kC + R"(, "clusterSize": 3072)"), {}, 2,
         "volumes[0].clusterSize: must be a power of two from 512 bytes to 2 MiB", ""},
        {"cluster size beyond NTFS", "check", GptMachine("", kP1, kC + R"(, "clusterSize": "4 MiB")"), {}, 2,
         "volumes[0].clusterSize: must be a power of two from 512 bytes to 2 MiB", ""},
        {"physical sector smaller than the logical one", "check",
         GptMachine(R"(, "logicalSectorSize": 4096, "physicalSectorSize": 512)"), {}, 2,
         "disks[0].physicalSectorSize: must not be smaller than the logical sector size (4096)", ""},
        {"zero partition length", "check", GptMachine("", R"("start": "1 MiB", "length": 0)"), {}, 2,
         "disks[0].partitions[0].length: must not be 0", ""},
        {"disk beyond signed 64-bit geometry", "check",
         R"({"disks": [{"number": 0, "size": "9223372036854775808"}]})", {}, 2,
         "disks[0].size: a disk larger than 2^63 - 1 bytes cannot be reported by the disk geometry", ""},
        {"mount point without its backslash", "check", GptMachine("", kP1, R"("disk": 0, "partition": 1, "mountPoints": ["C:"])"), {}, 2,
         "volumes[0].mountPoints[0]: expected a drive root such as \"C:\\\\\" or a folder path ending in a backslash", ""},
        {"folder mount point not ending in a backslash", "check",
         GptMachine("", kP1, R"("disk": 0, "partition": 1, "mountPoints": ["C:\\", "C:\\Data"])"), {}, 2,
         "volumes[0].mountPoints[1]: expected a drive root", ""},
        {"NUL in a text", "check", GptMachine("", kP1, kC + R"(, "label": "Sys\u0000tem")"), {}, 2,
         "volumes[0].label: must not contain NUL characters", ""},
        {"0 for a default", "check", GptMachine("", kP1, kC + R"(, "clusterSize": 0)"), {}, 2,
         "volumes[0].clusterSize: must not be 0; leave the member out for the default (4096)", ""},
        {"0 for the alignment descriptor's default", "check", GptMachine(R"(, "alignmentLogicalSectorSize": 0)"), {}, 2,
         "disks[0].alignmentLogicalSectorSize: must not be 0; leave the member out for the default", ""},
        // JSON.
        {"duplicate member", "check", GptMachine(R"(, "size": "32 GiB")"), {}, 2,
         "disks[0].size: appears twice in the same object", ""},
        {"description that is not text", "check", GptMachine("", kP1, kC, R"("description": 5, )"), {}, 2,
         "description: expected a string", ""},
        {"number text with a sign", "check", GptMachine(R"(, "busType": "+11")"), {}, 2,
         "disks[0].busType: expected a bus type name", ""},
        {"number text with a space", "check",
         R"({"disks": [{"number": 0, "size": "1 GiB", "style": "mbr", "signature": " 7"}]})", {}, 2,
         "disks[0].signature: expected a whole number in decimal or with 0x, such as 7 or 0x07", ""},
        {"\"010\" is ten and \"09\" is nine", "run",
         R"({"disks": [{"number": 0, "size": "8 GiB", "style": "mbr", "partitions": [
              {"start": "1 MiB", "length": "1 GiB", "type": "010"}, {"start": "2 GiB", "length": "4 GiB", "type": "09"}]}],
             "volumes": [{"disk": 0, "partition": 2, "mountPoints": ["C:\\"], "used": "1 GiB"}]})",
         {"--scan"}, 0, "", "#1 1048576 1073741824 0x0a\n#2 2147483648 4294967296 0x09\n"},
        // Layouts that are invalid but occur stay expressible.
        {"overlapping GPT partitions load", "run",
         GptMachine("", R"("start": "1 MiB", "length": "41 GiB")"), {"--scan"}, 0, "", "#2 44023414784 21474836480 "},
        {"an MBR partition crossing 2 TiB loads", "run",
         R"({"disks": [{"number": 0, "size": "3 TiB", "style": "mbr", "partitions": [{"start": "1 TiB", "length": "1536 GiB"}]}],
             "volumes": [{"disk": 0, "partition": 1, "mountPoints": ["C:\\"], "used": "1 GiB"}]})",
         {"--scan"}, 0, "", "#1 1099511627776 1649267441664 0x07"},
        // The lab's own rules.
        {"no disk holds the Windows volume", "check",
         R"({"disks": [{"number": 0, "size": "1 GiB"}], "volumes": [{"extents": [{"disk": 0, "offset": 0, "length": "1 MiB"}], "mountPoints": ["D:\\"]}]})",
         {}, 2, "windowsDirectory: no disk holds the Windows volume: no volume is mounted at C:\\ or at a folder above C:\\Windows", ""},
    };
    // Counts every row, "@" rows included, so each written file gets its own name.
    int index = 0;
    for (const auto& row : rows) {
        std::string path;
        // A prefix test: the "@" form names an existing path.
        if (row.machine.rfind("@", 0) == 0) {
            path = row.machine.substr(1);
        } else {
            path = kDir + "/row" + std::to_string(index) + ".json";
            Write(path, row.machine);
        }
        ++index;
        // Each row runs the lab afresh under its own time limit.
        auto r = RunRow(row, path);
        EXPECT_EQ(r.exitCode, row.exitCode) << row.what << "\n  stderr: " << r.err;
        // Only the start of stderr is compared, so messages may carry more detail after the
        // expected text.
        if (row.exitCode == 2) {
            std::string expected = "veltamoor-lab: machine file " + path + ": " + row.err;
            EXPECT_EQ(r.err.substr(0, expected.size()), expected) << row.what;
            EXPECT_EQ(r.out, "") << row.what;
        } else {
            // A run that ends in 0 or 1 must write nothing to stderr and report its answer on
            // stdout.
            EXPECT_EQ(r.err, "") << row.what;
            EXPECT_NE(r.out.find(row.out), std::string::npos) << row.what << "\n  stdout: " << r.out;
            if (!row.notOut.empty()) {
                EXPECT_EQ(r.out.find(row.notOut), std::string::npos) << row.what << "\n" << r.out;
            }
        }
        // On no row may stdout carry the lab's internal-error message.
        EXPECT_EQ(r.out.find("An internal error occurred."), std::string::npos) << row.what;
    }
}

// --help prints usage on stdout with exit 0. "run --machine" without a file exits 2 with a message
// and then the usage, and an unknown command exits 2 with the usage on stderr; neither writes to
// stdout.
TEST(LabCommandLine, HelpRunWithoutAFileAndUnknownCommands) {
    auto help = RunProcess({kLab, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("usage: veltamoor-lab demo\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    auto noFile = RunProcess({kLab, "run", "--machine"});
    EXPECT_EQ(noFile.exitCode, 2);
    EXPECT_EQ(noFile.out, "");
    EXPECT_EQ(noFile.err.rfind("veltamoor-lab: --machine needs a machine file\nusage:", 0), 0u) << noFile.err;
    auto unknown = RunProcess({kLab, "inspect"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("usage: veltamoor-lab demo"), std::string::npos);
    EXPECT_EQ(unknown.out, "");
}

}  // namespace
}  // namespace velta::testing
