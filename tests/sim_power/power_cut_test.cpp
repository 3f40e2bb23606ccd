// The simulated PC's power cut tells the truth: a write waits in a volatile cache until a flush
// (or a write-through the drive honours), and a cut loses, reorders or tears what was not yet
// on the medium, as the machine's power model says.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "platform/nt/registry.h"
#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "platform/win/storage.h"
#include "sim/boot/session_manager.h"
#include "sim/core/power.h"
#include "sim/storage/devices.h"
#include "tests/sim_native/native_pc.h"

namespace velta::testing {
namespace {

// No write-through and no unbuffering, so writes wait in the drive's volatile cache until a flush.
constexpr nt::ULONG kCached = nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_NON_DIRECTORY_FILE;
constexpr nt::ULONG kWriteThrough = kCached | nt::FILE_WRITE_THROUGH;
constexpr nt::ULONG kUnbuffered = kCached | nt::FILE_NO_INTERMEDIATE_BUFFERING;
// Partition0 names the whole disk, so raw offsets are disk offsets.
const std::u16string kWholeDisk = u"\\Device\\Harddisk0\\Partition0";

// A disk with no partitions (raw writes go anywhere), or one with C: holding the Windows
// directory, for files.
class Power : public ::testing::Test {
protected:
    // A 16 MiB disk with no partition table; the sector sizes are passed straight to AddDisk.
    sim::Disk& RawDisk(std::uint32_t logical = 512, std::uint32_t physical = 0) {
        return m.storage.AddDisk(0, 16 * MiB, logical, physical);
    }
    // The one partition spans 1 MiB to 33 MiB of 64 MiB. Offsets past 33 MiB lie outside C:, where
    // raw disk writes are allowed. The volume here gets no GUID.
    sim::Disk& DiskWithWindowsVolume() {
        sim::Disk& d = m.storage.AddDisk(0, 64 * MiB, 512, 4096);
        sim::WriteGpt(d.bytes, 512, kDiskId, {{MiB, 32 * MiB, sim::gpt_type::BasicData, kWindowsPartId, 0, u""}});
        sim::Volume c;
        c.mountPoints = {u"C:\\"};
        m.storage.AddVolumeOnPartition(0, 1, c);
        return d;
    }

    // Byte i is seed + 7i + 1 modulo 256; seed 1 gives 2, 9, 16 and so on. Two seeds differ at
    // every byte, and no pattern is all zero, so each can be told apart from the other and from
    // untouched medium.
    static std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + 1);
        return v;
    }
    // Writes through `h` and expects the power to go off during the call.
    static void WriteIntoTheCut(nt::HANDLE h, std::uint64_t offset, AlignedBuffer& buffer, nt::ULONG length) {
        EXPECT_THROW(WriteAt(h, offset, buffer.data(), length), sim::PowerCut);
    }
    // Reads the disk's medium directly; after PowerOff this is what survived.
    std::vector<std::uint8_t> DiskAt(std::uint64_t offset, std::size_t n) {
        return m.storage.FindDisk(0)->bytes.Read(offset, n);
    }

    sim::Machine m;
    sim::UseMachine use{m};
};

// Write 1, maybe a flush, then the cut at write 2: what of write 1 is left.
struct DiskCase {
    const char* name;
    // When false, a write-through open still leaves writes in the cache.
    bool honours;        // the drive honours write-through
    nt::ULONG options;   // how the disk was opened
    bool flush;          // NtFlushBuffersFile after write 1
    // Whether write 1 is on the medium after the cut; otherwise its range is still zero.
    bool survives;
};

