// Machine files: what a well-formed file builds, and the field named for every bad one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "lab/machine_file.h"
#include "sim/storage/storage.h"
#include "sim/core/text.h"
#include "tests/support/process.h"

namespace sim {
namespace {

// Tests the machine-file loader. ParseSizeText reads size strings. LoadMachineText builds disks,
// partition tables, volumes, language, BitLocker and supported-size data into a Machine, and reads
// MBR layouts both from JSON and from a raw image made with sfdisk. Each malformed input must
// throw a MachineFileError whose field is a JSON path. Two tests start processes: one checks that
// the lab binary rejects a bad file with exit code 2, and one loads every shipped example. MiB and
// GiB are the binary units the size strings use.
constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t GiB = 1ull << 30;

// Accepted forms are a bare integer or an integer followed by a binary unit, with the space
// optional. Decimals, signs, GB, lower-case units and a leading space are refused. 16777215 TiB is
// (2^24 − 1)·2^40 bytes, the largest whole TiB count that fits 64 bits. 16777216 TiB is exactly
// 2^64 and must fail, as must the twenty-digit number.
TEST(MachineFile, SizesTakeBinaryUnitsOrPlainBytes) {
    EXPECT_EQ(ParseSizeText("4096"), 4096u);
    EXPECT_EQ(ParseSizeText("512 B"), 512u);
    EXPECT_EQ(ParseSizeText("64 KiB"), 65536u);
    EXPECT_EQ(ParseSizeText("100 MiB"), 100 * MiB);
    EXPECT_EQ(ParseSizeText("256GiB"), 256 * GiB);
    EXPECT_EQ(ParseSizeText("2 TiB"), 2048 * GiB);
    EXPECT_EQ(ParseSizeText("16777215 TiB"), 16777215ull << 40);
    for (const char* bad : {"", "GiB", "1.5 GiB", "-1", "1 GB", "1 gib", "16777216 TiB", "99999999999999999999",
                            " 1 MiB"})
        EXPECT_FALSE(ParseSizeText(bad).has_value()) << bad;
}

TEST(MachineFile, BuildsDisksTablesAndVolumes) {
    Machine m;
    LoadMachineText(m, R"({
      "language": "zh",
      "disks": [{
        "number": 1, "size": "64 GiB", "logicalSectorSize": 512, "physicalSectorSize": 4096,
        "busType": "nvme", "serial": null, "style": "gpt",
        "diskGuid": "{11111111-2222-3333-4444-555555555555}",
        "partitions": [
          {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
          {"start": "101 MiB", "length": "30 GiB", "type": "basic", "attributes": 0},
          {"start": "40 GiB", "length": "1 GiB", "type": "recovery", "attributes": "0x8000000000000001"}
        ]
      }],
      "volumes": [{
        "disk": 1, "partition": 2, "mountPoints": ["C:\\", "C:\\Mount\\System\\"], "used": "10 GiB",
        "guid": "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}",
        "bitlocker": {"protectionStatus": 1}, "supportedSize": {"min": "12 GiB", "max": "39 GiB"}
      }]
    })",
                    ".");
    // "zh" must set the UI language to 0x0804, and busType "nvme" must read back as 0x11.
    EXPECT_EQ(m.uiLanguage, 0x0804);
    Disk* d = m.storage.FindDisk(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Size(), 64 * GiB);
    EXPECT_EQ(d->physicalSectorSize, 4096u);
    EXPECT_EQ(d->busType, 0x11u);
    EXPECT_FALSE(d->identity.serial.has_value());
    // Partitions are numbered by their order in the array, so the one at 40 GiB is 3. Its
    // attributes come from a hex string; partition 2 shows that a plain number is accepted too.
    TableView t = d->Table();
    EXPECT_EQ(t.style, TableStyle::Gpt);
    ASSERT_NE(t.FindPartition(3), nullptr);
    EXPECT_EQ(t.FindPartition(3)->attributes, 0x8000000000000001ull);
    EXPECT_EQ(t.FindPartition(2)->offset, 101 * MiB);
    Volume* v = m.storage.FindVolumeByMountPoint(u"C:\\");
    ASSERT_NE(v, nullptr);
    // The GUID given in upper case comes back lower-case inside the volume path, and BitLocker
    // status is looked up by that path.
    EXPECT_EQ(v->GuidPath(), u"\\\\?\\Volume{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}\\");
    EXPECT_EQ(v->mountPoints[1], u"C:\\Mount\\System\\");
    EXPECT_EQ(m.wmi.BitLockerOf(v->GuidPath()).protectionStatus, 1u);
    // supportedSize is keyed by disk number and partition number, here disk 1, partition 2.
    auto limit = m.wmi.supportedSize.at({1, 2});
    EXPECT_EQ(limit.sizeMin, 12 * GiB);
    EXPECT_EQ(limit.sizeMax, 39 * GiB);
}

TEST(MachineFile, MbrWithLogicalPartitionsAndARawImage) {
    // Per process: other runs of the suite may share the build directory.
    std::string dir = std::string(VELTA_HOST_BUILD_DIR) + "/machine-file-test-" + std::to_string(::getpid());
    velta::testing::RunProcess({"mkdir", "-p", dir});
    std::string image = dir + "/mbr.img";
    velta::testing::RunProcess({"rm", "-f", image});
    // A 2 GiB file; any old image is removed first so truncate starts from an empty one.
    velta::testing::RunProcess({"truncate", "-s", "2G", image});
    // sfdisk writes a DOS table: a primary at sector 2048, an extended container (type 5) at
    // 206848, and a logical partition inside it at 208896.
    auto sf = velta::testing::RunProcess(
        {"sh", "-c", "printf 'label: dos\\nlabel-id: 0x0badcafe\\nstart=2048, size=204800, type=7\\nstart=206848, type=5\\nstart=208896, size=409600, type=7\\n' | sfdisk -q \"$0\"",
         image});
    ASSERT_EQ(sf.exitCode, 0) << sf.err;

    Machine m;
    // Logical starts may be plain bytes or sizes. 2148532224 is 2 GiB + 1 MiB, 1 MiB into the 0x0f
    // container, and type 131 is 0x83. Disk 1 gives no size and takes its bytes from mbr.img,
    // found relative to dir, the base directory passed last.
    LoadMachineText(m, R"({"disks": [
        {"number": 0, "size": "8 GiB", "style": "mbr", "signature": 305419896,
         "partitions": [{"start": "1 MiB", "length": "1 GiB"}, {"start": "2 GiB", "length": "4 GiB", "type": "0x0f"}],
         "logical": [{"start": 2148532224, "length": "1 GiB"}, {"start": "3074 MiB", "length": "512 MiB", "type": 131}]},
        {"number": 1, "image": "mbr.img"}]})",
                    dir);
    TableView t0 = m.storage.FindDisk(0)->Table();
    EXPECT_EQ(t0.style, TableStyle::Mbr);
    // The decimal signature 305419896 must read back as 0x12345678.
    EXPECT_EQ(t0.mbrSignature, 0x12345678u);
    // On disk 1 the only logical partition is number 2, so the extended container takes no number.
    // On disk 0 that makes the second logical partition number 3.
    ASSERT_NE(t0.FindPartition(3), nullptr);
    EXPECT_TRUE(t0.FindPartition(3)->logical);
    EXPECT_EQ(t0.FindPartition(3)->mbrType, 0x83);
    TableView t1 = m.storage.FindDisk(1)->Table();
    // The directory is removed before the checks that follow, so an ASSERT that returns early
    // still leaves nothing behind.
    velta::testing::RunProcess({"rm", "-rf", dir});
    EXPECT_EQ(t1.mbrSignature, 0x0badcafeu);
    ASSERT_NE(t1.FindPartition(2), nullptr);
    // 208896 sectors × 512 bytes = 106954752, the logical partition's start in bytes.
    EXPECT_EQ(t1.FindPartition(2)->offset, 208896ull * 512);
    EXPECT_TRUE(t1.FindPartition(2)->logical);
}

