/*
 * Reads an NTFS volume through its own metadata and writes records back. Update-sequence fixups
 * are removed on read and applied before a write. Mapping pairs become Runs, and FILE records
 * become bounds-checked Attribute lists. Image::Open finds MFT record 0 from the boot sector and
 * keeps its $DATA runs as the MFT map. Only after that can ReadRecord be used, which Open then
 * relies on for the mirror's runs and $Bitmap's place. Locate turns a byte range of an attribute
 * into disk Spans, which ReadSpans, WriteSpans and WriteRecord then read or write.
 */
#include "sim/storage/ntfs_image.h"

#include <algorithm>
#include <cstring>

#include "common/little_endian.h"

namespace sim::ntfs {

namespace {

using velta::LoadLe16;
using velta::LoadLe32;
using velta::LoadLe64;
using velta::StoreLe16;

// 2^63 is the ceiling for VCNs, sizes and byte offsets here, so sums and products kept under it
// cannot wrap a uint64.
constexpr std::uint64_t kMaxSigned = std::uint64_t{1} << 63;

// The place of the update sequence array, when it fits the record: one word for the
// number and one per block, all before the first protected word.
bool SequenceArray(const std::uint8_t* record, std::size_t size, std::size_t* at, std::size_t* count) {
    // The record must be one or more whole 512-byte blocks: 1024 bytes gives two blocks, and 1000
    // bytes is refused.
    if (size < kSequenceStride || size % kSequenceStride != 0) return false;
    *at = LoadLe16(record + 4);
    *count = LoadLe16(record + 6);
    // The count includes the sequence number itself, so a 1024-byte record needs 3 words. The
    // array must be word-aligned, start after the count field at 6..7, and end by byte 510. For
    // example, at=0x30 with count 3 ends at 0x36.
    return *count == size / kSequenceStride + 1 && *at >= 8 && *at % 2 == 0 &&
           *at + 2 * *count <= kSequenceStride - 2;
}

}  // namespace

// Each block's last word must equal the sequence number before the saved word from slot i is put
// back. A mismatch returns false after earlier blocks have already been restored.
bool RemoveUpdateSequence(std::uint8_t* record, std::size_t size) {
    std::size_t at = 0, count = 0;
    if (!SequenceArray(record, size, &at, &count)) return false;
    for (std::size_t i = 1; i < count; ++i) {
        // Block i's protected word: bytes 510..511 for i=1, 1022..1023 for i=2.
        std::uint8_t* tail = record + i * kSequenceStride - 2;
        if (std::memcmp(tail, record + at, 2) != 0) return false;
        std::memcpy(tail, record + at + 2 * i, 2);
    }
    return true;
}

bool ApplyUpdateSequence(std::uint8_t* record, std::size_t size) {
    std::size_t at = 0, count = 0;
    if (!SequenceArray(record, size, &at, &count)) return false;
    std::uint16_t number = static_cast<std::uint16_t>(LoadLe16(record + at) + 1);
    // The number skips 0 and 0xFFFF. From 0xFFFE the next is 0xFFFF, so it becomes 1. From 0xFFFF
    // the +1 wraps to 0, which also becomes 1.
    if (number == 0 || number == 0xFFFF) number = 1;
    StoreLe16(record + at, number);
    for (std::size_t i = 1; i < count; ++i) {
        std::uint8_t* tail = record + i * kSequenceStride - 2;
        // The block's real tail is saved into slot i before the sequence number overwrites it; the
        // reverse order would lose those bytes.
        std::memcpy(record + at + 2 * i, tail, 2);
        StoreLe16(tail, number);
    }
    return true;
}

// In each pair's header byte, the low nibble counts length bytes and the high nibble counts offset
// bytes. Offsets are signed deltas from the previous run's LCN. A zero offset count marks a sparse
// run and leaves the running LCN unchanged. A zero header byte ends the list.
std::optional<std::vector<Run>> DecodeRuns(const std::uint8_t* p, std::size_t size, std::uint64_t firstVcn,
                                           std::uint64_t clusterLimit) {
    std::vector<Run> runs;
    std::uint64_t vcn = firstVcn;
    std::int64_t lcn = 0;
    std::size_t at = 0;
    for (;;) {
        // Running out of bytes before the zero header byte is a failure, not an end of list.
        if (at >= size) return std::nullopt;
        const std::uint8_t header = p[at];
        if (header == 0) break;
        const unsigned lengthBytes = header & 0x0F, offsetBytes = header >> 4;
        // Because at < size here, size - at - 1 cannot wrap, and the pair must fit in what
        // remains.
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 || size - at - 1 < lengthBytes + offsetBytes)
            return std::nullopt;
        std::uint64_t length = 0;
        for (unsigned i = 0; i < lengthBytes; ++i) length |= std::uint64_t{p[at + 1 + i]} << (8 * i);
        // Lengths are signed fields: a negative or empty run is no run.
        if ((length >> (8 * lengthBytes - 1)) & 1) return std::nullopt;
        // Each run's end VCN must stay at or below 2^63.
        if (length == 0 || vcn > kMaxSigned - length) return std::nullopt;
        Run run;
        run.vcn = vcn;
        run.length = length;
        if (offsetBytes == 0) {
            run.sparse = true;
        } else {
            std::uint64_t raw = 0;
            for (unsigned i = 0; i < offsetBytes; ++i) raw |= std::uint64_t{p[at + 1 + lengthBytes + i]} << (8 * i);
            // Sign-extends short offsets: one byte 0xF0 becomes -16. Eight bytes already fill the
            // word.
            if (offsetBytes < 8 && (raw >> (8 * offsetBytes - 1)) & 1) raw |= ~std::uint64_t{0} << (8 * offsetBytes);
            std::int64_t next = 0;
            // The first pair's delta counts from 0, so it is an absolute LCN.
            if (__builtin_add_overflow(lcn, static_cast<std::int64_t>(raw), &next)) return std::nullopt;
            lcn = next;
            // The run must fit in [0, clusterLimit]. With limit 1000 and LCN 990, a length of 10
            // passes and 11 fails.
            if (lcn < 0 || static_cast<std::uint64_t>(lcn) > clusterLimit || length > clusterLimit - static_cast<std::uint64_t>(lcn))
                return std::nullopt;
            run.lcn = static_cast<std::uint64_t>(lcn);
        }
        runs.push_back(run);
        vcn += length;
        // Advances past the header byte and both fields to the next pair.
        at += 1 + lengthBytes + offsetBytes;
    }
    return runs;
}

