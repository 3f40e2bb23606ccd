// An NTFS read through its own metadata, as the simulated PC needs it: the boot sector, the
// MFT's records (update sequence applied), their attributes, the data runs of non-resident
// ones, and $Bitmap's figures. Every field read from the image is checked before it is used:
// a record, run or size that does not fit makes the volume unreadable (RAW), never an
// exception or an access outside the volume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/storage/disk_bytes.h"
#include "sim/storage/storage.h"

namespace sim::ntfs {

constexpr std::uint32_t kStandardInformation = 0x10;
constexpr std::uint32_t kAttributeList = 0x20;
constexpr std::uint32_t kFileName = 0x30;
constexpr std::uint32_t kVolumeInformation = 0x70;
constexpr std::uint32_t kData = 0x80;
constexpr std::uint32_t kEndOfAttributes = 0xFFFFFFFF;

constexpr std::uint64_t kMftRecord = 0;
constexpr std::uint64_t kMftMirrorRecord = 1;
constexpr std::uint64_t kLogFileRecord = 2;
constexpr std::uint64_t kVolumeRecord = 3;
constexpr std::uint64_t kBitmapRecord = 6;
constexpr std::uint64_t kBadClusterRecord = 8;

// The update sequence protects every 512 bytes of a multi-sector record, whatever the
// sector size.
constexpr std::size_t kSequenceStride = 512;

// Checks the update sequence array of a record read from disk and puts back the bytes it
// saved. False (the buffer then undefined) when the array does not fit or a block's last
// word does not match: a torn or foreign record.
bool RemoveUpdateSequence(std::uint8_t* record, std::size_t size);
// The inverse before a write: the next sequence number (never 0 or 0xFFFF) at the end of
// every block, the words it covers saved in the array. False when the array does not fit.
bool ApplyUpdateSequence(std::uint8_t* record, std::size_t size);

struct Run {
    std::uint64_t vcn = 0;
    std::uint64_t length = 0;  // clusters
    std::uint64_t lcn = 0;     // meaningless when sparse
    bool sparse = false;
};

// The mapping pairs at `p` (at most `size` bytes, ending with a 0 byte), starting at VCN
// `firstVcn`. None when a pair runs past the end, a length is 0, a cluster number falls
// outside [0, clusterLimit) or the VCNs wrap.
std::optional<std::vector<Run>> DecodeRuns(const std::uint8_t* p, std::size_t size, std::uint64_t firstVcn,
                                           std::uint64_t clusterLimit);
// The mapping pairs of runs, ending with the 0 byte.
std::vector<std::uint8_t> EncodeRuns(const std::vector<Run>& runs);

struct Attribute {
    std::uint32_t type = 0;
    std::size_t offset = 0;  // of its header within the record
    std::size_t length = 0;
    std::size_t nameLength = 0;  // UTF-16 units
    std::size_t nameOffset = 0;  // within the record
    bool nonResident = false;
    // Resident: the value's place within the record.
    std::size_t valueOffset = 0;
    std::size_t valueLength = 0;
    // Non-resident.
    std::uint64_t firstVcn = 0;
    std::uint64_t lastVcn = 0;
    std::uint64_t allocatedSize = 0;
    std::uint64_t dataSize = 0;
    std::uint64_t initializedSize = 0;
    std::size_t runsOffset = 0;  // within the record
    std::vector<Run> runs;
};

// The attributes of an in-use FILE record whose update sequence was removed. None when the
// record is not one, or any header, value or run list lies outside it.
std::optional<std::vector<Attribute>> ParseRecord(const std::uint8_t* record, std::size_t size,
                                                  std::uint64_t clusterLimit);
// The attribute of a type with this name (empty: the unnamed one), or none.
const Attribute* Find(const std::vector<Attribute>& attributes, std::uint32_t type, const std::uint8_t* record = nullptr,
                      std::u16string_view name = {});

// A byte range on the disk.
struct Span {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const Span&) const = default;
};

// What the bytes of a volume are to the simulated PC.
enum class Kind {
    NoBootSector,    // not NTFS at all: the model's facts stand
    BootSectorOnly,  // an NTFS boot sector with no MFT behind it (test fixtures)
    Unreadable,      // the boot sector names an MFT that cannot be parsed: RAW
    Real,            // MFT record 0 reads FILE and $Bitmap can be read
};

struct BitmapFigures {
    std::uint64_t usedClusters = 0;
    std::uint64_t endCluster = 0;  // one past the last allocated cluster
};

class Image {
public:
    // Classifies the bytes at [offset, offset + length) of a disk and opens a real NTFS.
    // $Bitmap's figures are counted only when asked for, as they read the whole bitmap.
    static std::optional<Image> Open(const DiskBytes& disk, std::uint64_t offset, std::uint64_t length,
                                     Kind* kind = nullptr, bool countBitmap = true);

    const NtfsGeometry& Geometry() const { return geometry_; }
    std::uint64_t Offset() const { return offset_; }
    std::uint64_t ClusterBytes() const { return geometry_.bytesPerCluster; }
    const BitmapFigures& Bitmap() const { return bitmap_; }
    std::uint64_t RecordBytes() const { return geometry_.bytesPerFileRecord; }

    // `count` bytes of $Bitmap from byte `from` on (bit 0 of byte 0 is cluster 0); bytes the
    // bitmap does not hold read as zero (free), as do bits past the volume's last cluster.
    void ReadBitmap(std::uint64_t from, std::uint8_t* out, std::size_t count) const;
    // The dirty flag of $Volume's $VOLUME_INFORMATION; none when it cannot be read.
    std::optional<bool> Dirty() const;

    // Record `number` with its update sequence removed, and where its bytes lie on disk.
    std::optional<std::vector<std::uint8_t>> ReadRecord(std::uint64_t number, std::vector<Span>* where = nullptr) const;
    // The record in the MFT mirror, when the mirror holds it.
    std::optional<std::vector<Span>> MirrorSpans(std::uint64_t number) const;
    // The disk ranges holding bytes [from, from + count) of a non-resident attribute; none
    // when a part is sparse or beyond its runs.
    std::optional<std::vector<Span>> Locate(const std::vector<Run>& runs, std::uint64_t from, std::uint64_t count) const;
    // Reads and writes through such ranges.
    std::vector<std::uint8_t> ReadSpans(const std::vector<Span>& spans) const;
    static void WriteSpans(DiskBytes& disk, const std::vector<Span>& spans, const std::uint8_t* bytes);
    // Applies the update sequence to an unprotected record and writes it where `spans` say.
    static bool WriteRecord(DiskBytes& disk, const std::vector<Span>& spans, std::vector<std::uint8_t> record);

private:
    Image(const DiskBytes& disk, std::uint64_t offset, const NtfsGeometry& g)
        : disk_(&disk), offset_(offset), geometry_(g) {}
    bool LoadRuns(std::uint64_t number, std::vector<Run>* runs, std::uint64_t* dataSize) const;
    bool CheckBitmap();
    bool CountBitmap();

    const DiskBytes* disk_;
    std::uint64_t offset_;
    NtfsGeometry geometry_;
    std::vector<Run> mftRuns_;
    std::uint64_t mftBytes_ = 0;
    std::vector<Run> mirrorRuns_;
    std::uint64_t mirrorBytes_ = 0;
    std::vector<Span> bitmapSpans_;  // empty for a resident bitmap
    std::vector<std::uint8_t> residentBitmap_;
    BitmapFigures bitmap_;
};

}  // namespace sim::ntfs
