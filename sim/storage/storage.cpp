/*
 * Holds the simulated machine's disks and volumes and answers the storage questions Windows code
 * asks of them. Disks live in a map keyed by disk number, each with its byte image and a partition
 * table read from it. Volumes point at disk byte ranges through their extents. File-system queries
 * try the real NTFS bytes under a single-extent volume first and fall back to the volume's
 * modelled figures. ResizePartition ties these together: it checks the table and the data in use,
 * shrinks a real NTFS, rewrites the entry, then updates boot sectors and the extent.
 */
#include "sim/storage/storage.h"

#include <algorithm>
#include <stdexcept>

#include "common/little_endian.h"
#include "platform/win/little_endian.h"
#include "platform/win/storage_constants.h"
#include "sim/core/text.h"
#include "sim/storage/ntfs_image.h"
#include "sim/storage/ntfs_shrink.h"

namespace sim {

namespace {

// Windows error codes returned by ResizePartition, where 0 means success.
constexpr ErrorCode kFileNotFound = 2;
constexpr ErrorCode kInvalidParameter = 87;
constexpr ErrorCode kDiskFull = 112;
constexpr ErrorCode kWriteProtect = 19;

// Only one trailing backslash is removed, so "C:\" and "C:" compare equal.
std::u16string WithoutTrailingBackslash(std::u16string_view s) {
    std::u16string r(s);
    if (!r.empty() && r.back() == u'\\') r.pop_back();
    return r;
}

// Lowercase hex digit of the low four bits of v.
char16_t HexDigit(unsigned v) { return static_cast<char16_t>(u"0123456789abcdef"[v & 0xf]); }

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The GUID of "\\?\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" with or without its
// trailing backslash, letters in either case; none for anything else.
std::optional<win::GUID> GuidOfVolumePath(std::u16string_view p) {
    if (!p.empty() && p.back() == u'\\') p.remove_suffix(1);
    constexpr std::u16string_view kPrefix = u"\\\\?\\VOLUME{";
    // Length 48 is the 11-character prefix, the 36 GUID characters and the closing brace.
    if (p.size() != kPrefix.size() + 37 || p.back() != u'}') return std::nullopt;
    // The prefix is matched without regard to case by uppercasing letters before comparing.
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        char16_t c = p[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c != kPrefix[i]) return std::nullopt;
    }
    std::u16string_view text = p.substr(kPrefix.size(), 36);
    std::uint8_t bytes[16];
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != u'-') return std::nullopt;
            ++i;
            continue;
        }
        // Digit pairs become bytes in text order, 16 in all, since the four dashes are skipped.
        int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    win::GUID g{};
    // Text order is most significant first, so the first four bytes form Data1 high byte first.
    g.Data1 = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
    g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    return g;
}

}  // namespace

// A stored descriptorReply is returned unchanged. Otherwise each present identity string is
// appended after the fixed part with a NUL, and its field gets that string's byte offset; an
// absent string leaves its offset 0. Size is stored after the appends so it counts the strings.
std::vector<std::uint8_t> Disk::DeviceDescriptor() const {
    namespace dd = win::device_descriptor;
    if (descriptorReply) return *descriptorReply;
    std::vector<std::uint8_t> out(dd::kFixedSize + 4, 0);  // the structure's padded size
    auto add = [&](const std::optional<std::string>& s, std::uint32_t field) {
        if (!s) return;
        velta::StoreLe32(out.data() + field, static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), s->begin(), s->end());
        out.push_back(0);
    };
    add(identity.vendor, dd::VendorIdOffset);
    add(identity.product, dd::ProductIdOffset);
    add(identity.revision, dd::ProductRevisionOffset);
    add(identity.serial, dd::SerialNumberOffset);
    velta::StoreLe32(out.data() + dd::Version, 40);
    velta::StoreLe32(out.data() + dd::Size, static_cast<std::uint32_t>(out.size()));
    out[dd::DeviceType] = 0;  // direct-access device
    out[dd::RemovableMedia] = removable ? 1 : 0;
    velta::StoreLe32(out.data() + dd::BusType, busType);
    return out;
}