// The inverse of DecodeRuns. Run.vcn is not written; decoding rebuilds it from the start VCN and
// the lengths. Sparse runs leave the LCN base alone, so the next delta counts from the last
// allocated run, as decoding expects.
std::vector<std::uint8_t> EncodeRuns(const std::vector<Run>& runs) {
    // The fewest bytes that hold a value as a signed number.
    auto signedBytes = [](std::int64_t v) {
        unsigned n = 1;
        while (n < 8 && (v < -(std::int64_t{1} << (8 * n - 1)) || v >= (std::int64_t{1} << (8 * n - 1)))) ++n;
        return n;
    };
    std::vector<std::uint8_t> out;
    std::int64_t lcn = 0;
    for (const Run& r : runs) {
        const unsigned lengthBytes = signedBytes(static_cast<std::int64_t>(r.length));
        std::int64_t delta = r.sparse ? 0 : static_cast<std::int64_t>(r.lcn) - lcn;
        const unsigned offsetBytes = r.sparse ? 0 : signedBytes(delta);
        // Offset byte count in the high nibble, length byte count in the low one.
        out.push_back(static_cast<std::uint8_t>(offsetBytes << 4 | lengthBytes));
        for (unsigned i = 0; i < lengthBytes; ++i) out.push_back(static_cast<std::uint8_t>(r.length >> (8 * i)));
        for (unsigned i = 0; i < offsetBytes; ++i)
            out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(delta) >> (8 * i)));
        if (!r.sparse) lcn = static_cast<std::int64_t>(r.lcn);
    }
    // The zero byte that ends the mapping pairs.
    out.push_back(0);
    return out;
}

