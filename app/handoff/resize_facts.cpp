/*
 * Gathers into one ResizeFacts everything the handoff left behind, without changing any of it.
 * From the Session Manager key it reads the boot list, the plan, the grow request, the move and
 * grow results and the staging time. It also reads the claim file, and checks whether Windows has
 * restarted since staging. Each registry value is Absent, Invalid or Valid, and a value that fails
 * to decode becomes Invalid.
 */
#include "app/handoff/resize_facts.h"

#include <vector>

#include "app/handoff/pending_state.h"
#include "app/handoff/staging.h"
#include "common/handoff_names.h"
#include "common/little_endian.h"
#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "platform/win/registry_constants.h"
#include "platform/win/registry_unique.h"
#include "platform/win/time.h"
#include "platform/win/unique.h"

namespace velta {

namespace {

// Large enough for every value read here; a longer one is not a record of ours.
constexpr win::DWORD kValueBufferSize = 512;
// FILETIME counts in 100-nanosecond units: 10000 per millisecond and 10000000 per second.
constexpr std::uint64_t kFileTimeUnitsPerMillisecond = 10000;
constexpr std::uint64_t kFileTimeUnitsPerSecond = 1000 * kFileTimeUnitsPerMillisecond;

struct RawValue {
    ValueState state = ValueState::Absent;
    std::vector<std::uint8_t> bytes;
};

RawValue ReadBinary(win::HKEY key, const char16_t* name) {
    RawValue value;
    value.bytes.assign(kValueBufferSize, 0);
    win::DWORD type = 0;
    win::DWORD size = kValueBufferSize;
    const win::LSTATUS status =
        win::RegGetValueW(key, nullptr, name, win::RRF_RT_ANY, &type, value.bytes.data(), &size);
    // Only a missing value is Absent; every other failure is Invalid.
    if (status == win::ERROR_FILE_NOT_FOUND) return value;
    value.state = ValueState::Invalid;
    if (status != win::ERROR_SUCCESS || type != win::REG_BINARY) return value;
    // The buffer is trimmed to the value's real size, which the decoders then check.
    value.bytes.resize(size);
    value.state = ValueState::Valid;
    return value;
}

template <typename Record, typename Decode>
ValueState Decoded(const RawValue& raw, Decode decode, Record* record) {
    // Absent and Invalid pass through without decoding.
    if (raw.state != ValueState::Valid) return raw.state;
    return decode(raw.bytes.data(), raw.bytes.size(), record) ? ValueState::Valid : ValueState::Invalid;
}

}  // namespace

ClaimFileState ReadClaimFile(ClaimRecord* record, int* slot) {
    const std::u16string path = ClaimFilePath();
    if (path.empty()) return ClaimFileState::Invalid;
    // A missing file is Absent; any other failure to open it is Invalid.
    if (IsFileAbsent(path)) return ClaimFileState::Absent;
    win::UniqueHandle file(win::CreateFileW(path.c_str(), win::GENERIC_READ,
                                            win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                            win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return ClaimFileState::Invalid;
    // The buffer is kClaimFileSize bytes filled with zeros, and a longer file is read only that
    // far.
    std::vector<std::uint8_t> image(kClaimFileSize, 0);
    win::DWORD total = 0;
    while (total < image.size()) {
        win::DWORD read = 0;
        if (!win::ReadFile(file.get(), image.data() + total, static_cast<win::DWORD>(image.size() - total), &read,
                           nullptr))
            return ClaimFileState::Invalid;
        if (read == 0) break;  // a shorter file: its missing bytes count as zero
        total += read;
    }
    // A negative result means no record in the image was usable.
    const int newest = NewestClaimRecord(image.data(), record);
    if (slot != nullptr) *slot = newest;
    return newest >= 0 ? ClaimFileState::Valid : ClaimFileState::Invalid;
}

namespace {

// Whether the running Windows session started after the staging time the key holds. False
// when the time is missing or not a REG_QWORD: the restart may not have happened.
bool RestartedSince(win::HKEY key) {
    std::uint8_t bytes[8] = {};
    win::DWORD type = 0;
    win::DWORD size = sizeof(bytes);
    if (win::RegGetValueW(key, nullptr, kVeltamoorStagedUtc, win::RRF_RT_ANY, &type, bytes, &size) !=
            win::ERROR_SUCCESS ||
        type != win::REG_QWORD || size != sizeof(bytes))
        return false;
    const std::uint64_t staged = LoadLe64(bytes);
    const std::uint64_t now = SystemTimeNow();
    // Uptime in FILETIME units: 3600000 ms of uptime gives 36000000000 units.
    const std::uint64_t running = win::GetTickCount64() * kFileTimeUnitsPerMillisecond;
    // Guards the subtraction below against a clock set earlier than the uptime.
    if (running > now) return false;
    // The tick count moves in steps of some milliseconds: a session that started within a
    // second of the staging is the one that staged.
    return now - running > staged + kFileTimeUnitsPerSecond;
}

}  // namespace

ResizeFacts ReadResizeFacts(std::uint64_t windowsPartitionLength, std::uint64_t windowsVolumeBytes) {
    ResizeFacts facts;
    facts.windowsPartitionLength = windowsPartitionLength;
    facts.windowsVolumeBytes = windowsVolumeBytes;
    win::UniqueHkey key;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kSessionManagerSubkey, 0, win::KEY_QUERY_VALUE, key.put()) !=
        win::ERROR_SUCCESS)
        return facts;  // the list stays unreadable: nothing can be told
    std::vector<char16_t> list;
    facts.listReadable = ReadBootExecute(key.get(), &list);
    facts.entryListed = facts.listReadable && FindBootEntry(list);

    const RawValue plan = ReadBinary(key.get(), kVeltamoorMoveLabPlan);
    // A plan value of the wrong size is Invalid before any decoding.
    facts.plan = plan.state == ValueState::Valid && plan.bytes.size() != kBootPlanSize
                     ? ValueState::Invalid
                     : Decoded(plan, DecodeBootPlan, &facts.planRecord);
    const RawValue grow = ReadBinary(key.get(), kVeltamoorMoveLabGrow);
    // The grow request counts only as a valid value of exactly kGrowPlanSize bytes; it is not
    // decoded here.
    facts.growRequested = grow.state == ValueState::Valid && grow.bytes.size() == kGrowPlanSize;
    facts.moveResult = Decoded(ReadBinary(key.get(), kVeltamoorMoveLabResult), DecodeMoveResult, &facts.moveRecord);
    facts.growResult = Decoded(ReadBinary(key.get(), kVeltamoorMoveLabGrowResult), DecodeGrowResult, &facts.growRecord);
    // No slot is wanted here, only the newest record.
    facts.claim = ReadClaimFile(&facts.claimRecord, nullptr);
    facts.restartedSinceStaging = RestartedSince(key.get());
    return facts;
}

}  // namespace velta
