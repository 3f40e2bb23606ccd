/*
 * Serializes the claim file's progress record into one 512-byte slot image and back, and picks the
 * newer of the two slots. Encoding lays each field little-endian at a fixed offset and seals the
 * image with a CRC-32 over everything before its last four bytes; decoding refuses any image whose
 * magic, version or CRC disagree, then range-checks the phase fields. NewestClaimRecord decodes
 * both slots independently, so a torn write in one still leaves the other usable.
 */
#include "common/claim_record.h"

#include "common/disk_layout.h"
#include "common/little_endian.h"

namespace velta {

namespace {

constexpr size_t kMagic = 0x000;
constexpr size_t kVersion = 0x004;
constexpr size_t kSequence = 0x008;
// The offsets after the plan follow from its size: 0x010 + 136 = 0x098 for the grow record, and
// 0x098 + 32 = 0x0B8 for the flags.
constexpr size_t kPlan = 0x010;                       // 136 bytes
constexpr size_t kGrow = kPlan + kBootPlanSize;       // 0x098, 32 bytes
constexpr size_t kFlags = kGrow + kGrowPlanSize;      // 0x0B8
constexpr size_t kPhase = 0x0BC;
constexpr size_t kAttempts = 0x0C0;
constexpr size_t kOriginalMbrType = 0x0C4;            // u32, type in the low byte
constexpr size_t kOriginalGptType = 0x0C8;            // 16 bytes
constexpr size_t kBytesMoved = 0x0D8;
constexpr size_t kGrowStep = 0x0E0;
constexpr size_t kMoveResult = 0x0E4;                 // 16 bytes
constexpr size_t kGrowResult = 0x0F4;                 // 32 bytes
constexpr size_t kNtfsBytesBefore = 0x114;
constexpr size_t kStoppedPhase = 0x11C;               // was reserved (zero) space
// Bytes from kEnd up to the CRC stay zero on encode and are still covered by the CRC.
constexpr size_t kEnd = 0x120;
constexpr size_t kCrc = kClaimRecordSize - 4;         // 0x1FC
static_assert(kGrowResult + kGrowResultSize == kNtfsBytesBefore, "fields are packed");
static_assert(kEnd <= kCrc, "the CRC closes the record");

}  // namespace

void EncodeClaimRecord(const ClaimRecord& record, uint8_t* image) {
    // Clearing the whole image first makes every unused byte zero, so the same record always
    // yields the same CRC.
    for (size_t i = 0; i < kClaimRecordSize; ++i) image[i] = 0;
    StoreLe32(image + kMagic, kClaimRecordMagic);
    StoreLe32(image + kVersion, kClaimRecordVersion);
    StoreLe64(image + kSequence, record.sequence);
    for (size_t i = 0; i < kBootPlanSize; ++i) image[kPlan + i] = record.plan[i];
    for (size_t i = 0; i < kGrowPlanSize; ++i) image[kGrow + i] = record.grow[i];
    StoreLe32(image + kFlags, record.flags);
    StoreLe32(image + kPhase, static_cast<uint32_t>(record.phase));
    StoreLe32(image + kAttempts, record.attempts);
    StoreLe32(image + kOriginalMbrType, record.originalMbrType);
    StoreGuid(image + kOriginalGptType, record.originalGptType);
    StoreLe64(image + kBytesMoved, record.bytesMoved);
    StoreLe32(image + kGrowStep, static_cast<uint32_t>(record.growStep));
    StoreLe64(image + kNtfsBytesBefore, record.ntfsBytesBefore);
    StoreLe32(image + kStoppedPhase, record.stoppedPhase);
    uint8_t move[kMoveResultSize];
    EncodeMoveResult(record.moveResult, move);
    for (size_t i = 0; i < kMoveResultSize; ++i) image[kMoveResult + i] = move[i];
    uint8_t grow[kGrowResultSize];
    EncodeGrowResult(record.growResult, grow);
    for (size_t i = 0; i < kGrowResultSize; ++i) image[kGrowResult + i] = grow[i];
    // The CRC covers bytes [0, 0x1FC) and is stored in the last four, after every field is in
    // place.
    StoreLe32(image + kCrc, disk::Crc32(image, kCrc));
}

bool DecodeClaimRecord(const uint8_t* image, size_t size, ClaimRecord* record) {
    if (image == nullptr || record == nullptr || size < kClaimRecordSize) return false;
    if (LoadLe32(image + kMagic) != kClaimRecordMagic) return false;
    if (LoadLe32(image + kVersion) != kClaimRecordVersion) return false;
    // The CRC is checked before any field is read, so a torn or stale slot fails here rather than
    // yielding half-written values.
    if (LoadLe32(image + kCrc) != disk::Crc32(image, kCrc)) return false;
    // Fields go into a local copy and *record is written only after every check passes, so a
    // rejected image leaves the caller's record untouched.
    ClaimRecord r;
    r.sequence = LoadLe64(image + kSequence);
    for (size_t i = 0; i < kBootPlanSize; ++i) r.plan[i] = image[kPlan + i];
    for (size_t i = 0; i < kGrowPlanSize; ++i) r.grow[i] = image[kGrow + i];
    r.flags = LoadLe32(image + kFlags);
    const uint32_t phase = LoadLe32(image + kPhase);
    if (phase < static_cast<uint32_t>(ClaimPhase::Checking) ||
        phase > static_cast<uint32_t>(ClaimPhase::Stopped))
        return false;
    r.phase = static_cast<ClaimPhase>(phase);
    r.attempts = LoadLe32(image + kAttempts);
    // Only the low byte of the stored word is kept.
    r.originalMbrType = static_cast<uint8_t>(LoadLe32(image + kOriginalMbrType));
    r.originalGptType = LoadGuid(image + kOriginalGptType);
    r.bytesMoved = LoadLe64(image + kBytesMoved);
    r.growStep = static_cast<GrowStage>(LoadLe32(image + kGrowStep));
    r.ntfsBytesBefore = LoadLe64(image + kNtfsBytesBefore);
    r.stoppedPhase = LoadLe32(image + kStoppedPhase);
    // Older records hold zero here; a stopped phase belongs to a Stopped record only.
    if (r.stoppedPhase != 0 &&
        (r.phase != ClaimPhase::Stopped || r.stoppedPhase < static_cast<uint32_t>(ClaimPhase::Checking) ||
         r.stoppedPhase > static_cast<uint32_t>(ClaimPhase::Growing)))
        return false;
    if (!DecodeMoveResult(image + kMoveResult, kMoveResultSize, &r.moveResult)) return false;
    if (!DecodeGrowResult(image + kGrowResult, kGrowResultSize, &r.growResult)) return false;
    *record = r;
    return true;
}

bool IsResumablePhase(uint32_t phase) {
    return phase == static_cast<uint32_t>(ClaimPhase::Hiding) || phase == static_cast<uint32_t>(ClaimPhase::Copying) ||
           phase == static_cast<uint32_t>(ClaimPhase::UpdatingTable);
}

int NewestClaimRecord(const uint8_t* file, ClaimRecord* record) {
    ClaimRecord slots[kClaimSlotCount];
    bool valid[kClaimSlotCount] = {};
    for (size_t i = 0; i < kClaimSlotCount; ++i)
        valid[i] = DecodeClaimRecord(file + i * kClaimSlotSize, kClaimSlotSize, &slots[i]);
    int best = -1;
    for (size_t i = 0; i < kClaimSlotCount; ++i)
        if (valid[i] && (best < 0 || slots[i].sequence > slots[best].sequence)) best = static_cast<int>(i);
    if (best >= 0) *record = slots[best];
    return best;
}

}  // namespace velta