// Checks the FILE signature and the in-use bit at 0x16. The first attribute offset is at 0x14 and
// the bytes in use at 0x18. The allocated size at 0x1C must equal the buffer size. It then walks
// attributes by their lengths until the end marker.
std::optional<std::vector<Attribute>> ParseRecord(const std::uint8_t* record, std::size_t size,
                                                  std::uint64_t clusterLimit) {
    if (size < 0x30 || std::memcmp(record, "FILE", 4) != 0) return std::nullopt;
    if ((LoadLe16(record + 0x16) & 1) == 0) return std::nullopt;  // not in use
    const std::size_t first = LoadLe16(record + 0x14);
    const std::size_t inUse = LoadLe32(record + 0x18);
    // The first attribute must be 8-aligned, after the 0x30-byte header, and inside the used
    // bytes.
    if (LoadLe32(record + 0x1C) != size || inUse > size || first % 8 != 0 || first < 0x30 || first >= inUse)
        return std::nullopt;
    std::vector<Attribute> attributes;
    for (std::size_t at = first;;) {
        // Four bytes are enough to read the end marker, which has no further header.
        if (inUse - at < 4) return std::nullopt;
        Attribute a;
        a.type = LoadLe32(record + at);
        if (a.type == kEndOfAttributes) break;
        // The 24-byte common header holds every field read below for a resident attribute.
        if (inUse - at < 24) return std::nullopt;
        a.offset = at;
        a.length = LoadLe32(record + at + 4);
        // A length of at least 24 means each step moves forward, so the walk ends. Being a
        // multiple of 8 and inside the used bytes keeps the next header aligned and in bounds.
        if (a.length < 24 || a.length % 8 != 0 || a.length > inUse - at) return std::nullopt;
        const std::uint8_t* h = record + at;
        a.nonResident = h[8] != 0;
        a.nameLength = h[9];
        const std::size_t nameOffset = LoadLe16(h + 10);
        // The name is UTF-16, two bytes per unit, and must lie inside the attribute. An empty
        // name's offset is not checked.
        if (a.nameLength != 0 && (nameOffset > a.length || 2 * a.nameLength > a.length - nameOffset)) return std::nullopt;
        a.nameOffset = at + nameOffset;
        if (!a.nonResident) {
            const std::size_t valueLength = LoadLe32(h + 0x10);
            const std::size_t valueOffset = LoadLe16(h + 0x14);
            if (valueOffset > a.length || valueLength > a.length - valueOffset) return std::nullopt;
            a.valueOffset = at + valueOffset;
            a.valueLength = valueLength;
        } else {
            // The non-resident header is read up to initializedSize, which ends at 0x40.
            if (a.length < 0x40) return std::nullopt;
            a.firstVcn = LoadLe64(h + 0x10);
            a.lastVcn = LoadLe64(h + 0x18);
            const std::size_t runs = LoadLe16(h + 0x20);
            a.allocatedSize = LoadLe64(h + 0x28);
            a.dataSize = LoadLe64(h + 0x30);
            a.initializedSize = LoadLe64(h + 0x38);
            // The mapping pairs must start after the fixed header and inside the attribute, so
            // DecodeRuns gets at least one byte.
            if (runs < 0x40 || runs >= a.length || a.dataSize > a.allocatedSize || a.initializedSize > a.allocatedSize ||
                a.allocatedSize >= kMaxSigned || a.firstVcn >= kMaxSigned)
                return std::nullopt;
            auto decoded = DecodeRuns(h + runs, a.length - runs, a.firstVcn, clusterLimit);
            if (!decoded) return std::nullopt;
            // The runs end where the header says (an empty attribute's last VCN is -1).
            const std::uint64_t end = decoded->empty() ? a.firstVcn : decoded->back().vcn + decoded->back().length;
            // Runs of 4 and 6 clusters from VCN 0 end at 10, so lastVcn must be 9. An empty list
            // stores all ones, and +1 wraps to 0.
            if (end != a.lastVcn + 1) return std::nullopt;
            a.runsOffset = at + runs;
            a.runs = std::move(*decoded);
        }
        attributes.push_back(std::move(a));
        // The length is read from the stored element because a was moved.
        at += attributes.back().length;
    }
    return attributes;
}

// Returns the first match in record order. The record is read only for a non-empty name, so the
// default null record serves unnamed lookups.
const Attribute* Find(const std::vector<Attribute>& attributes, std::uint32_t type, const std::uint8_t* record,
                      std::u16string_view name) {
    for (const auto& a : attributes) {
        if (a.type != type || a.nameLength != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) same = LoadLe16(record + a.nameOffset + 2 * i) == name[i];
        if (same) return &a;
    }
    return nullptr;
}

