/*
 * Decides what a power cut leaves of each write. WriteStoreFile counts each file write through
 * Faults and applies it to the store at once, so reads see it; while a cut is armed it also
 * records the write in the file's cache list. SettleCaches drops those lists on a clean shutdown.
 * LoseVolatileState instead rebuilds each disk and cached file from its flushed image plus the
 * writes that survive, drawn from a seeded stream so one seed always gives one outcome.
 */
#include "sim/core/power.h"

#include <cstring>
#include <vector>

#include "sim/storage/devices.h"

namespace sim {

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

std::uint64_t Mix(std::uint64_t seed, std::u16string_view name) {
    std::uint64_t h = 0xCBF29CE484222325ull ^ seed;
    for (char16_t c : name) h = (h ^ static_cast<std::uint64_t>(c)) * 0x100000001B3ull;
    return h;
}

// Grows the file with zero bytes when the write reaches past its end: 4 bytes at offset 10 of a
// 6-byte file give a 14-byte file.
void Apply(std::vector<std::uint8_t>& file, std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    if (file.size() < offset + size) file.resize(static_cast<std::size_t>(offset + size));
    if (size > 0) std::memcpy(file.data() + offset, data, size);
}

// A file's cache list at the cut: the file as flushed, then the writes that reached the medium.
std::vector<std::uint8_t> Survivors(const FileStore::FileCache& cache, std::optional<std::uint64_t> seed,
                                    std::uint32_t physicalSectorSize) {
    std::vector<std::uint8_t> file = cache.flushed;
    SeededChoices choices{Mix(seed.value_or(0), cache.path)};
    const std::uint64_t sector = physicalSectorSize == 0 ? 512 : physicalSectorSize;
    for (const auto& w : cache.writes) {
        std::size_t landed = 0;
        // Durable writes land whole. Without a seed nothing else lands; with one, a completed
        // write lands whole or not at all on a coin draw. Draws follow write order, so adding a
        // write shifts every later draw.
        if (w.durable) {
            landed = w.bytes.size();
        } else if (seed && !w.inFlight) {
            landed = choices.Next() % 2 == 0 ? w.bytes.size() : 0;
        } else if (seed) {
            // The stopped write lands a prefix ending at 0, at a sector boundary inside it, or at
            // its end: 2000 bytes at offset 1000 with 512-byte sectors give 0, 24, 536, 1048, 1560
            // or 2000.
            std::vector<std::size_t> ends{0};
            for (std::uint64_t b = (w.offset / sector + 1) * sector; b < w.offset + w.bytes.size(); b += sector)
                ends.push_back(static_cast<std::size_t>(b - w.offset));
            ends.push_back(w.bytes.size());
            landed = ends[choices.Next() % ends.size()];
        }
        if (landed != 0) Apply(file, w.offset, w.bytes.data(), landed);
    }
    return file;
}

}  // namespace

// The watch mode is Off unless a cut is armed; with one armed it is Seeded when the model has a
// cache seed, else LoseAll. The lambdas hold the machine by reference, so the gate must not
// outlive it.
DiskBytes::WriteGate MachineWriteGate(Machine& m) {
    return DiskBytes::WriteGate([&m] { m.faults.DurableWrite(); }, &m.faults, [&m] {
        if (!m.faults.PowerCutArmed()) return DiskBytes::CacheWatch::Off;
        return m.power.cacheSeed ? DiskBytes::CacheWatch::Seeded : DiskBytes::CacheWatch::LoseAll;
    });
}

const Disk* DiskOfPath(const Machine& m, std::u16string_view path) {
    const Volume* v = m.storage.VolumeOfPath(path);
    if (v == nullptr || v->extents.empty()) return nullptr;
    return m.storage.FindDisk(v->extents[0].diskNumber);
}

void WriteStoreFile(Machine& m, const std::u16string& path, std::uint64_t offset, const void* data,
                    std::uint32_t size, bool writeThrough) {
    const bool armed = m.faults.PowerCutArmed();
    FileStore::FileCache* cache = m.files.Cache(path);
    if (armed && cache == nullptr) cache = &m.files.StartCache(path);
    const auto* src = static_cast<const std::uint8_t*>(data);
    if (cache != nullptr) {
        const Disk* disk = DiskOfPath(m, path);
        FileStore::CachedFileWrite w;
        w.offset = offset;
        w.bytes.assign(src, src + size);
        // Written while no cut can come, it counts as on the medium: nothing will take it away.
        w.durable = (writeThrough && disk != nullptr && disk->honoursWriteThrough) || !armed;
        // When DurableWrite throws, the write is kept as the one in flight, never durable, and the
        // exception goes on before the store's bytes are touched, so they keep the older data.
        try {
            m.faults.DurableWrite();
        } catch (...) {
            w.inFlight = true;
            w.durable = false;
            cache->writes.push_back(std::move(w));
            throw;
        }
        cache->writes.push_back(std::move(w));
    } else {
        m.faults.DurableWrite();
    }
    if (auto* bytes = m.files.GetMutable(path)) Apply(*bytes, offset, src, size);
}

void SettleCaches(Machine& m) {
    // File caches can simply be dropped: each write was already applied to the store's bytes,
    // which thus hold the settled state.
    for (Disk* d : m.storage.Disks()) d->bytes.SettleCache();
    m.files.Caches().clear();
}

void LoseVolatileState(Machine& m) {
    const auto seed = m.power.cacheSeed;
    for (Disk* d : m.storage.Disks()) {
        if (d->bytes.CachedWrites().empty()) continue;
        const TableView before = d->Table();
        // Each disk's seed is the model seed xored with a constant plus the disk number, so disks
        // draw differently; the table is read before the loss so FollowPartitions can compare.
        d->bytes.LoseCache(seed ? std::optional<std::uint64_t>(*seed ^ (0xD15C0000ull + d->number)) : std::nullopt,
                           d->physicalSectorSize);
        // The next start finds each volume on its partition as the table on the medium says.
        FollowPartitions(m.storage, d->number, before, d->Table());
    }
    for (auto& [key, cache] : m.files.Caches()) {
        std::vector<std::uint8_t>* bytes = m.files.GetMutable(cache.path);
        if (bytes == nullptr) continue;
        const Disk* disk = DiskOfPath(m, cache.path);
        *bytes = Survivors(cache, seed, disk != nullptr ? disk->physicalSectorSize : 512);
    }
    m.files.Caches().clear();
    if (m.power.registryAtCut == RegistryAtCut::Lost && m.power.registryAtBoot) m.registry = *m.power.registryAtBoot;
}

}  // namespace sim
