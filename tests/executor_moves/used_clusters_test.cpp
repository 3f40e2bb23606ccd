// The copy moves what NTFS uses: the MiB that hold allocated clusters and every byte past the
// last whole cluster. A real NTFS, filled by ntfs-3g's tools with files truncated again so that
// free clusters lie between used ones, reads back whole at its new place; anything that makes
// the map doubtful copies the whole partition and the record says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "../executor_support/move_machine.h"
#include "../sim_storage/host_tools.h"
#include "boot/executor/used_map.h"
#include "common/disk_layout.h"
#include "common/little_endian.h"
#include "sim/storage/ntfs_image.h"

namespace velta::testing {
namespace {

// Passed as the failure value of every injected fault below; the tests check only which copy kind
// the executor falls back to, not this value.
constexpr std::uint32_t kInjected = 0xC0000467u;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string, so a
// missing `ntfscat` output compares unequal to any non-empty expected content.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates first, so a shorter vector never leaves bytes from an earlier, longer write.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct NtfsFile {
    std::string name;
    std::vector<std::uint8_t> contents;
    bool truncated = false;  // emptied again after all were written: its clusters are free
};

// A 4 KiB-cluster NTFS of `length` bytes made by mkntfs, the files written by ntfscp in order,
// then the truncated ones emptied by ntfstruncate.
void MakeFilledNtfs(const std::string& path, std::uint64_t length, std::uint64_t startSector,
                    const std::vector<NtfsFile>& files) {
    // `truncate -s` makes a sparse file of the final length, because `mkntfs` needs an existing
    // file of that size to lay the volume over.
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(length) + " " + path).status, 0);
    // With -s 512 and -c 4096, each cluster is eight sectors, which `NeededMebibytes` relies on.
    // -p writes the partition's start sector into the boot sector, so the volume is consistent at
    // `sourceStart`. -Q skips zeroing, and -F allows a plain file.
    auto made = RunCommand("mkntfs -F -Q -q -s 512 -c 4096 -H 0 -S 0 -p " + std::to_string(startSector) +
                           " -L Data " + path);
    ASSERT_EQ(made.status, 0) << made.output;
    // Files are written in list order, so each file that is later emptied sits between kept files.
    for (const auto& f : files) {
        // The host-side file carries the NTFS name, so that `ntfscp` finds it under the same name.
        TempImage file(f.name);
        WriteBytes(file.path(), f.contents);
        auto copied = RunCommand("ntfscp -f " + path + " " + file.path() + " " + f.name);
        ASSERT_EQ(copied.status, 0) << copied.output;
    }
    // `ntfsls -i` prints each name after its inode number on one line, and the truncation loop
    // parses that output.
    auto list = RunCommand("ntfsls -i " + path);
    ASSERT_EQ(list.status, 0) << list.output;
    for (const auto& f : files) {
        if (!f.truncated) continue;
        const auto at = list.output.find(" " + f.name);
        ASSERT_NE(at, std::string::npos) << list.output;
        // When the name is on the first line, `rfind` returns npos and the +1 wraps it to 0, which
        // is still the line start.
        const auto lineStart = list.output.rfind('\n', at) + 1;
        // Everything on the line before " name" is taken as the inode number and handed to the
        // shell.
        const std::string inode = list.output.substr(lineStart, at - lineStart);
        // Emptying the file only after all the later files were placed frees clusters with used
        // clusters on both sides.
        auto cut = RunCommand("ntfstruncate " + path + " " + inode + " 0");
        ASSERT_EQ(cut.status, 0) << cut.output;
    }
    // The -n flag makes `ntfsfix` only check the volume, so a zero status means the volume passes
    // as made.
    auto fix = RunCommand("ntfsfix -n " + path);
    ASSERT_EQ(fix.status, 0) << fix.output;
}