std::optional<Image> Image::Open(const DiskBytes& disk, std::uint64_t offset, std::uint64_t length, Kind* kind,
                                 bool countBitmap) {
    Kind ignored;
    // A local sink lets every step set k without checking for null. On failure, k tells how far
    // classification got.
    Kind& k = kind != nullptr ? *kind : ignored;
    k = Kind::NoBootSector;
    if (offset > disk.Size() || length > disk.Size() - offset) return std::nullopt;
    auto g = ReadNtfsBootSector(disk, offset);
    // The sectors the boot sector claims must fit in the given length.
    if (!g || g->totalClusters == 0 || g->totalSectors > length / g->bytesPerSector) return std::nullopt;
    k = Kind::BootSectorOnly;
    const std::uint64_t cluster = g->bytesPerCluster;
    // The first word at the MFT decides whether there is an MFT at all.
    if (g->mftLcn >= g->totalClusters) return std::nullopt;
    std::uint8_t magic[4];
    disk.Read(offset + g->mftLcn * cluster, magic, 4);
    if (std::memcmp(magic, "FILE", 4) != 0) return std::nullopt;
    k = Kind::Unreadable;
    const std::uint64_t recordBytes = g->bytesPerFileRecord;
    // Record size must be a power of two from 512 bytes to 64 KiB.
    if (recordBytes < 512 || recordBytes > 64 * 1024 || (recordBytes & (recordBytes - 1)) != 0) return std::nullopt;
    // Record 0 must fit between the MFT's first cluster and the volume's end.
    if (recordBytes > (g->totalClusters - g->mftLcn) * cluster) return std::nullopt;

    Image image(disk, offset, *g);
    // Record 0 is found from the boot sector alone; it then maps the rest of the MFT.
    const std::vector<Span> first{{offset + g->mftLcn * cluster, recordBytes}};
    std::vector<std::uint8_t> record = image.ReadSpans(first);
    if (!RemoveUpdateSequence(record.data(), record.size())) return std::nullopt;
    auto attributes = ParseRecord(record.data(), record.size(), g->totalClusters);
    if (!attributes) return std::nullopt;
    const Attribute* data = Find(*attributes, kData);
    // Record 0's unnamed $DATA must map the MFT itself: from VCN 0, first run at the boot sector's
    // MFT cluster. It must hold at least 16 records, so the fixed record numbers used here exist.
    if (data == nullptr || !data->nonResident || data->firstVcn != 0 || data->runs.empty() || data->runs[0].sparse ||
        data->runs[0].lcn != g->mftLcn || data->dataSize < 16 * recordBytes)
        return std::nullopt;
    // Set before LoadRuns and CheckBitmap, which reach records through ReadRecord and these
    // fields.
    image.mftRuns_ = data->runs;
    image.mftBytes_ = data->dataSize;
    if (!image.LoadRuns(kMftMirrorRecord, &image.mirrorRuns_, &image.mirrorBytes_)) return std::nullopt;
    if (!image.CheckBitmap()) return std::nullopt;
    // With countBitmap false, bitmap_ keeps its zero figures.
    if (countBitmap && !image.CountBitmap()) return std::nullopt;
    k = Kind::Real;
    return image;
}

// Takes the unnamed non-resident $DATA of record `number`, starting at VCN 0.
bool Image::LoadRuns(std::uint64_t number, std::vector<Run>* runs, std::uint64_t* dataSize) const {
    auto record = ReadRecord(number);
    if (!record) return false;
    auto attributes = ParseRecord(record->data(), record->size(), geometry_.totalClusters);
    if (!attributes) return false;
    const Attribute* data = Find(*attributes, kData);
    if (data == nullptr || !data->nonResident || data->firstVcn != 0) return false;
    *runs = data->runs;
    *dataSize = data->dataSize;
    return true;
}

bool Image::CheckBitmap() {
    auto record = ReadRecord(kBitmapRecord);
    if (!record) return false;
    auto attributes = ParseRecord(record->data(), record->size(), geometry_.totalClusters);
    if (!attributes) return false;
    const Attribute* data = Find(*attributes, kData);
    // One bit per cluster, rounded up: 1001 clusters need 126 bytes.
    const std::uint64_t needed = (geometry_.totalClusters + 7) / 8;
    if (data == nullptr) return false;
    if (!data->nonResident) {
        // Copies at most the needed bytes. A shorter value stays short, and ReadBitmap reads its
        // missing bytes as free.
        const std::size_t present = static_cast<std::size_t>(std::min<std::uint64_t>(needed, data->valueLength));
        residentBitmap_.assign(record->begin() + static_cast<std::ptrdiff_t>(data->valueOffset),
                               record->begin() + static_cast<std::ptrdiff_t>(data->valueOffset + present));
        return true;
    }
    if (data->firstVcn != 0) return false;
    // A bitmap shorter than the volume (grown by its boot sector alone) leaves the clusters
    // beyond it free.
    const std::uint64_t present = std::min({needed, data->dataSize, data->initializedSize});
    // Nothing to map: bitmapSpans_ stays empty and residentBitmap_ is empty, so every cluster
    // reads as free.
    if (present == 0) return true;
    // A sparse part, or a part beyond the runs, makes the bitmap unreadable.
    auto spans = Locate(data->runs, 0, present);
    if (!spans) return false;
    bitmapSpans_ = std::move(*spans);
    return true;
}

