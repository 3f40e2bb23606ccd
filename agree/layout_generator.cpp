#include "agree/layout_generator.h"

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace velta::agree {

namespace {

using json = nlohmann::ordered_json;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;
constexpr std::uint64_t kTwoTiB = std::uint64_t{2} << 40;

// Where MBR sector numbers end: 2^32 sectors (2 TiB on 512-byte sectors, 16 TiB on 4096).
std::uint64_t MbrLimit(std::uint32_t ss) { return (std::uint64_t{1} << 32) * ss; }

class Rng {
public:
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t Range(std::uint64_t lo, std::uint64_t hi) {  // inclusive
        return std::uniform_int_distribution<std::uint64_t>(lo, hi)(engine_);
    }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(engine_) < p; }
    // An index drawn with the given weights.
    std::size_t Weighted(std::initializer_list<unsigned> weights) {
        unsigned total = 0;
        for (unsigned w : weights) total += w;
        auto r = static_cast<unsigned>(Range(0, total - 1));
        std::size_t i = 0;
        for (unsigned w : weights) {
            if (r < w) return i;
            r -= w;
            ++i;
        }
        return 0;
    }
    template <typename T>
    T Pick(std::initializer_list<T> items) {
        return *(items.begin() + Range(0, items.size() - 1));
    }
    std::uint64_t Next() { return engine_(); }

private:
    std::mt19937_64 engine_;
};

struct Volume {
    std::string fileSystem = "NTFS";
    std::vector<std::string> mountPoints;
    std::uint64_t used = 0;
    std::optional<json> bitlocker;
    std::optional<json> supportedSize;
    std::uint32_t clusterSize = 4096;
    std::uint64_t fileSystemSize = 0;  // 0: the partition less one sector
};

// Cluster sizes Windows formats NTFS with; 2 MiB (allowed since Windows 10 1709) is refused
// by the inspection, the others divide every amount.
std::uint32_t ClusterSize(Rng& rng, std::uint32_t ss) {
    std::uint32_t c = rng.Pick<std::uint32_t>({4096, 4096, 4096, 4096, 4096, 4096, 512, 8192, 16384, 65536, 262144, 2u << 20});
    if (c == (2u << 20) && !rng.Chance(0.2)) c = 4096;
    return std::max(c, ss);
}

// NTFS counts clusters in 32 bits: a volume of terabytes needs clusters large enough.
std::uint32_t ClusterFor(std::uint64_t length, std::uint32_t cluster) {
    while (length / cluster >= (std::uint64_t{1} << 32) - 1) cluster *= 2;
    return cluster;
}

struct Part {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::string type;          // GPT: a type name; MBR: "0x07" and the like
    std::uint64_t attributes = 0;
    bool active = false;
    bool logical = false;
    std::optional<std::uint64_t> ebr;
    std::optional<Volume> volume;
    std::string role;          // for the summary
    bool markers = false;      // give it random contents to find again

    std::uint64_t End() const { return start + length; }
};

std::string Size(std::uint64_t bytes) {
    if (bytes == 0) return "0";
    if (bytes % kGiB == 0) return std::to_string(bytes / kGiB) + "G";
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + "M";
    if (bytes % kKiB == 0) return std::to_string(bytes / kKiB) + "K";
    return std::to_string(bytes) + "B";
}

// A gap between two partitions, of the sizes that matter to the rules: none, a sector, 4 KiB,
// not a MiB multiple, and whole MiB from one to many.
std::uint64_t Gap(Rng& rng, std::uint32_t ss) {
    switch (rng.Weighted({30, 6, 6, 6, 10, 14, 14, 14})) {
        case 0: return 0;
        case 1: return ss;
        case 2: return std::max<std::uint64_t>(4 * kKiB, ss);
        case 3: return rng.Range(1, 8) * kMiB + ss;
        case 4: return 512 * kKiB < ss ? ss : 512 * kKiB;
        case 5: return rng.Range(1, 7) * kMiB;
        case 6: return rng.Range(1, 64) * 64 * kMiB;
        default: return rng.Range(1, 20) * kGiB;
    }
}

Volume DataVolume(Rng& rng, std::uint64_t length, std::uint32_t ss, char letter) {
    Volume v;
    if (letter != 0) v.mountPoints.push_back(std::string(1, letter) + ":\\");
    if (letter != 0 && rng.Chance(0.1)) v.mountPoints.push_back("C:\\Mount\\" + std::string(1, letter) + "\\");
    if (letter == 0 && rng.Chance(0.3)) v.mountPoints.push_back("C:\\Data\\");
    const std::uint64_t capacity = length - ss;
    switch (rng.Weighted({60, 15, 15, 10})) {
        case 0: v.used = std::min(capacity, rng.Range(1, 64) * kMiB); break;       // mostly free
        case 1: v.used = capacity > kGiB ? capacity - kGiB + rng.Range(0, 200) * kMiB : capacity / 2; break;
        case 2: v.used = capacity > 1200 * kMiB ? capacity - 1200 * kMiB : capacity / 3; break;
        default: v.used = capacity - std::min(capacity, rng.Range(1, 40) * kMiB); break;  // nearly full
    }
    v.used -= v.used % 4096;
    v.clusterSize = ClusterSize(rng, ss);
    if (rng.Chance(0.06)) v.fileSystem = rng.Pick({"FAT32", "ReFS", ""});
    if (rng.Chance(0.08)) {
        v.bitlocker = rng.Pick<json>({json{{"conversionStatus", 1}, {"protectionStatus", 1}},
                                      json{{"conversionStatus", 1}, {"protectionStatus", 0}},
                                      json{{"conversionStatus", 3}, {"protectionStatus", 0}},
                                      json{{"present", false}}});
    }
    if (rng.Chance(0.05)) {
        // A storage provider that allows less than the used bytes and the free space suggest.
        std::uint64_t min = std::min(length, v.used + rng.Range(1, 4) * kGiB);
        v.supportedSize = json{{"min", min - min % kMiB}, {"max", length}};
    }
    return v;
}

Volume WindowsVolume(Rng& rng, std::uint64_t length, std::uint32_t ss) {
    Volume v;
    v.mountPoints.push_back("C:\\");
    const std::uint64_t capacity = length - ss;
    v.used = capacity / 100 * rng.Range(30, 99);
    v.used -= v.used % 4096;
    v.clusterSize = ClusterSize(rng, ss);
    // Now and then the file system does not fill its partition (a partition grown by a tool
    // that left the file system alone).
    if (rng.Chance(0.02)) v.fileSystemSize = capacity - rng.Range(1, 64) * kMiB;
    if (rng.Chance(0.03)) v.fileSystem = "FAT32";
    if (rng.Chance(0.05)) {
        v.bitlocker = rng.Pick<json>({json{{"conversionStatus", 1}, {"protectionStatus", 1}},
                                      json{{"conversionStatus", 2}, {"protectionStatus", 0}},
                                      json{{"conversionStatus", 0}, {"protectionStatus", 0}, {"conversionReturn", 5}}});
    }
    if (rng.Chance(0.05)) v.supportedSize = json{{"min", v.used - v.used % kMiB}, {"max", length}};
    return v;
}

// Lengths of a partition that may give space: more than the 1 GiB always left free, mostly
// MiB multiples, now and then not.
std::uint64_t SourceLength(Rng& rng, std::uint32_t ss) {
    // Every move copies at least the 1 GiB kept free, so most sources stay small.
    std::uint64_t length = (rng.Chance(0.7) ? rng.Range(1100, 1700) : rng.Range(1700, 3 * 1024)) * kMiB;
    if (rng.Chance(0.05)) length += ss;
    return length;
}

json VolumeJson(const Volume& v, std::uint32_t partitionNumber) {
    json j;
    j["disk"] = 0;
    j["partition"] = partitionNumber;
    if (!v.mountPoints.empty()) j["mountPoints"] = v.mountPoints;
    if (v.fileSystem != "NTFS") j["fileSystem"] = v.fileSystem;
    j["used"] = v.used;
    if (v.clusterSize != 4096) j["clusterSize"] = v.clusterSize;
    if (v.fileSystemSize != 0) j["size"] = v.fileSystemSize;
    if (v.bitlocker) j["bitlocker"] = *v.bitlocker;
    if (v.supportedSize) j["supportedSize"] = *v.supportedSize;
    return j;
}

void AddMarkers(GeneratedLayout& layout, const Part& p, std::uint32_t number, Rng& rng, bool windows) {
    std::vector<std::uint64_t> offsets;
    const std::uint64_t usable = p.length - std::min(p.length, 2 * kMiB);
    // A recovery partition is known at boot by its raw boot sector, which a marker must not
    // cover; the sector after it moves with the rest.
    if (!windows) offsets.push_back(p.role == "rec" ? 4096 : 0);
    offsets.push_back(kMiB - 2048);                       // across a MiB boundary
    offsets.push_back(4 * kMiB - 2048);                   // across a copy chunk boundary
    if (usable > 8 * kMiB) offsets.push_back(rng.Range(8, usable / kMiB) * kMiB - 4096);
    if (usable > 2 * kMiB) offsets.push_back(usable - 4096);  // near the end that a shrink keeps
    for (std::uint64_t o : offsets) {
        if (o + 8192 > p.length) continue;
        layout.markers.push_back(Marker{number, o, 8192, rng.Next()});
    }
}

struct Disk {
    bool gpt = true;
    std::uint32_t ss = 512;
    std::uint64_t size = 0;
    std::vector<Part> parts;  // GPT: table order; MBR: primaries in slot order, then logicals
};

void Finish(const Disk& d, Rng& rng, GeneratedLayout& out) {
    json disk;
    disk["number"] = 0;
    disk["size"] = d.size;
    disk["logicalSectorSize"] = d.ss;
    if (d.ss == 512 && rng.Chance(0.3)) disk["physicalSectorSize"] = 4096;
    disk["style"] = d.gpt ? "gpt" : "mbr";
    auto isContainer = [&](const Part& p) { return !d.gpt && (p.type == "0x05" || p.type == "0x0f" || p.type == "0x85"); };
    // Windows numbers the primary partitions first, in slot order, then the logical ones.
    std::vector<std::uint32_t> numbers(d.parts.size(), 0);
    std::uint32_t number = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < d.parts.size(); ++i)
            if (!isContainer(d.parts[i]) && d.parts[i].logical == (pass == 1)) numbers[i] = ++number;
    json partitions = json::array();
    json logical = json::array();
    json volumes = json::array();
    std::ostringstream summary;
    summary << (d.gpt ? "gpt" : "mbr") << "/" << d.ss << " " << Size(d.size) << ":";
    std::set<std::string> mountPoints;
    std::uint64_t previousEnd = 0;
    for (std::size_t i = 0; i < d.parts.size(); ++i) {
        const Part& p = d.parts[i];
        json j;
        j["start"] = p.start;
        j["length"] = p.length;
        if (d.gpt) {
            if (p.type != "basic") j["type"] = p.type;
            if (p.attributes != 0) j["attributes"] = "0x" + [&] {
                std::ostringstream h;
                h << std::hex << p.attributes;
                return h.str();
            }();
        } else {
            j["type"] = p.type;
            if (p.active) j["active"] = true;
            if (p.ebr) j["ebr"] = *p.ebr;
        }
        const bool container = isContainer(p);
        if (p.start > previousEnd && previousEnd != 0) summary << " gap " << Size(p.start - previousEnd);
        summary << " [" << (container ? "ext" : std::to_string(numbers[i])) << " " << p.role << " " << Size(p.length) << "]";
        previousEnd = container ? (p.ebr ? p.start : p.start) : p.End();
        if (p.logical) logical.push_back(j);
        else partitions.push_back(j);
        if (!container && p.volume) {
            Volume v = *p.volume;
            std::erase_if(v.mountPoints, [&](const std::string& mp) { return !mountPoints.insert(mp).second; });
            volumes.push_back(VolumeJson(v, numbers[i]));
        }
        if (!container && p.markers && p.volume) AddMarkers(out, p, numbers[i], rng, p.role == "C:");
    }
    disk["partitions"] = partitions;
    if (!logical.empty()) disk["logical"] = logical;
    json machine;
    machine["description"] = "generated layout, seed " + std::to_string(out.seed);
    machine["disks"] = json::array({disk});
    machine["volumes"] = volumes;
    out.gpt = d.gpt;
    out.sectorSize = d.ss;
    out.summary = summary.str();
    out.machineJson = machine.dump(2);
}