// Per MiB of the volume: whether it holds an allocated cluster, by ntfs-3g's own reading of
// $Bitmap, or a byte past the last whole cluster.
std::vector<bool> NeededMebibytes(const std::string& path, std::uint64_t length) {
    TempImage bitmap("bitmap.bin");
    // Inode 6 is the NTFS `$Bitmap` system file: one bit per cluster, least significant bit first.
    EXPECT_EQ(RunCommand("ntfscat -i 6 " + path + " > " + bitmap.path()).status, 0);
    const std::string bits = ReadText(bitmap.path());
    std::ifstream in(path, std::ios::binary);
    std::vector<char> boot(512);
    in.read(boot.data(), 512);
    // Offset 0x28 of an NTFS boot sector holds the total sector count. That count stops short of
    // the backup boot sector in the last sector.
    const std::uint64_t totalSectors = LoadLe64(reinterpret_cast<const std::uint8_t*>(boot.data()) + 0x28);
    // There are eight 512-byte sectors per 4096-byte cluster, as chosen in `MakeFilledNtfs`.
    const std::uint64_t clusters = totalSectors / 8;
    // One entry per whole MiB; the lengths used here are whole MiB.
    std::vector<bool> needed(static_cast<std::size_t>(length / MiB), false);
    // Cluster c is bit c % 8 of byte c / 8. For example, cluster 300 is bit 4 of byte 37 and lies
    // at byte 1228800, so it marks MiB 1. The loop also stops if the bitmap ends early.
    for (std::uint64_t c = 0; c < clusters && c / 8 < bits.size(); ++c)
        if ((static_cast<std::uint8_t>(bits[c / 8]) >> (c % 8)) & 1) needed[c * 4096 / MiB] = true;
    // Marks every byte from the end of the last whole cluster to the partition end, which always
    // includes the backup boot sector in the last MiB.
    for (std::uint64_t at = clusters * 4096; at < length; ++at) needed[at / MiB] = true;
    return needed;
}

