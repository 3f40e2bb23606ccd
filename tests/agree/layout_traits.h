// The traits of a generated layout, read from the loaded machine, shared by the tests of
// the generator and the sweep.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "sim/core/machine.h"

namespace velta::agree {

// What a loaded machine holds, as the partition table and the volumes show it (not as the
// generator meant it): the kinds of layouts the check must see.
inline std::set<std::string> Traits(sim::Machine& m) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    constexpr std::uint64_t kGiB = 1024 * kMiB;
    std::set<std::string> t;
    const sim::Disk* disk = m.storage.FindDisk(0);
    const std::uint32_t ss = disk->logicalSectorSize;
    auto entries = m.storage.Partitions(0);
    const bool gpt = disk->Table().style == sim::TableStyle::Gpt;
    t.insert((gpt ? "gpt/" : "mbr/") + std::to_string(ss));
    const sim::Volume* windows = m.storage.VolumeOfPath(m.windowsDirectory);
    if (windows == nullptr) return t;
    const sim::Extent c = windows->extents[0];
    const sim::LayoutEntry* w = nullptr;
    std::size_t before = 0;
    for (const auto& e : entries) {
        if (!e.IsPartition()) continue;
        if (e.offset == c.offset && e.length == c.length) w = &e;
        else if (e.offset < c.offset && !e.logical) ++before;
    }
    if (w == nullptr) return t;
    t.insert(w->logical ? "windows logical" : before == 0 ? "windows first" : "windows after others");
    if (!gpt && !w->logical && w->slot >= 2) t.insert("windows in slot 3 or 4");
    for (const auto& e : entries)
        if (e.container && e.offset < c.offset && !w->logical) t.insert("windows after an extended partition");
    // The neighbour: the first non-logical entry at or after C:'s end.
    const sim::LayoutEntry* n = nullptr;
    for (const auto& e : entries)
        if (e.Used() && !e.link && !e.logical && e.offset >= c.offset + c.length && (n == nullptr || e.offset < n->offset))
            n = &e;
    if (n == nullptr) {
        t.insert("no neighbour");
    } else {
        const std::uint64_t gap = n->offset - (c.offset + c.length);
        if (gap == 0) t.insert("gap 0");
        else if (gap == ss) t.insert("gap one sector");
        else if (gap == 4096 && ss == 512) t.insert("gap 4 KiB");
        else if (gap % kMiB != 0) t.insert("gap unaligned");
        else t.insert("gap whole MiB");
        if (gpt) {
            if (n->type == sim::gpt_type::BasicData)
                t.insert(n->attributes == 0 ? "neighbour data" : (n->attributes & (1ull << 62)) ? "neighbour hidden" : "neighbour data with attributes");
            else if (n->type == sim::gpt_type::Recovery) t.insert("neighbour recovery");
            else if (n->type == sim::gpt_type::MicrosoftReserved) t.insert("neighbour reserved");
            else if (n->type == sim::gpt_type::LdmData || n->type == sim::gpt_type::LdmMetadata) t.insert("neighbour dynamic");
            else t.insert("neighbour other");
        } else if (n->container) {
            std::size_t inside = 0;
            for (const auto& e : entries) inside += e.logical && e.offset > n->offset && e.offset < n->offset + n->length ? 1 : 0;
            t.insert("neighbour extended with " + std::to_string(inside) + " logical");
            if (n->mbrType == 0x85) t.insert("neighbour extended type 0x85");
        } else if (n->mbrType == 0x07) t.insert("neighbour data");
        else if (n->mbrType == 0x27) t.insert("neighbour recovery");
        else if (n->mbrType == 0x42) t.insert("neighbour dynamic");
        else t.insert("neighbour other");
    }
    const std::uint64_t limit = gpt ? (std::uint64_t{2} << 40) : (std::uint64_t{1} << 32) * ss;
    for (const auto& e : entries)
        if (e.Used() && !e.link && e.offset + e.length == limit) t.insert("a partition ends at the limit");
    if (c.offset + c.length == limit) t.insert("windows ends at the limit");
    // A small neighbour that can give space, ending at the limit: a data partition, or the
    // last logical partition of the container that follows C:.
    if (!gpt && n != nullptr && n->offset + n->length <= limit) {
        const sim::LayoutEntry* last = nullptr;
        if (n->container) {
            for (const auto& e : entries)
                if (e.logical && e.offset > n->offset && e.offset < n->offset + n->length &&
                    (last == nullptr || e.offset > last->offset))
                    last = &e;
        } else if (n->mbrType == 0x07) {
            last = n;
        }
        if (last != nullptr && last->offset + last->length == limit && last->length <= 4 * kGiB)
            t.insert(std::string(n->container ? "last logical" : "data neighbour") + " at the limit/" + std::to_string(ss));
    }
    if (!gpt && disk->bytes.Size() > limit) t.insert("disk beyond the limit");
    for (const auto& v : m.storage.Volumes()) {
        if (v.clusterSize != 0 && v.clusterSize != 4096) t.insert("cluster " + std::to_string(v.clusterSize));
    }
    return t;
}

}  // namespace velta::agree
