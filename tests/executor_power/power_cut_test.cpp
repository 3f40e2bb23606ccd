// The power goes off after every single write of small runs (to the disk or to the claim file),
// and the machine then restarts until the run has settled. At every restart no volume Windows
// would mount lies over bytes whose only copy is elsewhere; once settled, the move is complete
// and the disk is byte for byte what a run without the cut leaves. A second cut during the run
// that resumes the first ends the same way. A run started on a claim file that is gone, torn,
// or on a disk changed under the hidden source writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../executor_support/move_machine.h"
#include "../sim_storage/host_tools.h"
#include "common/disk_layout.h"

namespace velta::testing {
namespace {

constexpr int kMostRestarts = 5;

struct SweepCase {
    std::string name;
    MoveSetup setup;
    bool everyCutInSample = false;  // the sample `make test` runs still cuts after every write
};

// `make power-sweep` cuts after every write of every setup, and cuts again at every write of
// the resumed run; `make test` runs a sample that keeps to its time: every write of a few
// setups, every fourth of the others, one first cut of one setup cut again.
// VELTA_POWER_SWEEP=lost cuts after every write of every setup with the pending writes lost
// only: the common case in full, in a fraction of the time.
std::string SweepMode() {
    const char* v = std::getenv("VELTA_POWER_SWEEP");
    return v != nullptr ? v : "";
}

MoveSetup Small(std::function<void(MoveSetup&)> change) {
    MoveSetup s;
    s.diskSize = 24 * MiB;
    s.windowsLength = 4 * MiB;
    s.sourceLength = 4 * MiB;
    s.shift = MiB;
    change(s);
    return s;
}

MoveSetup Logical(std::function<void(MoveSetup&)> change) {
    return Small([&](MoveSetup& s) {
        s.kind = BootPlanKind::MoveLogical;
        s.table = TableKind::Mbr;
        change(s);
    });
}

const std::vector<SweepCase>& Sweeps() {
    static const std::vector<SweepCase> cases = {
        // The chunk is min(shift, 4 MiB): shifts below, equal to and above it.
        {"vtm1_gpt_shift_below_chunk", Small([](MoveSetup&) {}), true},
        {"vtm1_gpt_512e", Small([](MoveSetup& s) {
             s.physicalSectorSize = 4096;
             s.shift = 2 * MiB;
         })},
        {"vtm1_gpt_shift_equal_chunk", Small([](MoveSetup& s) {
             s.diskSize = 32 * MiB;
             s.sourceLength = 9 * MiB;
             s.shift = 4 * MiB;
         })},
        {"vtm1_gpt_shift_above_chunk_trailing", Small([](MoveSetup& s) {
             s.diskSize = 32 * MiB;
             s.sourceLength = 9 * MiB;
             s.shift = 5 * MiB;
             s.gap = MiB;
             s.trailingPartition = true;
         })},
        {"vtm1_gpt_4096", Small([](MoveSetup& s) {
             s.sectorSize = 4096;
             s.shift = 2 * MiB;
         })},
        {"vtm1_mbr", Small([](MoveSetup& s) { s.table = TableKind::Mbr; })},
        {"vtm1_mbr_4096", Small([](MoveSetup& s) {
             s.table = TableKind::Mbr;
             s.sectorSize = 4096;
         })},
        {"vtm2_gap_before_container", Logical([](MoveSetup& s) {
             s.gap = MiB;
             s.shift = 2 * MiB;
         })},
        {"vtm2_second_logical", Logical([](MoveSetup& s) {
             s.secondLogical = true;
             s.secondLength = 2 * MiB;
         }), true},
        {"vtm3_gpt", Small([](MoveSetup& s) {
             s.kind = BootPlanKind::GrowOnly;
             s.trailingPartition = true;
         }), true},
        {"vtm3_mbr", Small([](MoveSetup& s) {
             s.kind = BootPlanKind::GrowOnly;
             s.table = TableKind::Mbr;
         })},
        {"vtm4_gpt_trailing", Small([](MoveSetup& s) {
             s.kind = BootPlanKind::MoveRecovery;
             s.trailingPartition = true;
         })},
        {"vtm4_mbr", Small([](MoveSetup& s) {
             s.kind = BootPlanKind::MoveRecovery;
             s.table = TableKind::Mbr;
             s.shift = 2 * MiB;
         })},
    };
    return cases;
}

std::vector<std::uint8_t> WholeDisk(MoveMachine& mm) { return mm.Read(0, mm.disk().Size()); }

bool OurElementListed(MoveMachine& mm) {
    auto list = mm.m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute);
    return list && std::find(list->begin(), list->end(), std::u16string(kBootEntry)) != list->end();
}

// What Windows would mount of the source, if anything, must be the partition itself: either
// nothing has moved yet, or all of it has. A hidden entry is left alone, and then the record
// must tell where every byte is.
void ExpectNoVolumeOverForeignBytes(MoveMachine& mm) {
    const MoveSetup& s = mm.setup();
    if (s.kind == BootPlanKind::GrowOnly) return;
    const sim::TableView t = mm.disk().Table();
    ASSERT_NE(t.style, sim::TableStyle::Raw) << "the disk lost its table";
    const sim::LayoutEntry* source = t.FindPartition(2);
    ASSERT_NE(source, nullptr) << "the source partition is gone";
    EXPECT_EQ(source->length, s.sourceLength);
    if (sim::WindowsMountsEntry(t.style, *source)) {
        EXPECT_TRUE(mm.Read(source->offset, s.sourceLength) == mm.sourceBefore)
            << "Windows would mount a volume at " << source->offset << " over bytes that are not its own";
    } else {
        EXPECT_EQ(source->offset, mm.plan.sourceStart) << "hidden, but not at its old place";
        EXPECT_TRUE(ReconstructSource(mm) == mm.sourceBefore) << "hidden, and the record does not say where it is";
    }
    // C:'s own bytes never change, but for its boot sector's size fields.
    EXPECT_TRUE(mm.Read(s.windowsStart + s.sectorSize, s.windowsLength - 2 * s.sectorSize) ==
                std::vector<std::uint8_t>(mm.windowsBefore.begin() + s.sectorSize,
                                          mm.windowsBefore.end() - s.sectorSize));
}

// What a cut leaves besides the writes that reached the medium: every pending write lost (the
// default), or a seeded part of them kept in any order and the one in flight torn at a physical
// sector; and the registry changes of the boot kept, or lost.
struct CutKind {
    std::string name;
    std::optional<std::uint64_t> cacheSeed;
    sim::RegistryAtCut registry = sim::RegistryAtCut::Kept;
};

std::vector<CutKind> CutKinds(bool full, std::uint64_t cut) {
    const CutKind all[] = {
        {"pending writes lost", std::nullopt, sim::RegistryAtCut::Kept},
        {"registry changes lost", std::nullopt, sim::RegistryAtCut::Lost},
        {"a seeded part of the pending writes kept", 0x5EED0000 + cut, sim::RegistryAtCut::Kept},
        {"seeded, registry lost", 0xC0FFEE00 + cut, sim::RegistryAtCut::Lost},
    };
    if (full) return std::vector<CutKind>(std::begin(all), std::end(all));
    if (SweepMode() == "lost") return {all[0]};
    return {all[cut % 4]};
}

void ArmCut(MoveMachine& mm, std::uint64_t cut, const CutKind& kind) {
    mm.m.power.cacheSeed = kind.cacheSeed;
    mm.m.power.registryAtCut = kind.registry;
    mm.m.faults.CutPowerAfterWrite(cut);
}

// Restarts until the executor's element is gone (at most kMostRestarts), checking what Windows
// would see after each boot. Returns the restarts it took.
int RestartUntilSettled(MoveMachine& mm) {
    int restarts = 0;
    while (OurElementListed(mm) && restarts < kMostRestarts) {
        ++restarts;
        auto run = mm.Restart();
        EXPECT_FALSE(run.powerCut);
        EXPECT_EQ(run.handlesLeftOpen, 0u);
        ExpectNoVolumeOverForeignBytes(mm);
    }
    EXPECT_FALSE(OurElementListed(mm)) << "still not settled after " << restarts << " restarts";
    return restarts;
}

struct CleanRun {
    std::uint64_t writes = 0;
    std::vector<std::uint8_t> disk;
};

CleanRun RunClean(const MoveSetup& setup) {
    MoveMachine clean(setup);
    const std::uint64_t before = clean.m.faults.DurableWrites();
    clean.Restart();
    CleanRun r;
    r.writes = clean.m.faults.DurableWrites() - before;
    r.disk = WholeDisk(clean);
    auto grow = clean.Grow();
    EXPECT_TRUE(grow && grow->stage == GrowStage::Done);
    return r;
}

std::string DiffList(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::string out;
    int n = 0;
    for (std::size_t i = 0; i < a.size() && n < 12; ++i)
        if (a[i] != b[i]) {
            out += " " + std::to_string(i) + ":" + std::to_string(a[i]) + "/" + std::to_string(b[i]);
            ++n;
        }
    return out;
}

void ExpectSettledAsClean(MoveMachine& mm, const CleanRun& clean) {
    auto result = mm.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stage, MoveStage::Done);
    EXPECT_EQ(result->status, 0);
    auto grow = mm.Grow();
    ASSERT_TRUE(grow);
    EXPECT_EQ(grow->stage, GrowStage::Done);
    EXPECT_EQ(grow->partitionLength, mm.plan.windowsLength + mm.grow.growBy);
    const auto disk = WholeDisk(mm);
    const auto differ = std::mismatch(disk.begin(), disk.end(), clean.disk.begin());
    EXPECT_TRUE(differ.first == disk.end()) << "the settled disk differs from a run without the cut from byte "
                                            << (differ.first - disk.begin()) << DiffList(disk, clean.disk);
    auto claim = mm.Claim();
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->phase, ClaimPhase::Finished);
}

