// The boot-screen progress line and texts, and the claim file's progress record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "boot/executor/boot_text.h"
#include "common/claim_record.h"
#include "common/little_endian.h"

namespace velta::boot {
namespace {

// Kept as an alias so the progress cases below read in MiB.
constexpr uint64_t MiB = kMebibyte;

// Builds the line into a buffer of kProgressLineUnits and checks that the returned count points at
// a terminating zero. The line is therefore both counted and zero-ended, and the string holds only
// the counted units.
std::u16string Line(uint64_t moved, uint64_t total, bool chinese) {
    char16_t line[kProgressLineUnits];
    const uint32_t n = BuildProgressLine(moved, total, chinese, line);
    EXPECT_EQ(line[n], 0);
    return std::u16string(line, n);
}

// Percent and GB are both cut down, never rounded. For example, 1023/1024 shows 99%, not 100%, and
// 1023 MiB shows 0.9 GB. GB here means GiB: 3584 MiB / 1024 = 3.5. With 4 of 9 MiB moved, 44.4%
// shows as 44%, and both sizes show 0.0. The 2^50-byte case gives 1048576 GiB and checks that the
// percent still comes out at 100 with values this large.
TEST(ProgressLine, Table) {
    struct Case {
        uint64_t moved, total;
        bool chinese;
        const char16_t* expected;
    } cases[] = {
        {3584 * MiB, 10240 * MiB, false, u"Moving 35% (3.5/10.0 GB)"},
        {0, 10240 * MiB, false, u"Moving 0% (0.0/10.0 GB)"},
        {0, 1 * MiB, false, u"Moving 0% (0.0/0.0 GB)"},
        {4 * MiB, 9 * MiB, false, u"Moving 44% (0.0/0.0 GB)"},
        {1023 * MiB, 1024 * MiB, false, u"Moving 99% (0.9/1.0 GB)"},
        {1024 * MiB, 1024 * MiB, false, u"Moving 100% (1.0/1.0 GB)"},
        {2047 * MiB, 4096 * MiB, true, u"正在移动 49% (1.9/4.0 GB)"},
        {uint64_t{1} << 50, uint64_t{1} << 50, false, u"Moving 100% (1048576.0/1048576.0 GB)"},
    };
    // Only the counted part of each line is compared, so the terminator check inside Line is what
    // guards the end.
    for (const Case& c : cases) EXPECT_EQ(Line(c.moved, c.total, c.chinese), c.expected);
}

// The Chinese MovingPrefix ends in a space, so the percent that BuildProgressLine appends after it
// stays apart, as in the Chinese progress case above.
TEST(BootTexts, BothLanguages) {
    EXPECT_EQ(std::u16string(BootTextFor(BootText::UpdatingPartitions, false)), u"Updating partitions");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::UpdatingPartitions, true)), u"更新分区表");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::ExtendingPartition, false)), u"Extending partition");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::ExtendingPartition, true)), u"扩展系统分区");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::ExtendingNtfs, false)), u"Extending NTFS");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::ExtendingNtfs, true)), u"扩展 NTFS");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::ResizeComplete, false)), u"Resize complete");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::ResizeComplete, true)), u"扩容完成");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::ResizeIncomplete, false)), u"Resize incomplete");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::ResizeIncomplete, true)), u"扩容未完成");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::MoveComplete, false)), u"Move complete");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::MoveComplete, true)), u"移动完成");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::MoveStopped, false)), u"Move stopped");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::MoveStopped, true)), u"移动中止");
    EXPECT_EQ(std::u16string(BootTextFor(BootText::MovingPrefix, true)), u"正在移动 ");
}

// Every field gets a distinct nonzero value, so a field that is written to the wrong offset, or
// swapped with another, shows up in the layout checks or the round trip. Plan bytes are i*7 and
// grow bytes are 0xF0 - i, so every position differs from its neighbours.
ClaimRecord SampleRecord() {
    ClaimRecord r;
    r.sequence = 0x1122334455667788ull;
    for (size_t i = 0; i < kBootPlanSize; ++i) r.plan[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < kGrowPlanSize; ++i) r.grow[i] = static_cast<uint8_t>(0xF0 - i);
    r.flags = kClaimGrowPresent | kClaimGrowFull;
    r.phase = ClaimPhase::Copying;
    r.attempts = 2;
    r.originalMbrType = 0x07;
    r.originalGptType = {0xEBD0A0A2, 0xB9E5, 0x4433, {0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7}};
    r.bytesMoved = 0x0123456789ABCDEFull;
    r.growStep = GrowStage::CheckPartition;
    r.ntfsBytesBefore = 0x0A0B0C0D0E0F1011ull;
    r.moveResult = {MoveStage::VerifyTarget, static_cast<int32_t>(0xC0000185u), 12 * MiB};
    r.growResult = {GrowStage::GrowPartition, static_cast<int32_t>(0xC0000001u), 8 * MiB, 7 * MiB, 0};
    r.bytesCopied = 0x0102030405060708ull;
    r.copyKind = CopyKind::WholeDirty;
    return r;
}