bool Image::CountBitmap() {
    bitmap_ = {};
    std::uint64_t cluster = 0;
    const std::uint64_t total = geometry_.totalClusters;
    auto count = [&](const std::uint8_t* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n && cluster < total; ++i) {
            std::uint8_t b = bytes[i];
            // Masks bits past the volume: with 13 clusters, the byte at cluster 8 keeps 5 bits
            // (0x1F).
            if (total - cluster < 8) b = static_cast<std::uint8_t>(b & ((1u << (total - cluster)) - 1));
            if (b != 0) {
                bitmap_.usedClusters += static_cast<std::uint64_t>(__builtin_popcount(b));
                // clz of the promoted byte minus 24 counts its leading zero bits. For b=0x05 at
                // cluster 16, 16+8-5 is 19, one past cluster 18. The last non-zero byte sets the
                // final value.
                bitmap_.endCluster = cluster + 8 - static_cast<std::uint64_t>(__builtin_clz(b) - 24);
            }
            cluster += 8;
        }
    };
    if (bitmapSpans_.empty()) {
        count(residentBitmap_.data(), residentBitmap_.size());
        return true;
    }
    // In pieces: a large volume's bitmap is read once, not held.
    std::vector<std::uint8_t> buffer;
    for (const Span& s : bitmapSpans_) {
        for (std::uint64_t done = 0; done < s.length;) {
            // Reads at most 1 MiB at a time, reusing one buffer.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(s.length - done, 1 << 20));
            buffer.resize(n);
            disk_->Read(s.offset + done, buffer.data(), n);
            count(buffer.data(), n);
            done += n;
        }
    }
    return true;
}

// `from` and `count` are bitmap byte indexes. The output is zeroed first so unheld bytes stay
// free.
void Image::ReadBitmap(std::uint64_t from, std::uint8_t* out, std::size_t count) const {
    std::memset(out, 0, count);
    if (bitmapSpans_.empty()) {
        for (std::size_t i = 0; i < count && from + i < residentBitmap_.size(); ++i) out[i] = residentBitmap_[from + i];
    } else {
        std::uint64_t base = 0;
        for (const Span& s : bitmapSpans_) {
            const std::uint64_t lo = std::max(from, base);
            // base is the span's first bitmap byte, and lo..hi is where the request overlaps it,
            // copied to out at lo - from.
            const std::uint64_t hi = std::min<std::uint64_t>(from + count, base + s.length);
            if (lo < hi) disk_->Read(s.offset + (lo - base), out + (lo - from), static_cast<std::size_t>(hi - lo));
            base += s.length;
        }
    }
    // The bits past the last cluster are no clusters.
    const std::uint64_t total = geometry_.totalClusters;
    for (std::size_t i = 0; i < count; ++i) {
        // Byte i covers clusters (from+i)*8 onward; it is cleared or masked like CountBitmap's
        // last byte.
        const std::uint64_t first = (from + i) * 8;
        if (first >= total) out[i] = 0;
        else if (total - first < 8) out[i] = static_cast<std::uint8_t>(out[i] & ((1u << (total - first)) - 1));
    }
}

std::optional<bool> Image::Dirty() const {
    auto record = ReadRecord(kVolumeRecord);
    if (!record) return std::nullopt;
    auto attributes = ParseRecord(record->data(), record->size(), geometry_.totalClusters);
    if (!attributes) return std::nullopt;
    const Attribute* info = Find(*attributes, kVolumeInformation);
    // Major and minor version, then the flags; the volume's dirty bit is the lowest.
    if (info == nullptr || info->nonResident || info->valueLength < 12) return std::nullopt;
    // A value length of 12 or more guarantees the flag word at 0x0A lies inside the value.
    return (LoadLe16(record->data() + info->valueOffset + 0x0A) & 1) != 0;
}

