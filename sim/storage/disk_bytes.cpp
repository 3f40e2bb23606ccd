#include "sim/storage/disk_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace sim {

namespace {

void CheckRange(std::uint64_t size, std::uint64_t offset, std::uint64_t count) {
    if (offset > size || count > size - offset)
        throw std::out_of_range("disk access beyond the end of the simulated disk");
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

thread_local DiskBytes::WriteGate* t_gate = nullptr;

// Smaller writes (sectors of tables, boot records) are left to the kernel and Flush.
constexpr std::uint64_t kWriteBackFrom = 1 << 20;
constexpr std::uint64_t kWriteBackWindow = 16 << 20;

const std::uint8_t* ZeroBlock() {
    static const std::vector<std::uint8_t> zeros(DiskBytes::kChunk, 0);
    return zeros.data();
}

// memcmp against a block of zeros: fast even in an unoptimised build, as every write asks.
bool AllZero(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        std::size_t k = std::min<std::size_t>(n, DiskBytes::kChunk);
        if (std::memcmp(p, ZeroBlock(), k) != 0) return false;
        p += k;
        n -= k;
    }
    return true;
}

}  // namespace

struct DiskBytes::ImageFile {
    Fd fd;
    std::string path;
    // A range known to be a hole, so that a long run of zeros asks the file system once and
    // not once per chunk. Forgotten whenever data is written to the file.
    std::uint64_t holeFrom = 0;
    std::uint64_t holeTo = 0;
    // Large writes go on their way to the file's storage at once, as a disk sends what it is
    // given to its media, and at most kWriteBackWindow bytes of them are not yet written
    // back: a long transfer keeps the device busy instead of leaving gigabytes to the final
    // flush and to the kernel's throttling of dirty memory. A range written back leaves the
    // host's cache, as a disk keeps no copy of what it has stored; its pages are reused by the
    // writes that follow instead of fresh memory for each. Durability is still only Flush's.
    struct Range {
        std::uint64_t offset, count;
    };
    std::deque<Range> writingBack;
    std::uint64_t writingBackBytes = 0;
    // A write-back failure seen while waiting is this file's error from then on: the kernel
    // reports it once, and Flush must not report success after it.
    bool writeBackFailed = false;
};

void DiskBytes::StartWriteBack(ImageFile& f, std::uint64_t offset, std::uint64_t count) {
#if defined(__linux__)
    const auto at = static_cast<off_t>(offset);
    const auto n = static_cast<off_t>(count);
    if (::sync_file_range(f.fd.fd, at, n, SYNC_FILE_RANGE_WRITE) != 0) f.writeBackFailed = true;
    f.writingBack.push_back({offset, count});
    f.writingBackBytes += count;
    while (f.writingBackBytes > kWriteBackWindow) {
        const ImageFile::Range oldest = f.writingBack.front();
        if (::sync_file_range(f.fd.fd, static_cast<off_t>(oldest.offset), static_cast<off_t>(oldest.count),
                              SYNC_FILE_RANGE_WAIT_BEFORE) != 0)
            f.writeBackFailed = true;
        // Only clean pages leave; anything written again since stays until it is written back.
        ::posix_fadvise(f.fd.fd, static_cast<off_t>(oldest.offset), static_cast<off_t>(oldest.count),
                        POSIX_FADV_DONTNEED);
        f.writingBack.pop_front();
        f.writingBackBytes -= oldest.count;
    }
#else
    // Other hosts (the Windows lab) leave write-back to their own cache and Flush.
    (void)f, (void)offset, (void)count;
#endif
}

DiskBytes::WriteGate::WriteGate(std::function<void()> beforeWrite, const void* owner,
                                std::function<CacheWatch()> watch)
    : beforeWrite_(std::move(beforeWrite)), owner_(owner), watch_(std::move(watch)), previous_(t_gate) {
    t_gate = this;
}

DiskBytes::WriteGate::~WriteGate() { t_gate = previous_; }

void DiskBytes::BeforeWrite() {
    for (WriteGate* g = t_gate; g != nullptr; g = g->previous_) {
        bool asked = false;
        for (WriteGate* inner = t_gate; inner != g && !asked; inner = inner->previous_)
            asked = g->owner_ != nullptr && inner->owner_ == g->owner_;
        if (!asked && g->beforeWrite_) g->beforeWrite_();
    }
}

DiskBytes::CacheWatch DiskBytes::Watch() {
    for (WriteGate* g = t_gate; g != nullptr; g = g->previous_)
        if (g->watch_) return g->watch_();
    return CacheWatch::Off;
}

