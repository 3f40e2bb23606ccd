// The executor's boot run with every native call it makes failed once, at every count, for
// each kind of plan: the handshake records the failing status and does no disk work; a failed
// plan or grow read leaves what its rule says; a stage failure records its stage and the call's
// status; nothing on the disk changes before the source is hidden; a stop after that leaves the
// partition whole where the claim record says, and the boots that follow finish the run exactly
// as the clean run did; failures whose result is ignored leave the clean run's outcome; and no
// handle or ntdll string is left.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "tests/executor_support/move_machine.h"
#include "tests/fault_sweep/sweep.h"
#include "tests/fault_sweep/sweep_checks.h"
#include "sim/storage/devices.h"

namespace velta::testing {
namespace {

constexpr std::int32_t kDataError = static_cast<std::int32_t>(0xC000003Eu);

std::uint64_t CountOf(const std::vector<std::pair<std::string, std::uint64_t>>& counts, const std::string& call) {
    for (const auto& [name, n] : counts)
        if (name == call) return n;
    return 0;
}

using Table = std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>>;

std::vector<std::uint8_t> DwordBytes(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

Table TableOf(MoveMachine& mm) {
    Table t;
    for (const auto& e : mm.m.storage.Partitions(0))
        if (e.IsPartition()) t.emplace_back(e.offset, e.length, e.number);
    return t;
}

// What one run leaves.
struct Outcome {
    std::optional<MoveResult> move;
    std::optional<GrowResult> grow;
    std::optional<DrawCounters> display;
    std::optional<std::vector<std::uint8_t>> markerStatus;
    std::optional<std::vector<std::uint8_t>> markerUtc;
    std::vector<std::uint8_t> bootExecute;
    // The disk byte for byte as it was staged, and as the clean run left it.
    bool diskAsStaged = false;
    bool diskAsClean = false;
    Table table;
    bool claim = false;
    std::size_t handlesLeftOpen = 0;
    bool sourceLocked = false;
};

// Whole-disk images to compare with; compared with memcmp, which is fast in a debug build too.
struct DiskImages {
    std::vector<std::uint8_t> staged;
    std::vector<std::uint8_t> clean;
    std::vector<std::uint8_t> scratch;
};

bool DiskEquals(MoveMachine& mm, std::vector<std::uint8_t>& scratch, const std::vector<std::uint8_t>& image) {
    scratch.resize(static_cast<std::size_t>(mm.disk().Size()));
    mm.disk().bytes.Read(0, scratch.data(), scratch.size());
    return scratch == image;
}

Outcome RunOnce(MoveMachine& mm, DiskImages& images) {
    auto run = mm.Restart();
    Outcome o;
    o.move = mm.Result();
    o.grow = mm.Grow();
    o.display = mm.Display();
    o.markerStatus = mm.Value(kVeltamoorMarkerStatus);
    o.markerUtc = mm.Value(kVeltamoorMarkerUtc);
    o.bootExecute = mm.Value(kBootExecute).value_or(std::vector<std::uint8_t>{});
    o.diskAsStaged = DiskEquals(mm, images.scratch, images.staged);
    o.diskAsClean = DiskEquals(mm, images.scratch, images.clean);
    o.table = TableOf(mm);
    o.claim = mm.m.files.Exists(kClaimPath);
    o.handlesLeftOpen = run.handlesLeftOpen;
    if (const sim::Volume* d = mm.m.storage.FindVolumeByMountPoint(u"D:\\")) o.sourceLocked = sim::VolumeLocked(mm.m, *d);
    return o;
}

bool SameMove(const std::optional<MoveResult>& a, const std::optional<MoveResult>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->stage == b->stage && a->status == b->status && a->bytesMoved == b->bytesMoved);
}
bool SameGrow(const std::optional<GrowResult>& a, const std::optional<GrowResult>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->stage == b->stage && a->status == b->status && a->partitionLength == b->partitionLength &&
                  a->ntfsBytesBefore == b->ntfsBytesBefore && a->ntfsBytesAfter == b->ntfsBytesAfter);
}

// The order the stages of a first run run in: the record (15) first, the lock (14) before the
// claim (6), the hiding (16) before the copy.
int Rank(MoveStage s) {
    static const MoveStage order[] = {
        MoveStage::ReadRecord,   MoveStage::CheckPlan,   MoveStage::OpenDisk,     MoveStage::CheckLayout,
        MoveStage::OpenSource,   MoveStage::CheckSourceNtfs, MoveStage::LockSource, MoveStage::CreateClaim,
        MoveStage::HideSource,   MoveStage::ReadSource,  MoveStage::WriteTarget,  MoveStage::VerifyTarget,
        MoveStage::FlushDisk,    MoveStage::WritePartitionTable, MoveStage::RefreshLayout, MoveStage::Done,
    };
    for (int i = 0; i < static_cast<int>(sizeof(order) / sizeof(order[0])); ++i)
        if (order[i] == s) return i;
    return 100;
}

// How far a run got: before the copy, during it (by bytes verified), after it; then the grow.
std::tuple<int, std::uint64_t, int, int> Progress(const Outcome& o) {
    const int stage = Rank(o.move->stage);
    const int group = stage < Rank(MoveStage::ReadSource) ? 0 : stage <= Rank(MoveStage::VerifyTarget) ? 1 : 2;
    const int grow = o.grow && o.move->stage == MoveStage::Done ? static_cast<int>(o.grow->stage) : 0;
    // Within the copy only the bytes verified order the stops: a chunk's progress record is
    // written at its verify stage with the chunk already counted.
    return {group, o.move->bytesMoved, group == 1 ? 0 : stage, grow};
}

using StageSet = std::set<int>;

// The table: for a call that fails inside a stage, the stages of the move phase and of the
// grow phase it can stop.
struct StagePromise {
    StageSet move;
    StageSet grow;
};

const std::map<std::string, StagePromise>& StageTable() {
    using M = MoveStage;
    using G = GrowStage;
    auto m = [](std::initializer_list<M> s) {
        StageSet r;
        for (M x : s) r.insert(static_cast<int>(x));
        return r;
    };
    auto g = [](std::initializer_list<G> s) {
        StageSet r;
        for (G x : s) r.insert(static_cast<int>(x));
        return r;
    };
    static const std::map<std::string, StagePromise> table = {
        {"NtCreateFile", {m({M::ReadRecord, M::OpenDisk, M::CheckLayout, M::OpenSource}), g({G::OpenVolume})}},
        {"RtlStringFromGUID", {m({M::CheckLayout, M::OpenSource}), g({G::OpenVolume})}},
        {"IOCTL_DISK_GET_DRIVE_GEOMETRY_EX", {m({M::CheckLayout}), {}}},
        {"IOCTL_DISK_GET_DRIVE_LAYOUT_EX", {m({M::CheckLayout, M::HideSource, M::RefreshLayout}), g({G::GrowPartition})}},
        {"IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS",
         {m({M::CheckLayout, M::OpenSource}), g({G::CheckVolume, G::CheckPartition})}},
        {"FSCTL_GET_NTFS_VOLUME_DATA", {m({M::CheckLayout, M::CheckSourceNtfs}), g({G::CheckVolume, G::CheckNtfs})}},
        {"FSCTL_LOCK_VOLUME", {m({M::LockSource}), {}}},
        {"NtReadFile",
         {m({M::ReadRecord, M::CheckLayout, M::HideSource, M::ReadSource, M::VerifyTarget, M::WritePartitionTable,
             M::RefreshLayout}),
          {}}},
        {"NtWriteFile",
         {m({M::ReadRecord, M::CheckLayout, M::CreateClaim, M::HideSource, M::WriteTarget, M::WritePartitionTable,
             M::RefreshLayout}),
          g({G::CheckVolume, G::CheckPartition})}},
        {"NtFlushBuffersFile",
         {m({M::ReadRecord, M::CheckLayout, M::CreateClaim, M::HideSource, M::WriteTarget, M::FlushDisk,
             M::WritePartitionTable, M::RefreshLayout}),
          g({G::CheckVolume, G::GrowPartition, G::CheckPartition, G::CheckNtfs})}},
        {"IOCTL_DISK_SET_DRIVE_LAYOUT_EX", {m({M::HideSource, M::WritePartitionTable}), {}}},
        {"IOCTL_DISK_UPDATE_PROPERTIES", {m({M::HideSource, M::RefreshLayout}), {}}},
        {"IOCTL_DISK_GROW_PARTITION", {{}, g({G::GrowPartition})}},
        {"FSCTL_EXTEND_VOLUME", {{}, g({G::ExtendNtfs})}},
    };
    return table;
}

// Calls whose failure the run does not act on, and what may then differ from the clean run.
enum class Ignored {
    No,
    Drawing,    // the boot screen and the draw counters only
    Value,      // the one value whose write failed is missing
    OpenClose,  // one handle stays open because its close failed
};

struct SetupCase {
    const char* name;
    MoveSetup setup;
};

// Small disks keep the sweep fast (building a machine costs more than its run): one plan of
// each kind, the primary move on GPT, the logical move on MBR. The source still takes two
// chunks (4 MiB and 1 MiB), and its new place overlaps its old one.
MoveSetup Small() {
    MoveSetup s;
    s.diskSize = 16 * MiB;
    s.windowsLength = 2 * MiB;
    s.sourceLength = 5 * MiB;
    s.shift = MiB;
    s.trailingLength = MiB;
    s.secondLength = MiB;
    return s;
}
MoveSetup Vtm1Gpt() { return Small(); }
MoveSetup Vtm2() {
    MoveSetup s = Small();
    s.kind = BootPlanKind::MoveLogical;
    s.table = TableKind::Mbr;
    s.secondLogical = true;
    return s;
}
MoveSetup Vtm3() {
    MoveSetup s = Small();
    s.kind = BootPlanKind::GrowOnly;
    s.trailingPartition = true;
    s.gap = MiB;
    return s;
}

TEST(FaultSweep, Executor) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t injected = 0;
    const SetupCase setups[] = {
        {"'VTM1' on GPT", Vtm1Gpt()},
        {"'VTM2'", Vtm2()},
        {"'VTM3'", Vtm3()},
    };
    for (const auto& sc : setups) {
        SCOPED_TRACE(sc.name);
        std::vector<std::pair<std::string, std::uint64_t>> counts;
        Outcome clean, staged;
        DiskImages images;
        {
            MoveMachine mm(sc.setup);
            images.staged = mm.Read(0, mm.disk().Size());
            staged.table = TableOf(mm);
            staged.bootExecute = *mm.Value(kBootExecute);
            counts = CountsOf(mm.m, [&] { clean = RunOnce(mm, images); });
            images.clean = mm.Read(0, mm.disk().Size());
            ASSERT_TRUE(clean.move && clean.grow);
            ASSERT_EQ(clean.move->stage, MoveStage::Done);
            ASSERT_EQ(clean.move->status, 0);
            ASSERT_EQ(clean.grow->stage, GrowStage::Done);
            ASSERT_EQ(clean.grow->status, 0);
            ASSERT_EQ(clean.handlesLeftOpen, 0u);
        }
        std::map<std::string, std::tuple<int, std::uint64_t, int, int>> reached;
        std::set<std::string> known;
        for (const SweepPoint& p : PointsOf(counts, true)) {
            if (p.call == "NtTerminateProcess") {
                known.insert(p.call);  // not open to faults: a failed exit would hang the boot
                continue;
            }
            SCOPED_TRACE(Describe(p));
            MoveMachine mm(sc.setup);
            mm.m.faults.Fail(p.call, p.nth, p.code);
            const Outcome o = RunOnce(mm, images);
            ++injected;
            known.insert(p.call);
            const auto code = static_cast<std::int32_t>(p.code);
            EXPECT_TRUE(mm.m.rtlAllocations.empty());

            auto expectNoDiskWork = [&] {
                EXPECT_TRUE(o.diskAsStaged) << "the disk changed";
                EXPECT_FALSE(o.sourceLocked);
            };
            auto expectHandshakeFailed = [&] {
                EXPECT_EQ(o.handlesLeftOpen, 0u);
                ASSERT_TRUE(o.markerStatus.has_value());
                EXPECT_EQ(*o.markerStatus, DwordBytes(p.code));
                EXPECT_FALSE(o.markerUtc.has_value());
                EXPECT_FALSE(o.move.has_value());
                EXPECT_FALSE(o.grow.has_value());
                // The element stays: a handshake that failed did nothing, and may run again.
                EXPECT_EQ(o.bootExecute, staged.bootExecute);
                EXPECT_FALSE(o.claim);
                expectNoDiskWork();
            };
            auto expectIgnored = [&](Ignored how) {
                EXPECT_EQ(o.handlesLeftOpen, how == Ignored::OpenClose ? 1u : 0u);
                EXPECT_TRUE(o.diskAsClean) << "the disk differs from the clean run's";
                EXPECT_EQ(o.table, clean.table);
                EXPECT_EQ(o.bootExecute, clean.bootExecute);
                if (how == Ignored::Value) {
                    const int missing = !o.move + !o.grow + !o.display;
                    EXPECT_EQ(missing, 1);
                    if (o.move) {
                        EXPECT_TRUE(SameMove(o.move, clean.move));
                    }
                    if (o.grow) {
                        EXPECT_TRUE(SameGrow(o.grow, clean.grow));
                    }
                    return;
                }
                EXPECT_TRUE(SameMove(o.move, clean.move));
                EXPECT_TRUE(SameGrow(o.grow, clean.grow));
                if (how != Ignored::Drawing) {
                    EXPECT_TRUE(o.display.has_value());
                }
            };

            const std::string& c = p.call;
            const std::uint64_t setValues = CountOf(counts, "NtSetValueKey");
            const std::uint64_t queries = CountOf(counts, "NtQueryValueKey");
            // The handshake: the list is read and the time recorded; the list is written only when
            // the run has ended, after the results and before the closing text's counters.
            if (c == "NtOpenKey") {
                EXPECT_EQ(p.count, 1u);
                EXPECT_FALSE(o.markerStatus || o.markerUtc || o.move || o.grow || o.display);
                EXPECT_EQ(o.bootExecute, staged.bootExecute);
                expectNoDiskWork();
                continue;
            }
            if ((c == "NtQueryValueKey" && p.nth == 1) || (c == "NtSetValueKey" && p.nth == 1) ||
                (c == "NtQuerySystemTime" && p.nth == 1)) {
                expectHandshakeFailed();
                continue;
            }
            if ((c == "NtQueryValueKey" && p.nth == queries) || (c == "NtSetValueKey" && p.nth == setValues - 1)) {
                // The run is over, but its element could not be taken out: the next boot starts
                // it again, and it only reports what its record says and takes the element out.
                EXPECT_EQ(o.handlesLeftOpen, 0u);
                ASSERT_TRUE(o.markerStatus.has_value());
                EXPECT_EQ(*o.markerStatus, DwordBytes(p.code));
                EXPECT_EQ(o.bootExecute, staged.bootExecute);
                EXPECT_TRUE(o.diskAsClean);
                EXPECT_TRUE(SameMove(o.move, clean.move));
                EXPECT_TRUE(SameGrow(o.grow, clean.grow));
                const auto writes = mm.m.faults.Calls("NtWriteFile");
                mm.Restart();
                EXPECT_EQ(mm.m.faults.Calls("NtWriteFile"), writes) << "a run that had ended wrote again";
                EXPECT_EQ(*mm.Value(kBootExecute), clean.bootExecute);
                EXPECT_TRUE(DiskEquals(mm, images.scratch, images.clean));
                EXPECT_TRUE(SameMove(mm.Result(), clean.move));
                continue;
            }
            // The values the procedure reads: the language, the grow record, the plan.
            if (c == "NtQueryValueKey") {
                if (p.nth == 2) {
                    expectIgnored(Ignored::No);  // no language value: the default either way
                } else if (p.nth == 3) {
                    EXPECT_EQ(o.handlesLeftOpen, 0u);
                    ASSERT_TRUE(o.move && o.grow);
                    EXPECT_EQ(o.move->stage, MoveStage::CheckPlan);
                    EXPECT_EQ(o.move->status, kDataError);
                    EXPECT_EQ(o.grow->stage, GrowStage::OpenVolume);
                    EXPECT_EQ(o.grow->status, kDataError);
                    expectNoDiskWork();
                } else {
                    EXPECT_EQ(p.nth, 4u);
                    EXPECT_EQ(o.handlesLeftOpen, 0u);
                    EXPECT_FALSE(o.move || o.grow || o.display);
                    expectNoDiskWork();
                }
                continue;
            }
            if (c == "NtSetValueKey") {
                expectIgnored(Ignored::Value);
                continue;
            }
            if (c == "NtQuerySystemTime" || c == "NtDrawText") {
                expectIgnored(Ignored::Drawing);
                continue;
            }
            if (c == "NtFlushKey") {
                expectIgnored(Ignored::No);
                continue;
            }
            if (c == "NtClose") {
                expectIgnored(Ignored::OpenClose);
                continue;
            }

            // What the copy takes of the source is asked after the lock; a failed request copies
            // the whole partition, which here holds nothing but used clusters anyway.
            if (c == "FSCTL_IS_VOLUME_DIRTY" || c == "FSCTL_GET_VOLUME_BITMAP" || c == "FSCTL_DISMOUNT_VOLUME") {
                expectIgnored(Ignored::No);
                const auto record = mm.Claim();
                ASSERT_TRUE(record);
                EXPECT_EQ(record->copyKind,
                          c == "FSCTL_DISMOUNT_VOLUME" ? CopyKind::WholeNotDismounted : CopyKind::WholeMapFailed);
                EXPECT_EQ(record->bytesCopied, mm.plan.sourceLength);
                continue;
            }

            // A call inside a stage.
            auto rule = StageTable().find(c);
            if (rule == StageTable().end()) {
                known.erase(c);
                continue;
            }
            EXPECT_EQ(o.handlesLeftOpen, 0u);
            EXPECT_FALSE(o.sourceLocked);
            ASSERT_TRUE(o.move && o.grow);
            const auto record = mm.Claim();
            if (SameMove(o.move, clean.move) && SameGrow(o.grow, clean.grow)) {
                // Only what follows the work may fail unnoticed: the record that says the run has
                // ended, or the flush that would let a stopped copy record its last chunks.
                // The source's first sector is read only to choose what to copy: without it, all.
                const bool chose = c == "NtReadFile" && record && record->copyKind == CopyKind::WholeNotNtfs;
                EXPECT_TRUE(c == "NtWriteFile" || c == "NtFlushBuffersFile" || chose) << "a failure reported as success";
                EXPECT_TRUE(o.diskAsClean);
                EXPECT_EQ(o.bootExecute, clean.bootExecute);
                continue;
            }
            const MoveResult& r = *o.move;
            if (r.stage == MoveStage::Done) {
                EXPECT_EQ(r.status, 0);
                // The table as the move left it; C: grown only once its growth was asked for (a
                // failed flush after the growth leaves it grown at that step).
                const bool grown = static_cast<int>(o.grow->stage) > static_cast<int>(GrowStage::GrowPartition);
                const bool mayHaveGrown = grown || o.grow->stage == GrowStage::GrowPartition;
                Table expected = clean.table;
                for (std::size_t i = 0; i < expected.size(); ++i)
                    if (std::get<2>(expected[i]) == 1 && !grown) expected[i] = staged.table[i];
                EXPECT_TRUE(o.table == expected || (mayHaveGrown && o.table == clean.table));
                EXPECT_TRUE(rule->second.grow.count(static_cast<int>(o.grow->stage)))
                    << "grow stage " << static_cast<int>(o.grow->stage);
                EXPECT_EQ(o.grow->status, code);
            } else {
                EXPECT_TRUE(rule->second.move.count(static_cast<int>(r.stage))) << "stage " << static_cast<int>(r.stage);
                EXPECT_EQ(r.status, code);
                // The grow phase did not run.
                EXPECT_EQ(o.grow->stage, GrowStage::OpenVolume);
                EXPECT_EQ(o.grow->status, kDataError);
                if (!record || record->phase == ClaimPhase::Finished || record->phase == ClaimPhase::Checking) {
                    // Refused before the source was hidden: nothing changed, and nothing will.
                    expectNoDiskWork();
                    EXPECT_LT(Rank(r.stage), Rank(MoveStage::ReadSource));
                } else if (record->phase != ClaimPhase::UpdatingTable || o.table == staged.table) {
                    // The source is whole, split at total − recorded bytes between its places.
                    EXPECT_TRUE(ReconstructSource(mm) == mm.sourceBefore) << "the source partition is not whole";
                } else {
                    // The copy is complete at the new place.
                    EXPECT_EQ(r.bytesMoved, mm.plan.sourceLength);
                    EXPECT_TRUE(mm.Read(mm.plan.sourceStart + mm.plan.shift, mm.plan.sourceLength) ==
                                mm.sourceBefore);
                }
            }
            // Whatever failed once, the boots that follow end as the clean run did, or the run
            // ended before it changed anything.
            for (int boot = 0; boot < 3 && mm.Value(kBootExecute) != clean.bootExecute; ++boot) mm.Restart();
            EXPECT_EQ(*mm.Value(kBootExecute), clean.bootExecute) << "the element outlived the run";
            if (DiskEquals(mm, images.scratch, images.staged)) {
                EXPECT_LT(Rank(r.stage), Rank(MoveStage::HideSource)) << "a run that had begun the move stopped";
            } else {
                EXPECT_TRUE(DiskEquals(mm, images.scratch, images.clean)) << "the boots after differ from the clean run";
                EXPECT_TRUE(SameMove(mm.Result(), clean.move));
                const auto grown = mm.Grow();
                EXPECT_TRUE(SameGrow(grown, clean.grow))
                    << (grown ? static_cast<int>(grown->stage) : -1) << " " << (grown ? grown->status : 0) << " "
                    << (grown ? grown->partitionLength : 0) << " " << (grown ? grown->ntfsBytesBefore : 0) << " "
                    << (grown ? grown->ntfsBytesAfter : 0) << " vs " << clean.grow->ntfsBytesBefore << " "
                    << clean.grow->ntfsBytesAfter;
                EXPECT_EQ(mm.Claim()->phase, ClaimPhase::Finished);
            }
            // Failing a later call of the same name never stops the run earlier.
            auto progress = Progress(o);
            auto& last = reached[c];
            EXPECT_GE(progress, last) << "a later call stopped the run earlier";
            last = progress;
        }
        ExpectAllKnown(counts, known);
    }
    ReportInjected("executor", injected, start);
}

}  // namespace
}  // namespace velta::testing