std::optional<std::vector<std::uint8_t>> Image::ReadRecord(std::uint64_t number, std::vector<Span>* where) const {
    const std::uint64_t bytes = geometry_.bytesPerFileRecord;
    // Only whole records inside the MFT's data size count: 256 KiB with 1 KiB records allows
    // numbers 0..255.
    if (number >= mftBytes_ / bytes) return std::nullopt;
    auto spans = Locate(mftRuns_, number * bytes, bytes);
    if (!spans) return std::nullopt;
    std::vector<std::uint8_t> record = ReadSpans(*spans);
    if (!RemoveUpdateSequence(record.data(), record.size())) return std::nullopt;
    // `where` is filled only on success, giving the spans WriteRecord needs to put the record
    // back.
    if (where != nullptr) *where = std::move(*spans);
    return record;
}

std::optional<std::vector<Span>> Image::MirrorSpans(std::uint64_t number) const {
    const std::uint64_t bytes = geometry_.bytesPerFileRecord;
    // Only locates the mirror copy, without reading it. Numbers past the mirror's data size give
    // none.
    if (number >= mirrorBytes_ / bytes) return std::nullopt;
    return Locate(mirrorRuns_, number * bytes, bytes);
}

std::optional<std::vector<Span>> Image::Locate(const std::vector<Run>& runs, std::uint64_t from,
                                               std::uint64_t count) const {
    const std::uint64_t cluster = geometry_.bytesPerCluster;
    // Keeps from + count at or below 2^63. An empty range is refused.
    if (count == 0 || from > kMaxSigned || count > kMaxSigned - from) return std::nullopt;
    std::vector<Span> spans;
    std::uint64_t at = from;
    const std::uint64_t end = from + count;
    for (const Run& r : runs) {
        if (at == end) break;
        // VCNs past what 64-bit byte offsets reach lie beyond any range asked for.
        if (r.vcn > end / cluster) break;
        const std::uint64_t runStart = r.vcn * cluster;
        // Clamps an overflowing run end to 2^63.
        const std::uint64_t runEnd = r.length > (kMaxSigned - runStart) / cluster ? kMaxSigned : runStart + r.length * cluster;
        if (runEnd <= at) continue;
        // A gap before the needed byte, or a sparse run, cannot be located on disk.
        if (runStart > at || r.sparse) return std::nullopt;
        const std::uint64_t n = std::min(end, runEnd) - at;
        // With 4096-byte clusters, run VCN 10 at LCN 500, and at = 10*4096+100, the offset is
        // offset_ + 500*4096 + 100.
        const std::uint64_t disk = offset_ + r.lcn * cluster + (at - runStart);
        // Joins a span that starts where the previous one ended, as when runs lie back to back on
        // disk.
        if (!spans.empty() && spans.back().offset + spans.back().length == disk)
            spans.back().length += n;
        else
            spans.push_back({disk, n});
        at += n;
    }
    // The runs ended before the requested range did.
    if (at != end) return std::nullopt;
    return spans;
}

std::vector<std::uint8_t> Image::ReadSpans(const std::vector<Span>& spans) const {
    std::uint64_t total = 0;
    for (const Span& s : spans) total += s.length;
    // One buffer of the spans' total length, filled in span order.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(total));
    std::size_t at = 0;
    for (const Span& s : spans) {
        disk_->Read(s.offset, out.data() + at, static_cast<std::size_t>(s.length));
        at += static_cast<std::size_t>(s.length);
    }
    return out;
}

// `bytes` must hold the spans' total length, and it is consumed in span order.
void Image::WriteSpans(DiskBytes& disk, const std::vector<Span>& spans, const std::uint8_t* bytes) {
    for (const Span& s : spans) {
        disk.Write(s.offset, bytes, static_cast<std::size_t>(s.length));
        bytes += s.length;
    }
}

// Takes the record by value, so the caller's copy keeps no fixups. `spans` are usually those
// ReadRecord returned through `where`.
bool Image::WriteRecord(DiskBytes& disk, const std::vector<Span>& spans, std::vector<std::uint8_t> record) {
    if (!ApplyUpdateSequence(record.data(), record.size())) return false;
    WriteSpans(disk, spans, record.data());
    return true;
}

}  // namespace sim::ntfs