std::uint64_t WindowsLength(Rng& rng, std::uint32_t ss) {
    std::uint64_t length = rng.Pick<std::uint64_t>({8 * kGiB, 30 * kGiB, 60 * kGiB, 120 * kGiB}) +
                           rng.Range(0, 3) * 256 * kMiB;
    if (rng.Chance(0.05)) length += ss;
    return length;
}

Part WindowsPart(Rng& rng, const Disk& d, std::uint64_t start, std::uint64_t length) {
    Part w{start, length, d.gpt ? "basic" : "0x07", 0, false, false, {}, {}, "C:"};
    w.volume = WindowsVolume(rng, length, d.ss);
    w.markers = true;
    return w;
}

std::size_t Primaries(const Disk& d) {
    std::size_t n = 0;
    for (const auto& p : d.parts) n += p.logical ? 0 : 1;
    return n;
}

// An extended container at `start` holding `count` logical partitions of at most 2 GiB.
// Returns the container's end; the first logical partition is D: (a possible source).
std::uint64_t AddExtended(Disk& d, Rng& rng, std::uint64_t start, std::size_t count, char firstLetter,
                          bool firstIsSource, std::uint64_t lastEndsAt) {
    const std::uint32_t ss = d.ss;
    std::vector<Part> logicals;
    std::uint64_t ebr = start;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t lead = rng.Weighted({80, 10, 10}) == 0 ? kMiB : (rng.Chance(0.5) ? 2 * kMiB : ss);
        std::uint64_t length = i == 0 && firstIsSource ? SourceLength(rng, ss) : rng.Range(200, 2048) * kMiB;
        Part l{ebr + lead, length, rng.Chance(0.85) ? "0x07" : "0x83", 0, false, true, ebr, {},
               "L" + std::to_string(i + 1)};
        if (lastEndsAt != 0 && i + 1 == count && i != 0) l.length = lastEndsAt - l.start;
        if (l.type == "0x07") {
            l.volume = DataVolume(rng, l.length, ss, static_cast<char>(firstLetter + i));
            l.markers = l.length < 8 * kGiB;
        }
        logicals.push_back(l);
        ebr = l.End() + (rng.Chance(0.7) ? 0 : rng.Range(1, 4) * kMiB);
    }
    std::uint64_t end = logicals.back().End() + rng.Pick<std::uint64_t>({0, 0, kMiB, 3 * kMiB});
    if (lastEndsAt != 0) end = lastEndsAt;  // free space inside the container up to the limit
    // 0x85 is the Linux extended type, which the table rules count as extended too.
    const std::string type = rng.Pick<std::string>({"0x0f", "0x0f", "0x0f", "0x0f", "0x05", "0x05", "0x05", "0x05", "0x85"});
    d.parts.push_back(Part{start, end - start, type, 0, false, false, {}, {}, "ext"});
    for (auto& l : logicals) d.parts.push_back(l);
    return end;
}

