// The contents of a simulated disk: real bytes, held sparsely in memory, or backed by a raw
// image file. Bytes never written read as zero, so a 2 TiB disk costs only what its tables
// and file systems occupy; zeros written over a hole keep it a hole (in memory and in an
// image file alike), so moving empty space costs nothing either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// How a disk uses the image file it was opened from.
enum class ImageMode {
    CopyOnWrite,   // reads come from the file, writes stay in memory: the file never changes
    WriteInPlace,  // reads and writes go to the file (pread/pwrite); Flush is fdatasync, and
                   // large writes start their way to the file's storage at once
};

class DiskBytes {
public:
    static constexpr std::uint64_t kChunk = 64 * 1024;

    explicit DiskBytes(std::uint64_t size = 0) : size_(size) {}

    std::uint64_t Size() const { return size_; }
    // Reads and writes must lie within the disk; out-of-range access is a logic error.
    // A write lands in the drive's volatile cache: reads see it at once, but it is on the
    // medium only after Flush, or at once when `durable` (write-through the drive honours).
    void Read(std::uint64_t offset, void* out, std::size_t count) const;
    void Write(std::uint64_t offset, const void* data, std::size_t count, bool durable = false);
    std::vector<std::uint8_t> Read(std::uint64_t offset, std::size_t count) const;
    // Copies all of `source` to `offset` (holes stay holes): a partition image, made by mkntfs
    // for example, placed inside a disk.
    void Place(const DiskBytes& source, std::uint64_t offset);
    // Forgets a range (it reads as zero again).
    void Zero(std::uint64_t offset, std::uint64_t count);
    // Makes what was written durable: the drive's cache, and fdatasync for a disk written in
    // place. Returns false when the file system reports a failure.
    bool Flush();

    // The drive's cache as a power cut sees it. Only while a cut could come (a write gate says
    // so) is each write since the last Flush listed, with what the cut needs of it: the bytes
    // it replaced when it may be lost, its own bytes when it may survive; all-zero bytes are
    // not held. Otherwise nothing is listed and a write costs no copy. Writes durable at once
    // are listed too, so that they survive whatever earlier writes are lost.
    enum class CacheWatch { Off, LoseAll, Seeded };
    struct CachedWrite {
        std::uint64_t offset = 0;
        std::uint64_t count = 0;
        std::vector<std::uint8_t> before;  // what the range held; empty: zeros or not needed
        std::vector<std::uint8_t> after;   // what the write put there; empty: zeros or not needed
        bool durable = false;              // on the medium when the write returned
        bool inFlight = false;             // stopped by the power cut before it returned
    };
    const std::vector<CachedWrite>& CachedWrites() const { return cache_; }
    // A clean shutdown: whatever the cache holds reaches the medium (no host flush).
    void SettleCache() { cache_.clear(); }
    // The power goes off. Without a seed every write not yet durable is lost, the one in
    // flight too. With a seed, each of them survives or not by the seed (so a later write may
    // land where an earlier one did not), and the one in flight lands a seeded prefix of its
    // physical sectors. What is left is the medium's.
    void LoseCache(std::optional<std::uint64_t> seed, std::uint32_t physicalSectorSize);

    // Loads a raw image file into memory (holes are skipped where the file system reports
    // them); the file is not kept open.
    static DiskBytes LoadImage(const std::string& path);
    // A disk backed by an image file; throws std::runtime_error when it cannot be opened.
    static DiskBytes OpenImage(const std::string& path, ImageMode mode);
    // Writes the disk as a sparse raw image file of exactly Size() bytes.
    void SaveImage(const std::string& path) const;

    bool FileBacked() const { return image_ != nullptr; }
    bool WritesInPlace() const { return image_ != nullptr && inPlace_; }

    // Bytes held in memory, for tests of sparseness.
    std::size_t ResidentChunks() const { return chunks_.size(); }

    // While gates are installed on this thread, every Write and Zero of any disk reports
    // itself to each of them first, once per call, the innermost first; a gate may throw to stop
    // the write (a power cut). Gates with the same non-null owner (one machine's counter, when
    // a simulated call runs inside another) are asked once. The innermost gate that says
    // whether a power cut is armed decides whether the disks keep their cache lists.
    // Writes outside a gate, as when a test builds a machine, are not reported.
    class WriteGate {
    public:
        explicit WriteGate(std::function<void()> beforeWrite, const void* owner = nullptr,
                           std::function<CacheWatch()> watch = {});
        WriteGate(const WriteGate&) = delete;
        WriteGate& operator=(const WriteGate&) = delete;
        ~WriteGate();

    private:
        std::function<void()> beforeWrite_;
        const void* owner_;
        std::function<CacheWatch()> watch_;
        WriteGate* previous_;
        friend class DiskBytes;
    };

private:
    struct ImageFile;
    using Chunk = std::vector<std::uint8_t>;
    void ReadFromImage(std::uint64_t offset, void* out, std::size_t count) const;
    void WriteToImage(std::uint64_t offset, const void* data, std::size_t count);
    static void StartWriteBack(ImageFile& file, std::uint64_t offset, std::uint64_t count);
    // Whether the image file holds no data in this range (a hole, or past its end).
    bool ImageHole(std::uint64_t offset, std::uint64_t count) const;
    static void BeforeWrite();
    static CacheWatch Watch();
    // Reports the write to the gates and, while a cut could come, keeps it in the cache list.
    void Gate(std::uint64_t offset, const void* data, std::size_t count, bool durable);
    void Store(std::uint64_t offset, const void* data, std::size_t count);
    void StoreZero(std::uint64_t offset, std::uint64_t count);

    std::uint64_t size_ = 0;
    std::map<std::uint64_t, Chunk> chunks_;  // chunk index -> kChunk bytes
    std::shared_ptr<ImageFile> image_;
    bool inPlace_ = false;
    std::vector<CachedWrite> cache_;
};

}  // namespace sim