TEST_F(Power, AWriteSurvivesOnlyWhenFlushedOrWrittenThroughToADriveThatHonoursIt) {
    // The last row shows that a drive honouring write-through does not help a handle opened
    // cached.
    const DiskCase cases[] = {
        {"cached, not flushed", false, kCached, false, false},
        {"cached, flushed", false, kCached, true, true},
        {"write-through, not honoured", false, kWriteThrough, false, false},
        {"write-through, not honoured, flushed", false, kWriteThrough, true, true},
        {"write-through, honoured", true, kWriteThrough, false, true},
        {"cached on a drive that honours write-through", true, kCached, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine per case gives a new disk, an empty cache and a reset write counter.
        // current points the nt calls at it rather than the fixture's m.
        sim::Machine fresh;
        sim::UseMachine current(fresh);
        sim::Disk& d = fresh.storage.AddDisk(0, 16 * MiB);
        d.honoursWriteThrough = c.honours;
        Opened disk = NtOpen(kWholeDisk, kReadWrite, kAllShare, nt::FILE_OPEN, c.options);
        ASSERT_EQ(disk.status, nt::STATUS_SUCCESS);
        AlignedBuffer first(4096), second(4096), back(4096);
        auto one = Pattern(4096, 1), two = Pattern(4096, 2);
        std::copy(one.begin(), one.end(), first.data());
        std::copy(two.begin(), two.end(), second.data());
        // With 1, one write completes and the next one throws PowerCut. The flush in between does
        // not count as a write, so the cut always lands on the write at 65536.
        fresh.faults.CutPowerAfterWrite(1);
        ASSERT_EQ(WriteAt(disk.handle.get(), 8192, first.data(), 4096).status, nt::STATUS_SUCCESS);
        // The cache answers reads at once.
        ASSERT_EQ(ReadAt(disk.handle.get(), 8192, back.data(), 4096).status, nt::STATUS_SUCCESS);
        EXPECT_EQ(back.Bytes(4096), one);
        if (c.flush) {
            ASSERT_EQ(Flush(disk.handle.get()).status, nt::STATUS_SUCCESS);
        }
        EXPECT_THROW(WriteAt(disk.handle.get(), 65536, second.data(), 4096), sim::PowerCut);
        // Settles what the cut leaves. Without a cache seed, nothing pending in the cache reaches
        // the medium.
        sim::PowerOff(fresh);
        // The disk starts zeroed, so a lost write leaves 4096 zero bytes.
        EXPECT_EQ(d.bytes.Read(8192, 4096), c.survives ? one : std::vector<std::uint8_t>(4096, 0));
        EXPECT_EQ(d.bytes.Read(65536, 4096), std::vector<std::uint8_t>(4096, 0)) << "the write in flight landed";
        // Gives up the handle without closing it, since the machine is already off.
        disk.handle.release();
    }
}

TEST_F(Power, AFlushOfAVolumeFlushesItsDiskAndAWriteThroughLaterThanALostWriteStays) {
    sim::Disk& d = DiskWithWindowsVolume();
    // Write-through is honoured, so the handle named through puts its writes on the medium at
    // once.
    d.honoursWriteThrough = true;
    Opened cached = NtOpen(kWholeDisk, kReadWrite, kAllShare, nt::FILE_OPEN, kCached);
    Opened through = NtOpen(kWholeDisk, kReadWrite, kAllShare, nt::FILE_OPEN, kWriteThrough);
    ASSERT_EQ(cached.status, nt::STATUS_SUCCESS);
    ASSERT_EQ(through.status, nt::STATUS_SUCCESS);
    AlignedBuffer a(4096), b(4096);
    std::fill(a.data(), a.data() + 4096, 0xAA);
    std::fill(b.data(), b.data() + 4096, 0xBB);
    const std::uint64_t beyond = 40 * MiB;  // outside C:, so raw writes are allowed
    // The count covers writes through both handles: three complete and the fourth throws.
    m.faults.CutPowerAfterWrite(3);
    // The cached write, then a write-through over half of it: the second must survive the first's loss.
    ASSERT_EQ(WriteAt(cached.handle.get(), beyond, a.data(), 4096).status, nt::STATUS_SUCCESS);
    // Covers bytes 2048 to 4095 of the cached write's range; only these end up on the medium.
    ASSERT_EQ(WriteAt(through.handle.get(), beyond + 2048, b.data(), 2048).status, nt::STATUS_SUCCESS);
    ASSERT_EQ(WriteAt(cached.handle.get(), beyond + 8192, a.data(), 4096).status, nt::STATUS_SUCCESS);
    EXPECT_THROW(WriteAt(cached.handle.get(), beyond + 16384, a.data(), 4096), sim::PowerCut);
    sim::PowerOff(m);
    std::vector<std::uint8_t> expected(4096, 0);
    // The cached first half is lost and stays zero, while the write-through second half of 0xBB
    // stays.
    std::fill(expected.begin() + 2048, expected.end(), 0xBB);
    EXPECT_EQ(DiskAt(beyond, 4096), expected);
    EXPECT_EQ(DiskAt(beyond + 8192, 4096), std::vector<std::uint8_t>(4096, 0));
    cached.handle.release();
    through.handle.release();

    // A flush through C:'s volume handle makes the disk's cache durable.
    Opened disk = NtOpen(kWholeDisk, kReadWrite, kAllShare, nt::FILE_OPEN, kCached);
    // Opens C: through its drive-letter link; a flush on this handle reaches the disk below it.
    Opened volume = NtOpen(u"\\GLOBAL??\\C:", kReadWrite, kAllShare, nt::FILE_OPEN, kCached);
    ASSERT_EQ(volume.status, nt::STATUS_SUCCESS);
    // Re-armed for the second half of the test: one write, then the cut. The volume flush between
    // them is not counted.
    m.faults.CutPowerAfterWrite(1);
    ASSERT_EQ(WriteAt(disk.handle.get(), beyond, a.data(), 4096).status, nt::STATUS_SUCCESS);
    ASSERT_EQ(Flush(volume.handle.get()).status, nt::STATUS_SUCCESS);
    EXPECT_THROW(WriteAt(disk.handle.get(), beyond + 8192, a.data(), 4096), sim::PowerCut);
    sim::PowerOff(m);
    // The flush through C: made the disk's cached write durable.
    EXPECT_EQ(DiskAt(beyond, 4096), std::vector<std::uint8_t>(4096, 0xAA));
    disk.handle.release();
    volume.handle.release();
}

// A drive-layout control puts each GPT copy on the medium before it writes the other: once it
// has returned the table is there, and a cut inside it, with any part of the pending writes
// kept, leaves one whole table, the old or the new, never a RAW disk.
TEST_F(Power, ADriveLayoutControlLeavesOneWholeTableWhereverItIsCut) {
    sim::Disk& d = DiskWithWindowsVolume();
    const std::uint64_t before = d.Table().FindPartition(1)->length;
    std::uint8_t grow[16] = {};
    // Laid out as the Windows DISK_GROW_PARTITION input: partition number 1 at byte 0, then, after
    // 4 bytes of padding, 1 MiB to grow by at byte 8.
    velta::StoreLe32(grow, 1);
    velta::StoreLe64(grow + 8, MiB);
    // A snapshot of the whole 64 MiB medium, restored before every case so each grow starts from
    // the same old table.
    const std::vector<std::uint8_t> image = d.bytes.Read(0, static_cast<std::size_t>(d.Size()));
    // A growth writes one entry and one header in each copy: four writes; cuts past them fall
    // after the control has returned.
    for (std::uint64_t cut = 0; cut < 6; ++cut) {
        // Each cut is tried twice: once with no seed, where pending writes are all lost, and once
        // seeded with cut + 1, where some may land.
        for (const std::optional<std::uint64_t> seed : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{cut + 1}}) {
            SCOPED_TRACE("cut after write " + std::to_string(cut) + (seed ? ", seeded" : ""));
            d.bytes.Write(0, image.data(), image.size(), true);
            m.power.cacheSeed = seed;
            // Opened with no create options: cached, neither write-through nor unbuffered.
            Opened disk = NtOpen(kWholeDisk, kReadWrite, kAllShare, nt::FILE_OPEN, 0);
            ASSERT_EQ(disk.status, nt::STATUS_SUCCESS);
            // With cut 0, the control's first write throws. Cuts 4 and 5 fall past its four
            // writes, so the control returns.
            m.faults.CutPowerAfterWrite(cut);
            bool cutInside = false;
            try {
                Control(disk.handle.get(), sim::kIoctlDiskGrowPartition, grow, sizeof grow, nullptr, 0);
            } catch (const sim::PowerCut&) {
                cutInside = true;
            }
            // When the control returned, a raw write at 60 MiB, outside C: and its table copies,
            // is made to throw. PowerOff then always follows a real cut.
            if (!cutInside) {
                m.faults.CutPowerAfterWrite(0);
                AlignedBuffer a(512);
                EXPECT_THROW(WriteAt(disk.handle.get(), 60 * MiB, a.data(), 512), sim::PowerCut);
            }
            sim::PowerOff(m);
            disk.handle.release();
            const sim::TableView t = d.Table();
            ASSERT_EQ(t.style, sim::TableStyle::Gpt) << "the disk lost its table";
            const std::uint64_t length = t.FindPartition(1)->length;
            // A torn mix is never allowed: only the old length or the old length plus MiB.
            EXPECT_TRUE(length == before || length == before + MiB) << length;
            if (!cutInside) {
                EXPECT_EQ(length, before + MiB) << "the control had returned: its table is on the medium";
            }
        }
    }
    m.power.cacheSeed.reset();
}