TEST(MachineFile, BadFilesNameTheField) {
    // field() is the JSON path of the offending member. A missing or misspelled member is named
    // itself, as in disks[0].sise. A repeated disk number names the later disk. A partition past
    // the disk's end or an extent outside it names the entry without a member. Text that is not an
    // object, or is cut short, gives the empty string.
    struct Case {
        const char* json;
        const char* field;
    } cases[] = {
        {R"({"disks": [{"number": 0}]})", "disks[0].size"},
        {R"({"disks": [{"number": 0, "size": "1.5 GiB"}]})", "disks[0].size"},
        {R"({"disks": [{"number": 0, "size": "1 GiB", "sise": 1}]})", "disks[0].sise"},
        {R"({"disks": [{"number": -1, "size": "1 GiB"}]})", "disks[0].number"},
        {R"({"disks": [{"number": 0, "size": 1000}]})", "disks[0].size"},
        {R"({"disks": [{"number": 0, "size": "1 GiB"}, {"number": 0, "size": "1 GiB"}]})", "disks[1].number"},
        {R"({"disks": [{"number": 0, "size": "1 GiB", "style": "apm"}]})", "disks[0].style"},
        {R"({"disks": [{"number": 0, "size": "1 GiB", "style": "gpt", "diskGuid": "{1234}"}]})", "disks[0].diskGuid"},
        {R"({"disks": [{"number": 0, "size": "1 GiB", "style": "gpt", "partitions": [{"start": "1 MiB", "length": 1000}]}]})",
         "disks[0].partitions[0].length"},
        {R"({"disks": [{"number": 0, "size": "1 GiB", "style": "gpt", "partitions": [{"start": "1 MiB", "length": "1 MiB", "type": "fat"}]}]})",
         "disks[0].partitions[0].type"},
        {R"({"disks": [{"number": 0, "size": "1 GiB", "style": "mbr", "partitions": [{"start": "1 MiB", "length": "1 MiB", "type": 256}]}]})",
         "disks[0].partitions[0].type"},
        {R"({"disks": [{"number": 0, "size": "1 GiB", "style": "gpt", "partitions": [{"start": "1 MiB", "length": "2 GiB"}]}]})",
         "disks[0].partitions[0]"},
        {R"({"disks": [{"number": 0, "size": "1 GiB", "style": "gpt", "signature": 5}]})", "disks[0].signature"},
        {R"({"disks": [{"number": 0, "image": "no-such-file.img"}]})", "disks[0].image"},
        {R"({"disks": [{"number": 0, "image": "x.img", "size": "1 GiB"}]})", "disks[0].size"},
        {R"({"disks": [{"number": 0, "size": "1 GiB", "busType": "floppy"}]})", "disks[0].busType"},
        {R"({"volumes": [{"disk": 3, "partition": 1}]})", "volumes[0].disk"},
        {R"({"disks": [{"number": 0, "size": "1 GiB", "style": "gpt"}], "volumes": [{"disk": 0, "partition": 1}]})",
         "volumes[0].partition"},
        {R"({"disks": [{"number": 0, "size": "1 GiB", "style": "gpt", "partitions": [{"start": "1 MiB", "length": "1 MiB"}]}],
             "volumes": [{"disk": 0, "partition": 1, "mountPoints": ["C:\\"]}, {"disk": 0, "partition": 1}]})",
         "volumes[1].partition"},
        {R"({"disks": [{"number": 0, "size": "1 GiB", "style": "gpt", "partitions": [{"start": "1 MiB", "length": "1 MiB"}, {"start": "2 MiB", "length": "1 MiB"}]}],
             "volumes": [{"disk": 0, "partition": 1, "mountPoints": ["C:\\"]}, {"disk": 0, "partition": 2, "mountPoints": ["c:"]}]})",
         "volumes[1].mountPoints[0]"},
        {R"({"disks": [{"number": 0, "size": "1 GiB", "style": "gpt", "partitions": [{"start": "1 MiB", "length": "1 MiB"}]}],
             "volumes": [{"disk": 0, "partition": 1, "supportedSize": {"min": "2 MiB", "max": "1 MiB"}}]})",
         "volumes[0].supportedSize"},
        {R"({"disks": [{"number": 0, "size": "1 GiB"}], "volumes": [{"extents": [{"disk": 0, "offset": "1 GiB", "length": "1 MiB"}]}]})",
         "volumes[0].extents[0]"},
        {R"({"disks": [{"number": 0, "size": "1 GiB"}], "volumes": [{"extents": [{"disk": 0, "offset": 0, "length": "1 MiB"}], "supportedSize": {}}]})",
         "volumes[0].supportedSize"},
        {R"({"language": "fr"})", "language"},
        {R"({"windowsDirectory": "Windows"})", "windowsDirectory"},
        {R"([1, 2])", ""},
        {R"({"disks": )", ""},
    };
    for (const auto& c : cases) {
        Machine m;
        try {
            LoadMachineText(m, c.json, ".");
            ADD_FAILURE() << "accepted: " << c.json;
        } catch (const MachineFileError& e) {
            EXPECT_EQ(e.field(), c.field) << c.json << "\n  said: " << e.what();
            // Every error must also carry a non-empty message.
            EXPECT_NE(std::string(e.what()).size(), 0u);
        }
    }
}

