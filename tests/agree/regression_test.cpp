// Layouts on which the desktop program and the boot-time executor once disagreed, each next to
// a control that differs in the one fact that mattered. A row either agrees now (the fix
// holds), or is a known disagreement whose exact symptom is pinned here until the side at
// fault is changed.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agree/differential.h"
#include "agree/layout_generator.h"
#include "app/inspect/inspect_layout.h"
#include "lab/machine_file.h"
#include "sim/core/machine.h"

namespace velta::agree {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

std::string N(std::uint64_t v) { return std::to_string(v); }

// MBR, 512-byte sectors: C: (30 GiB, active), 1 GiB of unallocated space, then an extended
// partition of type `container` whose first logical partition D: can give space; `second` is
// the type of a second logical partition ("" for none).
std::string MbrLogical(std::uint64_t diskSize, const std::string& second, const std::string& container = "0x0f") {
    const std::uint64_t c = 30 * kGiB, ext = kMiB + c + kGiB, d = ext + kMiB, dLength = 1200 * kMiB;
    const std::uint64_t e = d + dLength + kMiB, extEnd = second.empty() ? d + dLength : e + 300 * kMiB;
    std::string logical = R"({"start": )" + N(d) + R"(, "length": )" + N(dLength) + "}";
    if (!second.empty())
        logical += R"(, {"start": )" + N(e) + R"(, "length": )" + N(300 * kMiB) + R"(, "type": ")" + second + R"("})";
    return R"({"disks": [{"number": 0, "size": )" + N(diskSize) + R"(, "style": "mbr",
        "partitions": [{"start": 1048576, "length": )" + N(c) + R"(, "type": "0x07", "active": true},
                       {"start": )" + N(ext) + R"(, "length": )" + N(extEnd - ext) + R"(, "type": ")" + container + R"("}],
        "logical": [)" + logical + R"(]}],
      "volumes": [{"disk": 0, "partition": 1, "mountPoints": ["C:\\"], "used": 12884901888},
                  {"disk": 0, "partition": 2, "mountPoints": ["D:\\"], "used": 52428800}]})";
}

// GPT, 512-byte sectors: C: of 30 GiB, then 1 GiB of unallocated space up to the disk's end.
// `fileSystem` is the size of C:'s file system (0: the whole partition less one sector).
std::string GptUnallocated(std::uint64_t fileSystem) {
    const std::uint64_t c = 30 * kGiB, size = kMiB + c + kGiB + kMiB;
    std::string fs = fileSystem == 0 ? "" : R"(, "size": )" + N(fileSystem);
    return R"({"disks": [{"number": 0, "size": )" + N(size) + R"(, "style": "gpt",
        "partitions": [{"start": 1048576, "length": )" + N(c) + R"(}]}],
      "volumes": [{"disk": 0, "partition": 1, "mountPoints": ["C:\\"], "used": 12884901888)" + fs + "}]}";
}

// GPT, 512-byte sectors: C: of 30 GiB, 1 GiB of unallocated space, then a data partition D:
// whose volume has `fileSystem` ("" for none Windows recognises: RAW).
std::string GptGapThenData(const std::string& fileSystem) {
    const std::uint64_t c = 30 * kGiB, d = kMiB + c + kGiB, dLength = 1200 * kMiB;
    return R"({"disks": [{"number": 0, "size": )" + N(d + dLength + kMiB) + R"(, "style": "gpt",
        "partitions": [{"start": 1048576, "length": )" + N(c) + R"(},
                       {"start": )" + N(d) + R"(, "length": )" + N(dLength) + R"(}]}],
      "volumes": [{"disk": 0, "partition": 1, "mountPoints": ["C:\\"], "used": 12884901888},
                  {"disk": 0, "partition": 2, "mountPoints": ["D:\\"], "used": 52428800,
                   "fileSystem": ")" + fileSystem + R"("}]})";
}

struct Row {
    const char* name;
    std::string machine;
    bool moveOffered;      // the read offers more than the unallocated space
    const char* knownFinding;  // "" when every offered amount must agree
};

LayoutSnapshot Read(const std::string& machine) {
    sim::Machine m;
    sim::LoadMachineText(m, machine, ".");
    sim::UseMachine use(m);
    return InspectForDisplay();
}

TEST(Regression, FindingsOfTheAgreementCheck) {
    const Row rows[] = {
        // A logical partition after the source that is not plain NTFS: the boot-time chain
        // check refuses it, so the analysis offers no shrink (fixed in the analysis).
        {"second logical of another type", MbrLogical(100 * kGiB, "0x83"), false, ""},
        {"second logical NTFS (control)", MbrLogical(100 * kGiB, "0x07"), true, ""},
        // A logical source on a disk of 2 TiB: the plan is refused before the shrink (fixed
        // in the analysis, which no longer offers it).
        {"logical source, disk of 2 TiB", MbrLogical(std::uint64_t{2} << 40, ""), false, ""},
        {"logical source, disk 1 MiB below 2 TiB (control)", MbrLogical((std::uint64_t{2} << 40) - kMiB, ""), true, ""},
        // A container of the Linux extended type, whose logical partitions the table rules
        // count: the boot-time chain check follows only 0x05 and 0x0F and stopped at stage 3
        // after the online shrink (fixed in the analysis, which no longer offers it).
        {"logical source in a 0x85 container", MbrLogical(100 * kGiB, "", "0x85"), false, ""},
        {"logical source in a 0x05 container (control)", MbrLogical(100 * kGiB, "", "0x05"), true, ""},
        // C:'s file system shorter than its partition: the executor used to accept it, grow
        // the partition and then fail its last check; it now lets the file system fill the
        // grown partition, which the check expects.
        {"C: file system smaller than its partition", GptUnallocated(30 * kGiB - 24 * kMiB), false, ""},
        {"C: file system fills its partition (control)", GptUnallocated(0), false, ""},
        // A neighbour without a file system (RAW): reading its volume information failed, and
        // with it every read that reached the neighbour, the read after a grow that made it
        // adjacent too; the resize stayed pending. RAW now reads as not NTFS.
        {"unformatted data partition after the unallocated space", GptGapThenData(""), false, ""},
        {"NTFS data partition after the unallocated space (control)", GptGapThenData("NTFS"), true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LayoutSnapshot s = Read(row.machine);
        EXPECT_NE(s.unallocatedIncrease, 0u) << "the row offers no grow to try";
        EXPECT_EQ(s.maximumIncrease > s.unallocatedIncrease, row.moveOffered);
        GeneratedLayout layout;
        layout.machineJson = row.machine;
        CheckOptions options;
        options.maxMoves = 1;
        options.compareWholeSource = true;
        LayoutOutcome outcome = CheckLayout(layout, options);
        ASSERT_FALSE(outcome.amounts.empty());
        EXPECT_EQ(outcome.resizes, outcome.amounts.size());
        if (*row.knownFinding == '\0') {
            for (const Finding& f : outcome.findings) ADD_FAILURE() << (f.amount >> 20) << " MiB: " << f.what;
        } else {
            // Every amount shows the recorded symptom; when one agrees, the row is out of date.
            ASSERT_EQ(outcome.findings.size(), outcome.amounts.size());
            for (const Finding& f : outcome.findings) EXPECT_EQ(f.what, row.knownFinding);
        }
    }
}

}  // namespace
}  // namespace velta::agree
