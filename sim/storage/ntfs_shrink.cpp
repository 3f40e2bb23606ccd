/*
 * Shrinks a parsed NTFS in place by rewriting only its metadata: the boot sector's sector count,
 * $Bitmap's sizes and tail bits, and the $Bad stream of $BadClus. ShrunkNtfsSectors fixes the new
 * size. ShrinkNtfs refuses unless every cluster in use already lies below that size. It builds
 * each changed MFT record in memory and applies the update sequence to all of them before writing
 * any. It then writes the records, the bitmap tail, and finally the boot sector and its backup; no
 * data is moved.
 */
#include "sim/storage/ntfs_shrink.h"

#include <algorithm>

#include "common/little_endian.h"
#include "sim/storage/ntfs_image.h"

namespace sim {

namespace {

using velta::LoadLe64;
using velta::StoreLe64;

// One MFT record to write back: its bytes, fixed up in memory, and the disk spans ReadRecord
// reported it came from.
struct RecordWrite {
    std::vector<ntfs::Span> where;
    std::vector<std::uint8_t> bytes;
};

}  // namespace

std::uint64_t ShrunkNtfsSectors(std::uint64_t partitionBytes, std::uint32_t bytesPerSector,
                                std::uint32_t bytesPerCluster) {
    // A partition smaller than one sector holds no file system at all.
    if (partitionBytes < bytesPerSector) return 0;
    // Whole clusters that fit after one sector is kept for the backup boot sector, given in
    // sectors. Example: 10 MiB, 512-byte sectors, 4 KiB clusters: (10485760 - 512) / 4096 = 2559
    // clusters, times 8 = 20472 sectors.
    return (partitionBytes - bytesPerSector) / bytesPerCluster * (bytesPerCluster / bytesPerSector);
}

bool ShrinkNtfs(DiskBytes& disk, std::uint64_t offset, std::uint64_t oldLength, std::uint64_t newLength) {
    ntfs::Kind kind;
    auto image = ntfs::Image::Open(disk, offset, oldLength, &kind);
    if (!image || newLength >= oldLength) return false;
    const NtfsGeometry& g = image->Geometry();
    const std::uint64_t sectors = ShrunkNtfsSectors(newLength, g.bytesPerSector, g.bytesPerCluster);
    const std::uint64_t clusters = sectors / (g.bytesPerCluster / g.bytesPerSector);
    // Refuses an empty result, any growth, and a bitmap whose endCluster (the end of the clusters
    // in use) lies beyond the new cluster count.
    if (clusters == 0 || image->Bitmap().endCluster > clusters || clusters > g.totalClusters) return false;

    // $Bitmap: its data ends with the volume's last cluster, rounded up to 8 bytes.
    std::vector<RecordWrite> records;
    std::vector<ntfs::Span> bitmapWhere;
    auto bitmap = image->ReadRecord(ntfs::kBitmapRecord, &bitmapWhere);
    if (!bitmap) return false;
    auto bitmapAttributes = ntfs::ParseRecord(bitmap->data(), bitmap->size(), g.totalClusters);
    const ntfs::Attribute* bits = bitmapAttributes ? ntfs::Find(*bitmapAttributes, ntfs::kData) : nullptr;
    if (bits == nullptr || !bits->nonResident) return false;
    // Bitmap bytes for the new cluster count, rounded up to a multiple of 8: 2559 clusters need
    // 320 bytes, already a multiple of 8.
    const std::uint64_t bitmapBytes = ((clusters + 7) / 8 + 7) / 8 * 8;
    if (bitmapBytes > bits->allocatedSize) return false;
    std::uint8_t* header = bitmap->data() + bits->offset;
    // In a non-resident attribute header 0x30 is the data size and 0x38 the initialised size; the
    // initialised size may not exceed the new data size.
    StoreLe64(header + 0x30, bitmapBytes);
    StoreLe64(header + 0x38, std::min(LoadLe64(header + 0x38), bitmapBytes));
    // The bits from the new end to the end of the data: set, as mkntfs and ntfsresize leave them.
    const std::uint64_t tailFrom = clusters / 8;
    auto tailWhere = image->Locate(bits->runs, tailFrom, bitmapBytes - tailFrom);
    if (!tailWhere) return false;
    auto tail = image->ReadSpans(*tailWhere);
    // Example: 2559 clusters and 320 bytes give tailFrom 319, and only cluster 2559, bit 7 of byte
    // 319, is set.
    for (std::uint64_t c = clusters; c < bitmapBytes * 8; ++c)
        tail[static_cast<std::size_t>(c / 8 - tailFrom)] |= static_cast<std::uint8_t>(1u << (c % 8));
    records.push_back({bitmapWhere, *bitmap});

    // $BadClus:$Bad spans the volume: its runs end with the new last cluster.
    std::vector<ntfs::Span> badWhere;
    auto bad = image->ReadRecord(ntfs::kBadClusterRecord, &badWhere);
    if (bad) {
        auto attributes = ntfs::ParseRecord(bad->data(), bad->size(), g.totalClusters);
        const ntfs::Attribute* stream =
            attributes ? ntfs::Find(*attributes, ntfs::kData, bad->data(), u"$Bad") : nullptr;
        if (stream != nullptr && stream->nonResident && stream->firstVcn == 0) {
            std::vector<ntfs::Run> runs;
            for (ntfs::Run r : stream->runs) {
                // A run starting at or past the new end stops the copy, dropping it and every run
                // after it; a run straddling the end is cut short.
                if (r.vcn >= clusters) break;
                r.length = std::min(r.length, clusters - r.vcn);
                runs.push_back(r);
            }
            auto encoded = ntfs::EncodeRuns(runs);
            // room is the space from the mapping pairs to the end of the attribute; when the new
            // runs do not fit, $BadClus keeps its old record and the shrink still goes on.
            const std::size_t room = stream->offset + stream->length - stream->runsOffset;
            if (encoded.size() <= room) {
                // The whole space is zeroed first so nothing of the longer old mapping remains
                // past the new one.
                std::fill_n(bad->begin() + static_cast<std::ptrdiff_t>(stream->runsOffset), room, 0);
                std::copy(encoded.begin(), encoded.end(), bad->begin() + static_cast<std::ptrdiff_t>(stream->runsOffset));
                std::uint8_t* h = bad->data() + stream->offset;
                const std::uint64_t bytes = clusters * g.bytesPerCluster;
                // Last VCN, allocated size, data size and initialised size of $Bad, all made to
                // match the new cluster count.
                StoreLe64(h + 0x18, clusters - 1);
                StoreLe64(h + 0x28, bytes);
                StoreLe64(h + 0x30, bytes);
                StoreLe64(h + 0x38, std::min(LoadLe64(h + 0x38), bytes));
                records.push_back({badWhere, *bad});
            }
        }
    }

    // Fix-ups are applied to every record before any is written, so a failure here leaves the disk
    // unchanged.
    for (auto& r : records)
        if (!ntfs::ApplyUpdateSequence(r.bytes.data(), r.bytes.size())) return false;
    for (const auto& r : records) ntfs::Image::WriteSpans(disk, r.where, r.bytes.data());
    // The bitmap's tail bytes are written after $Bitmap's own record.
    ntfs::Image::WriteSpans(disk, *tailWhere, tail.data());

    // The boot sector last, and its backup in the partition's new last sector; the old
    // backup no longer belongs to the volume.
    auto boot = disk.Read(offset, g.bytesPerSector);
    StoreLe64(boot.data() + 0x28, sectors);
    disk.Zero(offset + oldLength - g.bytesPerSector, g.bytesPerSector);
    // Only the total sector count at 0x28 changes; the same sector is then copied to the
    // partition's new last sector.
    disk.Write(offset, boot.data(), boot.size());
    disk.Write(offset + newLength - g.bytesPerSector, boot.data(), boot.size());
    return true;
}

}  // namespace sim
