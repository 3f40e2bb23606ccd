// The simulated PC's reading of an NTFS from its bytes: the run decoder, the update sequence,
// what a volume is, and $Bitmap's figures against ntfs-3g's own reading of the same image.
#include <gtest/gtest.h>

#include <cstring>

#include "common/little_endian.h"
#include "ntfs_tools.h"
#include "sim/storage/ntfs_image.h"

namespace sim::ntfs {
namespace {

using velta::testing::TempImage;

constexpr std::uint64_t MiB = 1ull << 20;
using NtfsRun = sim::ntfs::Run;

TEST(NtfsRuns, DecodesWhatWindowsWritesAndRefusesWhatDoesNotFit) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint64_t limit;
        std::optional<std::vector<NtfsRun>> runs;
    };
    // Each case pairs raw run-list bytes with the runs expected, or with nullopt when DecodeRuns
    // must refuse them; the limit is a cluster count. For example, a run at cluster 0x70 of 0x10
    // clusters ends exactly at limit 0x80 and is accepted, while 0x11 clusters would end at 0x81
    // and is refused.
    const Case cases[] = {
        {"one run", {0x21, 0x10, 0x00, 0x01, 0x00}, 1000, std::vector<NtfsRun>{{0, 0x10, 0x100, false}}},
        {"a negative step back", {0x11, 0x04, 0x40, 0x11, 0x02, 0xF0, 0x00}, 1000,
         std::vector<NtfsRun>{{0, 4, 0x40, false}, {4, 2, 0x30, false}}},
        {"a sparse run between", {0x11, 0x04, 0x40, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00}, 1000,
         std::vector<NtfsRun>{{0, 4, 0x40, false}, {4, 8, 0, true}, {12, 2, 0x50, false}}},
        {"the run ends at the limit", {0x11, 0x10, 0x70, 0x00}, 0x80, std::vector<NtfsRun>{{0, 0x10, 0x70, false}}},
        {"past the limit", {0x11, 0x11, 0x70, 0x00}, 0x80, std::nullopt},
        {"before cluster 0", {0x11, 0x01, 0xFF, 0x00}, 1000, std::nullopt},
        {"no terminator", {0x11, 0x04, 0x40}, 1000, std::nullopt},
        {"a pair cut short", {0x21, 0x04, 0x40}, 1000, std::nullopt},
        {"an empty run", {0x11, 0x00, 0x40, 0x00}, 1000, std::nullopt},
        {"a negative length", {0x11, 0x80, 0x40, 0x00}, 1000, std::nullopt},
        {"a length field of 0 bytes", {0x10, 0x40, 0x00}, 1000, std::nullopt},
        {"nine bytes of offset", {0x91, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, 1000, std::nullopt},
        {"VCNs that wrap", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x02, 0x00}, 1000, std::nullopt},
        {"nothing at all", {0x00}, 1000, std::vector<NtfsRun>{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The decode starts at VCN 0, and c.limit bounds every LCN plus length; a refusal comes
        // back as an empty optional, not as a partial list.
        auto runs = DecodeRuns(c.bytes.data(), c.bytes.size(), 0, c.limit);
        ASSERT_EQ(runs.has_value(), c.runs.has_value());
        if (!runs) continue;
        ASSERT_EQ(runs->size(), c.runs->size());
        for (std::size_t i = 0; i < runs->size(); ++i) {
            EXPECT_EQ((*runs)[i].vcn, (*c.runs)[i].vcn) << i;
            EXPECT_EQ((*runs)[i].length, (*c.runs)[i].length) << i;
            EXPECT_EQ((*runs)[i].sparse, (*c.runs)[i].sparse) << i;
            // A sparse run has no place on the disk, so its LCN is compared only for runs that are
            // not sparse.
            if (!(*runs)[i].sparse) {
                EXPECT_EQ((*runs)[i].lcn, (*c.runs)[i].lcn) << i;
            }
        }
        // What is decoded encodes back to runs that decode the same.
        auto again = EncodeRuns(*runs);
        // Encoding need not give back the same bytes, only runs that decode to the same LCNs and
        // lengths under the same limit.
        auto decoded = DecodeRuns(again.data(), again.size(), 0, c.limit);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->size(), runs->size());
        for (std::size_t i = 0; i < runs->size(); ++i)
            EXPECT_TRUE((*decoded)[i].lcn == (*runs)[i].lcn && (*decoded)[i].length == (*runs)[i].length);
    }
}

TEST(NtfsUpdateSequence, RoundTripsAndFindsATornBlock) {
    std::vector<std::uint8_t> record(1024);
    // The i*7 filler gives every protected word a known value that differs from the sequence
    // number, so a word that is not restored would show.
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7);
    std::memcpy(record.data(), "FILE", 4);
    // The update sequence array sits at 0x30 and holds 3 words: the sequence number, then one
    // saved word for each of the two 512-byte sectors of this 1024-byte record.
    velta::StoreLe16(record.data() + 4, 0x30);
    velta::StoreLe16(record.data() + 6, 3);
    // Applying raises the sequence number from 0x41 to 0x42 and stamps it into the last word of
    // each sector, at 510 and 1022.
    velta::StoreLe16(record.data() + 0x30, 0x41);
    const auto plain = record;
    ASSERT_TRUE(ApplyUpdateSequence(record.data(), record.size()));
    EXPECT_EQ(velta::LoadLe16(record.data() + 0x30), 0x42);
    EXPECT_EQ(velta::LoadLe16(record.data() + 510), 0x42);
    EXPECT_EQ(velta::LoadLe16(record.data() + 1022), 0x42);
    // The torn copy keeps the stamped form, so only its flipped byte stops its sector from
    // matching the sequence number.
    auto torn = record;
    ASSERT_TRUE(RemoveUpdateSequence(record.data(), record.size()));
    // The comparison starts at 0x36, which is 0x30 plus 3 words, because the array itself still
    // holds the sequence number and the saved words.
    EXPECT_TRUE(std::equal(plain.begin() + 0x36, plain.end(), record.begin() + 0x36));
    torn[1022] ^= 1;  // the second sector never reached the disk
    EXPECT_FALSE(RemoveUpdateSequence(torn.data(), torn.size()));
    // An array that does not fit before the first protected word.
    velta::StoreLe16(record.data() + 4, 506);
    // With the array at 506, its 3 words run to 512 and cover the word at 510, so both directions
    // refuse it.
    EXPECT_FALSE(RemoveUpdateSequence(record.data(), record.size()));
    EXPECT_FALSE(ApplyUpdateSequence(record.data(), record.size()));
}