TEST_F(Power, AWin32DeviceControlThatWritesTheTableIsCountedAndCanBeCut) {
    sim::Disk& d = DiskWithWindowsVolume();
    // PhysicalDrive0 is the Win32 name of disk 0.
    win::HANDLE disk = win::CreateFileW(u"\\\\.\\PhysicalDrive0", win::GENERIC_READ | win::GENERIC_WRITE,
                                        win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_EXISTING, 0,
                                        nullptr);
    ASSERT_NE(disk, win::INVALID_HANDLE_VALUE);
    std::uint8_t grow[16] = {};
    velta::StoreLe32(grow, 1);
    velta::StoreLe64(grow + 8, MiB);
    win::DWORD returned = 0;
    // DurableWrites is sampled before the grow so that the grow's own table writes show up as an
    // increase.
    const std::uint64_t before = m.faults.DurableWrites();
    const std::uint64_t length = d.Table().FindPartition(1)->length;
    ASSERT_TRUE(win::DeviceIoControl(disk, sim::kIoctlDiskGrowPartition, grow, sizeof grow, nullptr, 0, &returned,
                                     nullptr));
    EXPECT_GT(m.faults.DurableWrites(), before);
    // The next counted write throws, and that is the second grow's first table write.
    m.faults.CutPowerAfterWrite(0);
    EXPECT_THROW(win::DeviceIoControl(disk, sim::kIoctlDiskGrowPartition, grow, sizeof grow, nullptr, 0, &returned,
                                      nullptr),
                 sim::PowerCut);
    sim::PowerOff(m);
    // The first grow, made while no cut could come, stays; the second never reached the table.
    EXPECT_EQ(d.Table().FindPartition(1)->length, length + MiB);
}

