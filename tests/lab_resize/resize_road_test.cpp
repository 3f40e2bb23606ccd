// The whole road of one resize in the lab, from a machine file with disk images to the
// machine after the restart: the reports before and after, the table the host's partition
// tools accept, the moved partition's bytes at their new place, C: grown by exactly the
// amount, and the handoff clean again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/inspect/inspect_layout.h"
#include "common/handoff_names.h"
#include "lab/machine_file.h"
#include "lab/machine_writer.h"
#include "lab/resize_command.h"
#include "sim/core/machine.h"
#include "sim/core/text.h"
#include "sim/storage/storage.h"
#include "tests/support/process.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
const std::string kLab = std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab";

struct RoadCase {
    const char* name;
    bool gpt;
    std::uint32_t sectorSize;
    // The disk's member "partitions" (and "logical"), as a machine file writes them.
    std::string partitions;
    std::uint32_t windowsNumber;
    std::uint32_t sourceNumber;              // 0: grow only
    std::uint64_t shiftMiB;                  // taken from the source; 0 for grow only
    std::vector<std::uint32_t> stayNumbers;  // partitions whose bytes must not move
};

const std::vector<RoadCase>& Cases() {
    static const std::vector<RoadCase> cases = {
        {"gpt_grow_only", true, 512,
         R"("partitions": [
              {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
              {"start": "101 MiB", "length": "1024 MiB"},
              {"start": "1637 MiB", "length": "500 MiB", "type": "recovery"}])",
         2, 0, 0, {3}},
        {"mbr_grow_only", false, 512,
         R"("partitions": [
              {"start": "1 MiB", "length": "1024 MiB", "active": true},
              {"start": "1537 MiB", "length": "1024 MiB"}])",
         1, 0, 0, {2}},
        {"gpt_adjacent_data", true, 512,
         R"("partitions": [
              {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
              {"start": "101 MiB", "length": "1024 MiB"},
              {"start": "1125 MiB", "length": "1536 MiB"}])",
         2, 3, 256, {}},
        {"gpt_unallocated_then_data", true, 512,
         R"("partitions": [
              {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
              {"start": "101 MiB", "length": "1024 MiB"},
              {"start": "1253 MiB", "length": "1536 MiB"},
              {"start": "3000 MiB", "length": "300 MiB", "type": "recovery"}])",
         2, 3, 200, {4}},
        {"mbr_primary", false, 512,
         R"("partitions": [
              {"start": "1 MiB", "length": "1024 MiB", "active": true},
              {"start": "1025 MiB", "length": "1536 MiB"}])",
         1, 2, 300, {}},
        {"mbr_logical", false, 512,
         R"("partitions": [
              {"start": "1 MiB", "length": "1024 MiB", "active": true},
              {"start": "1025 MiB", "length": "2048 MiB", "type": "0x0f"}],
            "logical": [
              {"start": "1026 MiB", "length": "1536 MiB"}])",
         1, 2, 256, {}},
        {"mbr_logical_with_second_logical", false, 512,
         R"("partitions": [
              {"start": "1 MiB", "length": "1024 MiB", "active": true},
              {"start": "1025 MiB", "length": "3072 MiB", "type": "0x0f"}],
            "logical": [
              {"start": "1026 MiB", "length": "1536 MiB"},
              {"start": "2564 MiB", "length": "1024 MiB"}])",
         1, 2, 256, {3}},
        {"gpt_4096_byte_sectors", true, 4096,
         R"("partitions": [
              {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
              {"start": "101 MiB", "length": "1024 MiB"},
              {"start": "1125 MiB", "length": "1536 MiB"}])",
         2, 3, 128, {}},
    };
    return cases;
}