void DiskBytes::Gate(std::uint64_t offset, const void* data, std::size_t count, bool durable) {
    // Asked before the gates: the write that the cut stops disarms it.
    const CacheWatch watch = Watch();
    if (watch == CacheWatch::Off && cache_.empty()) return BeforeWrite();
    CachedWrite w;
    w.offset = offset;
    w.count = count;
    // Written while no cut can come, it counts as on the medium: nothing will take it away.
    w.durable = durable || watch == CacheWatch::Off;
    const auto* src = static_cast<const std::uint8_t*>(data);
    auto keepAfter = [&] {
        if (src != nullptr && !AllZero(src, count)) w.after.assign(src, src + count);
    };
    if (w.durable || watch == CacheWatch::Seeded) keepAfter();
    try {
        BeforeWrite();
    } catch (...) {
        w.inFlight = true;
        w.durable = false;
        cache_.push_back(std::move(w));
        throw;
    }
    if (!w.durable) {
        std::vector<std::uint8_t> before = Read(offset, count);
        if (!AllZero(before.data(), count)) w.before = std::move(before);
    }
    cache_.push_back(std::move(w));
}

namespace {

// splitmix64: the same choices for the same seed on every host.
struct SeededChoices {
    std::uint64_t state;
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

}  // namespace

void DiskBytes::LoseCache(std::optional<std::uint64_t> seed, std::uint32_t physicalSectorSize) {
    if (cache_.empty()) return;
    auto put = [&](std::uint64_t offset, const std::vector<std::uint8_t>& bytes, std::uint64_t count) {
        if (bytes.empty())
            StoreZero(offset, count);
        else
            Store(offset, bytes.data(), static_cast<std::size_t>(count));
    };
    // Undoing the writes that may be lost, latest first, leaves each byte as the last flush or
    // the last durable write before them left it; the survivors then land in their order.
    for (auto it = cache_.rbegin(); it != cache_.rend(); ++it)
        if (!it->inFlight && !it->durable) put(it->offset, it->before, it->count);
    SeededChoices choices{seed.value_or(0)};
    const std::uint64_t sector = physicalSectorSize == 0 ? 512 : physicalSectorSize;
    for (const CachedWrite& w : cache_) {
        std::uint64_t landed = 0;
        if (w.durable) {
            landed = w.count;
        } else if (seed && !w.inFlight) {
            landed = choices.Next() % 2 == 0 ? w.count : 0;
        } else if (seed) {
            // A prefix that ends on a physical sector boundary, or none, or all of it.
            std::vector<std::uint64_t> ends{0};
            for (std::uint64_t b = (w.offset / sector + 1) * sector; b < w.offset + w.count; b += sector)
                ends.push_back(b - w.offset);
            ends.push_back(w.count);
            landed = ends[choices.Next() % ends.size()];
        }
        if (landed == 0) continue;
        if (w.after.empty())
            StoreZero(w.offset, landed);
        else
            Store(w.offset, w.after.data(), static_cast<std::size_t>(landed));
    }
    cache_.clear();
}

void DiskBytes::ReadFromImage(std::uint64_t offset, void* out, std::size_t count) const {
    auto* dst = static_cast<std::uint8_t*>(out);
    while (count > 0) {
        ssize_t got = ::pread(image_->fd.fd, dst, count, static_cast<off_t>(offset));
        if (got < 0) throw std::runtime_error("cannot read disk image " + image_->path);
        if (got == 0) {  // a file shorter than the disk reads as zero beyond its end
            std::memset(dst, 0, count);
            return;
        }
        dst += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
}

void DiskBytes::WriteToImage(std::uint64_t offset, const void* data, std::size_t count) {
    image_->holeFrom = image_->holeTo = 0;
    const std::uint64_t start = offset;
    const std::size_t written = count;
    const auto* src = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        ssize_t put = ::pwrite(image_->fd.fd, src, count, static_cast<off_t>(offset));
        if (put <= 0) throw std::runtime_error("cannot write disk image " + image_->path);
        src += put;
        offset += static_cast<std::uint64_t>(put);
        count -= static_cast<std::size_t>(put);
    }
    if (written >= kWriteBackFrom) StartWriteBack(*image_, start, written);
}

void DiskBytes::Read(std::uint64_t offset, void* out, std::size_t count) const {
    CheckRange(size_, offset, count);
    if (WritesInPlace()) return ReadFromImage(offset, out, count);
    auto* dst = static_cast<std::uint8_t*>(out);
    while (count > 0) {
        std::uint64_t index = offset / kChunk;
        std::uint64_t within = offset % kChunk;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk - within));
        auto it = chunks_.find(index);
        if (it != chunks_.end())
            std::memcpy(dst, it->second.data() + within, n);
        else if (image_)
            ReadFromImage(offset, dst, n);
        else
            std::memset(dst, 0, n);
        dst += n;
        offset += n;
        count -= n;
    }
}