// Sixteen cached writes of one sector each, then the cut: which of them the seed keeps.
std::vector<bool> SurvivorsOfSixteen(std::uint64_t seed) {
    // Each call has its own machine, so two calls with the same seed run identical steps.
    sim::Machine m;
    sim::UseMachine use(m);
    sim::Disk& d = m.storage.AddDisk(0, 16 * MiB);
    m.power.cacheSeed = seed;
    Opened disk = NtOpen(kWholeDisk, kReadWrite, kAllShare, nt::FILE_OPEN, kCached);
    AlignedBuffer sector(4096);
    // Sixteen writes complete and the seventeenth, at sector 16, throws.
    m.faults.CutPowerAfterWrite(16);
    for (std::uint8_t i = 0; i < 16; ++i) {
        // Sector i holds byte i + 1, so every sector differs from the others and from zero.
        std::fill(sector.data(), sector.data() + 4096, static_cast<std::uint8_t>(i + 1));
        EXPECT_EQ(WriteAt(disk.handle.get(), i * 4096ull, sector.data(), 4096).status, nt::STATUS_SUCCESS);
    }
    std::fill(sector.data(), sector.data() + 4096, 0xEE);
    EXPECT_THROW(WriteAt(disk.handle.get(), 16 * 4096, sector.data(), 4096), sim::PowerCut);
    sim::PowerOff(m);
    disk.handle.release();
    std::vector<bool> survived;
    for (std::uint8_t i = 0; i < 16; ++i) {
        auto bytes = d.bytes.Read(i * 4096ull, 4096);
        // A write that is neither whole nor zero would be torn; pending writes must never tear.
        const bool whole = bytes == std::vector<std::uint8_t>(4096, static_cast<std::uint8_t>(i + 1));
        const bool none = bytes == std::vector<std::uint8_t>(4096, 0);
        EXPECT_TRUE(whole || none) << "write " << int(i) << " neither whole nor absent";
        survived.push_back(whole);
    }
    return survived;
}

