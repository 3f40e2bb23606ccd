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
constexpr std::uint64_t kTwoTiB512 = (std::uint64_t{1} << 32) * 512;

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
};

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
    std::uint64_t length = rng.Range(1100, 3 * 1024) * kMiB;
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
    if (v.bitlocker) j["bitlocker"] = *v.bitlocker;
    if (v.supportedSize) j["supportedSize"] = *v.supportedSize;
    return j;
}

void AddMarkers(GeneratedLayout& layout, const Part& p, std::uint32_t number, Rng& rng, bool windows) {
    std::vector<std::uint64_t> offsets;
    const std::uint64_t usable = p.length - std::min(p.length, 2 * kMiB);
    if (!windows) offsets.push_back(0);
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
    json partitions = json::array();
    json logical = json::array();
    json volumes = json::array();
    std::ostringstream summary;
    summary << (d.gpt ? "gpt" : "mbr") << "/" << d.ss << " " << Size(d.size) << ":";
    std::set<std::string> mountPoints;
    std::uint32_t number = 0;
    std::uint64_t previousEnd = d.gpt ? 0 : 0;
    for (const Part& p : d.parts) {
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
        const bool container = !d.gpt && (p.type == "0x05" || p.type == "0x0f");
        if (!container) ++number;
        if (p.start > previousEnd && previousEnd != 0) summary << " gap " << Size(p.start - previousEnd);
        summary << " [" << (container ? "ext" : std::to_string(number)) << " " << p.role << " " << Size(p.length) << "]";
        previousEnd = container ? p.start : p.End();
        if (p.logical) logical.push_back(j);
        else partitions.push_back(j);
        if (!container && p.volume) {
            Volume v = *p.volume;
            std::erase_if(v.mountPoints, [&](const std::string& mp) { return !mountPoints.insert(mp).second; });
            volumes.push_back(VolumeJson(v, number));
        }
        if (!container && p.markers && p.volume) AddMarkers(out, p, number, rng, p.role == "C:");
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

// Partitions before C: and C: itself; returns the end of C:.
void WindowsAndBefore(Disk& d, Rng& rng, std::uint64_t& cursor) {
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
    } else if (rng.Chance(0.5)) {
        add({cursor, 500 * kMiB, "0x07", 0, true, false, {}, Volume{"NTFS", {}, 300 * kMiB}, "sys"});
    }
    std::uint64_t length = rng.Pick<std::uint64_t>({8 * kGiB, 30 * kGiB, 60 * kGiB, 120 * kGiB}) +
                           rng.Range(0, 3) * 256 * kMiB;
    if (rng.Chance(0.05)) length += ss;
    Part w{cursor, length, d.gpt ? "basic" : "0x07", 0, false, false, {}, {}, "C:"};
    w.active = !d.gpt && d.parts.empty();
    w.volume = WindowsVolume(rng, length, ss);
    w.markers = true;
    add(w);
}

GeneratedLayout Gpt(Rng& rng, GeneratedLayout out) {
    Disk d;
    d.gpt = true;
    d.ss = rng.Chance(0.2) ? 4096 : 512;
    const std::uint32_t ss = d.ss;
    const std::uint64_t backup = (16384 / ss + 1) * ss;  // entry array and header at the end
    std::uint64_t cursor = kMiB;
    WindowsAndBefore(d, rng, cursor);
    std::uint64_t gap = Gap(rng, ss) / ss * ss;
    cursor += gap;
    const std::size_t kind = rng.Weighted({45, 6, 6, 4, 10, 4, 15, 10});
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
            default: break;                                  // data again, other volume facts
        }
        if (n.type != "msr") {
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
    std::uint64_t cursor = kMiB;
    WindowsAndBefore(d, rng, cursor);
    cursor += Gap(rng, ss) / ss * ss;
    // Now and then the last partition ends exactly where MBR fields end on 512-byte sectors.
    const bool atLimit = ss == 512 && rng.Chance(0.1);
    const std::size_t kind = rng.Weighted({35, 20, 10, 8, 5, 12, 5});
    std::uint64_t end = cursor;
    if (kind == 1 || kind == 2) {
        const std::uint64_t containerStart = cursor;
        const std::size_t count = rng.Weighted({45, 35, 20}) + 1;
        std::vector<Part> logicals;
        std::uint64_t ebr = containerStart;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t lead = rng.Weighted({80, 10, 10}) == 0 ? kMiB : (rng.Chance(0.5) ? 2 * kMiB : ss);
            Part l{ebr + lead, i == 0 ? SourceLength(rng, ss) : rng.Range(200, 2048) * kMiB,
                   rng.Chance(0.85) ? "0x07" : "0x83", 0, false, true, ebr, {}, i == 0 ? "L1" : "L" + std::to_string(i + 1)};
            if (atLimit && i + 1 == count) l.length = kTwoTiB512 - l.start;
            if (l.type == "0x07") {
                l.volume = DataVolume(rng, l.length, ss, static_cast<char>('D' + i));
                l.markers = l.length < 8 * kGiB;
            }
            logicals.push_back(l);
            ebr = l.End() + (rng.Chance(0.7) ? 0 : rng.Range(1, 4) * kMiB);
        }
        std::uint64_t containerEnd = logicals.back().End() + (atLimit ? 0 : rng.Pick<std::uint64_t>({0, 0, kMiB, 3 * kMiB}));
        Part c{containerStart, containerEnd - containerStart, kind == 1 ? "0x0f" : "0x05", 0, false, false, {}, {}, "ext"};
        d.parts.push_back(c);
        for (auto& l : logicals) d.parts.push_back(l);
        end = containerEnd;
    } else if (kind != 5) {
        Part n{cursor, SourceLength(rng, ss), "0x07", 0, false, false, {}, {}, "D:"};
        if (kind == 3) { n.type = "0x27"; n.role = "rec"; n.length = rng.Range(500, 1500) * kMiB; }
        if (kind == 4) { n.type = "0x83"; n.role = "linux"; }
        if (kind == 6) { n.type = "0x0c"; n.role = "fat"; }
        if (atLimit) n.length = kTwoTiB512 - n.start;
        if (n.type != "0x83") {
            n.volume = DataVolume(rng, n.length, ss, n.role == "rec" ? 0 : 'D');
            if (n.type == "0x0c") n.volume->fileSystem = "FAT32";
            n.markers = n.length < 8 * kGiB;
        }
        d.parts.push_back(n);
        end = n.End();
        std::size_t primaries = 0;
        for (const auto& p : d.parts) primaries += p.logical ? 0 : 1;
        if (!atLimit && primaries < 4 && rng.Chance(0.3)) {
            Part after{end + Gap(rng, ss) / ss * ss, 2 * kGiB, "0x07", 0, false, false, {}, {}, "F:"};
            after.volume = DataVolume(rng, after.length, ss, 'F');
            after.markers = true;
            d.parts.push_back(after);
            end = after.End();
        }
    }
    std::uint64_t tail = kind == 5 ? 0 : rng.Pick<std::uint64_t>({0, ss, kMiB, 10 * kGiB});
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