std::u16string Volume::GuidPath() const {
    // Written into a fixed buffer: the name is asked for on every lookup of a volume.
    char16_t s[] = u"\\\\?\\Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}\\";
    // 11 skips the prefix up to the brace; put writes digits most significant first, and each ++at
    // steps over a dash already in the template.
    char16_t* at = s + 11;
    auto put = [&](std::uint64_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i) *at++ = HexDigit(static_cast<unsigned>(v >> (4 * i)));
    };
    put(guid.Data1, 8);
    ++at;
    put(guid.Data2, 4);
    ++at;
    put(guid.Data3, 4);
    ++at;
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    ++at;
    for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
    // The length leaves out the terminating NUL but keeps the trailing backslash.
    return std::u16string(s, sizeof s / sizeof s[0] - 1);
}

std::optional<NtfsGeometry> ReadNtfsBootSector(const DiskBytes& disk, std::uint64_t offset) {
    if (offset + 512 > disk.Size()) return std::nullopt;
    auto b = disk.Read(offset, 512);
    static const char kOem[] = "NTFS    ";
    // A sector past the disk's end, no "NTFS    " id at byte 3, or no 0x55 0xaa signature means no
    // NTFS.
    if (!std::equal(kOem, kOem + 8, b.begin() + 3) || b[510] != 0x55 || b[511] != 0xaa) return std::nullopt;
    NtfsGeometry g;
    // Fields NTFS itself would not mount (sector sizes other than 256..4096 bytes, clusters
    // not a power of two or above 2 MiB, records of 2^32 bytes or more) make the sector not
    // an NTFS boot sector, so no hostile image can drive a shift or a product out of range.
    auto isPowerOfTwo = [](std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; };
    g.bytesPerSector = velta::LoadLe16(b.data() + 0x0b);
    if (!isPowerOfTwo(g.bytesPerSector) || g.bytesPerSector < 256 || g.bytesPerSector > 4096) return std::nullopt;
    std::uint8_t spc = b[0x0d];
    // Bytes above 0x80 encode sectors per cluster as 2^(256 - value); shifts above 12 are refused
    // before 1u << shift is formed, so 0xF4 gives at most 4096 sectors.
    if (spc > 0x80 && 256 - spc > 12) return std::nullopt;
    std::uint32_t sectorsPerCluster = spc <= 0x80 ? spc : (1u << (256 - spc));
    if (!isPowerOfTwo(sectorsPerCluster)) return std::nullopt;
    std::uint64_t cluster = std::uint64_t{g.bytesPerSector} * sectorsPerCluster;
    if (cluster > (2u << 20)) return std::nullopt;
    g.bytesPerCluster = static_cast<std::uint32_t>(cluster);
    g.totalSectors = velta::LoadLe64(b.data() + 0x28);
    // A partial cluster at the end of the volume is not counted.
    g.totalClusters = g.totalSectors / sectorsPerCluster;
    g.mftLcn = velta::LoadLe64(b.data() + 0x30);
    g.mftMirrorLcn = velta::LoadLe64(b.data() + 0x38);
    auto cpr = static_cast<std::int8_t>(b[0x40]);
    if (cpr < -31) return std::nullopt;
    // A negative byte gives a record of 2^-cpr bytes (0xF6, that is -10, gives 1024); a
    // non-negative one counts clusters per record.
    g.bytesPerFileRecord = cpr < 0 ? (1u << -cpr) : static_cast<std::uint32_t>(cpr) * g.bytesPerCluster;
    g.serial = velta::LoadLe64(b.data() + 0x48);
    return g;
}