// What fills the space before C: when C: ends far into the disk.
enum class Before {
    Unallocated,  // C: of the usual size, unallocated space before it
    Windows,      // C: itself, from where it would start up to its end
    Partition,    // a large partition of its own before C:
};

// Partitions before C: and C: itself; `cursor` ends at the end of C:. `windowsEnd`, when not
// 0, places C: so that it ends there (far into the disk), with `fill` before it.
// `extendedAllowed` false keeps an extended partition out of the partitions before C:.
void WindowsAndBefore(Disk& d, Rng& rng, std::uint64_t& cursor, std::uint64_t windowsEnd,
                      Before fill = Before::Unallocated, bool extendedAllowed = true) {
    const std::uint32_t ss = d.ss;
    auto add = [&](Part p) {
        d.parts.push_back(p);
        cursor = p.End();
    };
    if (d.gpt) {
        switch (rng.Weighted({45, 20, 15, 20})) {
            case 0:
                add({cursor, 100 * kMiB, "efi", 0, false, false, {}, Volume{"FAT32", {}, 30 * kMiB}, "efi"});
                add({cursor, 16 * kMiB, "msr", 0, false, false, {}, {}, "msr"});
                break;
            case 1:
                add({cursor, 500 * kMiB, "recovery", 0x8000000000000001ull, false, false, {}, Volume{"NTFS", {}, 400 * kMiB}, "rec"});
                add({cursor, 100 * kMiB, "efi", 0, false, false, {}, Volume{"FAT32", {}, 30 * kMiB}, "efi"});
                add({cursor, 16 * kMiB, "msr", 0, false, false, {}, {}, "msr"});
                break;
            case 2:
                break;  // C: first
            default: {
                add({cursor, 100 * kMiB, "efi", 0, false, false, {}, Volume{"FAT32", {}, 30 * kMiB}, "efi"});
                add({cursor, 16 * kMiB, "msr", 0, false, false, {}, {}, "msr"});
                Part e{cursor, 2 * kGiB, "basic", 0, false, false, {}, {}, "E:"};
                e.volume = DataVolume(rng, e.length, ss, 'E');
                e.markers = true;
                add(e);
                cursor += Gap(rng, ss) / ss * ss;
                break;
            }
        }
    } else {
        switch (rng.Weighted({40, 40, 10, 10})) {
            case 0: break;  // C: in the first slot
            case 1:
                add({cursor, 500 * kMiB, "0x07", 0, true, false, {}, Volume{"NTFS", {}, 300 * kMiB}, "sys"});
                break;
            case 2:  // a vendor's partition, then the system partition: C: in the third slot
                add({cursor, 1 * kGiB, "0x27", 0, false, false, {}, Volume{"NTFS", {}, 600 * kMiB}, "oem"});
                add({cursor, 500 * kMiB, "0x07", 0, true, false, {}, Volume{"NTFS", {}, 300 * kMiB}, "sys"});
                break;
            default:  // an extended partition before C:, which then can only take unallocated space
                if (!extendedAllowed) break;
                cursor = AddExtended(d, rng, cursor, rng.Range(1, 2), 'E', false, 0);
                cursor += Gap(rng, ss) / ss * ss;
                break;
        }
    }
    std::uint64_t length = WindowsLength(rng, ss);
    if (windowsEnd != 0 && windowsEnd > cursor + length) {
        if (fill == Before::Windows) {
            length = windowsEnd - cursor;
        } else if (fill == Before::Partition && (d.gpt || Primaries(d) <= 1)) {
            // Not a source and never copied: no markers, and clusters few enough for NTFS.
            Part big{cursor, windowsEnd - length - kMiB - cursor, d.gpt ? "basic" : "0x07", 0, false, false, {}, {}, "big"};
            if (rng.Chance(0.5)) {
                big.type = d.gpt ? "{0FC63DAF-8483-4772-8E79-3D69D8477DE4}" : "0x83";
            } else {
                big.volume = DataVolume(rng, big.length, ss, 'G');
                big.volume->clusterSize = ClusterFor(big.length, big.volume->clusterSize);
            }
            add(big);
        }
        cursor = windowsEnd - length;
    }
    Part w = WindowsPart(rng, d, cursor, length);
    w.volume->clusterSize = ClusterFor(length, w.volume->clusterSize);
    bool anyActive = false;
    for (const auto& p : d.parts) anyActive = anyActive || p.active;
    w.active = !d.gpt && !anyActive;
    add(w);
}

