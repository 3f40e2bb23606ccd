/*
 * Builds a fresh snapshot of every disk and its partitions from the machine's storage for the WMI
 * providers, and answers the growth limit and the resize of one partition. Each partition is
 * matched to the first single-extent volume whose disk, offset and length equal its own, and it
 * takes access paths, drive letter, boot flag and file system facts from that volume. Nothing is
 * cached, so a resize shows only in facts collected after it.
 */
#include "sim/wmi/storage_source.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "sim/core/machine.h"
#include "sim/core/text.h"

namespace sim {

namespace {

// Upper-case hex in braces, grouped 8-4-4-4-12: Data1, Data2, Data3, then the first two bytes of
// Data4 as the fourth group and its last six bytes as the fifth.
std::u16string GuidText(const win::GUID& g) {
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string s = u"{";
    auto put = [&](std::uint64_t v, int digits) {
        for (int i = digits - 1; i >= 0; --i) s += kHex[(v >> (4 * i)) & 0xF];
    };
    put(g.Data1, 8);
    s += u'-';
    put(g.Data2, 4);
    s += u'-';
    put(g.Data3, 4);
    s += u'-';
    put(g.Data4[0], 2);
    put(g.Data4[1], 2);
    s += u'-';
    for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
    return s + u"}";
}

// Exactly three characters, a letter of either case, a colon and a backslash: "d:\" matches,
// "D:\mnt\" and "D:" do not.
bool IsDriveRoot(std::u16string_view p) {
    return p.size() == 3 && p[1] == u':' && p[2] == u'\\' &&
           ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z'));
}

// The offset the partition's end may reach, by the same rule the table update follows.
std::uint64_t GrowthLimit(const Disk& d, const TableView& t, const LayoutEntry& p) {
    // GPT starts from the end of the usable area. MBR starts from the disk size capped at 2^32
    // logical sectors (2 TiB with 512-byte sectors, 16 TiB with 4096). A logical partition starts
    // from the end of the last container entry in the table.
    std::uint64_t limit;
    if (t.style == TableStyle::Gpt) {
        limit = t.usableStart + t.usableLength;
    } else {
        limit = std::min<std::uint64_t>(d.Size(), std::uint64_t{d.logicalSectorSize} << 32);
        if (p.logical)
            for (const auto& e : t.entries)
                if (e.container) limit = e.offset + e.length;
    }
    // Only entries after p can lower the limit. A logical partition stops at a later link entry or
    // at another logical partition's record offset; a primary stops at the next entry that is
    // neither logical nor a link.
    for (const auto& e : t.entries) {
        if (!e.Used() || &e == &p) continue;
        if (p.logical) {
            if (e.link && e.offset > p.offset) limit = std::min(limit, e.offset);
            if (e.logical && e.recordOffset > p.offset) limit = std::min(limit, e.recordOffset);
        } else if (!e.logical && !e.link && e.offset > p.offset) {
            limit = std::min(limit, e.offset);
        }
    }
    return limit;
}

}  // namespace

StorageFacts CollectStorageFacts(Machine& machine) {
    StorageFacts facts;
    // The boot partition holds the volume of the Windows directory.
    const Volume* windows = machine.storage.VolumeOfPath(machine.windowsDirectory);
    // The volume on each extent, found once: the first volume lying exactly on it, as a
    // lookup by extent answers.
    std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>, const Volume*> onExtent;
    // Only volumes with one extent can match; emplace keeps the first volume when two share an
    // extent.
    for (const Volume& v : machine.storage.Volumes())
        if (v.extents.size() == 1)
            onExtent.emplace(std::make_tuple(v.extents[0].diskNumber, v.extents[0].offset, v.extents[0].length), &v);

    for (Disk* d : machine.storage.Disks()) {
        TableView t = d->Table();
        WmiDiskFacts disk;
        disk.number = d->number;
        // MSFT_Disk's numbering: GPT 2, MBR 1, anything else 0.
        disk.partitionStyle = t.style == TableStyle::Gpt ? 2 : t.style == TableStyle::Mbr ? 1 : 0;
        disk.size = d->Size();
        if (t.style == TableStyle::Gpt) disk.guid = GuidText(t.diskId);
        // Copied for every style; Disks exposes it only for MBR disks.
        disk.signature = t.mbrSignature;
        disk.offline = d->offline;
        disk.readOnly = d->readOnly;
        facts.disks.push_back(disk);

        for (const auto& e : t.entries) {
            if (!e.IsPartition()) continue;
            WmiPartitionFacts p;
            p.diskNumber = d->number;
            p.number = e.number;
            p.offset = e.offset;
            p.size = e.length;
            auto found = onExtent.find(std::make_tuple(d->number, e.offset, e.length));
            // Without a matching volume the partition keeps the defaults: no access paths, empty
            // volumePath, no drive letter, not boot, no file system.
            if (found != onExtent.end()) {
                const Volume* v = found->second;
                p.accessPaths = v->mountPoints;
                p.volumePath = v->GuidPath();
                p.accessPaths.push_back(p.volumePath);
                for (const auto& mount : v->mountPoints)
                    if (IsDriveRoot(mount)) {
                        // Clearing bit 0x20 upper-cases an ASCII letter, so "c:\" gives 'C'; the
                        // first drive root among the mount points wins.
                        p.driveLetter = static_cast<char16_t>(mount[0] & ~0x20);
                        break;
                    }
                p.isBoot = v == windows;
                const Storage::FileSystemFacts fs = machine.storage.Facts(*v);
                // A named file system that the storage reports as raw counts as none, so
                // SupportedSizeOf will not let the partition shrink.
                p.hasFileSystem = !v->fileSystem.empty() && !fs.raw;
                p.usedBytes = fs.usedBytes;
                p.keepBytes = fs.keepBytes;
            }
            facts.partitions.push_back(std::move(p));
        }
    }
    return facts;
}

// A missing disk or partition yields the partition's current end, so no growth is offered.
std::uint64_t GrowthLimitOf(Machine& machine, const WmiPartitionFacts& partition) {
    const Disk* d = machine.storage.FindDisk(partition.diskNumber);
    if (d == nullptr) return partition.offset + partition.size;
    TableView t = d->Table();
    const LayoutEntry* e = t.FindPartition(partition.number);
    return e == nullptr ? partition.offset + partition.size : GrowthLimit(*d, t, *e);
}

std::uint32_t ApplyPartitionResize(Machine& machine, std::uint32_t diskNumber,
                                   std::uint32_t partitionNumber, std::uint64_t newLength) {
    return machine.storage.ResizePartition(diskNumber, partitionNumber, newLength);
}

}  // namespace sim