TEST(ExecutorUsedClusters, AFilledNtfsWithFreedFilesMovesItsUsedClustersAndReadsBackWhole) {
    // Kept and emptied files alternate, so the freed clusters lie between used ones rather than
    // only at the end.
    const std::vector<NtfsFile> files = {
        {"keep1.bin", RandomBytes(1500 * 1024, 31)},
        {"gone1.bin", RandomBytes(3 * MiB, 32), true},
        {"keep2.bin", RandomBytes(700 * 1024, 33)},
        {"gone2.bin", RandomBytes(2 * MiB + 5000, 34), true},
        {"keep3.bin", RandomBytes(2 * MiB, 35)},
        {"notes.txt", {'s', 't', 'a', 'y', '\n'}},
        {"gone3.bin", RandomBytes(4 * MiB, 36), true},
        {"keep4.bin", RandomBytes(300 * 1024, 37)},
    };
    struct Case {
        std::string name;
        BootPlanKind kind;
        TableKind table;
        std::uint64_t shift;
    };
    const std::vector<Case> cases = {
        // Chunks of 3 MiB and of 4 MiB; a logical partition on MBR.
        {"vtm1_gpt", BootPlanKind::MovePrimary, TableKind::Gpt, 3 * MiB},
        {"vtm2_mbr", BootPlanKind::MoveLogical, TableKind::Mbr, 6 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MoveSetup s;
        s.kind = c.kind;
        s.table = c.table;
        s.diskSize = 64 * MiB;
        s.sourceLength = 24 * MiB;
        s.shift = c.shift;
        // The source follows the Windows partition. A logical partition also leaves `ebrGap`
        // before it, for its extended boot record.
        const std::uint64_t sourceStart =
            s.windowsStart + s.windowsLength + (c.kind == BootPlanKind::MoveLogical ? s.ebrGap : 0);
        TempImage source(c.name + "_source.img");
        // The start sector is passed so that the boot sector's partition offset matches where the
        // machine places the source.
        MakeFilledNtfs(source.path(), s.sourceLength, sourceStart / 512, files);
        const std::vector<bool> needed = NeededMebibytes(source.path(), s.sourceLength);
        std::uint64_t neededBytes = 0;
        bool freeBetweenUsed = false;
        // Sums the used MiB. `freeBetweenUsed` is set when a free MiB follows a used one and a
        // used MiB still lies further on; `needed[i]` is false, so the search from i finds only
        // later ones.
        for (std::size_t i = 0; i < needed.size(); ++i) {
            neededBytes += needed[i] ? MiB : 0;
            if (!needed[i] && i > 0 && needed[i - 1] &&
                std::find(needed.begin() + static_cast<std::ptrdiff_t>(i), needed.end(), true) != needed.end())
                freeBetweenUsed = true;
        }
        // Without such a hole, a used-only copy could not be told apart from copying a leading
        // prefix.
        ASSERT_TRUE(freeBetweenUsed) << "the fixture has no free MiB between used ones";
        // Some MiB must be skipped, or `bytesCopied` could not distinguish the used-only copy from
        // a whole copy.
        ASSERT_LT(neededBytes, s.sourceLength);
        s.sourceImage = source.path();

        MoveMachine mm(s);
        // The last sector of the source, read at its old place before the move, holds the backup
        // boot sector to compare with afterwards.
        const auto lastSector = mm.Read(sourceStart + s.sourceLength - 512, 512);
        mm.Restart();
        auto result = mm.Result();
        ASSERT_TRUE(result);
        ASSERT_EQ(result->stage, MoveStage::Done);
        // `bytesMoved` counts the partition's progress through the move, while `bytesCopied` below
        // counts only the bytes actually written.
        EXPECT_EQ(result->bytesMoved, s.sourceLength) << "the result still counts the whole partition";
        auto claim = mm.Claim();
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->copyKind, CopyKind::UsedOnly);
        EXPECT_EQ(claim->bytesCopied, neededBytes);

        const std::uint64_t newStart = sourceStart + s.shift;
        TempImage moved(c.name + "_moved.img");
        // The partition is lifted from the new place into its own image, so the host's NTFS tools
        // can read it as a volume.
        WriteBytes(moved.path(), mm.Read(newStart, s.sourceLength));
        auto fix = RunCommand("ntfsfix -n " + moved.path());
        EXPECT_EQ(fix.status, 0) << fix.output;
        for (const auto& f : files) {
            TempImage out(c.name + "_" + f.name);
            ASSERT_EQ(RunCommand("ntfscat " + moved.path() + " " + f.name + " > " + out.path()).status, 0) << f.name;
            // Emptied files must read back empty. Their freed clusters may not have been copied,
            // but no file points at them any more.
            const std::string expected = f.truncated ? std::string() : std::string(f.contents.begin(), f.contents.end());
            EXPECT_TRUE(ReadText(out.path()) == expected) << f.name;
        }
        // The backup boot sector, past the last cluster, is in the new last sector.
        EXPECT_TRUE(mm.Read(newStart + s.sourceLength - 512, 512) == lastSector);
        const auto backup = mm.Read(newStart + s.sourceLength - 512, 512);
        // Bytes 3 to 10 of an NTFS boot sector are its eight-byte "NTFS    " identifier.
        EXPECT_TRUE(std::equal(backup.begin() + 3, backup.begin() + 11, "NTFS    "));
    }
}

// A source of pseudo-random bytes whose map reports a few runs: the whole partition is copied
// when anything about the map is in doubt, and the record says why.
MoveSetup Sparse() {
    // A synthetic source. Its map comes from `usedRuns` as pairs of first cluster and cluster
    // count, not from a real `$Bitmap`.
    MoveSetup s;
    s.diskSize = 48 * MiB;
    s.sourceLength = 16 * MiB;
    s.shift = 4 * MiB;
    s.usedRuns = {{0, 64}, {1000, 30}, {3000, 400}};
    return s;
}