std::string MachineJson(const RoadCase& c) {
    std::ostringstream j;
    j << R"({"disks": [{"number": 0, "size": "6 GiB", "logicalSectorSize": )" << c.sectorSize
      << R"(, "physicalSectorSize": 4096, "style": ")" << (c.gpt ? "gpt" : "mbr") << R"(", )" << c.partitions
      << R"(}], "volumes": [)";
    j << R"({"disk": 0, "partition": )" << c.windowsNumber << R"(, "mountPoints": ["C:\\"], "used": "300 MiB"})";
    char letter = 'D';
    std::vector<std::uint32_t> others = c.stayNumbers;
    if (c.sourceNumber != 0) others.insert(others.begin(), c.sourceNumber);
    for (std::uint32_t n : others) {
        // The source says its NTFS is dirty, so the move copies the whole partition and every
        // byte can be compared here; copies of the used clusters only are checked file by file
        // in the executor's tests.
        j << R"(, {"disk": 0, "partition": )" << n << R"(, "mountPoints": [")" << letter++ << R"(:\\"], "used": "200 MiB")"
          << (n == c.sourceNumber ? R"(, "dirty": true})" : "}");
    }
    j << "]}";
    return j.str();
}

const sim::LayoutEntry* Partition(const std::vector<sim::LayoutEntry>& entries, std::uint32_t number) {
    for (const auto& e : entries)
        if (e.IsPartition() && e.number == number) return &e;
    return nullptr;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

// Where random data goes in a partition whose first `keep` bytes matter: after its boot
// sector, in the middle and just before the end of what is kept.
std::vector<std::uint64_t> DataOffsets(std::uint64_t keep) {
    return {64 * 1024, keep / 2 + 12345, keep - 2 * MiB};
}

std::vector<std::uint8_t> ReadFileAt(const std::string& path, std::uint64_t offset, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return {};
    ssize_t got = ::pread(fd, bytes.data(), n, static_cast<off_t>(offset));
    ::close(fd);
    if (got != static_cast<ssize_t>(n)) return {};
    return bytes;
}

// Data ranges of a sparse file with their bytes, to tell whether the file changed at all.
std::string FileContents(const std::string& path) {
    std::string contents;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "missing";
    off_t end = ::lseek(fd, 0, SEEK_END);
    contents = "size " + std::to_string(end) + "\n";
    off_t pos = 0;
    std::vector<char> buffer(MiB);
    while (pos < end) {
        off_t data = ::lseek(fd, pos, SEEK_DATA);
        if (data < 0) break;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0) hole = end;
        contents += "data at " + std::to_string(data) + "\n";
        for (off_t at = data; at < hole;) {
            auto n = static_cast<std::size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buffer.size())));
            ssize_t got = ::pread(fd, buffer.data(), n, at);
            if (got <= 0) break;
            contents.append(buffer.data(), static_cast<std::size_t>(got));
            at += got;
        }
        pos = hole;
    }
    ::close(fd);
    return contents;
}

// The data ranges of a sparse file within [offset, offset + length), relative to offset.
std::vector<std::pair<std::uint64_t, std::uint64_t>> DataRanges(int fd, std::uint64_t offset, std::uint64_t length) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    const auto end = static_cast<off_t>(offset + length);
    for (off_t pos = static_cast<off_t>(offset); pos < end;) {
        off_t data = ::lseek(fd, pos, SEEK_DATA);
        if (data < 0 || data >= end) break;
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole > end) hole = end;
        ranges.emplace_back(static_cast<std::uint64_t>(data) - offset, static_cast<std::uint64_t>(hole - data));
        pos = hole;
    }
    return ranges;
}