// Writes the same boot sector to the first and last sectors of the range, leaving the last sector
// out of the sector count. Example: 1 GiB, 512-byte sectors, 4 KiB clusters give 2097151 sectors
// and 262143 clusters, the MFT at cluster 4 and the mirror at 131071.
void WriteNtfsBootSector(DiskBytes& disk, std::uint64_t offset, std::uint64_t length,
                         std::uint32_t bytesPerSector, std::uint32_t bytesPerCluster,
                         std::uint64_t serial) {
    if (bytesPerSector == 0 || bytesPerCluster % bytesPerSector != 0 || length % bytesPerSector != 0 ||
        length < 2 * bytesPerSector)
        throw std::invalid_argument("bad NTFS geometry");
    std::uint32_t spc = bytesPerCluster / bytesPerSector;
    std::vector<std::uint8_t> b(bytesPerSector, 0);
    b[0] = 0xeb; b[1] = 0x52; b[2] = 0x90;
    std::copy_n("NTFS    ", 8, b.begin() + 3);
    velta::StoreLe16(b.data() + 0x0b, static_cast<std::uint16_t>(bytesPerSector));
    // Clusters above 64 sectors are written as a negative power of two, as NTFS does.
    if (spc <= 0x80) {
        b[0x0d] = static_cast<std::uint8_t>(spc);
    } else {
        // The shift is rounded up: 256 sectors per cluster give shift 8 and byte 0xF8.
        int shift = 0;
        while ((1u << shift) < spc) ++shift;
        b[0x0d] = static_cast<std::uint8_t>(256 - shift);
    }
    b[0x15] = 0xf8;
    velta::StoreLe16(b.data() + 0x18, 63);
    velta::StoreLe16(b.data() + 0x1a, 255);
    velta::StoreLe32(b.data() + 0x1c, static_cast<std::uint32_t>(offset / bytesPerSector));
    b[0x24] = 0x80;
    b[0x26] = 0x80;
    std::uint64_t totalSectors = length / bytesPerSector - 1;
    velta::StoreLe64(b.data() + 0x28, totalSectors);
    std::uint64_t clusters = totalSectors / spc;
    // The MFT goes at cluster 4 (earlier on volumes under 8 clusters) and the mirror at the
    // middle, the placement Geometry models when no boot sector is trusted.
    velta::StoreLe64(b.data() + 0x30, std::min<std::uint64_t>(4, clusters / 2));
    velta::StoreLe64(b.data() + 0x38, clusters / 2);
    b[0x40] = 0xf6;  // 1 KiB file records
    b[0x44] = 0x01;
    velta::StoreLe64(b.data() + 0x48, serial);
    b[510] = 0x55;
    b[511] = 0xaa;
    disk.Write(offset, b.data(), b.size());
    disk.Write(offset + length - bytesPerSector, b.data(), b.size());
}

// Replaces any disk already under the number. A physical size of 0 means the logical size. The
// serial is "SIM" plus 1000000000 + number, so disk 3 gets "SIM1000000003".
Disk& Storage::AddDisk(std::uint32_t number, std::uint64_t size, std::uint32_t logical,
                       std::uint32_t physical) {
    auto d = std::make_unique<Disk>();
    d->number = number;
    d->logicalSectorSize = logical;
    d->physicalSectorSize = physical == 0 ? logical : physical;
    d->bytes = DiskBytes(size);
    d->identity.serial = "SIM" + std::to_string(1000000000 + number);
    auto& slot = disks_[number];
    slot = std::move(d);
    return *slot;
}

Disk& Storage::AddDiskFromImage(std::uint32_t number, const std::string& path,
                                std::uint32_t logical, std::uint32_t physical) {
    // Registered empty first, then its bytes replaced by the image file's contents.
    Disk& d = AddDisk(number, 0, logical, physical);
    d.bytes = DiskBytes::LoadImage(path);
    return d;
}

Disk* Storage::FindDisk(std::uint32_t number) {
    auto it = disks_.find(number);
    return it == disks_.end() ? nullptr : it->second.get();
}

const Disk* Storage::FindDisk(std::uint32_t number) const {
    auto it = disks_.find(number);
    return it == disks_.end() ? nullptr : it->second.get();
}

std::vector<Disk*> Storage::Disks() {
    std::vector<Disk*> out;
    for (auto& [n, d] : disks_) out.push_back(d.get());
    return out;
}

std::vector<LayoutEntry> Storage::Partitions(std::uint32_t diskNumber) const {
    const Disk* d = FindDisk(diskNumber);
    // An unknown disk yields no entries rather than an error.
    if (d == nullptr) return {};
    return d->Table().entries;
}

Volume& Storage::AddVolume(Volume volume) {
    volumes_.push_back(std::move(volume));
    return volumes_.back();
}

Volume& Storage::AddVolumeOnPartition(std::uint32_t diskNumber, std::uint32_t partitionNumber,
                                      Volume volume) {
    const Disk* d = FindDisk(diskNumber);
    if (d == nullptr) throw std::invalid_argument("no such simulated disk");
    TableView t = d->Table();
    const LayoutEntry* p = t.FindPartition(partitionNumber);
    // Throws std::invalid_argument for an unknown disk or a number FindPartition does not resolve,
    // including 0.
    if (p == nullptr) throw std::invalid_argument("no such partition on the simulated disk");
    return AddVolumeOnPartition(diskNumber, *p, std::move(volume));
}

