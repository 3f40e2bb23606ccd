// Moves of real NTFS volumes made by mkntfs and filled by ntfs-3g's tools: afterwards ntfs-3g
// still finds a valid volume with the same files at the new place, and C: has grown.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../executor_support/move_machine.h"
#include "../sim_storage/host_tools.h"

namespace velta::testing {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An NTFS volume of `length` bytes holding `files` (name, contents), made and filled by the
// host's ntfs-3g tools.
void MakeNtfs(const std::string& path, std::uint64_t length, std::uint64_t startSector, const std::string& label,
              const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files) {
    // truncate makes a file of exactly `length` bytes for mkntfs to fill.
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(length) + " " + path).status, 0);
    // -s 512 and -c 4096 fix the sector and cluster sizes, which the cluster count check later
    // relies on. -p records the partition's start sector in the boot sector. -F works on a plain
    // file, -Q is a quick format, and -H 0 -S 0 set the disk geometry to zero.
    auto made = RunCommand("mkntfs -F -Q -q -s 512 -c 4096 -H 0 -S 0 -p " + std::to_string(startSector) + " -L " +
                           label + " " + path);
    ASSERT_EQ(made.status, 0) << made.output;
    // Each file is copied into the new volume with ntfscp, and any failed copy stops the helper.
    for (const auto& [name, contents] : files) {
        TempImage file(name);
        WriteFile(file.path(), contents);
        auto copied = RunCommand("ntfscp -f " + path + " " + file.path() + " " + name);
        ASSERT_EQ(copied.status, 0) << copied.output;
    }
}

struct NtfsCase {
    std::string name;
    BootPlanKind kind;
    TableKind table;
    bool secondLogical;
};

TEST(ExecutorNtfs, AMovedNtfsVolumeIsValidWithTheSameFilesAndCHasGrown) {
    const std::vector<NtfsCase> cases = {
        {"vtm1_gpt", BootPlanKind::MovePrimary, TableKind::Gpt, false},
        {"vtm1_mbr", BootPlanKind::MovePrimary, TableKind::Mbr, false},
        {"vtm2_second_logical", BootPlanKind::MoveLogical, TableKind::Mbr, true},
    };
    // A tiny text file and two larger generated ones. The 3 MiB file is as large as the shift used
    // below.
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {"notes.txt", {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'}},
        {"photo.bin", RandomBytes(700 * 1024, 77)},
        {"archive.bin", RandomBytes(3 * MiB, 78)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MoveSetup s;
        s.kind = c.kind;
        s.table = c.table;
        s.secondLogical = c.secondLogical;
        s.shift = 3 * MiB;
        // The expected source start: right after C:, plus ebrGap for a logical partition. The
        // assertion after MoveMachine is built checks that the plan agrees.
        const std::uint64_t sourceStart =
            s.windowsStart + s.windowsLength + (c.kind == BootPlanKind::MoveLogical ? s.ebrGap : 0);
        TempImage source(c.name + "_source.img");
        TempImage windows(c.name + "_windows.img");
        // The start sector is given in 512-byte units, matching mkntfs -s 512, so the volume is
        // made for its old place.
        MakeNtfs(source.path(), s.sourceLength, sourceStart / 512, "Data", files);
        MakeNtfs(windows.path(), s.windowsLength, s.windowsStart / 512, "Windows", {{"boot.ini", {'x'}}});
        s.sourceImage = source.path();
        s.windowsImage = windows.path();

        MoveMachine mm(s);
        ASSERT_EQ(mm.plan.sourceStart, sourceStart);
        mm.Restart();
        auto result = mm.Result();
        ASSERT_TRUE(result);
        ASSERT_EQ(result->stage, MoveStage::Done);
        auto grow = mm.Grow();
        ASSERT_TRUE(grow);
        ASSERT_EQ(grow->stage, GrowStage::Done);

        TempImage moved(c.name + "_moved.img");
        WriteFile(moved.path(), mm.Read(sourceStart + s.shift, s.sourceLength));
        // ntfsfix -n only checks and writes nothing, so a zero status means ntfs-3g accepts the
        // moved volume as it stands.
        auto fix = RunCommand("ntfsfix -n " + moved.path());
        EXPECT_EQ(fix.status, 0) << fix.output;
        auto list = RunCommand("ntfsls " + moved.path());
        EXPECT_EQ(list.status, 0) << list.output;
        // Every file must be listed and must read back byte for byte.
        for (const auto& [name, contents] : files) {
            EXPECT_NE(list.output.find(name), std::string::npos) << list.output;
            TempImage out(c.name + "_" + name);
            ASSERT_EQ(RunCommand("ntfscat " + moved.path() + " " + name + " > " + out.path()).status, 0);
            EXPECT_EQ(ReadFile(out.path()), std::string(contents.begin(), contents.end())) << name;
        }
        auto label = RunCommand("ntfslabel " + moved.path());
        EXPECT_NE(label.output.find("Data"), std::string::npos) << label.output;

        // C: has grown by growBy, and its NTFS says so.
        const std::uint64_t grown = s.windowsLength + mm.grow.growBy;
        TempImage c_(c.name + "_c.img");
        WriteFile(c_.path(), mm.Read(s.windowsStart, grown));
        auto info = RunCommand("ntfsinfo -m " + c_.path());
        EXPECT_EQ(info.status, 0) << info.output;
        // Expected clusters: the grown size minus one 512-byte sector, divided by 4096 and rounded
        // down. The one sector is left outside the NTFS volume's size.
        const std::string sectors = "Volume Size in Clusters: " + std::to_string((grown - 512) / 4096);
        EXPECT_NE(info.output.find(sectors), std::string::npos) << info.output;
        auto cfix = RunCommand("ntfsfix -n " + c_.path());
        EXPECT_EQ(cfix.status, 0) << cfix.output;
        // C:'s one file must still read back after the grow.
        auto cat = RunCommand("ntfscat " + c_.path() + " boot.ini");
        EXPECT_EQ(cat.output, "x");
    }
}

}  // namespace
}  // namespace velta::testing
