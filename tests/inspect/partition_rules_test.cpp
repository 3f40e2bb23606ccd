/*
 * Drives the partition-layout inspection against simulated PCs whose disk 0 holds a GPT or MBR
 * table. The failure tables break one rule each, either by patching the encoded drive-layout reply
 * the inspection reads (PatchLayout) or by rewriting the disk's sectors (WriteGpt, WriteMbr,
 * Zero). They then expect the inspection to fail with the named check. The other tests build a
 * SimPc, run ProbedLayout, InspectLayout or InspectForDisplay while that PC exists, and compare
 * the partition lines, kinds, plain-data number lists, usable range, status and plan. The MBR
 * tests rely on the layout order of the reply: four primary slots, then the EBR chain's logical
 * and link entries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/inspect/inspect_layout.h"
#include "platform/win/constants.h"
#include "common/little_endian.h"
#include "platform/win/little_endian.h"
#include "platform/win/storage_constants.h"
#include "sim/core/text.h"
#include "tests/inspect/expect_failure.h"
#include "tests/inspect/sim_pc.h"

namespace velta::testing {
namespace {

namespace dl = win::drive_layout;
namespace pi = win::partition_info;

// Tests call this only after the SimPc has created disk 0.
sim::Disk& Disk0(sim::Machine& m) { return *m.storage.FindDisk(0); }

// Replaces disk 0's layout reply with its real layout, changed by `patch`.
template <typename Patch>
void PatchLayout(sim::Machine& m, Patch patch) {
    // Starts from the disk's own table encoded as a drive-layout reply, so the patch changes one
    // field of an otherwise consistent reply.
    auto bytes = sim::EncodeDriveLayout(Disk0(m).Table());
    patch(bytes);
    // Only the reply is replaced; the disk's sectors keep the unpatched table.
    Disk0(m).layoutReply = bytes;
}

// Entry i lies after the fixed header, at i whole entry sizes; for example, entry 2 starts at
// kHeaderSize + 2 * kSize. Indices follow the reply's order, so for MBR they include empty slots,
// the container and the EBR links.
std::uint8_t* Entry(std::vector<std::uint8_t>& layout, std::size_t i) { return layout.data() + dl::kHeaderSize + i * pi::kSize; }

// Passed to ExpectInspectionFails as the builder, so each GPT failure case starts from its own
// standard GPT PC.
std::unique_ptr<SimPc> Gpt() {
    auto pc = std::make_unique<SimPc>();
    pc->StandardGpt();
    return pc;
}

// The MBR counterpart of Gpt(), giving each MBR failure case a fresh standard MBR PC.
std::unique_ptr<SimPc> Mbr() {
    auto pc = std::make_unique<SimPc>();
    pc->StandardMbr();
    return pc;
}

std::vector<std::u16string> Lines(const LayoutInspection& r) { return r.snapshot.partitionLines; }

// Converts the UTF-16 lines to UTF-8 so that mismatches print readably.
std::vector<std::string> Utf8(const std::vector<std::u16string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(sim::ToUtf8(l));
    return out;
}

TEST(PartitionRules, GptFailures) {
    using sim::Machine;
    // Each case names itself, changes the machine after its standard GPT is built, and gives the
    // check title the failure must carry, along with a further value that every case sets to 13.
    const FailureCase cases[] = {
        {"zero disk id", [](Machine& m) { PatchLayout(m, [](auto& b) { std::fill_n(b.data() + dl::GptDiskId, 16, 0); }); },
         u"GPT disk identity", 13},
        {"usable start 0", [](Machine& m) { PatchLayout(m, [](auto& b) { velta::StoreLe64(b.data() + dl::GptStartingUsableOffset, 0); }); },
         u"GPT disk identity", 13},
        {"negative usable length",
         [](Machine& m) { PatchLayout(m, [](auto& b) { velta::StoreLe64(b.data() + dl::GptUsableLength, ~0ull); }); },
         u"GPT disk identity", 13},
        {"usable start at the disk end",
         [](Machine& m) { PatchLayout(m, [](auto& b) { velta::StoreLe64(b.data() + dl::GptStartingUsableOffset, 128 * GiB); }); },
         u"GPT usable range", 13},
        {"usable length past the disk end",
         [](Machine& m) { PatchLayout(m, [](auto& b) { velta::StoreLe64(b.data() + dl::GptUsableLength, 128 * GiB - 17408 + 512); }); },
         u"GPT usable range", 13},
        {"entry of MBR style", [](Machine& m) { PatchLayout(m, [](auto& b) { velta::StoreLe32(Entry(b, 1) + pi::PartitionStyle, 0); }); },
         u"Partition extent", 13},
        {"entry starting at 0", [](Machine& m) { PatchLayout(m, [](auto& b) { velta::StoreLe64(Entry(b, 4) + pi::StartingOffset, 0); }); },
         u"Partition extent", 13},
        {"entry of negative length",
         [](Machine& m) { PatchLayout(m, [](auto& b) { velta::StoreLe64(Entry(b, 0) + pi::PartitionLength, 1ull << 63); }); },
         u"Partition extent", 13},
        {"two entries on the Windows extent",
         [](Machine& m) {
             sim::WriteGpt(Disk0(m).bytes, 512, kDiskGuid,
                           {{117 * MiB, 60 * GiB, sim::gpt_type::BasicData, PartGuid(3), 0, u""},
                            {117 * MiB, 60 * GiB, sim::gpt_type::Recovery, PartGuid(4), 0, u""}});
         },
         u"Ambiguous Windows partition", 13},
        {"two entries on the Windows extent, the first numbered 0",
         [](Machine& m) {
             sim::WriteGpt(Disk0(m).bytes, 512, kDiskGuid,
                           {{117 * MiB, 60 * GiB, sim::gpt_type::BasicData, PartGuid(3), 0, u""},
                            {117 * MiB, 60 * GiB, sim::gpt_type::BasicData, PartGuid(4), 0, u""}});
             PatchLayout(m, [](auto& b) { velta::StoreLe32(Entry(b, 0) + pi::PartitionNumber, 0); });
         },
         u"Ambiguous Windows partition", 13},
        {"GUID text", [](Machine& m) { m.faults.Fail("StringFromGUID2", 1, 0); }, u"GUID", 13},
        {"GUID text of an entry", [](Machine& m) { m.faults.Fail("StringFromGUID2", 3, 0); }, u"GUID", 13},
    };
    // Every case runs on its own freshly built standard GPT PC.
    for (const auto& c : cases) ExpectInspectionFails(c, Gpt);
}

TEST(PartitionRules, MbrFailures) {
    using sim::Machine;
    // Writes a fresh MBR with only the given primaries and no logical chain; the default signature
    // is the one the standard MBR disk reports.
    auto rewrite = [](Machine& m, std::vector<sim::MbrPartitionSpec> primaries, std::uint32_t signature = 0x1c2d3e4f) {
        sim::WriteMbr(Disk0(m).bytes, 512, signature, primaries, {});
    };
    const FailureCase cases[] = {
        {"blank disk", [](Machine& m) { Disk0(m).bytes.Zero(0, 512); }, u"GPT/MBR partition style", 13},
        {"style 3", [](Machine& m) { PatchLayout(m, [](auto& b) { velta::StoreLe32(b.data() + dl::PartitionStyle, 3); }); },
         u"GPT/MBR partition style", 13},
        {"signature 0", [=](Machine& m) { rewrite(m, {{MiB, 500 * MiB, 0x07, true}, {501 * MiB, 30 * GiB, 0x07}}, 0); },
         u"MBR disk signature", 13},
        {"two extended partitions",
         [=](Machine& m) {
             // Slot 3 holds a 0x0f container and slot 4 a 0x05 container, so the table has two
             // extended partitions.
             rewrite(m, {{MiB, 500 * MiB, 0x07, true}, {501 * MiB, 30 * GiB, 0x07}, {501 * MiB + 30 * GiB, GiB, 0x0f},
                         {502 * MiB + 31 * GiB, GiB, 0x05}});
         },
         u"Multiple MBR extended partitions", 13},
        {"empty extended partition",
         [](Machine& m) { PatchLayout(m, [](auto& b) { velta::StoreLe64(Entry(b, 2) + pi::PartitionLength, 0); }); },
         u"MBR extended partition extent", 13},
        {"extended partition of GPT style",
         [](Machine& m) { PatchLayout(m, [](auto& b) { velta::StoreLe32(Entry(b, 2) + pi::PartitionStyle, 1); }); },
         u"MBR extended partition extent", 13},
        {"unused entry with a length",
         [=](Machine& m) { rewrite(m, {{MiB, 500 * MiB, 0x07, true}, {501 * MiB, 30 * GiB, 0x07}, {40 * GiB, MiB, 0x00}}); },
         u"Unused MBR partition entry", 13},
        {"logical entry at offset 0",
         [](Machine& m) { PatchLayout(m, [](auto& b) { velta::StoreLe64(Entry(b, 4) + pi::StartingOffset, 0); }); },
         u"Partition extent", 13},
        {"link reaching past the container",
         [](Machine& m) { PatchLayout(m, [](auto& b) { velta::StoreLe64(Entry(b, 5) + pi::PartitionLength, 11 * GiB); }); },
         u"MBR extended partition link extent", 13},
        {"link not sector aligned",
         [](Machine& m) {
             // Moves the link's start to one byte past the 64-bit value stored at byte 8 of its
             // entry, so the link starts off a sector boundary.
             PatchLayout(m, [](auto& b) { velta::StoreLe64(Entry(b, 5) + pi::StartingOffset, velta::LoadLe64(Entry(b, 5) + 8) + 1); });
         },
         u"MBR extended partition link extent", 13},
        {"extended entry in slot 5 without a container",
         [](Machine& m) {
             PatchLayout(m, [](auto& b) {
                 // Once the container in entry 2 is retyped, the link entry that follows the first
                 // logical has no container left to lie in.
                 Entry(b, 2)[pi::MbrPartitionType] = 0x07;  // the container becomes a plain partition
             });
         },
         u"MBR extended partition link extent", 13},
    };
    // Every case runs on its own freshly built standard MBR PC.
    for (const auto& c : cases) ExpectInspectionFails(c, Mbr);
}

// Each line reads "#number start length type-GUID partition-GUID attributes". Only the two
// basic-data entries become Data, and the third one, 60 GiB at 117 MiB (122683392 bytes), is taken
// as the Windows partition.
TEST(PartitionRules, GptEntriesGetTheirLinesKindsAndLists) {
    SimPc pc;
    pc.StandardGpt();
    ProbedLayout probe;
    probe.Run();
    const LayoutInspection& r = probe.record;
    EXPECT_TRUE(r.snapshot.isGpt);
    EXPECT_EQ(sim::ToUtf8(r.diskGuidText), "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    EXPECT_EQ(r.mbrSignature, 0u);
    // 34 sectors: the protective MBR, the GPT header and 32 sectors of entries. The end keeps 33
    // sectors for the backup entries and header.
    EXPECT_EQ(probe.ctx.usableStart, 34u * 512);
    EXPECT_EQ(probe.ctx.usableEnd, 128 * GiB - 33 * 512);
    EXPECT_EQ(Utf8(Lines(r)), (std::vector<std::string>{
        "#1 1048576 104857600 {C12A7328-F81F-11D2-BA4B-00A0C93EC93B} {0C0FFEE0-BEEF-4ABC-8DEF-012345678901} 9223372036854775808",
        "#2 105906176 16777216 {E3C9E316-0B5C-4DB8-817D-F92DF00215AE} {0C0FFEE0-BEEF-4ABC-8DEF-012345678902} 0",
        "#3 122683392 64424509440 {EBD0A0A2-B9E5-4433-87C0-68B6B72699C7} {0C0FFEE0-BEEF-4ABC-8DEF-012345678903} 0",
        "#4 64547192832 42949672960 {EBD0A0A2-B9E5-4433-87C0-68B6B72699C7} {0C0FFEE0-BEEF-4ABC-8DEF-012345678904} 0",
        "#5 107496865792 629145600 {DE94BBA4-06D1-4D40-A16A-BFD50179D6AC} {0C0FFEE0-BEEF-4ABC-8DEF-012345678905} 9223372036854775809",
    }));
    ASSERT_EQ(r.partitions.size(), 5u);
    const PartitionKind kinds[] = {PartitionKind::Other, PartitionKind::Other, PartitionKind::Data, PartitionKind::Data,
                                   PartitionKind::Other};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.partitions[i].kind, kinds[i]) << i;
    EXPECT_EQ(r.plainDataNumbers, (std::vector<std::uint32_t>{3, 4}));
    ASSERT_EQ(r.gptPartitionIds.size(), 5u);
    EXPECT_EQ(r.gptPartitionIds[4].number, 5u);
    EXPECT_EQ(r.gptPartitionIds[4].id, PartGuid(5));
    EXPECT_EQ(r.snapshot.windowsPartitionNumber, 3u);
    EXPECT_EQ(r.snapshot.windowsPartitionLength, 60 * GiB);
    EXPECT_EQ(r.windowsEntry, (PartitionEntry{117 * MiB, 60 * GiB, 3, PartitionKind::Data}));
    EXPECT_EQ(r.diskSize, 128 * GiB);
}

TEST(PartitionRules, MbrEntriesGetTheirLinesKindsAndLists) {
    SimPc pc;
    pc.StandardMbr();
    ProbedLayout probe;
    probe.Run();
    const LayoutInspection& r = probe.record;
    EXPECT_FALSE(r.snapshot.isGpt);
    EXPECT_EQ(r.mbrSignature, 0x1c2d3e4fu);
    EXPECT_TRUE(r.diskGuidText.empty());
    // The usable range starts one sector in, after the MBR, and reaches the disk's end.
    EXPECT_EQ(probe.ctx.usableStart, 512u);
    EXPECT_EQ(probe.ctx.usableEnd, 64 * GiB);
    // The container and the EBR link take number 0 and are tagged. The link's length is 5 GiB + 1
    // MiB (5369757696): it covers the 1 MiB gap before logical #4, which starts 1 MiB after the
    // link, plus that partition.
    EXPECT_EQ(Utf8(Lines(r)), (std::vector<std::string>{
        "#1 1048576 524288000 0x07",
        "#2 525336576 32212254720 0x07",
        "#0 32737591296 21474836480 0x0f [Extended]",
        "#3 32738639872 10737418240 0x07 [Logical]",
        "#0 43476058112 5369757696 0x05 [EBR link]",
        "#4 43477106688 5368709120 0x0c [Logical]",
    }));
    ASSERT_EQ(r.partitions.size(), 5u);  // the link is no partition
    EXPECT_EQ(r.partitions[2], (PartitionEntry{32737591296, 21474836480, 0, PartitionKind::Extended}));
    EXPECT_EQ(r.partitions[3].kind, PartitionKind::Logical);
    EXPECT_EQ(r.partitions[4].kind, PartitionKind::Logical);
    EXPECT_EQ(r.partitions[0].kind, PartitionKind::Data);
    // Partition 1 is active, partition 4 is FAT32.
    EXPECT_EQ(r.plainDataNumbers, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_TRUE(r.gptPartitionIds.empty());
    // The Windows partition is #2, the 30 GiB primary at 501 MiB.
    EXPECT_EQ(r.windowsEntry, (PartitionEntry{501 * MiB, 30 * GiB, 2, PartitionKind::Data}));
}

// One MBR classification case: the slots and logical chain to build, and the lines, kinds and
// plain-data numbers the inspection must report.
struct KindCase {
    const char* name;
    std::vector<sim::MbrPartitionSpec> primaries;
    std::vector<sim::MbrPartitionSpec> logicals;
    std::vector<std::string> lines;
    std::vector<PartitionKind> kinds;
    std::vector<std::uint32_t> plainData;
};

TEST(PartitionRules, MbrClassificationTable) {
    // Case 1: lines follow slot order, not disk order. Case 2: 0x42 is Dynamic, 0x27 is Other, and
    // only #1 is plain data. Case 3: 0x85 is treated as a container, the active logical #2 is left
    // out of the plain-data list, and the link again spans 1 MiB plus the next partition
    // (1074790400 bytes).
    const KindCase cases[] = {
        {"partition 2 first on disk",
         {{101 * MiB, 10 * GiB, 0x07}, {MiB, 100 * MiB, 0x07}},
         {},
         {"#1 105906176 10737418240 0x07", "#2 1048576 104857600 0x07"},
         {PartitionKind::Data, PartitionKind::Data},
         {1, 2}},
        {"dynamic and other types",
         {{MiB, 10 * GiB, 0x07}, {11 * GiB, GiB, 0x42}, {12 * GiB, GiB, 0x27}},
         {},
         {"#1 1048576 10737418240 0x07", "#2 11811160064 1073741824 0x42", "#3 12884901888 1073741824 0x27"},
         {PartitionKind::Data, PartitionKind::Dynamic, PartitionKind::Other},
         {1}},
        {"active logical NTFS and an 0x85 container",
         {{MiB, 10 * GiB, 0x07}, {11 * GiB, 4 * GiB, 0x85}},
         {{11 * GiB + MiB, GiB, 0x07, true}, {12 * GiB + 2 * MiB, GiB, 0x07}},
         {"#1 1048576 10737418240 0x07", "#0 11811160064 4294967296 0x85 [Extended]",
          "#2 11812208640 1073741824 0x07 [Logical]", "#0 12885950464 1074790400 0x05 [EBR link]",
          "#3 12886999040 1073741824 0x07 [Logical]"},
         {PartitionKind::Data, PartitionKind::Extended, PartitionKind::Logical, PartitionKind::Logical},
         {1, 3}},
        // Only the EBR chain (layout index 4 on) describes logical partitions; a primary slot
        // that points into the container is still a primary entry.
        {"a primary slot inside the extended container",
         {{MiB, 10 * GiB, 0x07}, {11 * GiB, 20 * GiB, 0x0f}, {12 * GiB, GiB, 0x07}},
         {{11 * GiB + MiB, 500 * MiB, 0x07}},
         {"#1 1048576 10737418240 0x07", "#0 11811160064 21474836480 0x0f [Extended]",
          "#2 12884901888 1073741824 0x07", "#3 11812208640 524288000 0x07 [Logical]"},
         {PartitionKind::Data, PartitionKind::Extended, PartitionKind::Data, PartitionKind::Logical},
         {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimPc pc;
        pc.MbrDisk(0, 64 * GiB, c.primaries, c.logicals);
        pc.NtfsVolume(0, 1, {u"C:\\"}, GiB, 1);
        ProbedLayout probe;
        probe.Run();
        EXPECT_EQ(Utf8(Lines(probe.record)), c.lines);
        std::vector<PartitionKind> kinds;
        for (const auto& p : probe.record.partitions) kinds.push_back(p.kind);
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(probe.record.plainDataNumbers, c.plainData);
    }
}

TEST(PartitionRules, GptClassificationOfDataAttributesAndLdm) {
    SimPc pc;
    // The second entry keeps the basic-data type but sets attribute bits 63 and 0. It stays Data
    // yet is left out of the plain-data list. Both LDM entry types count as Dynamic.
    pc.GptDisk(0, 64 * GiB,
               {{MiB, 10 * GiB, sim::gpt_type::BasicData, PartGuid(1), 0, u""},
                {11 * GiB, GiB, sim::gpt_type::BasicData, PartGuid(2), 0x8000000000000001ull, u""},
                {12 * GiB, MiB, sim::gpt_type::LdmMetadata, PartGuid(3), 0, u""},
                {13 * GiB, GiB, sim::gpt_type::LdmData, PartGuid(4), 0, u""}});
    pc.NtfsVolume(0, 1, {u"C:\\"}, GiB, 1);
    ProbedLayout probe;
    probe.Run();
    std::vector<PartitionKind> kinds;
    for (const auto& p : probe.record.partitions) kinds.push_back(p.kind);
    EXPECT_EQ(kinds, (std::vector<PartitionKind>{PartitionKind::Data, PartitionKind::Data, PartitionKind::Dynamic,
                                                 PartitionKind::Dynamic}));
    EXPECT_EQ(probe.record.plainDataNumbers, (std::vector<std::uint32_t>{1}));
}

TEST(PartitionRules, MbrUsableRangeStopsAtThe32BitSectorLimit) {
    struct Case {
        std::uint32_t sector;
        std::uint64_t end;
    } cases[] = {{512, 2048 * GiB}, {4096, 3072 * GiB}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sector);
        SimPc pc;
        // The case's sector value is given to MbrDisk as the disk's sector size, and the usable
        // start is one such sector.
        pc.MbrDisk(0, 3072 * GiB, {{MiB, 100 * GiB, 0x07}}, {}, 0x77, c.sector);
        pc.NtfsVolume(0, 1, {u"C:\\"}, GiB, 1);
        ProbedLayout probe;
        probe.Run();
        EXPECT_EQ(probe.ctx.usableStart, c.sector);
        EXPECT_EQ(probe.ctx.usableEnd, c.end);
        EXPECT_EQ(probe.record.diskSize, 3072 * GiB);
    }
}

TEST(PartitionRules, UnusedMbrSlotsGetNoLine) {
    SimPc pc;
    // An empty first slot gets no line, and the used second slot is still numbered 1, the number
    // the Windows partition then carries.
    pc.MbrDisk(0, 64 * GiB, {{0, 0, 0x00}, {MiB, 10 * GiB, 0x07}});
    pc.NtfsVolume(0, 1, {u"C:\\"}, GiB, 1);
    ProbedLayout probe;
    probe.Run();
    EXPECT_EQ(Utf8(Lines(probe.record)), (std::vector<std::string>{"#1 1048576 10737418240 0x07"}));
    EXPECT_EQ(probe.record.snapshot.windowsPartitionNumber, 1u);
}

}  // namespace
}  // namespace velta::testing

namespace velta::testing {
namespace {

// Real tables that are well formed but not resizable end in a status, not an error.
TEST(PartitionRules, WellFormedButUnsupportedLayoutsGiveAStatus) {
    // Each case builds its disk, puts the Windows NTFS volume on the given partition number and
    // expects the given status.
    struct Case {
        const char* name;
        std::function<void(SimPc&)> build;
        std::uint32_t windowsPartition;
        ResizeStatus status;
    } cases[] = {
        {"Windows in a logical partition",
         [](SimPc& pc) {
             // Windows lies in the chain's logical partition, which takes number 2 after the
             // primary.
             pc.MbrDisk(0, 64 * GiB, {{MiB, 10 * GiB, 0x07}, {10 * GiB + MiB, 20 * GiB, 0x0f}},
                        {{10 * GiB + 2 * MiB, 10 * GiB, 0x07}});
         },
         2, ResizeStatus::InvalidLayout},
        {"LDM data on GPT",
         [](SimPc& pc) {
             pc.GptDisk(0, 64 * GiB,
                        {{MiB, 10 * GiB, sim::gpt_type::BasicData, PartGuid(1), 0, u""},
                         {40 * GiB, GiB, sim::gpt_type::LdmData, PartGuid(2), 0, u""}});
         },
         1, ResizeStatus::UnsupportedExtents},
        {"MBR dynamic partition",
         [](SimPc& pc) { pc.MbrDisk(0, 64 * GiB, {{MiB, 10 * GiB, 0x07}, {30 * GiB, GiB, 0x42}}); }, 1,
         ResizeStatus::UnsupportedExtents},
        {"MBR primary slot inside the extended container",
         [](SimPc& pc) {
             pc.MbrDisk(0, 64 * GiB, {{MiB, 10 * GiB, 0x07}, {11 * GiB, 20 * GiB, 0x0f}, {12 * GiB, GiB, 0x07}},
                        {{11 * GiB + MiB, 500 * MiB, 0x07}});
         },
         1, ResizeStatus::InvalidLayout},
        {"MBR partition reaching past 2 TiB",
         [](SimPc& pc) { pc.MbrDisk(0, 3072 * GiB, {{MiB, 10 * GiB, 0x07}, {1536 * GiB, 1024 * GiB, 0x07}}); }, 1,
         ResizeStatus::InvalidLayout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimPc pc;
        c.build(pc);
        pc.NtfsVolume(0, c.windowsPartition, {u"C:\\"}, GiB, 1);
        LayoutInspection r = InspectLayout(false);
        // Inspection still completes: it finds the Windows partition, reports no plan and yields a
        // 64-character fingerprint.
        EXPECT_EQ(r.snapshot.windowsPartitionNumber, c.windowsPartition);
        EXPECT_EQ(r.snapshot.status, c.status);
        EXPECT_EQ(r.snapshot.planKind, PlanKind::None);
        EXPECT_EQ(r.snapshot.fingerprint.size(), 64u);
    }
}

}  // namespace
}  // namespace velta::testing

namespace velta::testing {
namespace {

// A primary-slot entry inside the extended container right after Windows used to count as
// its first logical partition and be offered as the source of a shrink, a layout the boot-time
// table check then refuses after the online shrink. It now makes the layout invalid.
TEST(PartitionRules, PrimarySlotInsideTheContainerIsNeverASource) {
    // Each case gives the disk's primary slots and logical chain, plus the plan and status the
    // displayed snapshot must show.
    struct Case {
        const char* name;
        std::vector<sim::MbrPartitionSpec> primaries;
        std::vector<sim::MbrPartitionSpec> logicals;
        PlanKind plan;
        ResizeStatus status;
    } cases[] = {
        {"only the primary slot in the container",
         {{MiB, 10 * GiB, 0x07}, {10 * GiB + MiB, 30 * GiB, 0x0f}, {10 * GiB + 2 * MiB, 20 * GiB, 0x07}},
         {},
         PlanKind::None,
         ResizeStatus::InvalidLayout},
        {"the primary slot before the chain's logical partition",
         {{MiB, 10 * GiB, 0x07}, {10 * GiB + MiB, 30 * GiB, 0x0f}, {10 * GiB + 2 * MiB, 20 * GiB, 0x07}},
         {{30 * GiB + 4 * MiB, 5 * GiB, 0x07}},
         PlanKind::None,
         ResizeStatus::InvalidLayout},
        // The same disk without the stray slot: the chain's partition is the source.
        {"a proper logical partition",
         {{MiB, 10 * GiB, 0x07}, {10 * GiB + MiB, 30 * GiB, 0x0f}},
         {{10 * GiB + 2 * MiB, 20 * GiB, 0x07}},
         PlanKind::LogicalInExtended,
         ResizeStatus::RestartRequired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimPc pc;
        pc.MbrDisk(0, 64 * GiB, c.primaries, c.logicals);
        // Two NTFS volumes, C: on partition 1 and D: on partition 2, so the partition numbered 2
        // holds a volume in every case.
        pc.NtfsVolume(0, 1, {u"C:\\"}, 4 * GiB, 1);
        pc.NtfsVolume(0, 2, {u"D:\\"}, 2 * GiB, 2);
        LayoutSnapshot s = InspectForDisplay();
        EXPECT_EQ(s.planKind, c.plan);
        EXPECT_EQ(s.status, c.status) << sim::ToUtf8(s.detail);
        for (const auto& line : s.partitionLines) {
            // In the first two cases #2 is the stray primary slot and must carry no [Logical] tag.
            // In the third case #2 is the chain's logical partition and must carry it.
            if (line.find(u"#2 ") == 0) {
                EXPECT_EQ(line.find(u"[Logical]") != std::u16string::npos, c.plan != PlanKind::None)
                    << sim::ToUtf8(line);
            }
        }
        // With no plan, no growth, shrink or neighbour is offered. With the logical-in-extended
        // plan, the largest increase equals what the logical source can give up.
        if (c.plan == PlanKind::None) {
            EXPECT_EQ(s.maximumIncrease, 0u);
            EXPECT_EQ(s.shrinkable, 0u);
            EXPECT_TRUE(s.neighbourText.empty());
        } else {
            EXPECT_GT(s.shrinkable, 0u) << "the sound layout still offers its shrink";
            EXPECT_EQ(s.maximumIncrease, s.shrinkable);
        }
    }
}

}  // namespace
}  // namespace velta::testing
