// What the simulated Windows start writes when it mounts an NTFS: a healthy volume stays clean
// for ntfs-3g with every file readable, only the sectors it names change, and bytes that are
// not a real NTFS are left alone.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <set>

#include "common/little_endian.h"
#include "ntfs_tools.h"
#include "sim/storage/ntfs_image.h"
#include "sim/storage/ntfs_mount.h"

namespace sim {
namespace {

using velta::testing::TempImage;

constexpr std::uint64_t MiB = 1ull << 20;

std::set<std::uint64_t> ChangedSectors(const DiskBytes& a, const DiskBytes& b) {
    std::set<std::uint64_t> changed;
    for (std::uint64_t at = 0; at < a.Size(); at += MiB) {
        auto x = a.Read(at, MiB), y = b.Read(at, MiB);
        if (x == y) continue;
        for (std::uint64_t s = 0; s < MiB; s += 512)
            if (!std::equal(x.begin() + static_cast<std::ptrdiff_t>(s), x.begin() + static_cast<std::ptrdiff_t>(s + 512),
                            y.begin() + static_cast<std::ptrdiff_t>(s)))
                changed.insert((at + s) / 512);
    }
    return changed;
}

std::set<std::uint64_t> Sectors(const std::vector<ntfs::Span>& spans) {
    std::set<std::uint64_t> sectors;
    for (const auto& s : spans)
        for (std::uint64_t at = s.offset; at < s.offset + s.length; at += 512) sectors.insert(at / 512);
    return sectors;
}

// The current LSN of the log's first restart page (0 when there is none).
std::uint64_t RestartLsn(const DiskBytes& disk, std::uint64_t offset, std::uint64_t length) {
    auto v = ntfs::Image::Open(disk, offset, length);
    if (!v) return 0;
    auto log = v->ReadRecord(ntfs::kLogFileRecord);
    auto attributes = ntfs::ParseRecord(log->data(), log->size(), v->Geometry().totalClusters);
    auto spans = v->Locate(ntfs::Find(*attributes, ntfs::kData)->runs, 0, 512);
    auto page = v->ReadSpans(*spans);
    if (std::string(page.begin(), page.begin() + 4) != "RSTR") return 0;
    return velta::LoadLe64(page.data() + velta::LoadLe16(page.data() + 0x18));
}

class NtfsMount : public ::testing::Test {
protected:
    static constexpr std::uint64_t kStart = 8 * MiB;
    static constexpr std::uint64_t kLength = 48 * MiB;

    void SetUp() override {
        velta::testing::MakeNtfsImage(volume_.path(), kLength, 4096, kStart / 512);
        files_ = velta::testing::FillAcross(volume_.path(), 6 * MiB, 5);
        if (HasFatalFailure()) return;
        // The volume on a disk between other bytes, which a mount must not touch.
        disk_ = DiskBytes(kStart + kLength + 24 * MiB);
        std::vector<std::uint8_t> other(8 * MiB, 0x5A);
        disk_.Write(0, other.data(), other.size());
        disk_.Write(kStart + kLength, other.data(), other.size());
        disk_.Place(DiskBytes::LoadImage(volume_.path()), kStart);
    }

    // The volume's bytes as an image file for ntfs-3g.
    std::string Saved(const DiskBytes& disk, const std::string& name) {
        DiskBytes part(kLength);
        std::vector<std::uint8_t> bytes = disk.Read(kStart, kLength);
        part.Write(0, bytes.data(), bytes.size());
        saved_.emplace_back(name);
        part.SaveImage(saved_.back().path());
        return saved_.back().path();
    }

    void ExpectFilesRead(const std::string& image) {
        for (const auto& [name, contents] : files_) EXPECT_TRUE(velta::testing::NtfsCat(image, name) == contents) << name;
    }

