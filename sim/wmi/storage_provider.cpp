// MSFT_Disk and MSFT_Partition of the simulated storage provider, derived from the disks and
// volumes, with GetSupportedSize and a Resize that changes the table and the file system.
#include <algorithm>
#include <string>

#include "platform/win/com_constants.h"
#include "sim/core/machine.h"
#include "sim/wmi/provider_parts.h"
#include "sim/wmi/storage_source.h"

namespace sim {

namespace {

// Rounding unit of SupportedSizeOf's shrink floor.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Resize's own return values.
constexpr std::uint32_t kResizeFailed = 4;
constexpr std::uint32_t kResizeInvalidParameter = 5;
constexpr std::uint32_t kResizeSizeNotSupported = 4097;

// Partition IDs append to the disk's ID, so every partition's ObjectId begins with its disk's.
std::u16string DiskObjectId(std::uint32_t disk) {
    return u"{1}\\\\" + std::u16string(kSimHostName) + u"\\Disk" + Decimal(disk);
}

std::u16string PartitionObjectId(std::uint32_t disk, std::uint32_t partition) {
    return DiskObjectId(disk) + u"\\Partition" + Decimal(partition);
}


// Returns null when either key property is missing or not numeric, or no partition matches. The
// result points into `facts`, which must outlive it.
const WmiPartitionFacts* FindPartitionFacts(const StorageFacts& facts, const WmiInstance& target) {
    const WmiValue* diskValue = target.Find(u"DiskNumber");
    const WmiValue* numberValue = target.Find(u"PartitionNumber");
    if (diskValue == nullptr || numberValue == nullptr) return nullptr;
    auto disk = diskValue->AsNumber();
    auto number = numberValue->AsNumber();
    for (const auto& p : facts.partitions)
        if (disk && number && p.diskNumber == *disk && p.number == *number) return &p;
    return nullptr;
}

// Resize's ReturnValue for the storage's Win32 result.
std::uint32_t ResizeResult(std::uint32_t error) {
    // Any other nonzero Win32 error, such as 5, becomes kResizeFailed.
    switch (error) {
        case 0: return 0;
        case 87: return kResizeInvalidParameter;   // ERROR_INVALID_PARAMETER
        case 112: return kResizeSizeNotSupported;  // ERROR_DISK_FULL
        default: return kResizeFailed;
    }
}

struct Limits {
    std::uint32_t returnValue = 0;
    std::uint64_t sizeMin = 0;
    std::uint64_t sizeMax = 0;
};

// Example: keepBytes of 2.5 MiB rounds up to 3 MiB plus 1 MiB of room, giving 4 MiB; a 100 MiB
// partition then gets sizeMin 4 MiB. With keepBytes 0 the floor is 1 MiB. The min keeps sizeMin at
// or below the current size, and the max keeps sizeMax at or above it.
Limits SupportedSizeOf(Machine& machine, const WmiPartitionFacts& p) {
    Limits l;
    // A file system can shrink to what it keeps and a little room; anything else only grows.
    // The simulated NTFS moves no files, so a real one keeps up to its last allocated cluster.
    std::uint64_t used = (p.keepBytes + kMiB - 1) / kMiB * kMiB + kMiB;
    l.sizeMin = p.hasFileSystem ? std::min(p.size, used) : p.size;
    l.sizeMax = std::max(p.size, GrowthLimitOf(machine, p) - p.offset);
    // A test override replaces the ReturnValue and each limit it sets, leaving the derived limits
    // for unset ones.
    auto it = machine.wmi.supportedSize.find({p.diskNumber, p.number});
    if (it != machine.wmi.supportedSize.end()) {
        l.returnValue = it->second.returnValue;
        if (it->second.sizeMin) l.sizeMin = *it->second.sizeMin;
        if (it->second.sizeMax) l.sizeMax = *it->second.sizeMax;
    }
    return l;
}


}  // namespace

// Facts are collected anew on each call, so a disk reflects any earlier Resize.
std::vector<WmiInstance> Disks(Machine& machine) {
    std::vector<WmiInstance> out;
    for (const auto& d : CollectStorageFacts(machine).disks) {
        WmiInstance i;
        i.className = u"MSFT_Disk";
        std::u16string id = DiskObjectId(d.number);
        i.path = ObjectPath(kStorage, i.className, u"ObjectId", id);
        i.Set(u"ObjectId", id);
        i.Set(u"Number", CimUint32(d.number));
        i.Set(u"PartitionStyle", CimUint16(static_cast<std::uint16_t>(d.partitionStyle)));
        i.Set(u"Size", CimUint64(d.size));
        i.Set(u"IsOffline", d.offline);
        i.Set(u"IsReadOnly", d.readOnly);
        // Guid only for GPT (2) and Signature only for MBR (1); otherwise the property is an empty
        // value.
        i.Set(u"Guid", d.partitionStyle == 2 ? WmiValue(d.guid) : WmiValue());
        i.Set(u"Signature", d.partitionStyle == 1 ? CimUint32(d.signature) : WmiValue());
        out.push_back(std::move(i));
    }
    return out;
}

// AccessPaths lists the volume's mount points, then its GUID path; DriveLetter is 0 when no mount
// point is a drive root.
std::vector<WmiInstance> Partitions(Machine& machine) {
    std::vector<WmiInstance> out;
    for (const auto& p : CollectStorageFacts(machine).partitions) {
        WmiInstance i;
        i.className = u"MSFT_Partition";
        std::u16string id = PartitionObjectId(p.diskNumber, p.number);
        i.path = ObjectPath(kStorage, i.className, u"ObjectId", id);
        i.Set(u"ObjectId", id);
        i.Set(u"DiskNumber", CimUint32(p.diskNumber));
        i.Set(u"PartitionNumber", CimUint32(p.number));
        i.Set(u"Offset", CimUint64(p.offset));
        i.Set(u"Size", CimUint64(p.size));
        BstrArray paths;
        for (const auto& a : p.accessPaths) paths.items.emplace_back(a);
        i.Set(u"AccessPaths", std::move(paths));
        i.Set(u"IsBoot", p.isBoot);
        i.Set(u"DriveLetter", CimChar16(p.driveLetter));
        out.push_back(std::move(i));
    }
    return out;
}


// Any method other than GetSupportedSize is handled as Resize. A target that matches no partition
// returns WBEM_E_NOT_FOUND with no output parameters.
WmiCallResult InvokePartition(Machine& machine, const WmiInstance& target, const WmiMethodDef& method,
                              const WmiInstance* in) {
    WmiCallResult r;
    r.out.className = u"__PARAMETERS";
    StorageFacts facts = CollectStorageFacts(machine);
    const WmiPartitionFacts* p = FindPartitionFacts(facts, target);
    if (p == nullptr) {
        r.hr = win::WBEM_E_NOT_FOUND;
        return r;
    }
    Limits limits = SupportedSizeOf(machine, *p);
    if (method.name == u"GetSupportedSize") {
        r.out.Set(u"ReturnValue", CimUint32(limits.returnValue));
        // SizeMin and SizeMax appear only on success.
        if (limits.returnValue == 0) {
            r.out.Set(u"SizeMin", CimUint64(limits.sizeMin));
            r.out.Set(u"SizeMax", CimUint64(limits.sizeMax));
        }
        r.out.Set(u"ExtendedStatus", WmiValue());
        return r;
    }
    // Resize: the size is a CIM uint64, so it arrives as decimal text or as a number.
    const WmiValue* size = in == nullptr ? nullptr : in->Find(u"Size");
    std::optional<std::uint64_t> newSize = size == nullptr ? std::nullopt : size->AsNumber();
    // A missing input instance, a missing Size or a non-numeric Size fails the call itself rather
    // than returning a ReturnValue.
    if (!newSize) {
        r.hr = win::WBEM_E_INVALID_METHOD_PARAMETERS;
        return r;
    }
    std::uint32_t result = 0;
    // Order matters: a forced ReturnValue wins without touching the disk; next the bounds,
    // inclusive at both ends; a size equal to the current one returns 0 without calling
    // ApplyPartitionResize.
    if (machine.wmi.resizeReturnValue) {
        result = *machine.wmi.resizeReturnValue;
    } else if (limits.returnValue != 0 || *newSize < limits.sizeMin || *newSize > limits.sizeMax) {
        result = kResizeSizeNotSupported;
    } else if (*newSize != p->size) {
        result = ResizeResult(ApplyPartitionResize(machine, p->diskNumber, p->number, *newSize));
    }
    r.out.Set(u"ReturnValue", CimUint32(result));
    r.out.Set(u"ExtendedStatus", WmiValue());
    return r;
}

}  // namespace sim