// Builds an NTFS volume-data reply with only the sector and cluster counts and fixed 512-byte
// sectors and 4096-byte clusters; every other field stays zero.
std::vector<std::uint8_t> NtfsReplyWithClusters(std::uint64_t sectors, std::uint64_t clusters) {
    std::vector<std::uint8_t> reply(disk::ntfs_volume_data::kSize, 0);
    StoreLe64(reply.data() + disk::ntfs_volume_data::NumberSectors, sectors);
    StoreLe64(reply.data() + disk::ntfs_volume_data::TotalClusters, clusters);
    StoreLe32(reply.data() + disk::ntfs_volume_data::BytesPerSector, 512);
    StoreLe32(reply.data() + disk::ntfs_volume_data::BytesPerCluster, 4096);
    return reply;
}

struct CopyCase {
    std::string what;
    std::function<void(MoveMachine&)> arrange;
    CopyKind kind;
};

TEST(ExecutorUsedClusters, ADoubtfulMapCopiesTheWholePartitionAndTheRecordSaysWhy) {
    const std::vector<CopyCase> cases = {
        {"nothing in doubt", [](MoveMachine&) {}, CopyKind::UsedOnly},
        {"the volume is dirty", [](MoveMachine& mm) { mm.m.storage.Volumes()[1].dirty = true; }, CopyKind::WholeDirty},
        {"the dirty flag cannot be read",
         [](MoveMachine& mm) { mm.m.faults.Fail("FSCTL_IS_VOLUME_DIRTY", 1, kInjected); }, CopyKind::WholeMapFailed},
        {"the map request fails",
         [](MoveMachine& mm) { mm.m.faults.Fail("FSCTL_GET_VOLUME_BITMAP", 1, kInjected); }, CopyKind::WholeMapFailed},
        {"the map is shorter than the volume",
         [](MoveMachine& mm) {
             mm.m.faults.Arm(sim::Fault{"FSCTL_GET_VOLUME_BITMAP", 1, 0, std::uint64_t{16 + 100}});
         },
         CopyKind::WholeMapMismatch},
        {"NTFS counts other clusters than its boot sector",
         [](MoveMachine& mm) {
             // 16 MiB is 32768 sectors, less the backup sector gives 32767, and 32767 / 8 gives
             // 4095 clusters. The reply claims 4094, one fewer than the boot sector implies.
             const std::uint64_t sectors = 16 * MiB / 512 - 1;
             mm.m.storage.Volumes()[1].ntfsDataReply = NtfsReplyWithClusters(sectors, sectors / 8 - 1);
         },
         CopyKind::WholeMapMismatch},
        {"the first sector is no NTFS boot sector",
         [](MoveMachine& mm) {
             std::vector<std::uint8_t> zero(512, 0);
             // Zeroing the first sector removes the NTFS boot sector. `sourceBefore` is refreshed
             // so that the whole-copy comparison expects these changed bytes.
             mm.disk().bytes.Write(mm.plan.sourceStart, zero.data(), zero.size());
             mm.sourceBefore = mm.Read(mm.plan.sourceStart, mm.plan.sourceLength);
         },
         CopyKind::WholeNotNtfs},
        {"the volume cannot be dismounted",
         [](MoveMachine& mm) { mm.m.faults.Fail("FSCTL_DISMOUNT_VOLUME", 1, kInjected); }, CopyKind::WholeNotDismounted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveMachine mm(Sparse());
        // Every case reaches the source through `Volumes()[1]`; this asserts that index is really
        // the source.
        ASSERT_EQ(mm.m.storage.Volumes()[1].guid, kSourceVolumeId);
        c.arrange(mm);
        mm.Restart();
        auto result = mm.Result();
        ASSERT_TRUE(result);
        ASSERT_EQ(result->stage, MoveStage::Done);
        EXPECT_EQ(result->bytesMoved, mm.plan.sourceLength);
        auto claim = mm.Claim();
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->copyKind, c.kind);
        const auto moved = mm.Read(mm.plan.sourceStart + mm.plan.shift, mm.plan.sourceLength);
        if (c.kind == CopyKind::UsedOnly) {
            // MiB 0 (clusters 0 to 63), 3 and 4 (1000 to 1029), 11 to 13 (3000 to 3399) and 15
            // (the backup boot sector).
            EXPECT_EQ(claim->bytesCopied, 7 * MiB);
            EXPECT_TRUE(SameWhereNeeded(moved, mm.sourceBefore, mm.sourceNeeded));
            // Free MiB of the source hold pseudo-random bytes. A destination that differs in them
            // shows they were skipped, not copied.
            EXPECT_FALSE(moved == mm.sourceBefore) << "the free MiB were copied too";
        } else {
            // Each fallback copies the full partition, so the destination matches the source byte
            // for byte.
            EXPECT_EQ(claim->bytesCopied, mm.plan.sourceLength);
            EXPECT_TRUE(moved == mm.sourceBefore);
        }
    }
}