    TempImage volume_{"mount_volume.img"};
    std::vector<std::pair<std::string, std::string>> files_;
    DiskBytes disk_;
    std::deque<TempImage> saved_;
};

TEST_F(NtfsMount, AHealthyVolumeStaysCleanWithItsFilesAndOnlyTheNamedSectorsChange) {
    const DiskBytes before = disk_;
    const auto claimed = NtfsMountWrites(disk_, kStart, kLength);
    ASSERT_FALSE(claimed.empty());
    ASSERT_TRUE(SimulateNtfsMount(disk_, kStart, kLength));
    // Every sector named changed, and nothing else did: $Volume in the MFT and its mirror,
    // the log's two restart pages.
    const auto changed = ChangedSectors(before, disk_);
    EXPECT_EQ(changed, Sectors(claimed));
    EXPECT_EQ(changed.size(), 2u * 2 + 2u * 8) << "two copies of a 1 KiB record, two 4 KiB pages";
    for (std::uint64_t s : changed) {
        EXPECT_GE(s * 512, kStart);
        EXPECT_LT(s * 512, kStart + kLength);
    }
    const std::string once = Saved(disk_, "mount_once.img");
    velta::testing::ExpectNtfsClean(once);
    ExpectFilesRead(once);
    const std::uint64_t firstLsn = RestartLsn(disk_, kStart, kLength);
    EXPECT_NE(firstLsn, 0u);

    // A second start moves on from the restart pages the first one wrote.
    const DiskBytes afterFirst = disk_;
    ASSERT_TRUE(SimulateNtfsMount(disk_, kStart, kLength));
    EXPECT_EQ(ChangedSectors(afterFirst, disk_), Sectors(claimed));
    EXPECT_GT(RestartLsn(disk_, kStart, kLength), firstLsn);
    const std::string twice = Saved(disk_, "mount_twice.img");
    velta::testing::ExpectNtfsClean(twice);
    ExpectFilesRead(twice);
    auto info = velta::testing::RunCommand("ntfsinfo -m " + twice);
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(info.output.find("DIRTY"), std::string::npos) << info.output;
}

TEST_F(NtfsMount, BytesThatAreNotARealNtfsAreLeftAlone) {
    const auto boot = ReadNtfsBootSector(disk_, kStart);
    ASSERT_TRUE(boot);
    const std::uint64_t mft = kStart + boot->mftLcn * boot->bytesPerCluster;
    struct Case {
        const char* what;
        std::function<void(DiskBytes&)> change;
        std::uint64_t offset;
    };
    const Case cases[] = {
        {"the other bytes before the volume", [](DiskBytes&) {}, 0},
        {"a boot sector and nothing behind it",
         [&](DiskBytes& d) {
             d.Zero(kStart, kLength);
             WriteNtfsBootSector(d, kStart, kLength, 512, 4096);
         },
         kStart},
        {"$Volume torn", [&](DiskBytes& d) { d.Write(mft + 3 * 1024 + 510, "\x01\x02", 2); }, kStart},
        {"$LogFile torn", [&](DiskBytes& d) { d.Write(mft + 2 * 1024 + 1022, "\x01\x02", 2); }, kStart},
        {"$Bitmap torn", [&](DiskBytes& d) { d.Write(mft + 6 * 1024 + 510, "\x01\x02", 2); }, kStart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DiskBytes d = disk_;
        c.change(d);
        const DiskBytes before = d;
        EXPECT_TRUE(NtfsMountWrites(d, c.offset, kLength).empty());
        EXPECT_FALSE(SimulateNtfsMount(d, c.offset, kLength));
        EXPECT_TRUE(ChangedSectors(before, d).empty());
    }
}

TEST_F(NtfsMount, AHalfMovedVolumeIsWrittenWhereItsStaleMetadataPoints) {
    // The first MiBs of the volume (boot sector, MFT) copied 16 MiB further on, over bytes of
    // another kind: the mount reads the copied MFT and writes into what lies there now.
    const std::uint64_t to = kStart + 16 * MiB;
    auto head = disk_.Read(kStart, 4 * MiB);
    DiskBytes d = disk_;
    std::vector<std::uint8_t> foreign(kLength - 4 * MiB, 0xC3);
    d.Write(to, head.data(), head.size());
    d.Write(to + 4 * MiB, foreign.data(), foreign.size());
    const DiskBytes before = d;
    const auto claimed = NtfsMountWrites(d, to, kLength);
    ASSERT_FALSE(claimed.empty());
    ASSERT_TRUE(SimulateNtfsMount(d, to, kLength));
    EXPECT_EQ(ChangedSectors(before, d), Sectors(claimed));
    for (const auto& s : claimed) {
        EXPECT_GE(s.offset, to);
        EXPECT_LE(s.offset + s.length, to + kLength);
    }
    // The log's pages landed in the foreign bytes, started afresh.
    EXPECT_NE(RestartLsn(d, to, kLength), 0u);
}

}  // namespace
}  // namespace sim
