// Simulated PCs staged for one executor run: a disk with the Windows partition and the
// partition whose data moves, NTFS boot sectors on both, pseudo-random data in the source,
// the executor installed under the marker's name, the boot-list entry and the plan values.
// Header-only, shared by the executor's test programs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/boot_records.h"
#include "common/claim_record.h"
#include "common/handoff_names.h"
#include "sim/boot/session_manager.h"
#include "sim/core/machine.h"
#include "sim/storage/partition_table.h"
#include "sim/storage/storage.h"

namespace velta::testing {

inline constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
inline constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

inline const std::u16string kInstalledImage = u"C:\\Windows\\System32\\VeltamoorMarker.exe";
inline const std::u16string kClaimPath = u"C:\\Windows\\VeltamoorMoveLab.claim";

enum class TableKind { Gpt, Mbr };

// What the disk looks like before the run. Offsets in bytes; the defaults make a small
// 'VTM1' on GPT.
struct MoveSetup {
    BootPlanKind kind = BootPlanKind::MovePrimary;
    TableKind table = TableKind::Gpt;
    std::uint32_t sectorSize = 512;
    std::uint64_t diskSize = 32 * MiB;
    std::uint64_t windowsStart = 1 * MiB;
    std::uint64_t windowsLength = 8 * MiB;
    // Between the end of the Windows partition and the next table entry (for 'VTM2' the
    // extended partition, for 'VTM1' the source, for 'VTM3' the trailing partition if any).
    std::uint64_t gap = 0;
    std::uint64_t ebrGap = 1 * MiB;   // 'VTM2': from the first EBR to the source partition
    std::uint64_t sourceLength = 8 * MiB;
    std::uint64_t shift = 4 * MiB;
    bool secondLogical = false;       // 'VTM2': one more logical partition after the source
    std::uint64_t secondLength = 4 * MiB;
    // A partition after the free space ('VTM1', 'VTM3'), which must stay where it is.
    bool trailingPartition = false;
    std::uint64_t trailingLength = 2 * MiB;
    std::uint32_t clusterSize = 4096;
    std::uint64_t growBy = 0;         // 0: what the plan implies (shift + gap; 'VTM3' 4 MiB)
    // The grow value: 32 bytes, 16 bytes, or absent (move-only).
    enum class GrowValue { Full, Short, Absent } growValue = GrowValue::Full;
    std::optional<std::uint32_t> language;  // VeltamoorBootLanguage as REG_DWORD
    // Raw images (made by mkntfs, for example) to place as the source's and C:'s contents
    // instead of a boot sector and pseudo-random bytes; each exactly its partition's length.
    std::string sourceImage;
    std::string windowsImage;
    std::uint64_t seed = 1;
    std::uint32_t physicalSectorSize = 0;  // 0: the logical size
    bool honoursWriteThrough = false;
};

inline const Guid kDiskId = {0x0D15C0DE, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
inline const Guid kWindowsPartitionId = {0x11111111, 0xAAAA, 0x4BBB, {0x8C, 0xCC, 1, 2, 3, 4, 5, 6}};
inline const Guid kSourcePartitionId = {0x22222222, 0xAAAA, 0x4BBB, {0x8C, 0xCC, 6, 5, 4, 3, 2, 1}};
inline const Guid kTrailingPartitionId = {0x33333333, 0xAAAA, 0x4BBB, {0x8C, 0xCC, 9, 9, 9, 9, 9, 9}};
inline const Guid kWindowsVolumeId = {0xC0C0C0C0, 0x1234, 0x4567, {0x89, 0xAB, 0xCD, 0xEF, 1, 1, 1, 1}};
inline const Guid kSourceVolumeId = {0xD0D0D0D0, 0x1234, 0x4567, {0x89, 0xAB, 0xCD, 0xEF, 2, 2, 2, 2}};
inline constexpr std::uint32_t kMbrSignature = 0x5EED1234;
// What Windows gives a recovery partition: required, and no drive letter.
inline constexpr std::uint64_t kRecoveryAttributes = 0x8000000000000001ull;

// Pseudo-random bytes, the same for the same seed (splitmix64: cheap even in a debug build).
inline std::vector<std::uint8_t> RandomBytes(std::uint64_t count, std::uint64_t seed) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(bytes.data() + i, &z, 8);
    }
    return bytes;
}

class MoveMachine {
public:
    explicit MoveMachine(const MoveSetup& setup) : setup_(setup) {
        Build();
        Stage();
    }

    const MoveSetup& setup() const { return setup_; }
    sim::Disk& disk() { return *m.storage.FindDisk(0); }