TEST_F(Power, ASeedKeepsTheSameSubsetOfPendingWritesEveryTimeAndLaterWritesMayLandWithoutEarlierOnes) {
    bool reordered = false;
    std::set<std::vector<bool>> patterns;
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        const auto survived = SurvivorsOfSixteen(seed);
        // Running each seed twice checks that the kept subset depends only on the seed.
        EXPECT_EQ(SurvivorsOfSixteen(seed), survived) << "seed " << seed;
        patterns.insert(survived);
        // Write i lost while write i + 1 was kept shows that later writes can land without earlier
        // ones.
        for (std::size_t i = 0; i + 1 < survived.size(); ++i)
            if (!survived[i] && survived[i + 1]) reordered = true;
    }
    EXPECT_TRUE(reordered);
    // Eight seeds must give more than four different subsets.
    EXPECT_GT(patterns.size(), 4u) << "the seed hardly changes what survives";
}

TEST_F(Power, TheWriteInFlightTearsAtPhysicalSectorBoundariesWithASeedAndIsLostWithout) {
    // 512-byte logical sectors on 4096-byte physical ones; the write starts inside a physical
    // sector, so its possible prefixes end at the physical boundaries inside it.
    const std::uint64_t offset = 4096 - 512;
    // The write spans bytes 3584 to 15872. Physical boundaries 4096, 8192 and 12288 fall inside
    // it, giving prefixes of 512, 4608 and 8704. Zero and the full 12288 complete the allowed set.
    const nt::ULONG length = 3 * 4096;
    const std::set<std::size_t> allowed = {0, 512, 512 + 4096, 512 + 8192, length};
    // Returns how many leading bytes of the range hold 0x5A, after checking that everything behind
    // them is still zero.
    auto landed = [&](std::optional<std::uint64_t> seed) {
        sim::Machine fresh;
        sim::UseMachine current(fresh);
        sim::Disk& d = fresh.storage.AddDisk(0, 16 * MiB, 512, 4096);
        fresh.power.cacheSeed = seed;
        Opened disk = NtOpen(kWholeDisk, kReadWrite, kAllShare, nt::FILE_OPEN, kWriteThrough | kUnbuffered);
        AlignedBuffer buffer(length);
        std::fill(buffer.data(), buffer.data() + length, 0x5A);
        // With 0, this very write is the one in flight.
        fresh.faults.CutPowerAfterWrite(0);
        EXPECT_THROW(WriteAt(disk.handle.get(), offset, buffer.data(), length), sim::PowerCut);
        sim::PowerOff(fresh);
        disk.handle.release();
        auto bytes = d.bytes.Read(offset, length);
        std::size_t n = 0;
        while (n < bytes.size() && bytes[n] == 0x5A) ++n;
        EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(n), bytes.end(),
                                [](std::uint8_t b) { return b == 0; }))
            << "not a prefix";
        return n;
    };
    // Without a seed, the write in flight leaves nothing.
    EXPECT_EQ(landed(std::nullopt), 0u);
    std::set<std::size_t> seen;
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const std::size_t n = landed(seed);
        EXPECT_TRUE(allowed.count(n)) << "seed " << seed << " tore at " << n;
        EXPECT_EQ(landed(seed), n) << "seed " << seed;
        seen.insert(n);
    }
    // At least four of the five allowed prefixes must appear among 40 seeds.
    EXPECT_GE(seen.size(), 4u);
}

// Files: a write, maybe a flush, maybe a close, then the cut at the next write.
struct FileCase {
    const char* name;
    bool honours;
    nt::ULONG options;
    bool flush;
    bool close;
    bool survives;
};