std::vector<std::uint8_t> DiskBytes::Read(std::uint64_t offset, std::size_t count) const {
    std::vector<std::uint8_t> out(count);
    Read(offset, out.data(), count);
    return out;
}

bool DiskBytes::ImageHole(std::uint64_t offset, std::uint64_t count) const {
    ImageFile& f = *image_;
    if (offset >= f.holeFrom && offset + count <= f.holeTo) return true;
    off_t data = ::lseek(f.fd.fd, static_cast<off_t>(offset), SEEK_DATA);
    // ENXIO: nothing but holes (or the end of the file) from here on.
    std::uint64_t next = 0;
    if (data >= 0)
        next = static_cast<std::uint64_t>(data);
    else if (errno == ENXIO)
        next = size_;
    else
        return false;
    if (next <= offset) return false;
    f.holeFrom = offset;
    f.holeTo = next;
    return next >= offset + count;
}

void DiskBytes::Write(std::uint64_t offset, const void* data, std::size_t count, bool durable) {
    CheckRange(size_, offset, count);
    if (count == 0) return;
    Gate(offset, data, count, durable);
    Store(offset, data, count);
}

void DiskBytes::Store(std::uint64_t offset, const void* data, std::size_t count) {
    if (count == 0) return;
    const auto* src = static_cast<const std::uint8_t*>(data);
    // Zeros written where the disk already reads zero from a hole leave the hole alone, chunk
    // by chunk, so a large move of mostly empty space costs no memory and no image blocks.
    if (WritesInPlace()) {
        std::uint64_t runStart = offset;
        std::size_t runLength = 0;
        auto flush = [&] {
            if (runLength != 0) WriteToImage(runStart, src + (runStart - offset), runLength);
            runLength = 0;
        };
        for (std::uint64_t at = offset; at < offset + count;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(offset + count - at, kChunk - at % kChunk));
            if (AllZero(src + (at - offset), n) && ImageHole(at, n)) {
                flush();
                runStart = at + n;
            } else {
                runLength += n;
            }
            at += n;
        }
        flush();
        return;
    }
    while (count > 0) {
        std::uint64_t index = offset / kChunk;
        std::uint64_t within = offset % kChunk;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kChunk - within));
        if (AllZero(src, n)) {
            auto held = chunks_.find(index);
            bool unchanged = held == chunks_.end() && (!image_ || ImageHole(offset, n));
            if (!unchanged && held != chunks_.end() && !image_) {
                std::memset(held->second.data() + within, 0, n);
                // A chunk that holds nothing but zeros now is a hole again.
                if (AllZero(held->second.data(), kChunk)) chunks_.erase(held);
                unchanged = true;
            }
            if (unchanged) {
                src += n;
                offset += n;
                count -= n;
                continue;
            }
        }
        auto& chunk = chunks_[index];
        if (chunk.empty()) {
            chunk.assign(kChunk, 0);
            // Copy-on-write: the rest of the chunk keeps the image's bytes.
            if (image_) {
                std::uint64_t at = index * kChunk;
                ReadFromImage(at, chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ - at)));
            }
        }
        std::memcpy(chunk.data() + within, src, n);
        src += n;
        offset += n;
        count -= n;
    }
}

void DiskBytes::Place(const DiskBytes& source, std::uint64_t offset) {
    CheckRange(size_, offset, source.size_);
    Zero(offset, source.size_);
    std::vector<std::uint8_t> buffer(kChunk);
    for (std::uint64_t at = 0; at < source.size_; at += kChunk) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, source.size_ - at));
        if (!source.image_ && source.chunks_.count(at / kChunk) == 0) continue;
        source.Read(at, buffer.data(), n);
        if (!AllZero(buffer.data(), n)) Write(offset + at, buffer.data(), n);
    }
}

void DiskBytes::Zero(std::uint64_t offset, std::uint64_t count) {
    CheckRange(size_, offset, count);
    if (count == 0) return;
    Gate(offset, nullptr, static_cast<std::size_t>(count), false);
    StoreZero(offset, count);
}