Volume& Storage::AddVolumeOnPartition(std::uint32_t diskNumber, const LayoutEntry& p, Volume volume) {
    const std::uint32_t partitionNumber = p.number;
    // The volume covers the whole partition and keeps its partition id, which
    // MapVolumesToPartitions uses to find the entry again on GPT.
    volume.extents = {Extent{diskNumber, p.offset, p.length}};
    volume.partitionId = p.id;
    // Only a zero GUID is replaced; the generated one mixes the disk number, the partition number
    // and the low byte of the count of volumes so far.
    if (win::IsZeroGuid(volume.guid)) {
        volume.guid = win::GUID{0x5e1f0000u + diskNumber, static_cast<std::uint16_t>(partitionNumber), 0x11ee,
                                {0x80, 0x00, 0x56, 0x45, 0x4c, 0x54, 0x41, static_cast<std::uint8_t>(volumes_.size())}};
    }
    return AddVolume(std::move(volume));
}

// Reads each disk's table once, caching it in tables, and moves every single-extent volume's
// extent to its partition's current offset and length. GPT volumes match by partition id, and a
// zero id matches nothing. MBR volumes match by start offset, so only a change of length is picked
// up there. Volumes with no match or with several extents keep their extents.
void Storage::MapVolumesToPartitions() {
    std::map<std::uint32_t, TableView> tables;
    for (auto& v : volumes_) {
        if (v.extents.size() != 1) continue;
        Extent& e = v.extents[0];
        const Disk* d = FindDisk(e.diskNumber);
        if (d == nullptr) continue;
        auto [it, added] = tables.try_emplace(e.diskNumber);
        if (added) it->second = d->Table();
        const TableView& t = it->second;
        for (const auto& p : t.entries) {
            if (!p.IsPartition()) continue;
            const bool same = t.style == TableStyle::Gpt ? !win::IsZeroGuid(v.partitionId) && p.id == v.partitionId
                                                         : p.offset == e.offset;
            if (same) {
                e.offset = p.offset;
                e.length = p.length;
                break;
            }
        }
    }
}

Volume* Storage::FindVolume(std::u16string_view guidPath) {
    // Every volume's name has one form, so the path is read once as a GUID and compared by
    // value: each device open looks a volume up, and a machine may have hundreds.
    auto guid = GuidOfVolumePath(guidPath);
    // Anything not in the volume GUID form is found by no volume.
    if (!guid) return nullptr;
    for (auto& v : volumes_)
        if (v.guid == *guid) return &v;
    return nullptr;
}

// The comparison ignores case and a trailing backslash on either side; the first volume in list
// order wins.
Volume* Storage::FindVolumeByMountPoint(std::u16string_view mountPoint) {
    auto want = WithoutTrailingBackslash(mountPoint);
    for (auto& v : volumes_)
        for (const auto& m : v.mountPoints)
            if (EqualsNoCase(WithoutTrailingBackslash(m), want)) return &v;
    return nullptr;
}

// Exact match on disk, offset and length of a single-extent volume; ResizePartition uses it to
// find the partition's volume before its extent changes.
Volume* Storage::FindVolumeOnExtent(std::uint32_t diskNumber, std::uint64_t offset, std::uint64_t length) {
    for (auto& v : volumes_)
        if (v.extents.size() == 1 && v.extents[0].diskNumber == diskNumber &&
            v.extents[0].offset == offset && v.extents[0].length == length)
            return &v;
    return nullptr;
}

const Volume* Storage::VolumeOfPath(std::u16string_view path, std::u16string* mountPoint) const {
    std::u16string full(path);
    if (full.empty()) return nullptr;
    if (full.back() != u'\\') full += u'\\';
    auto isPrefix = [&](std::u16string_view prefix) {
        return prefix.size() <= full.size() && EqualsNoCase(std::u16string_view(full).substr(0, prefix.size()), prefix);
    };
    const bool guidForm = isPrefix(u"\\\\?\\");
    const Volume* best = nullptr;
    std::u16string bestMount;
    for (const auto& v : volumes_) {
        for (const auto& mp : v.mountPoints)
            if (mp.size() > bestMount.size() && isPrefix(mp)) best = &v, bestMount = mp;
        // Only a path in the volume namespace can lie below a volume's GUID path.
        if (!guidForm) continue;
        std::u16string g = v.GuidPath();
        if (g.size() > bestMount.size() && isPrefix(g)) best = &v, bestMount = g;
    }
    if (best != nullptr && mountPoint != nullptr) *mountPoint = bestMount;
    return best;
}

