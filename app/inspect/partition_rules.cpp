// Interpreting the drive layout: partition style and disk identity, the usable range, the
// walk over every entry with its kind and description line, and the Windows partition.
#include <cstdint>
#include <optional>

#include "app/inspect/guid_text.h"
#include "app/inspect/inspection_context.h"
#include "app/inspect/storage_probe.h"
#include "app/model/decimal.h"
#include "common/disk_layout.h"
#include "platform/win/constants.h"

namespace velta {

namespace {

[[noreturn]] void RaiseInvalid(const char16_t* step) { throw Error{step, win::ERROR_INVALID_DATA}; }

// One PARTITION_INFORMATION_EX of the layout; the reply holds offset and length signed.
struct RawEntry {
    std::uint32_t style = 0;
    // Kept signed as in the reply, so the walk can reject zero or negative values before casting
    // them to unsigned.
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::uint32_t number = 0;
    std::uint8_t mbrType = 0;
    std::uint8_t bootIndicator = 0;
    Guid gptType{};
    Guid gptId{};
    std::uint64_t attributes = 0;
};

// The reply was checked to hold every counted entry when it was read.
RawEntry LoadEntry(const std::vector<std::uint8_t>& layout, std::uint32_t index) {
    disk::LayoutEntry e;
    // ReadLayoutEntry fails when the entry at index does not fit in the reply bytes; this is
    // reported under the same step as a short header.
    if (!disk::ReadLayoutEntry(layout.data(), layout.size(), index, &e)) RaiseInvalid(u"Partition table size");
    RawEntry r;
    r.style = e.partitionStyle;
    r.start = static_cast<std::int64_t>(e.startingOffset);
    r.length = static_cast<std::int64_t>(e.partitionLength);
    r.number = e.partitionNumber;
    r.mbrType = e.mbrPartitionType;
    r.bootIndicator = e.mbrBootIndicator;
    r.gptType = e.gptPartitionType;
    r.gptId = e.gptPartitionId;
    r.attributes = e.gptAttributes;
    return r;
}

// Masks to the low nibble, so the caller shifts right by 4 to get the high digit: type 0x07 gives
// '0' then '7'.
char16_t HexDigit(unsigned v) { return u"0123456789abcdef"[v & 0xf]; }

// The extended partition held in a primary slot. index is that slot, and a length of 0 means none
// was found.
struct Container {
    std::uint32_t index = 0;
    std::uint64_t start = 0;
    std::uint64_t length = 0;  // 0: no container
    std::uint64_t End() const { return start + length; }
};

// The extended container among the first four entries of an MBR layout.
Container FindContainer(const std::vector<std::uint8_t>& layout, std::uint32_t count) {
    Container c;
    // Only the first four entries are primary slots. Entries from index 4 on come from the EBR
    // chain and are classified in the main walk.
    for (std::uint32_t i = 0; i < count && i < 4; ++i) {
        RawEntry e = LoadEntry(layout, i);
        if (!disk::IsAnyMbrExtendedType(e.mbrType)) continue;
        // A second extended type among the primary slots refuses the layout instead of picking one
        // of them.
        if (c.length != 0) RaiseInvalid(u"Multiple MBR extended partitions");
        if (e.style != disk::PARTITION_STYLE_MBR || e.start <= 0 || e.length <= 0)
            RaiseInvalid(u"MBR extended partition extent");
        c = Container{i, static_cast<std::uint64_t>(e.start), static_cast<std::uint64_t>(e.length)};
    }
    return c;
}

// Gives the use shown on the map; the kind is chosen separately in the walk, so an EFI partition
// has use Efi but kind Other.
PartitionUse GptUse(const Guid& type) {
    if (type == disk::kBasicDataPartitionType) return PartitionUse::Data;
    if (type == disk::kEfiSystemPartitionType) return PartitionUse::Efi;
    if (type == disk::kMicrosoftReservedPartitionType) return PartitionUse::Reserved;
    if (type == disk::kRecoveryPartitionType) return PartitionUse::Recovery;
    if (type == disk::kLdmMetadataPartitionType || type == disk::kLdmDataPartitionType) return PartitionUse::Dynamic;
    return PartitionUse::Other;
}

// Checked in this order, so a type is Extended only if it is none of NTFS, EFI or recovery.
PartitionUse MbrUse(std::uint8_t type) {
    if (type == disk::kMbrTypeNtfs) return PartitionUse::Data;
    if (type == disk::kMbrTypeEfiSystem) return PartitionUse::Efi;
    if (type == disk::kMbrTypeRecovery) return PartitionUse::Recovery;
    if (disk::IsAnyMbrExtendedType(type)) return PartitionUse::Extended;
    if (type == disk::kMbrTypeLdm) return PartitionUse::Dynamic;
    return PartitionUse::Other;
}

}  // namespace

// InterpretDriveLayout reads only ctx.driveLayout, so the read must come first. Both need
// ctx.disk, logicalSectorSize and geometryDiskSize, which ProbeDisk sets.
void ReadPartitionTable(InspectionContext& ctx) {
    ReadDriveLayout(ctx);
    InterpretDriveLayout(ctx);
}

void InterpretDriveLayout(InspectionContext& ctx) {
    LayoutInspection& r = ctx.record;
    LayoutSnapshot& s = r.snapshot;
    const auto& layout = ctx.driveLayout;
    disk::DriveLayoutHeader header;
    if (!disk::ReadDriveLayoutHeader(layout.data(), layout.size(), &header)) RaiseInvalid(u"Partition table size");
    const std::uint32_t style = header.partitionStyle;
    const std::uint32_t count = header.partitionCount;
    const std::uint64_t sector = s.logicalSectorSize;
    const std::uint64_t diskSize = ctx.geometryDiskSize;

    if (style == disk::PARTITION_STYLE_GPT) {
        s.isGpt = true;
        r.diskSize = diskSize;
        const Guid diskId = header.gptDiskId;
        const auto usableStart = static_cast<std::int64_t>(header.gptStartingUsableOffset);
        const auto usableLength = static_cast<std::int64_t>(header.gptUsableLength);
        // A zero disk GUID, or a usable offset or length that is not positive, is refused before
        // the unsigned casts.
        if (diskId == Guid{} || usableStart <= 0 || usableLength <= 0) RaiseInvalid(u"GPT disk identity");
        auto start = static_cast<std::uint64_t>(usableStart);
        auto length = static_cast<std::uint64_t>(usableLength);
        // diskSize <= start is tested first so the subtraction cannot wrap. With diskSize 1000,
        // start 34 and length 967, the range fails because 967 > 966.
        if (diskSize <= start || length > diskSize - start) RaiseInvalid(u"GPT usable range");
        r.diskGuidText = GuidText(diskId);
        ctx.usableStart = start;
        ctx.usableEnd = start + length;
        // The disk part of the identity becomes "|GPT|" followed by the braced disk GUID.
        ctx.identity += u"|GPT|" + r.diskGuidText;
    } else if (style == disk::PARTITION_STYLE_MBR) {
        s.isGpt = false;
        r.diskSize = diskSize;
        const std::uint32_t signature = header.mbrSignature;
        // A zero signature cannot identify the disk, so it is refused.
        if (signature == 0) RaiseInvalid(u"MBR disk signature");
        r.mbrSignature = signature;
        // The first sector holds the MBR itself, so usable space starts one sector in, for example
        // at 512.
        ctx.usableStart = sector;
        // Up to the 32-bit sector-addressing limit or the disk's end, whichever is lower.
        std::uint64_t limit = sector << 32;
        // With 512-byte sectors the limit is 2^41 bytes (2 TiB). A 3 TiB disk gets usableEnd 2
        // TiB, and a 500 GB disk keeps its own size.
        ctx.usableEnd = diskSize < limit ? diskSize : limit;
        ctx.identity += u"|MBR|" + Decimal(signature);
    } else {
        RaiseInvalid(u"GPT/MBR partition style");
    }
    // r.identityText keeps the identity as it stands here; the entry lines appended in the walk go
    // only into ctx.identity.
    ctx.identity += u"|" + Decimal(ctx.usableStart) + u"|" + Decimal(ctx.usableEnd);
    r.identityText = ctx.identity;
    s.diskSize = diskSize;
    s.usableStart = ctx.usableStart;
    s.usableEnd = ctx.usableEnd;

    const bool gpt = s.isGpt;
    // The container is found before the walk so that entries from index 4 on can be tested against
    // its extent.
    const Container container = gpt ? Container{} : FindContainer(layout, count);
    bool windowsFound = false;  // a partition number of 0 must not hide a second match

    for (std::uint32_t index = 0; index < count; ++index) {
        RawEntry e = LoadEntry(layout, index);
        // An empty MBR slot with zero length is skipped; an empty type that still has a length is
        // refused.
        if (!gpt && e.mbrType == disk::kMbrTypeEmpty) {
            if (e.length == 0) continue;
            RaiseInvalid(u"Unused MBR partition entry");
        }
        // Each entry must carry the layout's own style and a positive extent.
        if (e.style != style || e.start <= 0 || e.length <= 0) RaiseInvalid(u"Partition extent");
        const auto start = static_cast<std::uint64_t>(e.start);
        const auto length = static_cast<std::uint64_t>(e.length);

        std::u16string typeText;
        const char16_t* suffix = u"";
        PartitionKind kind = PartitionKind::Other;
        const PartitionUse use = gpt ? GptUse(e.gptType) : MbrUse(e.mbrType);
        bool link = false;
        if (gpt) {
            // The GPT type text is the type GUID, the partition GUID, then the attribute bits in
            // decimal.
            typeText = GuidText(e.gptType) + u" " + GuidText(e.gptId) + u" " + Decimal(e.attributes);
            // Recorded for every GPT entry, whatever its type.
            r.gptPartitionIds.push_back(GptPartitionId{e.number, e.gptId});
            if (e.gptType == disk::kBasicDataPartitionType) {
                kind = PartitionKind::Data;
                // Only a basic data partition with no attribute bits set counts as plain data on
                // GPT.
                if (e.attributes == 0) r.plainDataNumbers.push_back(e.number);
            } else if (e.gptType == disk::kLdmMetadataPartitionType || e.gptType == disk::kLdmDataPartitionType) {
                kind = PartitionKind::Dynamic;
            }
        } else {
            // The MBR type is shown as two lowercase hex digits, for example 0x07.
            typeText = u"0x";
            typeText.push_back(HexDigit(e.mbrType >> 4));
            typeText.push_back(HexDigit(e.mbrType));
            if (e.mbrType == disk::kMbrTypeLdm) {
                kind = PartitionKind::Dynamic;
            } else if (disk::IsAnyMbrExtendedType(e.mbrType)) {
                kind = PartitionKind::Extended;
                // This is the primary-slot container itself.
                if (container.length != 0 && index == container.index) {
                    suffix = u" [Extended]";
                } else {
                    // Overflow cannot occur: both values are positive signed 64-bit numbers.
                    bool inside = index >= 4 && container.length != 0 && container.start < start &&
                                  start < container.End() && start + length <= container.End() &&
                                  start % sector == 0 && length % sector == 0;
                    // Any other extended-type entry must be an EBR link at index 4 or later. It
                    // must start strictly inside the container, end within it, and be
                    // sector-aligned in both start and length; otherwise the layout is refused.
                    if (!inside) RaiseInvalid(u"MBR extended partition link extent");
                    link = true;
                    suffix = u" [EBR link]";
                }
            } else if (index >= 4 && container.length != 0 && container.start < start && start < container.End()) {
                // Only the EBR chain, reported from index 4 on, describes logical partitions. A
                // primary slot that points into the container stays a primary entry; it then
                // overlaps the container and the layout validation refuses the layout.
                kind = PartitionKind::Logical;
                suffix = u" [Logical]";
            } else if (e.mbrType == disk::kMbrTypeNtfs) {
                kind = PartitionKind::Data;
            }
        }

        // For example, number 2 at 1048576 with length 104857600 and type 0x07 gives "#2 1048576
        // 104857600 0x07".
        std::u16string line = u"#" + Decimal(e.number) + u" " + Decimal(start) + u" " + Decimal(length) + u" " +
                              typeText + suffix;
        ctx.identity += u"|" + line;
        s.partitionLines.push_back(std::move(line));
        // EBR links go into the lines and the identity only. They are never matched to the Windows
        // extent and never added to the partition lists.
        if (link) continue;

        // The Windows partition is the entry whose extent equals the volume's single extent from
        // ProbeWindowsVolume. An extended container never counts, even if its extent matches.
        if (start == ctx.extentStart && length == ctx.extentLength && kind != PartitionKind::Extended) {
            if (windowsFound) RaiseInvalid(u"Ambiguous Windows partition");
            windowsFound = true;
            s.windowsPartitionNumber = e.number;
            s.windowsPartitionLength = length;
            r.windowsEntry = PartitionEntry{start, length, e.number, kind};
        }
        // On MBR, plain data means an NTFS-type Data or Logical entry that is not marked active.
        if (!gpt && e.mbrType == disk::kMbrTypeNtfs && e.bootIndicator == 0 &&
            (kind == PartitionKind::Data || kind == PartitionKind::Logical))
            r.plainDataNumbers.push_back(e.number);
        // Every non-link entry goes into both lists with the same start, length and number.
        r.partitions.push_back(PartitionEntry{start, length, e.number, kind});
        s.mapPartitions.push_back(MapPartition{start, length, e.number, kind, use});
    }
}

}  // namespace velta