    // Sets the handoff values anew: the entry, the image, plan, grow and language.
    void Stage() {
        m.files.Put(kInstalledImage, sim::MoveLabImageBytes());
        PutBootEntry();
        uint8_t planImage[kBootPlanSize];
        EncodeBootPlan(plan, planImage);
        SetBinary(kVeltamoorMoveLabPlan, std::vector<std::uint8_t>(planImage, planImage + kBootPlanSize));
        uint8_t growImage[kGrowPlanSize];
        EncodeGrowPlan(grow, growImage);
        switch (setup_.growValue) {
            case MoveSetup::GrowValue::Full:
                SetBinary(kVeltamoorMoveLabGrow, std::vector<std::uint8_t>(growImage, growImage + kGrowPlanSize));
                break;
            case MoveSetup::GrowValue::Short:
                SetBinary(kVeltamoorMoveLabGrow, std::vector<std::uint8_t>(growImage, growImage + kGrowPlanShortSize));
                break;
            case MoveSetup::GrowValue::Absent:
                m.registry.Delete(sim::kSessionManagerKey, kVeltamoorMoveLabGrow);
                break;
        }
        if (setup_.language) m.registry.SetDword(sim::kSessionManagerKey, kVeltamoorBootLanguage, *setup_.language);
    }

    void PutBootEntry() {
        m.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *", kBootEntry});
    }

    void SetBinary(std::u16string_view name, std::vector<std::uint8_t> bytes) {
        m.registry.Set(sim::kSessionManagerKey, name, sim::RegistryValue{sim::REG_BINARY, std::move(bytes)});
    }

    void WritePlan() {
        uint8_t planImage[kBootPlanSize];
        EncodeBootPlan(plan, planImage);
        SetBinary(kVeltamoorMoveLabPlan, std::vector<std::uint8_t>(planImage, planImage + kBootPlanSize));
        uint8_t growImage[kGrowPlanSize];
        EncodeGrowPlan(grow, growImage);
        if (setup_.growValue == MoveSetup::GrowValue::Full)
            SetBinary(kVeltamoorMoveLabGrow, std::vector<std::uint8_t>(growImage, growImage + kGrowPlanSize));
    }

    // The executor's run at the next restart.
    sim::BootProgramRun Restart() {
        auto runs = sim::Restart(m);
        for (auto& r : runs)
            if (r.started == sim::BootImage::MoveLab) return r;
        return sim::BootProgramRun{};
    }

    std::optional<std::vector<std::uint8_t>> Value(std::u16string_view name) {
        auto v = m.registry.Get(sim::kSessionManagerKey, name);
        if (!v) return std::nullopt;
        return v->data;
    }
    std::optional<MoveResult> Result() {
        auto v = Value(kVeltamoorMoveLabResult);
        MoveResult r;
        if (!v || !DecodeMoveResult(v->data(), v->size(), &r)) return std::nullopt;
        return r;
    }
    std::optional<GrowResult> Grow() {
        auto v = Value(kVeltamoorMoveLabGrowResult);
        GrowResult r;
        if (!v || !DecodeGrowResult(v->data(), v->size(), &r)) return std::nullopt;
        return r;
    }
    std::optional<DrawCounters> Display() {
        auto v = Value(kVeltamoorMoveLabDisplay);
        DrawCounters r;
        if (!v || !DecodeDrawCounters(v->data(), v->size(), &r)) return std::nullopt;
        return r;
    }
    // The newest valid record of the claim file's two slots.
    std::optional<ClaimRecord> Claim() {
        const auto* bytes = m.files.Get(kClaimPath);
        if (bytes == nullptr) return std::nullopt;
        std::vector<std::uint8_t> file(kClaimFileSize, 0);
        std::copy_n(bytes->begin(), std::min(bytes->size(), file.size()), file.begin());
        ClaimRecord r;
        if (NewestClaimRecord(file.data(), &r) < 0) return std::nullopt;
        return r;
    }

    std::vector<std::uint8_t> Read(std::uint64_t offset, std::uint64_t count) {
        return disk().bytes.Read(offset, static_cast<std::size_t>(count));
    }
    // The whole disk as one digest per MiB, for comparisons before and after (cheaper than a
    // copy, and it names the MiB that changed).
    std::vector<std::uint64_t> Snapshot() {
        std::vector<std::uint64_t> digests;
        std::vector<std::uint64_t> words(MiB / 8);
        const std::uint64_t size = disk().Size();
        for (std::uint64_t at = 0; at < size; at += MiB) {
            const std::uint64_t n = size - at < MiB ? size - at : MiB;
            std::fill(words.begin(), words.end(), 0);
            disk().bytes.Read(at, words.data(), static_cast<std::size_t>(n));
            std::uint64_t h = 0xCBF29CE484222325ull;
            for (std::uint64_t w : words) h = (h ^ w) * 0x100000001B3ull + (h >> 29);
            digests.push_back(h);
        }
        return digests;
    }