// A boot sector is trusted only when its sector count fits the extents' total: 2097151 sectors of
// 512 bytes fit a 1 GiB extent, while 3000000 fall back to the model.
NtfsGeometry Storage::Geometry(const Volume& v) const {
    if (!v.extents.empty()) {
        std::uint64_t length = 0;
        for (const auto& e : v.extents) length += e.length;
        // A boot sector claiming more sectors than the volume has is not the volume's: the
        // model's own figures stand, and no file-system size can exceed its extents.
        if (const Disk* d = FindDisk(v.extents[0].diskNumber))
            if (auto g = ReadNtfsBootSector(d->bytes, v.extents[0].offset))
                if (g->totalSectors <= length / g->bytesPerSector) return *g;
    }
    // Fallback from the model: the disk's logical sector size (512 with no disk), clusterSize or
    // 4096, and sizeBytes or the extents minus one sector for the backup boot sector;
    // bytesPerFileRecord keeps its default.
    NtfsGeometry g;
    std::uint32_t sector = 512;
    if (!v.extents.empty())
        if (const Disk* d = FindDisk(v.extents[0].diskNumber)) sector = d->logicalSectorSize;
    g.bytesPerSector = sector;
    g.bytesPerCluster = v.clusterSize == 0 ? 4096 : v.clusterSize;
    std::uint64_t bytes = v.sizeBytes;
    if (bytes == 0) {
        for (const auto& e : v.extents) bytes += e.length;
        bytes = bytes >= sector ? bytes - sector : 0;
    }
    g.totalSectors = bytes / sector;
    g.totalClusters = bytes / g.bytesPerCluster;
    g.mftLcn = std::min<std::uint64_t>(4, g.totalClusters / 2);
    g.mftMirrorLcn = g.totalClusters / 2;
    g.serial = v.serialNumber;
    return g;
}

std::uint64_t Storage::FileSystemBytes(const Volume& v) const {
    NtfsGeometry g = Geometry(v);
    // Only whole clusters count, so a trailing partial cluster is left out.
    return g.totalClusters * g.bytesPerCluster;
}

Storage::FileSystemFacts Storage::Facts(const Volume& v) const {
    // Starts from the model: keepBytes is the larger of usedBytes and the end of the last used
    // run. A single-extent NTFS whose image opens replaces both with counts from $Bitmap and sets
    // fromImage. raw follows the kind Open reports, so it can be set even when no image opened.
    FileSystemFacts f;
    f.usedBytes = v.usedBytes;
    f.keepBytes = v.usedBytes;
    // Used clusters laid out by runs end where the last one ends.
    for (const ClusterRun& r : v.usedRuns)
        f.keepBytes = std::max<std::uint64_t>(f.keepBytes, (r.first + r.count) * Geometry(v).bytesPerCluster);
    if (v.extents.size() != 1 || !EqualsNoCase(v.fileSystem, u"NTFS")) return f;
    const Disk* d = FindDisk(v.extents[0].diskNumber);
    if (d == nullptr) return f;
    ntfs::Kind kind;
    auto image = ntfs::Image::Open(d->bytes, v.extents[0].offset, v.extents[0].length, &kind);
    f.raw = kind == ntfs::Kind::Unreadable;
    if (!image) return f;
    f.fromImage = true;
    f.usedBytes = image->Bitmap().usedClusters * image->ClusterBytes();
    f.keepBytes = image->Bitmap().endCluster * image->ClusterBytes();
    return f;
}

namespace {

// The real NTFS on a volume of one extent, without counting its $Bitmap.
std::optional<ntfs::Image> OpenReal(const Storage& storage, const Volume& v) {
    // Multi-extent volumes and missing disks yield no image; no kind is asked for.
    if (v.extents.size() != 1) return std::nullopt;
    const Disk* d = storage.FindDisk(v.extents[0].diskNumber);
    if (d == nullptr) return std::nullopt;
    return ntfs::Image::Open(d->bytes, v.extents[0].offset, v.extents[0].length, nullptr, false);
}

}  // namespace

