// The online shrink of a D: that holds a real NTFS (mkntfs, files placed across it by ntfs-3g):
// free space and the shrink limit come from its $Bitmap, a shrink below the limit is refused
// and changes nothing, and a shrink within it leaves what ntfsresize leaves.
#include <gtest/gtest.h>

#include <deque>

#include "app/inspect/inspect_layout.h"
#include "app/wmi/storage_checks.h"
#include "common/little_endian.h"
#include "sim/storage/ntfs_image.h"
#include "sim/wmi/provider_parts.h"
#include "tests/sim_storage/ntfs_tools.h"
#include "tests/support/wmi_machine.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t kDiskSize = 4 * kGiB;
constexpr std::uint64_t kWindowsStart = 101 * kMiB;
constexpr std::uint64_t kWindowsLength = kGiB;
constexpr std::uint64_t kDataStart = kWindowsStart + kWindowsLength;
constexpr std::uint64_t kDataLength = 2 * kGiB;

struct Figures {
    std::uint64_t usedClusters = 0;
    std::uint64_t endCluster = 0;
};

// $Bitmap as ntfs-3g reads it.
Figures BitmapByNtfs3g(const std::string& image, std::uint64_t clusters) {
    const std::string bitmap = NtfsCat(image, "$Bitmap");
    Figures f;
    for (std::uint64_t c = 0; c < clusters && c / 8 < bitmap.size(); ++c)
        if ((static_cast<std::uint8_t>(bitmap[c / 8]) >> (c % 8)) & 1) {
            ++f.usedClusters;
            f.endCluster = c + 1;
        }
    return f;
}

class NtfsImageShrink : public ::testing::Test {
protected:
    void SetUp() override {
        MakeNtfsImage(data_.path(), kDataLength, 4096, kDataStart / 512);
        if (HasFatalFailure()) return;
        PlaceFilesFar(data_.path(), &files_);
        if (HasFatalFailure()) return;

        sim::Disk& d = m_.storage.AddDisk(0, kDiskSize);
        sim::WriteGpt(d.bytes, 512, sim::GuidFromText("8E3B5A21-4C7D-4F9E-A1B2-C3D4E5F60718"),
                      {{kMiB, 100 * kMiB, sim::gpt_type::EfiSystem, sim::GuidFromText("11111111-2222-3333-4444-555555555555"), 0, u"EFI"},
                       {kWindowsStart, kWindowsLength, sim::gpt_type::BasicData,
                        sim::GuidFromText("21111111-2222-3333-4444-555555555555"), 0, u"Windows"},
                       {kDataStart, kDataLength, sim::gpt_type::BasicData,
                        sim::GuidFromText("31111111-2222-3333-4444-555555555555"), 0, u"Data"}});
        sim::WriteNtfsBootSector(d.bytes, kWindowsStart, kWindowsLength, 512, 4096);
        d.bytes.Place(sim::DiskBytes::LoadImage(data_.path()), kDataStart);
        sim::Volume c;
        c.guid = sim::GuidFromText("6f1d2b8a-1c3e-4d5f-9a0b-1c2d3e4f5a6b");
        c.mountPoints = {u"C:\\"};
        c.usedBytes = 300 * kMiB;
        m_.storage.AddVolumeOnPartition(0, 2, c);
        sim::Volume v;
        v.guid = sim::GuidFromText("0a9b8c7d-6e5f-4a3b-8c1d-2e3f4a5b6c7d");
        v.mountPoints = {u"D:\\"};
        // The model's figure, which a real NTFS overrules.
        v.usedBytes = 1500 * kMiB;
        m_.storage.AddVolumeOnPartition(0, 3, v);

        const auto boot = sim::ReadNtfsBootSector(d.bytes, kDataStart);
        ASSERT_TRUE(boot);
        clusters_ = boot->totalClusters;
        expected_ = BitmapByNtfs3g(data_.path(), clusters_);
        ASSERT_GT(expected_.endCluster * 4096, 1900 * kMiB);
        ASSERT_LT(expected_.usedClusters * 4096, 100 * kMiB);
    }