// A real NTFS whose $Volume says it needs a check.
TEST(ExecutorUsedClusters, ARealNtfsMarkedDirtyIsCopiedWhole) {
    MoveSetup s;
    s.diskSize = 48 * MiB;
    s.sourceLength = 16 * MiB;
    s.shift = 4 * MiB;
    const std::uint64_t sourceStart = s.windowsStart + s.windowsLength;
    TempImage source("dirty_source.img");
    // A single file suffices, since only the dirty flag decides the copy kind here.
    MakeFilledNtfs(source.path(), s.sourceLength, sourceStart / 512, {{"a.bin", RandomBytes(MiB, 41)}});
    {
        // The image is changed in place and flushed before the machine opens it as the source.
        sim::DiskBytes bytes = sim::DiskBytes::OpenImage(source.path(), sim::ImageMode::WriteInPlace);
        auto image = sim::ntfs::Image::Open(bytes, 0, s.sourceLength);
        ASSERT_TRUE(image);
        std::vector<sim::ntfs::Span> where;
        // `where` receives the on-disk spans of the `$Volume` record, which `WriteRecord` writes
        // back to.
        auto record = image->ReadRecord(sim::ntfs::kVolumeRecord, &where);
        ASSERT_TRUE(record);
        auto attributes = sim::ntfs::ParseRecord(record->data(), record->size(), image->Geometry().totalClusters);
        ASSERT_TRUE(attributes);
        const auto* info = sim::ntfs::Find(*attributes, sim::ntfs::kVolumeInformation);
        ASSERT_NE(info, nullptr);
        (*record)[info->valueOffset + 0x0A] |= 1;
        ASSERT_TRUE(sim::ntfs::Image::WriteRecord(bytes, where, *record));
        ASSERT_TRUE(bytes.Flush());
    }
    s.sourceImage = source.path();
    MoveMachine mm(s);
    mm.Restart();
    auto claim = mm.Claim();
    ASSERT_TRUE(claim);
    EXPECT_EQ(mm.Result()->stage, MoveStage::Done);
    EXPECT_EQ(claim->copyKind, CopyKind::WholeDirty);
    EXPECT_EQ(claim->bytesCopied, s.sourceLength);
}