// Fills `bytes` bitmap bytes starting at byte fromByte, with cluster c at bit c % 8, as in
// $Bitmap. A real NTFS answers from its own $Bitmap. Otherwise bits come from usedRuns, or, with
// none, from usedBytes taken as one run from cluster 0: 10000 bytes with 4 KiB clusters mark
// clusters 0 to 2, so out[0] is 0x07 when fromByte is 0. Clusters at or past totalClusters stay
// clear.
bool Storage::AllocationBits(const Volume& v, std::uint64_t fromByte, std::uint8_t* out, std::size_t bytes) const {
    if (auto image = OpenReal(*this, v)) {
        image->ReadBitmap(fromByte, out, bytes);
        return true;
    }
    std::fill(out, out + bytes, std::uint8_t{0});
    const NtfsGeometry g = Geometry(v);
    std::vector<ClusterRun> runs = v.usedRuns;
    if (runs.empty() && v.usedBytes > 0) runs.push_back({0, (v.usedBytes + g.bytesPerCluster - 1) / g.bytesPerCluster});
    const std::uint64_t first = fromByte * 8;
    const std::uint64_t end = std::min<std::uint64_t>(g.totalClusters, first + std::uint64_t{bytes} * 8);
    for (const ClusterRun& r : runs) {
        const std::uint64_t lo = std::max(first, r.first);
        // Saturates instead of wrapping when a run's end overflows 64 bits.
        const std::uint64_t runEnd = r.count > UINT64_MAX - r.first ? UINT64_MAX : r.first + r.count;
        const std::uint64_t hi = std::min(end, runEnd);
        for (std::uint64_t c = lo; c < hi; ++c) out[(c - first) / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
    }
    return true;
}

std::optional<bool> Storage::Dirty(const Volume& v) const {
    // A dirty flag in the model wins; otherwise a real NTFS reports its own state, and a
    // model-only volume counts as clean.
    if (v.dirty) return true;
    if (auto image = OpenReal(*this, v)) return image->Dirty();
    return false;
}

std::u16string Storage::FileSystemName(const Volume& v) const {
    // An empty name means no file system. A single-extent NTFS whose bytes cannot be read reports
    // an empty name, so the volume looks RAW. Other file systems and multi-extent volumes return
    // the model's name.
    if (v.fileSystem.empty()) return u"";
    if (v.extents.size() != 1 || !EqualsNoCase(v.fileSystem, u"NTFS")) return v.fileSystem;
    const Disk* d = FindDisk(v.extents[0].diskNumber);
    if (d == nullptr) return v.fileSystem;
    // Whether the MFT parses needs no count of $Bitmap's bits.
    ntfs::Kind kind;
    ntfs::Image::Open(d->bytes, v.extents[0].offset, v.extents[0].length, &kind, false);
    return kind == ntfs::Kind::Unreadable ? u"" : v.fileSystem;
}

std::uint64_t Storage::FreeBytes(const Volume& v) const {
    std::uint64_t total = FileSystemBytes(v);
    NtfsGeometry g = Geometry(v);
    const std::uint64_t usedBytes = Facts(v).usedBytes;
    // Used bytes are rounded up to whole clusters and free space floors at 0: 262143 clusters of 4
    // KiB with 10000 bytes used leave 262140 clusters free.
    std::uint64_t usedClusters = (usedBytes + g.bytesPerCluster - 1) / g.bytesPerCluster;
    std::uint64_t used = usedClusters * g.bytesPerCluster;
    return used >= total ? 0 : total - used;
}

ErrorCode Storage::ResizePartition(std::uint32_t diskNumber, std::uint32_t partitionNumber,
                                   std::uint64_t newLength) {
    // Every check runs before any write: disk present and writable, partition found, length a
    // nonzero sector multiple, no wrap, nothing in the way, and room for the data in use.
    Disk* d = FindDisk(diskNumber);
    if (d == nullptr) return kFileNotFound;
    if (d->readOnly || d->offline) return kWriteProtect;
    TableView t = d->Table();
    const LayoutEntry* p = t.FindPartition(partitionNumber);
    if (p == nullptr) return kFileNotFound;
    std::uint32_t ss = d->logicalSectorSize;
    if (newLength == 0 || newLength % ss != 0) return kInvalidParameter;
    std::uint64_t start = p->offset;
    std::uint64_t end = start + newLength;
    if (end < start) return kInvalidParameter;
    // The new end may not pass the next thing on disk: another partition, an EBR, the end of
    // the container for a logical partition, the usable end.
    std::uint64_t limit;
    if (t.style == TableStyle::Gpt) {
        limit = t.usableStart + t.usableLength;
    } else {
        // An MBR entry holds 32-bit sector counts, so the end may not pass 2^32 sectors, 2 TiB
        // with 512-byte sectors.
        limit = std::min<std::uint64_t>(d->Size(), std::uint64_t{ss} << 32);
        // A logical partition is also bounded by its container's end.
        if (p->logical)
            for (const auto& e : t.entries)
                if (e.container) limit = e.offset + e.length;
    }
    for (const auto& e : t.entries) {
        if (!e.Used() || &e == p) continue;
        if (p->logical) {
            // Inside the container the next EBR (where a link points) is the barrier.
            if (e.link && e.offset > start) limit = std::min(limit, e.offset);
            // The EBR sector of a following logical partition also bounds it.
            if (e.logical && e.recordOffset > start) limit = std::min(limit, e.recordOffset);
        } else if (!e.logical && !e.link && e.offset > start) {
            limit = std::min(limit, e.offset);
        }
    }
    if (end > limit) return kInvalidParameter;
    Volume* v = FindVolumeOnExtent(diskNumber, p->offset, p->length);
    // The boot sector is read only when a volume sits on the partition.
    std::optional<NtfsGeometry> boot = v ? ReadNtfsBootSector(d->bytes, p->offset) : std::nullopt;
    const std::uint32_t bootSectorBytes = boot ? boot->bytesPerSector : 0;
    const FileSystemFacts facts = v != nullptr ? Facts(*v) : FileSystemFacts{};
    if (v != nullptr) {
        std::uint32_t cluster = boot ? boot->bytesPerCluster : v->clusterSize;
        // The file system gets the new length minus one sector for the backup boot sector, rounded
        // down to whole clusters: 10 MiB with 512-byte sectors and 4 KiB clusters gives 10481664
        // bytes, so a keepBytes of 10485760 is refused with kDiskFull.
        std::uint64_t fsBytes = newLength - ss;
        if (facts.keepBytes > fsBytes - fsBytes % cluster) return kDiskFull;
    }
    // A real NTFS shrinks first, as Windows shrinks the file system before the partition, and
    // as ntfsresize leaves it; it moves no files, so nothing in use lies past the end.
    const bool shrinkImage = facts.fromImage && newLength < p->length;
    // A failed shrink returns before the table changes; growth never goes through ShrinkNtfs.
    if (shrinkImage && !ShrinkNtfs(d->bytes, p->offset, p->length, newLength)) return kDiskFull;
    try {
        // SetEntryExtent's invalid_argument becomes kInvalidParameter, though a file-system shrink
        // above is already written by then.
        SetEntryExtent(d->bytes, t, *p, start, newLength);
    } catch (const std::invalid_argument&) {
        return kInvalidParameter;
    }
    if (v != nullptr) {
        if (shrinkImage) {
            // Its boot sectors are written already.
        } else if (boot) {
            // The old backup boot sector no longer belongs to the volume when it shrinks.
            if (newLength < p->length) d->bytes.Zero(p->offset + p->length - ss, ss);
            // An NTFS boot sector that did not open as an image, or any NTFS when growing, gets
            // the new length minus the backup sector as its count and is copied to the new last
            // sector.
            auto sector = d->bytes.Read(p->offset, bootSectorBytes);
            velta::StoreLe64(sector.data() + 0x28, newLength / bootSectorBytes - 1);
            d->bytes.Write(p->offset, sector.data(), sector.size());
            d->bytes.Write(p->offset + newLength - bootSectorBytes, sector.data(), sector.size());
        } else if (v->sizeBytes != 0) {
            v->sizeBytes = newLength - ss;
        }
        // The extent changes last, so later lookups and size queries see the new length.
        v->extents[0].length = newLength;
    }
    return 0;
}

}  // namespace sim