// The bits of $Bitmap as ntfs-3g reads them: allocated clusters and the end of the last.
BitmapFigures FiguresByNtfs3g(const std::string& image, std::uint64_t clusters) {
    const std::string bitmap = velta::testing::NtfsCat(image, "$Bitmap");
    BitmapFigures f;
    // Cluster c is bit c%8 of byte c/8, lowest bit first; the loop stops early if ntfs-3g returned
    // fewer bytes. For example, bits 0 to 2 and bit 10 set give 4 used clusters and an end of 11.
    for (std::uint64_t c = 0; c < clusters && c / 8 < bitmap.size(); ++c)
        if ((static_cast<std::uint8_t>(bitmap[c / 8]) >> (c % 8)) & 1) {
            ++f.usedClusters;
            f.endCluster = c + 1;
        }
    return f;
}

TEST(NtfsImage, BitmapFiguresAreNtfs3gsForFilesPlacedAcrossTheVolume) {
    // The same check runs at three cluster sizes, the smallest and largest among them, so the
    // figures cannot depend on one size.
    for (std::uint32_t cluster : {4096u, 512u, 65536u}) {
        SCOPED_TRACE(cluster);
        TempImage image("bitmap_" + std::to_string(cluster) + ".img");
        velta::testing::MakeNtfsImage(image.path(), 96 * MiB, cluster);
        velta::testing::FillAcross(image.path(), 20 * MiB, cluster);
        // The image helpers fail through assertions, and those return only from the helper, so the
        // test stops here instead of opening a missing image.
        if (::testing::Test::HasFatalFailure()) return;
        const DiskBytes disk = DiskBytes::LoadImage(image.path());
        Kind kind;
        auto v = Image::Open(disk, 0, disk.Size(), &kind);
        ASSERT_TRUE(v);
        EXPECT_EQ(kind, Kind::Real);
        EXPECT_EQ(v->ClusterBytes(), cluster);
        // 96 MiB is 196608 sectors, and the volume is expected to count one fewer, 196607.
        EXPECT_EQ(v->Geometry().totalSectors, 96 * MiB / 512 - 1);
        const BitmapFigures expected = FiguresByNtfs3g(image.path(), v->Geometry().totalClusters);
        EXPECT_EQ(v->Bitmap().usedClusters, expected.usedClusters);
        EXPECT_EQ(v->Bitmap().endCluster, expected.endCluster);
        // The files reach well past their total: the limit comes from where they lie.
        EXPECT_GT(v->Bitmap().endCluster, v->Bitmap().usedClusters);
        auto info = velta::testing::RunCommand("ntfsinfo -m " + image.path());
        const std::uint64_t free = v->Geometry().totalClusters - v->Bitmap().usedClusters;
        // The trailing space keeps a free count of 100 from matching a line that reads 1000.
        EXPECT_NE(info.output.find("Free Clusters: " + std::to_string(free) + " "), std::string::npos) << info.output;
    }
}