    // D:'s partition as an image file of `length` bytes, for ntfs-3g's tools.
    std::string SavedData(std::uint64_t length, const std::string& name) {
        TempImage disk("shrink_disk.img");
        m_.storage.FindDisk(0)->bytes.SaveImage(disk.path());
        saved_.emplace_back(name);
        auto cut = RunCommand("dd if=" + disk.path() + " of=" + saved_.back().path() + " bs=1M skip=" +
                              std::to_string(kDataStart / kMiB) + " count=" + std::to_string(length / kMiB) +
                              " conv=sparse status=none");
        EXPECT_EQ(cut.status, 0) << cut.output;
        return saved_.back().path();
    }

    PartitionIdentity Identity(const LayoutInspection& r) const {
        PartitionIdentity id;
        id.diskNumber = r.snapshot.diskNumber;
        id.partitionNumber = r.sourceEntry.number;
        id.mbrSignature = r.mbrSignature;
        id.start = r.sourceEntry.start;
        id.length = r.sourceEntry.length;
        id.diskSize = r.diskSize;
        id.expectBoot = false;
        id.volumePath = r.candidateVolumePath;
        id.diskGuidText = r.diskGuidText;
        return id;
    }

    TempImage data_{"shrink_data.img"};
    std::deque<TempImage> saved_;
    std::vector<std::pair<std::string, std::string>> files_;
    sim::Machine m_;
    sim::UseMachine use_{m_};
    std::uint64_t clusters_ = 0;
    Figures expected_;
};

TEST_F(NtfsImageShrink, FreeSpaceAndTheLimitComeFromBitmapAndBelowItNothingChanges) {
    const LayoutInspection r = InspectLayout(true);
    ASSERT_EQ(r.snapshot.status, ResizeStatus::RestartRequired) << Utf8(r.snapshot.detail);
    const std::uint64_t free = (clusters_ - expected_.usedClusters) * 4096;
    EXPECT_EQ(r.snapshot.sourceFreeBytes, free);
    EXPECT_EQ(r.snapshot.candidateFreeBytes, free);
    // The limit: the last allocated cluster, rounded up to a MiB, and one MiB of room.
    const std::uint64_t sizeMin = (expected_.endCluster * 4096 + kMiB - 1) / kMiB * kMiB + kMiB;
    EXPECT_EQ(r.snapshot.shrinkable, kDataLength - sizeMin);
    EXPECT_LT(r.snapshot.shrinkable, free - kGiB) << "the limit, not the free space, decides";

    // The provider itself: the limit, and a Resize below it refused with 4097.
    sim::WmiInstance partition;
    partition.Set(u"DiskNumber", sim::CimUint32(0));
    partition.Set(u"PartitionNumber", sim::CimUint32(3));
    auto limits = sim::InvokePartition(m_, partition, sim::WmiMethodDef{u"GetSupportedSize", {}}, nullptr);
    ASSERT_NE(limits.out.Find(u"SizeMin"), nullptr);
    EXPECT_EQ(limits.out.Find(u"SizeMin")->AsNumber(), std::optional<std::uint64_t>(sizeMin));
    sim::WmiInstance size;
    size.Set(u"Size", sim::WmiValue(sim::Decimal(sizeMin - kMiB)));
    auto resized = sim::InvokePartition(m_, partition, sim::WmiMethodDef{u"Resize", {u"Size"}}, &size);
    ASSERT_NE(resized.out.Find(u"ReturnValue"), nullptr);
    EXPECT_EQ(resized.out.Find(u"ReturnValue")->AsNumber(), std::optional<std::uint64_t>(4097));

    TempImage before("shrink_before.img"), after("shrink_after.img");
    m_.storage.FindDisk(0)->bytes.SaveImage(before.path());
    sim::InvokePartition(m_, partition, sim::WmiMethodDef{u"Resize", {u"Size"}}, &size);
    EXPECT_ANY_THROW(ShrinkPartitionOnline(Identity(r), sizeMin - kMiB));
    // Below the provider's room, the drive layout's own shrink refuses to cut off the last
    // allocated cluster (the backup boot sector takes the partition's last sector).
    EXPECT_EQ(m_.storage.ResizePartition(0, 3, expected_.endCluster * 4096), 112u);  // ERROR_DISK_FULL
    m_.storage.FindDisk(0)->bytes.SaveImage(after.path());
    EXPECT_EQ(RunCommand("cmp " + before.path() + " " + after.path()).status, 0);
}