TEST(ClaimRecord, RoundTripAndLayout) {
    const ClaimRecord r = SampleRecord();
    uint8_t image[kClaimRecordSize];
    // EncodeClaimRecord fills exactly kClaimRecordSize bytes. The offsets checked below pin the
    // on-disk layout, so moving a field breaks any record already on disk.
    EncodeClaimRecord(r, image);
    EXPECT_EQ(image[0], 'C');
    EXPECT_EQ(image[1], 'M');
    EXPECT_EQ(image[2], 'T');
    EXPECT_EQ(image[3], 'V');
    EXPECT_EQ(LoadLe32(image + 0x04), 2u);
    EXPECT_EQ(LoadLe64(image + 0x08), r.sequence);
    // The plan starts at offset 0x10. Byte 135 of the plan holds 135 * 7 = 945, which is cut to 8
    // bits: 945 - 768 = 177.
    EXPECT_EQ(image[0x10 + 135], static_cast<uint8_t>(135 * 7));
    EXPECT_EQ(image[0x98], 0xF0);
    // The two claim flags together encode as 3, and the copying phase also encodes as 3. Enum and
    // flag values are stored as little-endian 32-bit numbers.
    EXPECT_EQ(LoadLe32(image + 0xB8), 3u);
    EXPECT_EQ(LoadLe32(image + 0xBC), 3u);  // copying
    EXPECT_EQ(LoadLe32(image + 0xC0), 2u);
    EXPECT_EQ(LoadLe32(image + 0xC4), 7u);
    EXPECT_EQ(LoadLe32(image + 0xC8), 0xEBD0A0A2u);
    EXPECT_EQ(LoadLe64(image + 0xD8), r.bytesMoved);
    // The grow step, the move stage and its NTSTATUS are stored by value. 0xC0000185 survives the
    // round trip through int32_t because it is stored as its 32 bits.
    EXPECT_EQ(LoadLe32(image + 0xE0), 4u);
    EXPECT_EQ(LoadLe32(image + 0xE4), 9u);
    EXPECT_EQ(LoadLe32(image + 0xE8), 0xC0000185u);
    EXPECT_EQ(LoadLe64(image + 0xEC), 12 * MiB);
    EXPECT_EQ(LoadLe32(image + 0xF4), 3u);
    EXPECT_EQ(LoadLe64(image + 0x104), 7 * MiB);
    EXPECT_EQ(LoadLe64(image + 0x114), r.ntfsBytesBefore);
    EXPECT_EQ(LoadLe64(image + 0x120), r.bytesCopied);
    EXPECT_EQ(LoadLe32(image + 0x128), 3u);  // the whole partition: dirty
    for (size_t at = 0x12C; at < 0x134; ++at) EXPECT_EQ(image[at], 0) << "the duration's room is kept free";

    ClaimRecord back;
    // Decoding accepts the image it was just given. Only a subset of the move and grow result
    // fields is compared back.
    ASSERT_TRUE(DecodeClaimRecord(image, sizeof image, &back));
    EXPECT_EQ(back.sequence, r.sequence);
    EXPECT_EQ(0, std::memcmp(back.plan, r.plan, kBootPlanSize));
    EXPECT_EQ(0, std::memcmp(back.grow, r.grow, kGrowPlanSize));
    EXPECT_EQ(back.flags, r.flags);
    EXPECT_EQ(back.phase, r.phase);
    EXPECT_EQ(back.attempts, r.attempts);
    EXPECT_EQ(back.originalMbrType, r.originalMbrType);
    EXPECT_EQ(back.originalGptType, r.originalGptType);
    EXPECT_EQ(back.bytesMoved, r.bytesMoved);
    EXPECT_EQ(back.growStep, r.growStep);
    EXPECT_EQ(back.ntfsBytesBefore, r.ntfsBytesBefore);
    EXPECT_EQ(back.moveResult.stage, r.moveResult.stage);
    EXPECT_EQ(back.moveResult.bytesMoved, r.moveResult.bytesMoved);
    EXPECT_EQ(back.growResult.ntfsBytesBefore, r.growResult.ntfsBytesBefore);
    EXPECT_EQ(back.bytesCopied, r.bytesCopied);
    EXPECT_EQ(back.copyKind, r.copyKind);
}