TEST(NtfsImage, WhatTheBytesOfAVolumeAre) {
    TempImage made("kinds.img");
    velta::testing::MakeNtfsImage(made.path(), 32 * MiB);
    if (::testing::Test::HasFatalFailure()) return;
    const DiskBytes real = DiskBytes::LoadImage(made.path());
    const auto boot = ReadNtfsBootSector(real, 0);
    ASSERT_TRUE(boot);
    // This is the MFT's byte offset, since the volume starts at byte 0 of the disk.
    const std::uint64_t mft = boot->mftLcn * boot->bytesPerCluster;
    // Damage to one place of a copy of the real volume.
    auto damaged = [&](std::uint64_t at, std::vector<std::uint8_t> bytes) {
        DiskBytes d = real;
        d.Write(at, bytes.data(), bytes.size());
        return d;
    };
    DiskBytes fixture(32 * MiB);
    WriteNtfsBootSector(fixture, 0, 32 * MiB, 512, 4096);
    // Record 6 is taken 6 KiB into the MFT, with records of 1 KiB.
    const std::uint64_t record6 = mft + 6 * 1024;
    struct Case {
        const char* what;
        DiskBytes disk;
        Kind kind;
    };
    Case cases[] = {
        {"mkntfs", real, Kind::Real},
        {"zeros", DiskBytes(32 * MiB), Kind::NoBootSector},
        {"a boot sector alone", fixture, Kind::BootSectorOnly},
        {"no MFT where the boot sector says", damaged(mft, {'X'}), Kind::BootSectorOnly},
        {"record 0 torn", damaged(mft + 510, {0x00, 0x00}), Kind::Unreadable},
        {"$Bitmap torn", damaged(record6 + 1022, {0x77, 0x77}), Kind::Unreadable},
        {"$Bitmap not a FILE record", damaged(record6, {'B', 'A', 'A', 'D'}), Kind::Unreadable},
        {"the boot sector claims more than the volume", damaged(0x28, {0xFF, 0xFF, 0xFF, 0x00}), Kind::NoBootSector},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Kind kind;
        // Open sets the kind even when it gives no volume; only Real comes with one.
        auto v = Image::Open(c.disk, 0, 32 * MiB, &kind);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(v.has_value(), c.kind == Kind::Real);
    }
}

// Every run list of record 6 that the record's bytes can hold: the reader answers, never
// reads outside the volume, and reads a run outside it as no volume.
TEST(NtfsImage, HostileBitmapRunsReadAsRawNeverOutsideTheVolume) {
    TempImage made("hostile.img");
    velta::testing::MakeNtfsImage(made.path(), 16 * MiB);
    if (::testing::Test::HasFatalFailure()) return;
    DiskBytes base = DiskBytes::LoadImage(made.path());
    const auto boot = ReadNtfsBootSector(base, 0);
    ASSERT_TRUE(boot);
    // The volume lies in the middle of a larger disk, so that a read past its end would
    // find bytes instead of failing.
    DiskBytes disk(64 * MiB);
    // The volume fills bytes 16 MiB to 32 MiB of the 64 MiB disk, with zeros on both sides.
    disk.Place(base, 16 * MiB);
    auto v = Image::Open(disk, 16 * MiB, 16 * MiB);
    ASSERT_TRUE(v);
    std::vector<Span> where;
    // The spans are kept so that WriteRecord can put the altered record back into the same
    // sectors.
    auto record = v->ReadRecord(kBitmapRecord, &where);
    ASSERT_TRUE(record);
    auto attributes = ParseRecord(record->data(), record->size(), boot->totalClusters);
    ASSERT_TRUE(attributes);
    const Attribute* data = Find(*attributes, kData);
    ASSERT_NE(data, nullptr);
    ASSERT_TRUE(data->nonResident);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> runs;
    };
    const Case cases[] = {
        {"past the end", {0x31, 0x02, 0xFF, 0xFF, 0x00, 0x00}},
        {"before the start", {0x31, 0x02, 0x00, 0x00, 0x80, 0x00}},
        {"sparse", {0x01, 0x02, 0x00}},
        {"longer than the attribute says", {0x11, static_cast<std::uint8_t>(data->lastVcn + 2), 0x10, 0x00}},
        {"no terminator", {0x11, 0x02, 0x10, 0x11, 0x02, 0x10, 0x11, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = *record;
        // Each case must fit between the run list's start and the attribute's end; otherwise it
        // would overwrite bytes that follow the attribute.
        ASSERT_LE(data->runsOffset + c.runs.size(), data->offset + data->length);
        // The rest of the attribute is filled so that only the case's bytes end the list.
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(data->runsOffset),
                  bytes.begin() + static_cast<std::ptrdiff_t>(data->offset + data->length), 0x11);
        std::copy(c.runs.begin(), c.runs.end(), bytes.begin() + static_cast<std::ptrdiff_t>(data->runsOffset));
        DiskBytes d = disk;
        ASSERT_TRUE(Image::WriteRecord(d, where, bytes));
        Kind kind;
        // Every case must fail to open and be reported as Unreadable, never read as a volume built
        // from bytes outside it.
        EXPECT_FALSE(Image::Open(d, 16 * MiB, 16 * MiB, &kind));
        EXPECT_EQ(kind, Kind::Unreadable);
    }
}

}  // namespace
}  // namespace sim::ntfs