    // Bytes of the source partition as they were staged.
    std::vector<std::uint8_t> sourceBefore;
    // The same of the Windows partition.
    std::vector<std::uint8_t> windowsBefore;
    BootPlan plan;
    GrowPlan grow;
    std::uint64_t trailingStart = 0;
    std::vector<std::uint8_t> trailingBefore;
    std::uint64_t secondStart = 0;  // 'VTM2': the second logical partition
    std::vector<std::uint8_t> secondBefore;
    sim::Machine m;

private:
    void Build() {
        const MoveSetup& s = setup_;
        const std::uint64_t windowsEnd = s.windowsStart + s.windowsLength;
        sim::Disk& d = m.storage.AddDisk(0, s.diskSize, s.sectorSize, s.physicalSectorSize);
        // Like most drives behind Windows' SATA driver, the default one ignores write-through:
        // only a flush puts a write on the medium.
        d.honoursWriteThrough = s.honoursWriteThrough;
        const bool logical = s.kind == BootPlanKind::MoveLogical;
        const bool grows = s.kind == BootPlanKind::GrowOnly;
        // 'VTM4': the source is the recovery partition, with no volume Windows gives a name.
        const bool recovery = s.kind == BootPlanKind::MoveRecovery;
        const std::uint64_t neighbourStart = windowsEnd + s.gap;
        const std::uint64_t sourceStart = logical ? neighbourStart + s.ebrGap : neighbourStart;
        const std::uint64_t growBy = s.growBy != 0 ? s.growBy : grows ? 4 * MiB : s.shift + s.gap;
        const std::uint64_t freeEnd = grows ? windowsEnd + growBy : sourceStart + s.sourceLength + s.shift;
        trailingStart = freeEnd + (grows ? s.gap : 0);

        if (s.table == TableKind::Gpt) {
            std::vector<sim::GptPartitionSpec> parts = {
                {s.windowsStart, s.windowsLength, sim::gpt_type::BasicData, kWindowsPartitionId, 0, u"Windows"}};
            if (recovery)
                parts.push_back({sourceStart, s.sourceLength, sim::gpt_type::Recovery, kSourcePartitionId,
                                 kRecoveryAttributes, u"Recovery"});
            else if (!grows)
                parts.push_back({sourceStart, s.sourceLength, sim::gpt_type::BasicData, kSourcePartitionId, 0, u"Data"});
            if (s.trailingPartition)
                parts.push_back({trailingStart, s.trailingLength, sim::gpt_type::Recovery, kTrailingPartitionId, 0, u"Recovery"});
            sim::WriteGpt(d.bytes, s.sectorSize, kDiskId, parts);
        } else {
            std::vector<sim::MbrPartitionSpec> primaries = {{s.windowsStart, s.windowsLength, 0x07, true}};
            std::vector<sim::MbrPartitionSpec> logicals;
            if (logical) {
                std::uint64_t extendedEnd = sourceStart + s.sourceLength + s.shift;
                logicals.push_back({sourceStart, s.sourceLength, 0x07, false, neighbourStart});
                if (s.secondLogical) {
                    const std::uint64_t secondEbr = extendedEnd;
                    logicals.push_back({secondEbr + MiB, s.secondLength, 0x07, false, secondEbr});
                    extendedEnd = secondEbr + MiB + s.secondLength;
                }
                primaries.push_back({neighbourStart, extendedEnd - neighbourStart, 0x0F, false});
            } else if (!grows) {
                primaries.push_back({sourceStart, s.sourceLength, recovery ? std::uint8_t{0x27} : std::uint8_t{0x07}, false});
            }
            if (s.trailingPartition) primaries.push_back({trailingStart, s.trailingLength, 0x27, false});
            sim::WriteMbr(d.bytes, s.sectorSize, kMbrSignature, primaries, logicals);
        }

        // C: and its NTFS; the data inside is not the executor's business, but it must not change.
        if (!s.windowsImage.empty()) {
            d.bytes.Place(sim::DiskBytes::LoadImage(s.windowsImage), s.windowsStart);
        } else {
            sim::WriteNtfsBootSector(d.bytes, s.windowsStart, s.windowsLength, s.sectorSize, s.clusterSize);
            auto filler = RandomBytes(s.windowsLength - 2 * s.sectorSize, s.seed + 100);
            d.bytes.Write(s.windowsStart + s.sectorSize, filler.data(), filler.size());
        }
        sim::Volume c;
        c.guid = kWindowsVolumeId;
        c.mountPoints = {u"C:\\"};
        c.clusterSize = s.clusterSize;
        c.usedBytes = s.windowsLength / 2;
        m.storage.AddVolumeOnPartition(0, 1, c);
        windowsBefore = Read(s.windowsStart, s.windowsLength);

        if (!grows) {
            if (!s.sourceImage.empty()) {
                d.bytes.Place(sim::DiskBytes::LoadImage(s.sourceImage), sourceStart);
            } else {
                sim::WriteNtfsBootSector(d.bytes, sourceStart, s.sourceLength, s.sectorSize, s.clusterSize);
                auto data = RandomBytes(s.sourceLength - 2 * s.sectorSize, s.seed);
                d.bytes.Write(sourceStart + s.sectorSize, data.data(), data.size());
            }
            if (recovery) {
                sourceBefore = Read(sourceStart, s.sourceLength);
                auto unallocated = RandomBytes(s.shift, s.seed + 200);
                d.bytes.Write(sourceStart + s.sourceLength, unallocated.data(), unallocated.size());
            }
        }
        if (!grows && !recovery) {
            sim::Volume dv;
            dv.guid = kSourceVolumeId;
            dv.mountPoints = {u"D:\\"};
            dv.clusterSize = s.clusterSize;
            dv.usedBytes = s.sourceLength / 4;
            const sim::TableView t = d.Table();
            const sim::LayoutEntry* source = nullptr;
            for (const auto& e : t.entries)
                if (e.IsPartition() && e.offset == sourceStart) source = &e;
            if (source == nullptr) throw std::logic_error("the source partition is not in the table");
            m.storage.AddVolumeOnPartition(0, *source, dv);
            sourceBefore = Read(sourceStart, s.sourceLength);
            // The space the source gives up holds old bytes, as it does after an online shrink.
            auto stale = RandomBytes(s.shift, s.seed + 200);
            d.bytes.Write(sourceStart + s.sourceLength, stale.data(), stale.size());
        }

        // The partitions after the move, whose bytes must stay as they are.
        if (s.trailingPartition) {
            auto bytes = RandomBytes(s.trailingLength, s.seed + 300);
            d.bytes.Write(trailingStart, bytes.data(), bytes.size());
            trailingBefore = bytes;
        }
        if (logical && s.secondLogical) {
            secondStart = sourceStart + s.sourceLength + s.shift + MiB;
            auto bytes = RandomBytes(s.secondLength, s.seed + 400);
            d.bytes.Write(secondStart, bytes.data(), bytes.size());
            secondBefore = bytes;
        }

        plan.magic = static_cast<std::uint32_t>(s.kind);
        plan.diskNumber = 0;
        plan.windowsPartitionNumber = 1;
        plan.bytesPerSector = s.sectorSize;
        plan.diskSize = s.diskSize;
        plan.windowsStart = s.windowsStart;
        plan.windowsLength = s.windowsLength;
        if (s.table == TableKind::Gpt) {
            plan.gptDiskId = kDiskId;
            plan.windowsPartitionId = kWindowsPartitionId;
        } else {
            plan.mbrSignature = kMbrSignature;
        }
        if (grows) {
            plan.sourceStart = windowsEnd;
        } else {
            plan.sourcePartitionNumber = 2;
            if (s.table == TableKind::Gpt) plan.sourcePartitionId = kSourcePartitionId;
            if (!recovery) plan.sourceVolumeId = kSourceVolumeId;
            plan.sourceStart = sourceStart;
            plan.sourceLength = s.sourceLength;
            plan.shift = s.shift;
        }
        grow.windowsVolumeId = kWindowsVolumeId;
        grow.growBy = growBy;
        grow.neighbourStart = grows ? 0 : neighbourStart;
    }

    MoveSetup setup_;
};

// The source partition as the disk and the claim record alone tell it: bytes below
// total − bytesMoved at the old place, the rest at the new place. Without a record nothing
// has moved.
inline std::vector<std::uint8_t> ReconstructSource(MoveMachine& mm) {
    BootPlan plan = mm.plan;
    std::uint64_t moved = 0;
    if (auto record = mm.Claim()) {
        BootPlan recorded;
        if (!DecodeBootPlan(record->plan, kBootPlanSize, &recorded)) return {};
        plan = recorded;
        moved = record->bytesMoved;
    }
    if (moved > plan.sourceLength) return {};
    const std::uint64_t split = plan.sourceLength - moved;
    auto old = mm.Read(plan.sourceStart, split);
    auto moved_ = mm.Read(plan.sourceStart + plan.shift + split, moved);
    old.insert(old.end(), moved_.begin(), moved_.end());
    return old;
}

}  // namespace velta::testing