TEST(MachineFile, TheLabNamesTheFieldAndExitsTwo) {
    // Named by process id so concurrent runs of the suite do not write the same file.
    std::string path = std::string(VELTA_HOST_BUILD_DIR) + "/bad-machine-" + std::to_string(::getpid()) + ".json";
    {
        std::ofstream f(path);
        f << R"({"disks": [{"number": 0, "size": "lots"}]})";
    }
    auto r = velta::testing::RunProcess({std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab", "run", "--machine", path,
                                         "--scan"});
    EXPECT_EQ(r.exitCode, 2);
    // A bad file must print nothing on stdout, and the field path must appear on stderr.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("disks[0].size"), std::string::npos) << r.err;
    // The check command, given the same file, must also exit 2.
    auto check = velta::testing::RunProcess({std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab", "check", path});
    std::remove(path.c_str());
    EXPECT_EQ(check.exitCode, 2);
}

TEST(MachineFile, EveryShippedExampleLoads) {
    int examples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(VELTA_SOURCE_DIR) + "/lab/machines")) {
        // Only .json entries count; other files in the directory are skipped.
        if (entry.path().extension() != ".json") continue;
        ++examples;
        Machine m;
        EXPECT_NO_THROW(LoadMachineFile(m, entry.path().string())) << entry.path();
        EXPECT_FALSE(m.storage.Volumes().empty()) << entry.path();
    }
    // At least four must load, so an empty or misplaced directory fails rather than passing with
    // no iterations.
    EXPECT_GE(examples, 4);
}

}  // namespace
}  // namespace sim