TEST_F(Power, AFilesWritesAreLostUnlessFlushedOrWrittenThroughToADiskThatHonoursIt) {
    // Closing alone does not make cached data durable (row 2); only a flush, or honoured
    // write-through, does.
    const FileCase cases[] = {
        {"cached", false, kCached, false, false, false},
        {"cached and closed", false, kCached, false, true, false},
        {"cached and flushed", false, kCached, true, false, true},
        {"write-through, not honoured", false, kWriteThrough, false, false, false},
        {"write-through, honoured", true, kWriteThrough, false, false, true},
        {"unbuffered write-through, honoured", true, kWriteThrough | kUnbuffered, false, false, true},
    };
    const std::u16string path = u"C:\\Windows\\Claim.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine fresh;
        sim::UseMachine current(fresh);
        sim::Disk& d = fresh.storage.AddDisk(0, 64 * MiB, 512, 4096);
        sim::WriteGpt(d.bytes, 512, kDiskId, {{MiB, 32 * MiB, sim::gpt_type::BasicData, kWindowsPartId, 0, u""}});
        sim::Volume volume;
        volume.mountPoints = {u"C:\\"};
        fresh.storage.AddVolumeOnPartition(0, 1, volume);
        d.honoursWriteThrough = c.honours;
        // The file starts as 4096 bytes of 0x11, which is what a lost write leaves behind.
        fresh.files.Put(path, std::vector<std::uint8_t>(4096, 0x11));
        Opened file = NtOpen(u"\\??\\" + path, kReadWrite, 0, nt::FILE_OPEN, c.options);
        ASSERT_EQ(file.status, nt::STATUS_SUCCESS);
        AlignedBuffer block(8192);
        std::fill(block.data(), block.data() + 8192, 0x22);
        // The 8192-byte write counts as one; the cut falls on the write to Other.bin.
        fresh.faults.CutPowerAfterWrite(1);
        ASSERT_EQ(WriteAt(file.handle.get(), 0, block.data(), 8192).status, nt::STATUS_SUCCESS);
        // The file store shows new content at once, before any durability.
        EXPECT_EQ(*fresh.files.Get(path), std::vector<std::uint8_t>(8192, 0x22)) << "not seen at once";
        if (c.flush) {
            ASSERT_EQ(Flush(file.handle.get()).status, nt::STATUS_SUCCESS);
        }
        if (c.close) file.handle.reset();
        // FILE_CREATE is not a counted write, so the cut still falls on this file's first write.
        Opened other = NtOpen(u"\\??\\C:\\Windows\\Other.bin", kReadWrite, 0, nt::FILE_CREATE, kCached);
        ASSERT_EQ(other.status, nt::STATUS_SUCCESS);
        EXPECT_THROW(WriteAt(other.handle.get(), 0, block.data(), 4096), sim::PowerCut);
        sim::PowerOff(fresh);
        file.handle.release();
        other.handle.release();
        // A lost write restores both the old content and the old 4096-byte length.
        EXPECT_EQ(*fresh.files.Get(path),
                  c.survives ? std::vector<std::uint8_t>(8192, 0x22) : std::vector<std::uint8_t>(4096, 0x11));
        // Created at once by the file system's log; its data was in flight.
        ASSERT_NE(fresh.files.Get(u"C:\\Windows\\Other.bin"), nullptr);
        EXPECT_TRUE(fresh.files.Get(u"C:\\Windows\\Other.bin")->empty());
    }
}

// Eight cached writes of a block each to a file, then an eight-KiB write in flight: what of
// each the seed keeps (1 whole, 0 absent), and how many bytes of the last one landed.
std::pair<std::vector<int>, std::size_t> FileSurvivors(std::uint64_t seed) {
    sim::Machine m;
    sim::UseMachine use(m);
    sim::Disk& d = m.storage.AddDisk(0, 64 * MiB, 512, 4096);
    sim::WriteGpt(d.bytes, 512, kDiskId, {{MiB, 32 * MiB, sim::gpt_type::BasicData, kWindowsPartId, 0, u""}});
    sim::Volume c;
    c.mountPoints = {u"C:\\"};
    m.storage.AddVolumeOnPartition(0, 1, c);
    m.power.cacheSeed = seed;
    const std::u16string path = u"C:\\Windows\\Record.bin";
    // Starts empty, so any block not kept reads as zero after padding.
    m.files.Put(path, {});
    // Unbuffered without write-through: the transfers go straight to the disk's cache.
    Opened file = NtOpen(u"\\??\\" + path, kReadWrite, 0, nt::FILE_OPEN, kUnbuffered);
    AlignedBuffer block(8192);
    m.faults.CutPowerAfterWrite(8);
    for (int i = 0; i < 8; ++i) {
        // Only the first 4096 bytes are refilled; each block i holds byte i + 1.
        std::fill(block.data(), block.data() + 4096, static_cast<std::uint8_t>(i + 1));
        EXPECT_EQ(WriteAt(file.handle.get(), i * 4096ull, block.data(), 4096).status, nt::STATUS_SUCCESS);
    }
    // The write in flight starts at 32768, a physical boundary, and covers two physical sectors.
    std::fill(block.data(), block.data() + 8192, 0xEE);
    EXPECT_THROW(WriteAt(file.handle.get(), 8 * 4096, block.data(), 8192), sim::PowerCut);
    sim::PowerOff(m);
    file.handle.release();
    std::vector<std::uint8_t> bytes = *m.files.Get(path);
    // Pads a file shortened by the cut with zeros up to 16 blocks, so the reads below stay in
    // range.
    bytes.resize(16 * 4096);
    std::vector<int> kept;
    for (int i = 0; i < 8; ++i) {
        const auto from = bytes.begin() + i * 4096;
        const bool whole = std::all_of(from, from + 4096, [&](std::uint8_t b) { return b == i + 1; });
        EXPECT_TRUE(whole || std::all_of(from, from + 4096, [](std::uint8_t b) { return b == 0; })) << i;
        kept.push_back(whole ? 1 : 0);
    }
    std::size_t landed = 0;
    while (landed < 8192 && bytes[8 * 4096 + landed] == 0xEE) ++landed;
    // Because the write starts and ends on physical boundaries, it can tear only at 0, 4096 or
    // 8192.
    EXPECT_TRUE(landed == 0 || landed == 4096 || landed == 8192) << landed;
    return {kept, landed};
}