// A record is refused when it is one byte short, when the pointer is null, or when any single bit
// is flipped, whether in the magic, the header, the plan, the phase, the moved bytes or the last
// byte. So the check covers the image to its very end.
TEST(ClaimRecord, RefusesShortDamagedOrForeignImages) {
    uint8_t image[kClaimRecordSize];
    EncodeClaimRecord(SampleRecord(), image);
    ClaimRecord back;
    EXPECT_FALSE(DecodeClaimRecord(image, kClaimRecordSize - 1, &back));
    EXPECT_FALSE(DecodeClaimRecord(nullptr, kClaimRecordSize, &back));
    for (size_t at : {size_t{0}, size_t{4}, size_t{8}, size_t{0x20}, size_t{0xBC}, size_t{0xD8},
                      size_t{0x110}, kClaimRecordSize - 1}) {
        SCOPED_TRACE(at);
        uint8_t damaged[kClaimRecordSize];
        std::memcpy(damaged, image, sizeof image);
        // Flips one bit, so each damaged copy differs from the good image in exactly one place.
        damaged[at] ^= 0x10;
        EXPECT_FALSE(DecodeClaimRecord(damaged, sizeof damaged, &back));
    }
    // A slot that was never written reads as zeros, and it must not decode as a record.
    const uint8_t empty[kClaimRecordSize] = {};
    EXPECT_FALSE(DecodeClaimRecord(empty, sizeof empty, &back));
    // A phase outside the known ones is no record, even with a CRC that holds.
    ClaimRecord odd = SampleRecord();
    // The encoder writes a self-consistent image for phase 8, so only the decoder's range check on
    // the phase can refuse it.
    odd.phase = static_cast<ClaimPhase>(8);
    EncodeClaimRecord(odd, image);
    EXPECT_FALSE(DecodeClaimRecord(image, sizeof image, &back));
    // So is a way of copying outside the known ones.
    ClaimRecord copy = SampleRecord();
    copy.copyKind = static_cast<CopyKind>(9);
    EncodeClaimRecord(copy, image);
    EXPECT_FALSE(DecodeClaimRecord(image, sizeof image, &back));
}

// The newest valid slot wins; a torn or missing slot leaves the other.
TEST(ClaimRecord, NewestOfTwoSlots) {
    // Describes the contents of the two slots and which slot NewestClaimRecord must pick; -1 means
    // neither slot holds a record.
    struct Case {
        const char* name;
        int sequence0;  // 0: the slot is empty; negative: torn (half written)
        int sequence1;
        int expectedSlot;
        uint64_t expectedSequence;
    };
    const Case cases[] = {
        {"both empty", 0, 0, -1, 0},
        {"first only", 1, 0, 0, 1},
        {"second newer", 1, 2, 1, 2},
        {"first newer", 3, 2, 0, 3},
        {"newest torn", -3, 2, 1, 2},
        {"both torn", -1, -2, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file holds the two slots back to back, slot i starting at i * kClaimSlotSize. Slots
        // left alone stay all zero.
        std::vector<uint8_t> file(kClaimFileSize, 0);
        const int sequences[2] = {c.sequence0, c.sequence1};
        for (int slot = 0; slot < 2; ++slot) {
            if (sequences[slot] == 0) continue;
            ClaimRecord r = SampleRecord();
            // A torn slot still carries the absolute value of its sequence, so it would win on
            // sequence alone if it were not rejected.
            r.sequence = static_cast<uint64_t>(sequences[slot] < 0 ? -sequences[slot] : sequences[slot]);
            uint8_t* at = file.data() + slot * kClaimSlotSize;
            EncodeClaimRecord(r, at);
            // Zeroing everything after the first 256 bytes keeps the magic and the sequence but
            // breaks the rest, as a write cut off halfway would.
            if (sequences[slot] < 0) std::memset(at + 256, 0, kClaimRecordSize - 256);
        }
        ClaimRecord newest;
        // The return value is the winning slot index, or -1 when neither slot decodes. The
        // sequence is checked only when a slot won.
        EXPECT_EQ(NewestClaimRecord(file.data(), &newest), c.expectedSlot);
        if (c.expectedSlot >= 0) EXPECT_EQ(newest.sequence, c.expectedSequence);
    }
}

}  // namespace
}  // namespace velta::boot