// The same bytes in two sparse image files: where either holds data, compared piece by
// piece; where both hold holes, both read zero.
bool SameRegion(const std::string& a, std::uint64_t aOffset, const std::string& b, std::uint64_t bOffset,
                std::uint64_t length) {
    int fa = ::open(a.c_str(), O_RDONLY), fb = ::open(b.c_str(), O_RDONLY);
    bool same = fa >= 0 && fb >= 0;
    if (same) {
        auto ranges = DataRanges(fa, aOffset, length);
        auto more = DataRanges(fb, bOffset, length);
        ranges.insert(ranges.end(), more.begin(), more.end());
        std::vector<char> x(4 * MiB), y(4 * MiB);
        for (const auto& [start, count] : ranges) {
            for (std::uint64_t done = 0; same && done < count; done += x.size()) {
                auto n = static_cast<std::size_t>(std::min<std::uint64_t>(x.size(), count - done));
                same = ::pread(fa, x.data(), n, static_cast<off_t>(aOffset + start + done)) == static_cast<ssize_t>(n) &&
                       ::pread(fb, y.data(), n, static_cast<off_t>(bOffset + start + done)) == static_cast<ssize_t>(n) &&
                       std::memcmp(x.data(), y.data(), n) == 0;
            }
        }
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

class ScratchDir {
public:
    explicit ScratchDir(const std::string& name)
        : path_(::testing::TempDir() + "velta_road_" + std::to_string(::getpid()) + "_" + name) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string Sub(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The input machine: the case's layout written out as a machine file with a disk image,
// NTFS boot sectors on every volume and random data in the partitions that hold data.
void WriteInputMachine(const RoadCase& c, const std::string& directory) {
    sim::Machine m;
    sim::LoadMachineText(m, MachineJson(c), ".");
    sim::Disk* disk = m.storage.FindDisk(0);
    const auto entries = m.storage.Partitions(0);
    std::vector<std::uint32_t> ntfs = c.stayNumbers;
    ntfs.push_back(c.windowsNumber);
    if (c.sourceNumber != 0) ntfs.push_back(c.sourceNumber);
    for (std::uint32_t n : ntfs) {
        const sim::LayoutEntry* p = Partition(entries, n);
        ASSERT_NE(p, nullptr) << n;
        // The recovery partition has no volume in the machine; NTFS all the same.
        sim::WriteNtfsBootSector(disk->bytes, p->offset, p->length, c.sectorSize, 4096);
        if (n == c.windowsNumber) continue;
        std::uint32_t seed = n * 1000;
        for (std::uint64_t at : DataOffsets(p->length)) {
            auto bytes = RandomBytes(MiB, ++seed);
            disk->bytes.Write(p->offset + at, bytes.data(), bytes.size());
        }
    }
    sim::SaveMachine(m, directory, {});
}

struct Before {
    std::vector<sim::LayoutEntry> partitions;
    LayoutSnapshot snapshot;
    std::uint64_t windowsFileSystem = 0;
};

Before ReadBefore(const std::string& machinePath) {
    sim::Machine m;
    sim::LoadMachineFile(m, machinePath);
    Before b;
    b.partitions = m.storage.Partitions(0);
    {
        sim::UseMachine use(m);
        b.snapshot = InspectForDisplay();
    }
    b.windowsFileSystem = m.storage.FileSystemBytes(*m.storage.VolumeOfPath(u"C:\\Windows"));
    return b;
}

std::string PartitionLine(std::uint32_t number, std::uint64_t start, std::uint64_t length) {
    return "#" + std::to_string(number) + " " + std::to_string(start) + " " + std::to_string(length) + " ";
}

TEST(LabResizeRoad, EveryKindOfLayoutGrowsCAndLeavesACleanMachine) {
    for (const RoadCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir(c.name);
        const std::string in = dir.Sub("in"), out = dir.Sub("out");
        WriteInputMachine(c, in);
        if (::testing::Test::HasFatalFailure()) return;
        const Before before = ReadBefore(in + "/machine.json");
        const std::uint64_t unallocated = before.snapshot.unallocatedIncrease;
        ASSERT_EQ(unallocated % MiB, 0u);
        const std::uint64_t amount = unallocated + c.shiftMiB * MiB;
        ASSERT_GT(amount, 0u);
        ASSERT_LE(amount, before.snapshot.maximumIncrease);
        const std::string inputBefore = FileContents(in + "/disk0.img") + FileContents(in + "/machine.json");

        // The road, in this process, so that the machine can be looked at afterwards.
        sim::Machine m;
        std::vector<std::string> filesRead;
        sim::LoadMachineFile(m, in + "/machine.json", &filesRead);
        const std::size_t residentBefore = m.storage.FindDisk(0)->bytes.ResidentChunks();
        std::ostringstream text, errors;
        lab::ResizeOptions options;
        options.amountMebibytes = amount / MiB;
        options.outDirectory = out;
        const int code = lab::Resize(m, options, filesRead, text, errors);
        const std::string report = text.str();
        EXPECT_EQ(code, 0) << report << errors.str();
        EXPECT_EQ(errors.str(), "");
        EXPECT_NE(report.find("Result code: 0\n"), std::string::npos) << report;
        EXPECT_NE(report.find("Resize: completed\n"), std::string::npos) << report;
        EXPECT_NE(report.find("Handoff: clean\n"), std::string::npos) << report;
        EXPECT_NE(report.find("Resize complete"), std::string::npos) << "boot screen\n" << report;

        // Empty space moved costs no memory: only the data copied to its new place (three
        // MiB of it), the tables and the boot sectors were added.
        EXPECT_LE(m.storage.FindDisk(0)->bytes.ResidentChunks(), residentBefore + 3 * MiB / sim::DiskBytes::kChunk + 16);

        // The handoff as the desktop program's clean-up leaves it: nothing at all.
        for (const char16_t* name : kHandoffValueNames)
            EXPECT_FALSE(m.registry.Get(sim::kSessionManagerKey, name)) << sim::ToUtf8(name);
        EXPECT_EQ(m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute),
                  std::vector<std::u16string>{u"autocheck autochk *"});
        EXPECT_FALSE(m.files.Exists(u"C:\\Windows\\System32\\VeltamoorMarker.exe"));
        EXPECT_FALSE(m.files.Exists(u"C:\\Windows\\VeltamoorMoveLab.claim"));

        // The input is as it was.
        EXPECT_EQ(FileContents(in + "/disk0.img") + FileContents(in + "/machine.json"), inputBefore);

        // The saved table, as the host's tools see it.
        const std::string image = out + "/disk0.img";
        ProcessResult verify;
        if (c.gpt && c.sectorSize == 512) {
            verify = RunProcess({"sgdisk", "-v", image});
            EXPECT_NE(verify.out.find("No problems found"), std::string::npos) << verify.out << verify.err;
        } else if (c.gpt) {
            // sgdisk and sfdisk take an image's sectors as 512 bytes; fdisk can be told.
            verify = RunProcess({"sh", "-c", "printf 'v\\nq\\n' | fdisk -b " + std::to_string(c.sectorSize) + " " + image});
            EXPECT_NE(verify.out.find("No errors detected"), std::string::npos) << verify.out << verify.err;
            EXPECT_EQ((verify.out + verify.err).find("corrupt"), std::string::npos) << verify.out << verify.err;
        } else {
            verify = RunProcess({"sfdisk", "--verify", image});
            EXPECT_NE(verify.out.find("No errors detected"), std::string::npos) << verify.out << verify.err;
            EXPECT_EQ(verify.out.find("overlap"), std::string::npos) << verify.out;
        }
        EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;

        // The table after the restart: C: longer by the amount, the source moved by the shift
        // and shorter by it, everything else where it was.
        sim::Machine after;
        sim::LoadMachineFile(after, out + "/machine.json");
        const auto entries = after.storage.Partitions(0);
        const std::uint64_t shift = c.shiftMiB * MiB;
        for (const auto& e : before.partitions) {
            if (!e.IsPartition()) continue;
            SCOPED_TRACE(e.number);
            const sim::LayoutEntry* a = Partition(entries, e.number);
            ASSERT_NE(a, nullptr);
            std::uint64_t start = e.offset, length = e.length;
            if (e.number == c.windowsNumber) length += amount;
            if (e.number == c.sourceNumber) {
                start += shift;
                length -= shift;
            }
            EXPECT_EQ(a->offset, start);
            EXPECT_EQ(a->length, length);
            // Both reports show the partition where it was and where it is.
            EXPECT_NE(report.find(PartitionLine(e.number, e.offset, e.length)), std::string::npos) << report;
            EXPECT_NE(report.find(PartitionLine(e.number, start, length)), std::string::npos) << report;
        }
        const sim::Volume* windows = after.storage.VolumeOfPath(u"C:\\Windows");
        ASSERT_NE(windows, nullptr);
        EXPECT_EQ(after.storage.FileSystemBytes(*windows), before.windowsFileSystem + amount);

        // The bytes: the moved partition's at its new place (its boot sectors, which the
        // online shrink rewrote, aside), the others' where they were.
        if (c.sourceNumber != 0) {
            const sim::LayoutEntry* old = Partition(before.partitions, c.sourceNumber);
            const std::uint64_t kept = old->length - shift;
            EXPECT_TRUE(SameRegion(in + "/disk0.img", old->offset + c.sectorSize, image,
                                   old->offset + shift + c.sectorSize, kept - 2 * c.sectorSize));
            for (std::uint64_t at : DataOffsets(old->length)) {
                if (at + MiB > kept) continue;
                EXPECT_EQ(ReadFileAt(image, old->offset + shift + at, MiB), ReadFileAt(in + "/disk0.img", old->offset + at, MiB))
                    << at;
            }
            auto boot = sim::ReadNtfsBootSector(after.storage.FindDisk(0)->bytes, old->offset + shift);
            ASSERT_TRUE(boot);
            EXPECT_EQ(boot->totalSectors, kept / c.sectorSize - 1);
        }
        for (std::uint32_t n : c.stayNumbers) {
            const sim::LayoutEntry* p = Partition(before.partitions, n);
            EXPECT_TRUE(SameRegion(in + "/disk0.img", p->offset, image, p->offset, p->length)) << n;
        }

        // The lab shows the saved machine as the desktop program sees it after the restart.
        auto scan = RunProcess({kLab, "run", "--machine", out + "/machine.json", "--", "--scan"});
        EXPECT_EQ(scan.exitCode, 0) << scan.err;
        const sim::LayoutEntry* w = Partition(before.partitions, c.windowsNumber);
        EXPECT_NE(scan.out.find(PartitionLine(c.windowsNumber, w->offset, w->length + amount)), std::string::npos)
            << scan.out;
    }
}

const RoadCase& CaseNamed(const std::string& name) {
    for (const auto& c : Cases())
        if (name == c.name) return c;
    throw std::runtime_error("no case " + name);
}

TEST(LabResizeCommand, ExitCodesAndWhatIsPrintedOrWritten) {
    ScratchDir dir("command");
    const std::string in = dir.Sub("in");
    WriteInputMachine(CaseNamed("mbr_primary"), in);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string machine = in + "/machine.json";
    const std::string inputBefore = FileContents(in + "/disk0.img") + FileContents(machine);

    struct Row {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> outHas;  // in this order
        std::string errHas;
    };
    const Row rows[] = {
        {"no amount", {"--machine", machine}, 2, {}, "--amount is required"},
        {"amount 0", {"--machine", machine, "--amount", "0"}, 2, {}, "--amount needs a whole number"},
        {"amount with a unit", {"--machine", machine, "--amount", "300MiB"}, 2, {}, "--amount needs a whole number"},
        {"amount beyond 64 bits", {"--machine", machine, "--amount", "17592186044416"}, 2, {}, "--amount needs"},
        {"unknown option", {"--machine", machine, "--amount", "300", "--force"}, 2, {}, "unknown option --force"},
        {"language", {"--machine", machine, "--amount", "300", "--lang", "fr"}, 2, {}, "--lang needs en or zh"},
        {"missing machine file", {"--machine", dir.Sub("none.json"), "--amount", "300"}, 2, {}, "machine file"},
        // Refused by the transaction: nothing restarts, the after-read shows the same layout.
        {"amount above the maximum", {"--machine", machine, "--amount", "1000000"}, 1,
         {"== Before", "Result code: 13\n", "No restart. A resize is pending: no\n", "== After",
          "Handoff: clean\n", "Resize: not completed\n"},
         ""},
        {"the output over the input", {"--machine", machine, "--amount", "300", "--out", in}, 1,
         {"Result code: 0\n", "Resize: completed\n"}, "is one of the files the machine was read from"},
        {"Chinese", {"--machine", machine, "--amount", "300", "--lang", "zh", "--out", dir.Sub("zh")}, 0,
         {"Result code: 0\n", "\xe6", "Handoff: clean\n", "Resize: completed\n", "zh/machine.json"},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> argv{kLab, "resize"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        auto r = RunProcess(argv);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.out << r.err;
        std::size_t at = 0;
        for (const auto& text : row.outHas) {
            at = r.out.find(text, at);
            EXPECT_NE(at, std::string::npos) << text << "\n" << r.out;
            if (at == std::string::npos) break;
        }
        if (row.errHas.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(row.errHas), std::string::npos) << r.err;
        }
        if (row.exitCode == 2) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(FileContents(in + "/disk0.img") + FileContents(machine), inputBefore);
    }
    auto scan = RunProcess({kLab, "run", "--machine", dir.Sub("zh") + "/machine.json", "--", "--scan"});
    EXPECT_EQ(scan.exitCode, 0);
    EXPECT_NE(scan.out.find(PartitionLine(1, MiB, 1024 * MiB + 300 * MiB)), std::string::npos) << scan.out;
}

}  // namespace
}  // namespace velta::testing