// The host's partition tools accept what a run without a cut leaves (every settled run leaves
// exactly those bytes).
void ExpectToolsAccept(const MoveSetup& setup, const CleanRun& clean, const std::string& name) {
    if (setup.sectorSize != 512) return;  // the tools read images with 512-byte sectors
    TempImage image(name + ".img");
    MoveMachine mm(setup);
    mm.disk().bytes.Write(0, clean.disk.data(), clean.disk.size());
    mm.disk().bytes.SaveImage(image.path());
    const bool gpt = setup.table == TableKind::Gpt;
    auto verify = RunCommand((gpt ? "sgdisk -v " : "sfdisk --verify ") + image.path());
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_NE(verify.output.find(gpt ? "No problems found" : "No errors detected"), std::string::npos)
        << verify.output;
}

TEST(ExecutorPowerCut, EveryWriteOfSmallRunsThenRestartsUntilSettled) {
    const bool full = SweepMode() == "full";
    const bool everyCut = full || SweepMode() == "lost";
    int secondCutSetups = 0;
    for (const auto& c : Sweeps()) {
        SCOPED_TRACE(c.name);
        const CleanRun clean = RunClean(c.setup);
        ASSERT_GE(clean.writes, 3u);
        ExpectToolsAccept(c.setup, clean, c.name);
        const std::uint64_t step = everyCut || c.everyCutInSample ? 1 : 4;
        const int secondCuts = full ? 3 : secondCutSetups++ == 0 ? 1 : 0;
        int resumedCuts = 0;
        for (std::uint64_t cut = 0; cut < clean.writes; ++cut) {
            if (cut % step != 0 && cut + 1 != clean.writes) continue;
            for (const CutKind& kind : CutKinds(full, cut)) {
                SCOPED_TRACE("power off after write " + std::to_string(cut) + " of " + std::to_string(clean.writes) +
                             ", " + kind.name);
                MoveMachine mm(c.setup);
                ArmCut(mm, cut, kind);
                auto run = mm.Restart();
                ASSERT_TRUE(run.powerCut);
                ExpectNoVolumeOverForeignBytes(mm);

                // A second cut, at every write of the resumed run, for a few first cuts that
                // leave a move to resume.
                auto claim = mm.Claim();
                const bool resumable = claim && (claim->phase == ClaimPhase::Copying ||
                                                 claim->phase == ClaimPhase::UpdatingTable ||
                                                 claim->phase == ClaimPhase::Growing);
                if (resumable && OurElementListed(mm) && resumedCuts < secondCuts) {
                    ++resumedCuts;
                    MoveMachine probe(c.setup);
                    ArmCut(probe, cut, kind);
                    probe.Restart();
                    const std::uint64_t before = probe.m.faults.DurableWrites();
                    probe.Restart();
                    const std::uint64_t resumedWrites = probe.m.faults.DurableWrites() - before;
                    for (std::uint64_t second = 0; second < resumedWrites; ++second) {
                        SCOPED_TRACE("and again after write " + std::to_string(second) + " of the resumed run");
                        MoveMachine twice(c.setup);
                        ArmCut(twice, cut, kind);
                        twice.Restart();
                        ArmCut(twice, second, kind);
                        ASSERT_TRUE(twice.Restart().powerCut);
                        ExpectNoVolumeOverForeignBytes(twice);
                        RestartUntilSettled(twice);
                        ExpectSettledAsClean(twice, clean);
                    }
                }

                RestartUntilSettled(mm);
                ExpectSettledAsClean(mm, clean);
            }
        }
    }
}