bool HasExtended(const Disk& d) {
    for (const auto& p : d.parts)
        if (p.type == "0x05" || p.type == "0x0f" || p.type == "0x85") return true;
    return false;
}

GeneratedLayout Gpt(Rng& rng, GeneratedLayout out) {
    Disk d;
    d.gpt = true;
    d.ss = rng.Chance(0.2) ? 4096 : 512;
    const std::uint32_t ss = d.ss;
    const std::uint64_t backup = (16384 / ss + 1) * ss;  // entry array and header at the end
    std::uint64_t cursor = kMiB;
    // Now and then C: sits far into the disk: ending at 2 TiB, or with its neighbour across it.
    std::uint64_t windowsEnd = 0;
    if (rng.Chance(0.08)) windowsEnd = kTwoTiB - rng.Pick<std::uint64_t>({0, 0, 512 * kMiB, 3 * kMiB + ss});
    WindowsAndBefore(d, rng, cursor, windowsEnd);
    std::uint64_t gap = Gap(rng, ss) / ss * ss;
    cursor += gap;
    const std::size_t kind = rng.Weighted({45, 6, 6, 4, 10, 4, 15, 10, 3});
    std::uint64_t usableEnd = 0;
    if (kind != 6) {
        Part n{cursor, SourceLength(rng, ss), "basic", 0, false, false, {}, {}, "D:"};
        switch (kind) {
            case 0: break;                                   // plain data
            case 1: n.attributes = 0x4000000000000000ull; n.role = "hidden"; break;
            case 2: n.attributes = rng.Pick<std::uint64_t>({0x8000000000000000ull, 0x1ull, 0x1000000000000000ull}); n.role = "attr"; break;
            case 3: n.type = "msr"; n.role = "msr"; break;
            case 4: n.type = "recovery"; n.attributes = 0x8000000000000001ull; n.role = "rec"; n.length = rng.Range(500, 1500) * kMiB; break;
            case 5: n.type = "{0FC63DAF-8483-4772-8E79-3D69D8477DE4}"; n.role = "linux"; break;
            case 8: n.type = rng.Chance(0.5) ? "ldm-data" : "ldm-metadata"; n.role = "ldm"; break;
            default: break;                                  // data again, other volume facts
        }
        if (n.type != "msr" && n.role != "ldm") {
            n.volume = DataVolume(rng, n.length, ss, n.role == "rec" ? 0 : 'D');
            if (kind == 7) n.volume->mountPoints = {"C:\\Volumes\\D\\"};
            n.markers = true;
        }
        d.parts.push_back(n);
        cursor = n.End();
        if (rng.Chance(0.4)) {
            cursor += Gap(rng, ss) / ss * ss;
            Part after = rng.Chance(0.5) ? Part{cursor, 2 * kGiB, "basic", 0, false, false, {}, {}, "F:"}
                                         : Part{cursor, 600 * kMiB, "recovery", 0x8000000000000001ull, false, false, {}, {}, "rec"};
            after.volume = DataVolume(rng, after.length, ss, after.role == "F:" ? 'F' : 0);
            after.markers = true;
            d.parts.push_back(after);
            cursor = after.End();
        }
        usableEnd = cursor + rng.Pick<std::uint64_t>({0, ss, kMiB, 10 * kGiB, 3 * kMiB + ss});
    } else {
        usableEnd = cursor;  // C: alone up to the gap's end: the gap is all there is
    }
    d.size = usableEnd + backup;
    Finish(d, rng, out);
    return out;
}