// A run cut off during a used-only copy resumes without mounting the source, so without its
// map: it copies the rest of the partition in full, and says so.
TEST(ExecutorUsedClusters, AResumedCopyTakesTheRestInFull) {
    const MoveSetup s = Sparse();
    std::uint64_t cut = 0;
    // Finds the first write after which the claim shows a copy under way with bytes moved. The
    // bound of 60 stops the search if no such write exists.
    for (;; ++cut) {
        ASSERT_LT(cut, 60u);
        MoveMachine probe(s);
        probe.m.faults.CutPowerAfterWrite(cut);
        probe.Restart();
        auto claim = probe.Claim();
        if (claim && claim->phase == ClaimPhase::Copying && claim->bytesMoved > 0) break;
    }
    // A fresh machine cut at the same write reproduces the state the probe found.
    MoveMachine mm(s);
    mm.m.faults.CutPowerAfterWrite(cut);
    ASSERT_TRUE(mm.Restart().powerCut);
    const auto atCut = mm.Claim();
    ASSERT_TRUE(atCut);
    EXPECT_EQ(atCut->copyKind, CopyKind::UsedOnly);
    // `bytesMoved` at the cut marks where the copy stopped; everything after it must now be
    // written.
    const std::uint64_t rest = mm.plan.sourceLength - atCut->bytesMoved;
    mm.Restart();
    auto claim = mm.Claim();
    ASSERT_TRUE(claim);
    EXPECT_EQ(mm.Result()->stage, MoveStage::Done);
    EXPECT_EQ(claim->copyKind, CopyKind::WholeRest);
    // Bytes copied before the cut, used MiB only, plus every remaining byte copied in full.
    EXPECT_EQ(claim->bytesCopied, atCut->bytesCopied + rest);
    EXPECT_TRUE(SameWhereNeeded(mm.Read(mm.plan.sourceStart + mm.plan.shift, mm.plan.sourceLength), mm.sourceBefore,
                                mm.sourceNeeded));
}

// A map larger than the executor's window of it comes in several replies.
TEST(ExecutorUsedClusters, AMapOfManyWindowsIsReadToItsEnd) {
    MoveSetup s;
    s.diskSize = 280 * MiB;
    s.windowsLength = 4 * MiB;
    s.sourceLength = 260 * MiB;
    s.shift = 4 * MiB;
    // 2048 clusters to the MiB: the second window of the map starts at MiB 256, inside the
    // last run.
    s.clusterSize = 512;
    // With 512-byte clusters, cluster 2048 × 255 begins MiB 255. The 4097-cluster run then ends
    // one cluster into MiB 257. Cluster 204807 lies in MiB 100.
    s.usedRuns = {{0, 40}, {2048 * 100 + 7, 3}, {2048 * 255, 2048 * 2 + 1}};
    MoveMachine mm(s);
    mm.Restart();
    ASSERT_EQ(mm.Result()->stage, MoveStage::Done);
    auto claim = mm.Claim();
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->copyKind, CopyKind::UsedOnly);
    // MiB 0, 100, 255 to 257 and the last.
    EXPECT_EQ(claim->bytesCopied, 6 * MiB);
    // At least two bitmap requests show that the map was fetched window by window up to its end.
    EXPECT_GE(mm.m.faults.Calls("FSCTL_GET_VOLUME_BITMAP"), 2u);
    EXPECT_TRUE(SameWhereNeeded(mm.Read(mm.plan.sourceStart + mm.plan.shift, mm.plan.sourceLength), mm.sourceBefore,
                                mm.sourceNeeded));
}

// The summary of the map, unit by unit.
struct MapCase {
    std::string what;
    // Partition length in bytes, which sets the unit size the map chooses.
    std::uint64_t partition;
    std::uint32_t capacity;    // bytes of bits
    std::uint64_t clusterBytes;
    // Cluster number of the first bit in `bits`.
    std::uint64_t firstCluster;
    std::vector<std::uint8_t> bits;
    // Number of valid bits; bits past it are ignored.
    std::uint64_t count;
    // Expected unit size in bytes.
    std::uint64_t unit;
    std::vector<std::uint64_t> usedUnits;
};