TEST_F(Power, AFilesPendingWritesSurviveBySeedAndItsWriteInFlightTearsAtAPhysicalSector) {
    std::set<std::vector<int>> patterns;
    std::set<std::size_t> tears;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        const auto outcome = FileSurvivors(seed);
        EXPECT_EQ(FileSurvivors(seed), outcome) << "seed " << seed;
        patterns.insert(outcome.first);
        tears.insert(outcome.second);
    }
    EXPECT_GT(patterns.size(), 4u);
    // Twelve seeds must show all three tear sizes.
    EXPECT_EQ(tears.size(), 3u);
}

TEST_F(Power, Win32FileWritesAreCountedAndFlushFileBuffersMakesThemDurable) {
    DiskWithWindowsVolume();
    const std::u16string kept = u"C:\\Windows\\kept.txt", lost = u"C:\\Windows\\lost.txt";
    auto open = [&](const std::u16string& p) {
        return win::CreateFileW(p.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr, win::CREATE_ALWAYS, 0,
                                nullptr);
    };
    win::HANDLE k = open(kept), l = open(lost);
    ASSERT_NE(k, win::INVALID_HANDLE_VALUE);
    ASSERT_NE(l, win::INVALID_HANDLE_VALUE);
    const std::uint64_t before = m.faults.DurableWrites();
    // Both WriteFile calls are counted and the third one throws; FlushFileBuffers is not counted.
    m.faults.CutPowerAfterWrite(2);
    win::DWORD written = 0;
    ASSERT_TRUE(win::WriteFile(k, "kept", 4, &written, nullptr));
    ASSERT_TRUE(win::WriteFile(l, "lost", 4, &written, nullptr));
    EXPECT_EQ(m.faults.DurableWrites(), before + 2);
    ASSERT_TRUE(win::FlushFileBuffers(k));
    EXPECT_THROW(win::WriteFile(l, "more", 4, &written, nullptr), sim::PowerCut);
    sim::PowerOff(m);
    // The flush kept four bytes in the file created with CREATE_ALWAYS.
    EXPECT_EQ(*m.files.Get(kept), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
    // The file's creation stayed, but its only write was lost.
    EXPECT_TRUE(m.files.Get(lost)->empty());
}

TEST_F(Power, UnbufferedFileTransfersMustBeWholeSectors) {
    DiskWithWindowsVolume();
    m.files.Put(u"C:\\Windows\\Claim.bin", {});
    Opened file = NtOpen(u"\\??\\C:\\Windows\\Claim.bin", kReadWrite, 0, nt::FILE_OPEN, kUnbuffered);
    ASSERT_EQ(file.status, nt::STATUS_SUCCESS);
    AlignedBuffer block(8192);
    // Offset, length and buffer are all whole 512-byte multiples on an aligned buffer.
    EXPECT_EQ(WriteAt(file.handle.get(), 0, block.data(), 4096).status, nt::STATUS_SUCCESS);
    // Offset 100 is not a sector multiple.
    EXPECT_EQ(WriteAt(file.handle.get(), 100, block.data(), 512).status, nt::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(WriteAt(file.handle.get(), 0, block.data(), 100).status, nt::STATUS_INVALID_PARAMETER);
    // A buffer 8 bytes off the aligned start is refused even with valid offset and length.
    EXPECT_EQ(WriteAt(file.handle.get(), 0, block.data() + 8, 512).status, nt::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ReadAt(file.handle.get(), 0, block.data(), 100).status, nt::STATUS_INVALID_PARAMETER);
    // Reading 512 bytes at 512 succeeds, so the unit checked is the 512-byte logical sector.
    EXPECT_EQ(ReadAt(file.handle.get(), 512, block.data(), 512).status, nt::STATUS_SUCCESS);
    // Only the first write took effect, and reads do not extend the file.
    EXPECT_EQ(m.files.Get(u"C:\\Windows\\Claim.bin")->size(), 4096u);
}

TEST_F(Power, ACleanRestartMakesTheCacheDurable) {
    sim::Disk& d = RawDisk();
    Opened disk = NtOpen(kWholeDisk, kReadWrite, kAllShare, nt::FILE_OPEN, kCached);
    AlignedBuffer a(4096);
    std::fill(a.data(), a.data() + 4096, 0x77);
    // Five keeps the cut far from the single write before Restart.
    m.faults.CutPowerAfterWrite(5);
    ASSERT_EQ(WriteAt(disk.handle.get(), 0, a.data(), 4096).status, nt::STATUS_SUCCESS);
    disk.handle.reset();
    sim::Restart(m);  // nothing to run: Windows shut down cleanly and starts again
    // After the restart, the next write throws.
    m.faults.CutPowerAfterWrite(0);
    Opened again = NtOpen(kWholeDisk, kReadWrite, kAllShare, nt::FILE_OPEN, kCached);
    EXPECT_THROW(WriteAt(again.handle.get(), 8192, a.data(), 4096), sim::PowerCut);
    sim::PowerOff(m);
    again.handle.release();
    // The write made before the clean restart is on the medium, although it was never flushed.
    EXPECT_EQ(d.bytes.Read(0, 4096), std::vector<std::uint8_t>(4096, 0x77));
}

TEST_F(Power, NtFlushKeyAnswersForAnOpenKeyAndChangesNothingAtTheCut) {
    RawDisk();
    std::u16string name = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    m.registry.Create(sim::kSessionManagerKey);
    nt::UNICODE_STRING u{static_cast<nt::USHORT>(name.size() * 2), static_cast<nt::USHORT>(name.size() * 2),
                         name.data()};
    nt::OBJECT_ATTRIBUTES attributes;
    nt::InitializeObjectAttributes(&attributes, &u, nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    nt::HANDLE key = nullptr;
    ASSERT_EQ(nt::NtOpenKey(&key, nt::KEY_SET_VALUE, &attributes), nt::STATUS_SUCCESS);
    // With Lost, the cut puts back the registry saved in registryAtBoot.
    m.power.registryAtCut = sim::RegistryAtCut::Lost;
    // The snapshot is taken before Probe is set, so Probe is not in it.
    m.power.registryAtBoot = m.registry;  // as the Session Manager keeps it when a boot begins
    std::u16string valueName = u"Probe";
    nt::UNICODE_STRING v{static_cast<nt::USHORT>(valueName.size() * 2), static_cast<nt::USHORT>(valueName.size() * 2),
                         valueName.data()};
    std::uint32_t data = 7;
    ASSERT_EQ(nt::NtSetValueKey(key, &v, 0, nt::REG_DWORD, &data, 4), nt::STATUS_SUCCESS);
    // NtFlushKey succeeds for an open key but does not stop the cut from reverting the value.
    EXPECT_EQ(nt::NtFlushKey(key), nt::STATUS_SUCCESS);
    // A value that is not the handle of an open key is refused.
    EXPECT_EQ(nt::NtFlushKey(reinterpret_cast<nt::HANDLE>(0x4444)), nt::STATUS_INVALID_HANDLE);
    sim::PowerOff(m);
    EXPECT_FALSE(m.registry.Get(sim::kSessionManagerKey, u"Probe").has_value());
}

}  // namespace
}  // namespace velta::testing