GeneratedLayout Mbr(Rng& rng, GeneratedLayout out) {
    Disk d;
    d.gpt = false;
    d.ss = rng.Chance(0.15) ? 4096 : 512;
    const std::uint32_t ss = d.ss;
    const std::uint64_t limit = MbrLimit(ss);
    // Now and then the table reaches the end of what MBR sector numbers can address (more
    // often on the rarer 4096-byte sectors, whose limit is 16 TiB).
    const bool atLimit = rng.Chance(ss == 4096 ? 0.4 : 0.12);
    std::size_t kind = rng.Weighted({35, 20, 10, 8, 5, 12, 5, 4, 4});
    if (atLimit && ss == 4096 && kind > 2 && rng.Chance(0.5)) kind = 0;  // a data partition at 16 TiB
    std::uint64_t cursor = kMiB;

    if (kind == 7) {
        // C: is a logical partition: no layout the program resizes.
        std::uint64_t start = cursor;
        d.parts.push_back(Part{start, 0, "0x0f", 0, false, false, {}, {}, "ext"});
        Part w = WindowsPart(rng, d, start + kMiB, WindowsLength(rng, ss));
        w.logical = true;
        w.ebr = start;
        d.parts.push_back(w);
        Part l{w.End() + kMiB, SourceLength(rng, ss), "0x07", 0, false, true, w.End(), {}, "L2"};
        l.volume = DataVolume(rng, l.length, ss, 'D');
        l.markers = true;
        d.parts.push_back(l);
        d.parts[0].length = l.End() - start;
        d.size = l.End() + rng.Pick<std::uint64_t>({0, 10 * kGiB});
        Finish(d, rng, out);
        return out;
    }

    // The neighbour that gives space ends at the limit (or a sector or a MiB short of it): a
    // small partition far into the disk, so that moving it copies little, with C:,
    // unallocated space or a large partition filling the space before it.
    if (atLimit && kind <= 2 && rng.Chance(ss == 4096 ? 0.9 : 0.6)) {
        const std::uint64_t sourceEnd = limit - rng.Pick<std::uint64_t>({0, 0, 0, ss, kMiB});
        std::vector<Part> source;
        if (kind == 0) {
            Part n{0, SourceLength(rng, ss) + rng.Range(0, 4) * 256 * kMiB, "0x07", 0, false, false, {}, {}, "D:"};
            n.start = sourceEnd - n.length;
            n.volume = DataVolume(rng, n.length, ss, 'D');
            if (rng.Chance(0.5)) n.volume->used = rng.Range(1, 64) * kMiB;  // room to give, mostly
            n.markers = true;
            source.push_back(n);
        } else {
            // Built at the disk's start, then moved so that its last logical partition ends
            // at sourceEnd; the container ends there too, or at the limit.
            Disk scratch;
            scratch.gpt = false;
            scratch.ss = ss;
            AddExtended(scratch, rng, 0, rng.Weighted({60, 25, 15}) + 1, 'D', true, 0);
            const std::uint64_t shift = sourceEnd - scratch.parts.back().End();
            for (Part p : scratch.parts) {
                p.start += shift;
                if (p.ebr) *p.ebr += shift;
                if (!p.logical) p.length = std::min(p.End(), limit) - p.start;
                source.push_back(p);
            }
        }
        const std::uint64_t windowsEnd = source.front().start - Gap(rng, ss) / ss * ss;
        const Before fill = static_cast<Before>(rng.Weighted({50, 25, 25}));
        WindowsAndBefore(d, rng, cursor, windowsEnd, fill, kind == 0);
        for (const auto& p : source) d.parts.push_back(p);
        d.size = limit + rng.Pick<std::uint64_t>({0, 0, kMiB, 100 * kGiB});
        Finish(d, rng, out);
        return out;
    }

    // C: ending exactly at the limit, the disk going on beyond it: nothing usable on its right.
    const bool windowsAtLimit = atLimit && kind == 8;
    WindowsAndBefore(d, rng, cursor, windowsAtLimit ? limit : 0);
    const std::uint64_t windowsEnd = cursor;
    cursor += Gap(rng, ss) / ss * ss;
    std::uint64_t end = cursor;
    const bool extendedBefore = HasExtended(d);
    if (kind == 8) {
        end = windowsAtLimit ? windowsEnd : cursor;
    } else if ((kind == 1 || kind == 2) && !extendedBefore) {
        const std::size_t count = rng.Weighted({45, 35, 20}) + 1;
        end = AddExtended(d, rng, cursor, count, 'D', true, atLimit ? limit : 0);
    } else if (kind != 5) {
        Part n{cursor, SourceLength(rng, ss), "0x07", 0, false, false, {}, {}, "D:"};
        if (kind == 3) { n.type = "0x27"; n.role = "rec"; n.length = rng.Range(500, 1500) * kMiB; }
        if (kind == 4) { n.type = "0x83"; n.role = "linux"; }
        if (kind == 6) { n.type = "0x0c"; n.role = "fat"; }
        if (kind == 9) { n.type = "0x42"; n.role = "ldm"; }
        // A neighbour that gives no space may itself end at the limit.
        if (atLimit && n.type != "0x07") n.length = limit - n.start;
        if (n.type != "0x83" && n.type != "0x42") {
            n.volume = DataVolume(rng, n.length, ss, n.role == "rec" ? 0 : 'D');
            if (n.type == "0x0c") n.volume->fileSystem = "FAT32";
            n.markers = n.length < 8 * kGiB;
        }
        d.parts.push_back(n);
        end = n.End();
        if (Primaries(d) < 4 && end < limit && (atLimit || rng.Chance(0.3))) {
            Part after{end + Gap(rng, ss) / ss * ss, 2 * kGiB, "0x07", 0, false, false, {}, {}, "F:"};
            if (atLimit) after.length = limit - after.start;  // a data partition ending at the limit
            after.volume = DataVolume(rng, after.length, ss, 'F');
            after.markers = after.length < 8 * kGiB;
            d.parts.push_back(after);
            end = after.End();
        }
    }
    std::uint64_t tail = kind == 5 ? 0 : rng.Pick<std::uint64_t>({0, ss, kMiB, 10 * kGiB});
    if (atLimit && kind == 5) end = limit;  // unallocated space up to the limit and beyond
    if (atLimit) tail = rng.Pick<std::uint64_t>({0, kMiB, 100 * kGiB});
    d.size = end + tail;
    Finish(d, rng, out);
    return out;
}

}  // namespace

std::vector<std::uint8_t> MarkerBytes(std::uint64_t seed, std::uint32_t length) {
    std::vector<std::uint8_t> bytes(length);
    std::mt19937_64 engine(seed);
    for (std::uint32_t i = 0; i < length; i += 8) {
        std::uint64_t v = engine();
        for (std::uint32_t k = 0; k < 8 && i + k < length; ++k) bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    return bytes;
}

GeneratedLayout GenerateLayout(std::uint64_t seed) {
    Rng rng(seed * 0x9E3779B97F4A7C15ull + 1);
    GeneratedLayout out;
    out.seed = seed;
    return rng.Chance(0.6) ? Gpt(rng, out) : Mbr(rng, out);
}

}  // namespace velta::agree