struct RerunCase {
    std::string what;
    std::function<void(MoveMachine&)> change;
};

// A move stopped half-way (the power went off mid-copy), then something that no later run may
// act on: no write reaches the disk, and the result says why.
TEST(ExecutorPowerCut, ARerunWithoutATrustworthyRecordWritesNothing) {
    const MoveSetup setup = Small([](MoveSetup&) {});
    const std::vector<RerunCase> cases = {
        {"the claim file deleted", [](MoveMachine& mm) { mm.m.files.Remove(kClaimPath); }},
        {"both record slots torn",
         [](MoveMachine& mm) {
             auto file = *mm.m.files.Get(kClaimPath);
             for (std::size_t slot = 0; slot < kClaimSlotCount; ++slot)
                 std::fill(file.begin() + static_cast<std::ptrdiff_t>(slot * kClaimSlotSize + 256),
                           file.begin() + static_cast<std::ptrdiff_t>(slot * kClaimSlotSize + kClaimRecordSize), 0);
             mm.m.files.Put(kClaimPath, file);
         }},
        {"another disk in its place",
         [](MoveMachine& mm) {
             sim::TableView t = mm.disk().Table();
             std::vector<sim::GptPartitionSpec> parts;
             for (const auto& e : t.entries) parts.push_back({e.offset, e.length, e.type, e.id, e.attributes, e.name});
             Guid other = kDiskId;
             other.Data1 ^= 1;
             sim::WriteGpt(mm.disk().bytes, 512, other, parts);
         }},
        {"a partition made where the moved data goes",
         [](MoveMachine& mm) {
             sim::TableView t = mm.disk().Table();
             std::vector<sim::GptPartitionSpec> parts;
             for (const auto& e : t.entries) parts.push_back({e.offset, e.length, e.type, e.id, e.attributes, e.name});
             parts.push_back({mm.plan.sourceStart + mm.plan.sourceLength, mm.plan.shift, sim::gpt_type::BasicData,
                              kTrailingPartitionId, 0, u"New"});
             sim::WriteGpt(mm.disk().bytes, 512, kDiskId, parts);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveMachine mm(setup);
        // The cut after the first chunk's record: the source is hidden and half-moved.
        std::uint64_t cut = 0;
        for (;; ++cut) {
            MoveMachine probe(setup);
            probe.m.faults.CutPowerAfterWrite(cut);
            probe.Restart();
            auto claim = probe.Claim();
            if (claim && claim->phase == ClaimPhase::Copying && claim->bytesMoved > 0) break;
            ASSERT_LT(cut, 40u);
        }
        mm.m.faults.CutPowerAfterWrite(cut);
        ASSERT_TRUE(mm.Restart().powerCut);
        c.change(mm);
        const auto disk = WholeDisk(mm);
        mm.Restart();
        EXPECT_TRUE(WholeDisk(mm) == disk) << "a run without a trustworthy record wrote to the disk";
        auto result = mm.Result();
        ASSERT_TRUE(result);
        EXPECT_LT(result->status, 0);
        EXPECT_TRUE(result->stage == MoveStage::ReadRecord || result->stage == MoveStage::CheckLayout ||
                    result->stage == MoveStage::ResumeMove)
            << static_cast<int>(result->stage);
        // The hidden source stays hidden: no boot mounts the half-moved volume.
        const sim::TableView t = mm.disk().Table();
        EXPECT_FALSE(sim::WindowsMountsEntry(t.style, *t.FindPartition(2)));
    }
}

}  // namespace
}  // namespace velta::testing