TEST(ExecutorUsedClusters, TheSummaryMarksEveryUnitThatHoldsAnAllocatedCluster) {
    // `count` bits with these set.
    auto bits = [](std::uint64_t count, std::vector<std::uint64_t> set) {
        // Rounds up to whole bytes and sets bit i % 8 of byte i / 8, least significant bit first,
        // as `$Bitmap` stores it.
        std::vector<std::uint8_t> b(static_cast<std::size_t>((count + 7) / 8), 0);
        for (std::uint64_t i : set) b[i / 8] = static_cast<std::uint8_t>(b[i / 8] | 1u << (i % 8));
        return b;
    };
    // For example, in the second case bit 7 is cluster 511, at byte 2093056, the last cluster of
    // MiB 1. Bit 264 is cluster 768, at exactly 3 MiB.
    const std::vector<MapCase> cases = {
        {"no cluster allocated", 8 * MiB, 1, 4096, 0, bits(2048, {}), 2048, MiB, {}},
        {"the last cluster of MiB 1 and the first of MiB 3", 8 * MiB, 1, 4096, 504, bits(600, {7, 264}), 600, MiB, {1, 3}},
        {"a full byte across a MiB boundary", 8 * MiB, 1, 4096, 252, {0xFF}, 8, MiB, {0, 1}},
        {"runs across whole bytes, split by free ones", 8 * MiB, 1, 4096, 0,
         [] {
             std::vector<std::uint8_t> b(256, 0);
             std::fill(b.begin() + 16, b.begin() + 40, 0xFF);   // clusters 128 to 319
             std::fill(b.begin() + 200, b.begin() + 256, 0xFF); // clusters 1600 to 2047
             return b;
         }(),
         2048, MiB, {0, 1, 6, 7}},
        {"bits past the count are no clusters", 8 * MiB, 1, 4096, 248, {0x00, 0xFE}, 9, MiB, {}},
        {"a 2 MiB cluster covers two units", 16 * MiB, 2, 2 * MiB, 0, {0x04}, 8, MiB, {4, 5}},
        {"512-byte clusters", 4 * MiB, 1, 512, 2048 * 2 + 5, {0x10}, 8, MiB, {2}},
        {"a partition past what the bits cover has larger units", 20 * MiB, 1, 4096, 256 * 9, {0x01}, 1, 4 * MiB, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Filling the buffer with 0xEE shows that `Start` clears the map; otherwise stale bits
        // would read as used units.
        std::vector<std::uint8_t> storage(c.capacity, 0xEE);
        boot::UsedMap map(storage.data(), c.capacity);
        ASSERT_TRUE(map.Start(c.partition));
        EXPECT_EQ(map.UnitBytes(), c.unit);
        map.MarkClusters(c.firstCluster, c.bits.data(), c.count, c.clusterBytes);
        std::vector<std::uint64_t> used;
        // Queries each unit at its first byte.
        for (std::uint64_t at = 0; at < c.partition; at += c.unit)
            if (map.Used(at)) used.push_back(at / c.unit);
        EXPECT_EQ(used, c.usedUnits);
        // Every used unit here is whole, so `UsedBytes` is the unit count times the unit size.
        EXPECT_EQ(map.UsedBytes(), c.usedUnits.size() * c.unit);
    }
    // The tail: from the end of the last cluster to the partition's end, whatever its size.
    std::uint8_t tail[2] = {};
    boot::UsedMap map(tail, sizeof tail);
    // 9.5 MiB leaves a final half unit, past the last whole MiB.
    ASSERT_TRUE(map.Start(9 * MiB + 512 * 1024));
    map.MarkBytes(9 * MiB + 512 * 1024 - 512, 9 * MiB + 512 * 1024);
    EXPECT_TRUE(map.Used(9 * MiB));
    // This is the last byte of MiB 8, which the tail mark leaves free.
    EXPECT_FALSE(map.Used(8 * MiB + MiB - 1));
    // Only the 512 KiB of the partial last unit count, because used bytes stop at the partition's
    // end.
    EXPECT_EQ(map.UsedBytes(), 512u * 1024);
}

}  // namespace
}  // namespace velta::testing
