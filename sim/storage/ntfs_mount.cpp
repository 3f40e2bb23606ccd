#include "sim/storage/ntfs_mount.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/little_endian.h"

namespace sim {

namespace {

using velta::LoadLe16;
using velta::LoadLe32;
using velta::LoadLe64;
using velta::StoreLe16;
using velta::StoreLe32;
using velta::StoreLe64;

// The restart page as Windows creates it: 4 KiB pages, version 1.1, one client ("NTFS").
constexpr std::uint32_t kPageBytes = 4096;
constexpr std::size_t kRestartAreaOffset = 0x30;
constexpr std::size_t kRestartAreaBytes = 0x30;
constexpr std::size_t kClientRecordBytes = 0xA0;
constexpr std::uint16_t kNoClient = 0xFFFF;
constexpr std::uint16_t kRestartVolumeIsClean = 0x0002;
// How far each mount moves the log's LSN on: any step forward will do, as nothing is logged.
constexpr std::uint64_t kLsnStep = 0x1000;

struct Write {
    std::vector<ntfs::Span> spans;
    std::vector<std::uint8_t> bytes;
};

bool PowerOfTwoIn(std::uint32_t v, std::uint32_t low, std::uint32_t high) {
    return v >= low && v <= high && (v & (v - 1)) == 0;
}

// An existing restart page that Windows would accept, with its update sequence removed;
// none when the page is empty, torn or inconsistent.
std::optional<std::vector<std::uint8_t>> ExistingRestartPage(std::vector<std::uint8_t> page) {
    if (std::memcmp(page.data(), "RSTR", 4) != 0) return std::nullopt;
    const std::uint32_t systemPage = LoadLe32(page.data() + 0x10);
    const std::uint32_t logPage = LoadLe32(page.data() + 0x14);
    if (systemPage != page.size() || !PowerOfTwoIn(logPage, 512, 64 * 1024)) return std::nullopt;
    if (!ntfs::RemoveUpdateSequence(page.data(), page.size())) return std::nullopt;
    const std::size_t area = LoadLe16(page.data() + 0x18);
    if (area % 8 != 0 || area < 0x20 || area + kRestartAreaBytes > page.size()) return std::nullopt;
    return page;
}

// A restart page of a log of `logBytes` bytes, clean, its one client in use, as a volume
// cleanly shut down after a mount leaves it.
std::vector<std::uint8_t> FreshRestartPage(std::uint64_t logBytes, std::uint64_t lsn, std::uint32_t openCount) {
    std::vector<std::uint8_t> page(kPageBytes, 0);
    std::uint8_t* p = page.data();
    std::memcpy(p, "RSTR", 4);
    StoreLe16(p + 0x04, 0x1E);
    StoreLe16(p + 0x06, kPageBytes / ntfs::kSequenceStride + 1);
    StoreLe32(p + 0x10, kPageBytes);
    StoreLe32(p + 0x14, kPageBytes);
    StoreLe16(p + 0x18, kRestartAreaOffset);
    StoreLe16(p + 0x1A, 1);  // version 1.1
    StoreLe16(p + 0x1C, 1);
    std::uint8_t* ra = p + kRestartAreaOffset;
    StoreLe64(ra + 0x00, lsn);
    StoreLe16(ra + 0x08, 1);
    StoreLe16(ra + 0x0A, kNoClient);
    StoreLe16(ra + 0x0C, 0);
    StoreLe16(ra + 0x0E, kRestartVolumeIsClean);
    std::uint32_t bits = 0;
    for (std::uint64_t v = logBytes; v != 0; v >>= 1) ++bits;
    StoreLe32(ra + 0x10, 67 - bits);
    StoreLe16(ra + 0x14, kRestartAreaBytes + kClientRecordBytes);
    StoreLe16(ra + 0x16, kRestartAreaBytes);
    StoreLe64(ra + 0x18, logBytes);
    StoreLe16(ra + 0x24, 0x30);  // log record header
    StoreLe16(ra + 0x26, 0x40);  // data in a log record page
    StoreLe32(ra + 0x28, openCount);
    std::uint8_t* client = ra + kRestartAreaBytes;
    StoreLe64(client + 0x00, lsn);
    StoreLe64(client + 0x08, lsn);
    StoreLe16(client + 0x10, kNoClient);
    StoreLe16(client + 0x12, kNoClient);
    StoreLe16(client + 0x14, 1);
    StoreLe32(client + 0x1C, 8);
    const char16_t name[] = u"NTFS";
    for (int i = 0; i < 4; ++i) StoreLe16(client + 0x20 + 2 * i, name[i]);
    return page;
}

// Everything a mount writes, worked out before the first write so that a volume that fails
// any check gets none.
std::optional<std::vector<Write>> PlanMount(const DiskBytes& disk, std::uint64_t offset, std::uint64_t length) {
    ntfs::Kind kind;
    auto image = ntfs::Image::Open(disk, offset, length, &kind, false);
    if (!image) return std::nullopt;
    const std::uint64_t clusters = image->Geometry().totalClusters;

    std::vector<ntfs::Span> volumeSpans;
    auto volume = image->ReadRecord(ntfs::kVolumeRecord, &volumeSpans);
    if (!volume) return std::nullopt;
    auto volumeAttributes = ntfs::ParseRecord(volume->data(), volume->size(), clusters);
    if (!volumeAttributes) return std::nullopt;
    const ntfs::Attribute* info = ntfs::Find(*volumeAttributes, ntfs::kVolumeInformation);
    if (info == nullptr || info->nonResident || info->valueLength < 12) return std::nullopt;

    auto log = image->ReadRecord(ntfs::kLogFileRecord);
    if (!log) return std::nullopt;
    auto logAttributes = ntfs::ParseRecord(log->data(), log->size(), clusters);
    if (!logAttributes) return std::nullopt;
    const ntfs::Attribute* logData = ntfs::Find(*logAttributes, ntfs::kData);
    if (logData == nullptr || !logData->nonResident || logData->firstVcn != 0 ||
        logData->initializedSize < logData->dataSize)
        return std::nullopt;

    // The restart pages: those there, moved on, when Windows could read them; otherwise the
    // log is started afresh (mkntfs and ntfs-3g leave it emptied).
    std::uint32_t pageBytes = kPageBytes;
    auto head = image->Locate(logData->runs, 0, ntfs::kSequenceStride);
    if (!head) return std::nullopt;
    const auto headBytes = image->ReadSpans(*head);
    if (std::memcmp(headBytes.data(), "RSTR", 4) == 0 && PowerOfTwoIn(LoadLe32(headBytes.data() + 0x10), 512, 64 * 1024))
        pageBytes = LoadLe32(headBytes.data() + 0x10);
    if (logData->dataSize / pageBytes < 2 + 2) return std::nullopt;  // two restart pages and some room
    std::optional<std::vector<std::uint8_t>> pages[2];
    std::vector<ntfs::Span> pageSpans[2];
    for (int i = 0; i < 2; ++i) {
        auto spans = image->Locate(logData->runs, std::uint64_t{pageBytes} * static_cast<unsigned>(i), pageBytes);
        if (!spans) return std::nullopt;
        pageSpans[i] = *spans;
        pages[i] = ExistingRestartPage(image->ReadSpans(*spans));
    }
    std::vector<Write> writes;
    if (pages[0] || pages[1]) {
        std::uint64_t lsn = 0;
        std::uint32_t openCount = 0;
        for (const auto& page : pages)
            if (page) {
                const std::uint8_t* ra = page->data() + LoadLe16(page->data() + 0x18);
                lsn = std::max(lsn, LoadLe64(ra));
                openCount = std::max(openCount, LoadLe32(ra + 0x28));
            }
        lsn += kLsnStep;
        for (int i = 0; i < 2; ++i) {
            std::vector<std::uint8_t> page = pages[i] ? *pages[i] : *pages[1 - i];
            std::uint8_t* ra = page.data() + LoadLe16(page.data() + 0x18);
            StoreLe64(ra, lsn);
            StoreLe32(ra + 0x28, openCount + 1);
            if (!ntfs::ApplyUpdateSequence(page.data(), page.size())) return std::nullopt;
            writes.push_back({pageSpans[i], std::move(page)});
        }
        StoreLe64(volume->data() + 0x08, lsn);
    } else {
        const std::uint64_t lsn = std::max<std::uint64_t>(LoadLe64(volume->data() + 0x08), 2 * kPageBytes >> 3) + kLsnStep;
        for (int i = 0; i < 2; ++i) {
            auto page = FreshRestartPage(logData->dataSize, lsn, 1);
            if (!ntfs::ApplyUpdateSequence(page.data(), page.size())) return std::nullopt;
            writes.push_back({pageSpans[i], std::move(page)});
        }
        StoreLe64(volume->data() + 0x08, lsn);
    }

    // $Volume: the record's LSN moves with the log; its flags stay as they are, the dirty
    // bit included. The mirror holds the same bytes.
    if (!ntfs::ApplyUpdateSequence(volume->data(), volume->size())) return std::nullopt;
    writes.push_back({volumeSpans, *volume});
    if (auto mirror = image->MirrorSpans(ntfs::kVolumeRecord)) writes.push_back({*mirror, *volume});
    return writes;
}

}  // namespace

bool SimulateNtfsMount(DiskBytes& disk, std::uint64_t volumeOffset, std::uint64_t volumeLength) {
    auto writes = PlanMount(disk, volumeOffset, volumeLength);
    if (!writes) return false;
    for (const Write& w : *writes) ntfs::Image::WriteSpans(disk, w.spans, w.bytes.data());
    return true;
}

std::vector<ntfs::Span> NtfsMountWrites(const DiskBytes& disk, std::uint64_t volumeOffset, std::uint64_t volumeLength) {
    std::vector<ntfs::Span> out;
    if (auto writes = PlanMount(disk, volumeOffset, volumeLength))
        for (const Write& w : *writes) out.insert(out.end(), w.spans.begin(), w.spans.end());
    return out;
}

}  // namespace sim