void DiskBytes::StoreZero(std::uint64_t offset, std::uint64_t count) {
    static const std::vector<std::uint8_t> zeros(kChunk, 0);
    while (count > 0) {
        std::uint64_t index = offset / kChunk;
        std::uint64_t within = offset % kChunk;
        std::uint64_t n = std::min<std::uint64_t>(count, kChunk - within);
        if (WritesInPlace()) {
            WriteToImage(offset, zeros.data(), static_cast<std::size_t>(n));
        } else if (image_) {
            // The image below still holds data: keep an explicit zeroed chunk over it.
            auto& chunk = chunks_[index];
            if (chunk.empty()) {
                chunk.assign(kChunk, 0);
                std::uint64_t at = index * kChunk;
                ReadFromImage(at, chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ - at)));
            }
            std::memset(chunk.data() + within, 0, static_cast<std::size_t>(n));
        } else if (within == 0 && n == kChunk) {
            chunks_.erase(index);
        } else if (auto it = chunks_.find(index); it != chunks_.end()) {
            std::memset(it->second.data() + within, 0, static_cast<std::size_t>(n));
        }
        offset += n;
        count -= n;
    }
}

bool DiskBytes::Flush() {
    cache_.clear();
    if (!WritesInPlace()) return true;
    ImageFile& f = *image_;
    f.writingBack.clear();
    f.writingBackBytes = 0;
    return ::fdatasync(f.fd.fd) == 0 && !f.writeBackFailed;
}

DiskBytes DiskBytes::LoadImage(const std::string& path) {
    Fd f{::open(path.c_str(), O_RDONLY)};
    if (f.fd < 0) throw std::runtime_error("cannot open disk image " + path);
    off_t end = ::lseek(f.fd, 0, SEEK_END);
    if (end < 0) throw std::runtime_error("cannot size disk image " + path);
    DiskBytes disk(static_cast<std::uint64_t>(end));
    std::vector<std::uint8_t> buffer(kChunk);
    off_t pos = 0;
    while (pos < end) {
        off_t data = ::lseek(f.fd, pos, SEEK_DATA);
        if (data < 0) break;  // only holes remain
        off_t hole = ::lseek(f.fd, data, SEEK_HOLE);
        if (hole < 0) hole = end;
        for (off_t at = data; at < hole;) {
            std::size_t n = static_cast<std::size_t>(std::min<off_t>(hole - at, static_cast<off_t>(kChunk)));
            ssize_t got = ::pread(f.fd, buffer.data(), n, at);
            if (got <= 0) throw std::runtime_error("cannot read disk image " + path);
            auto u = static_cast<std::size_t>(got);
            // All-zero blocks stay holes in memory.
            if (!AllZero(buffer.data(), u)) disk.Write(static_cast<std::uint64_t>(at), buffer.data(), u);
            at += got;
        }
        pos = hole;
    }
    return disk;
}

DiskBytes DiskBytes::OpenImage(const std::string& path, ImageMode mode) {
    auto image = std::make_shared<ImageFile>();
    image->path = path;
    image->fd.fd = ::open(path.c_str(), mode == ImageMode::WriteInPlace ? O_RDWR : O_RDONLY);
    if (image->fd.fd < 0) throw std::runtime_error("cannot open disk image " + path);
    off_t end = ::lseek(image->fd.fd, 0, SEEK_END);
    if (end < 0) throw std::runtime_error("cannot size disk image " + path);
    DiskBytes disk(static_cast<std::uint64_t>(end));
    disk.image_ = std::move(image);
    disk.inPlace_ = mode == ImageMode::WriteInPlace;
    return disk;
}

void DiskBytes::SaveImage(const std::string& path) const {
    Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
    if (f.fd < 0) throw std::runtime_error("cannot create disk image " + path);
    if (::ftruncate(f.fd, static_cast<off_t>(size_)) != 0)
        throw std::runtime_error("cannot size disk image " + path);
    auto put = [&](std::uint64_t at, const std::uint8_t* p, std::size_t n) {
        if (::pwrite(f.fd, p, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
            throw std::runtime_error("cannot write disk image " + path);
    };
    std::vector<std::uint8_t> buffer(kChunk);
    if (image_) {
        // The image's data ranges, as this disk reads them now; all-zero chunks stay holes.
        off_t end = static_cast<off_t>(size_);
        off_t pos = 0;
        while (pos < end) {
            off_t data = ::lseek(image_->fd.fd, pos, SEEK_DATA);
            if (data < 0) break;
            off_t hole = ::lseek(image_->fd.fd, data, SEEK_HOLE);
            if (hole < 0 || hole > end) hole = end;
            for (std::uint64_t at = static_cast<std::uint64_t>(data) / kChunk * kChunk;
                 at < static_cast<std::uint64_t>(hole); at += kChunk) {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ - at));
                Read(at, buffer.data(), n);
                if (!AllZero(buffer.data(), n)) put(at, buffer.data(), n);
            }
            pos = hole;
        }
    }
    for (const auto& [index, chunk] : chunks_) {
        std::uint64_t at = index * kChunk;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ - at));
        if (image_ || !AllZero(chunk.data(), n)) put(at, chunk.data(), n);
    }
}

}  // namespace sim