TEST_F(NtfsImageShrink, AShrinkWithinTheLimitLeavesWhatNtfsresizeLeaves) {
    const LayoutInspection r = InspectLayout(true);
    ASSERT_EQ(r.snapshot.status, ResizeStatus::RestartRequired) << Utf8(r.snapshot.detail);
    const std::uint64_t newSize = kDataLength - r.snapshot.shrinkable;
    ASSERT_EQ(ShrinkPartitionOnline(Identity(r), newSize), 0u);

    const std::string shrunk = SavedData(newSize, "shrunk.img");
    ExpectNtfsClean(shrunk);
    auto info = RunCommand("ntfsresize -f --info " + shrunk);
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(info.output.find("ERROR"), std::string::npos) << info.output;
    for (const auto& [name, contents] : files_) EXPECT_TRUE(NtfsCat(shrunk, name) == contents) << name;

    // ntfsresize on the same volume, to the same size.
    TempImage theirs("ntfsresize.img");
    ASSERT_EQ(RunCommand("cp --sparse=always " + data_.path() + " " + theirs.path()).status, 0);
    auto resized = RunCommand("echo y | ntfsresize -f -s " + std::to_string(newSize) + " " + theirs.path());
    ASSERT_EQ(resized.status, 0) << resized.output;
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(newSize) + " " + theirs.path()).status, 0);
    for (std::uint64_t at : {std::uint64_t{0}, newSize - 512}) {
        SCOPED_TRACE(at);
        const std::string ours = ReadFileAt(shrunk, at, 512), ntfsresize = ReadFileAt(theirs.path(), at, 512);
        ASSERT_EQ(ours.size(), 512u);
        EXPECT_TRUE(ours.substr(0x28, 8) == ntfsresize.substr(0x28, 8)) << "the sector count";
        EXPECT_TRUE(ours.substr(0, 0x28) == ntfsresize.substr(0, 0x28));
    }
    // $Bitmap claims nothing past the new end, and the simulation reads the same volume.
    const auto v = sim::ntfs::Image::Open(m_.storage.FindDisk(0)->bytes, kDataStart, newSize);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Bitmap().usedClusters, expected_.usedClusters);
    // Its data ends with the volume's clusters (rounded up to 8 bytes), and no allocation
    // within the volume changed. (ntfsresize moves $Bitmap itself, so its bits differ.)
    const std::uint64_t clusters = (newSize - 512) / 4096;
    const std::string bitmap = NtfsCat(shrunk, "$Bitmap"), original = NtfsCat(data_.path(), "$Bitmap");
    EXPECT_EQ(bitmap.size(), ((clusters + 7) / 8 + 7) / 8 * 8);
    ASSERT_GE(original.size(), clusters / 8);
    EXPECT_TRUE(bitmap.substr(0, clusters / 8) == original.substr(0, clusters / 8)) << "the bitmaps differ";
    EXPECT_EQ(static_cast<std::uint8_t>(bitmap[clusters / 8]) | ((1u << (clusters % 8)) - 1), 0xFFu)
        << "the bits past the end are set";
}

}  // namespace
}  // namespace velta::testing
