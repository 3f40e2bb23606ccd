#include "boot/executor/boot_screen.h"

#include "common/handoff_names.h"
#include "common/little_endian.h"
#include "platform/nt/display.h"
#include "platform/nt/registry.h"
#include "platform/nt/rtl.h"

namespace velta::boot {

namespace {

// KEY_VALUE_PARTIAL_INFORMATION with room for a REG_DWORD.
alignas(4096) uint8_t g_languageBuffer[16];
alignas(4096) char16_t g_progressLine[kProgressLineUnits];

}  // namespace

void BootScreen::ReadLanguage(nt::HANDLE key) {
    nt::UNICODE_STRING name;
    nt::RtlInitUnicodeString(&name, kVeltamoorBootLanguage);
    nt::ULONG returned = 0;
    const nt::NTSTATUS status =
        nt::NtQueryValueKey(key, &name, nt::KeyValuePartialInformation, g_languageBuffer,
                            sizeof(g_languageBuffer), &returned);
    useChinese_ = status == nt::STATUS_SUCCESS && returned == 16 &&
                  LoadLe32(g_languageBuffer + 4) == nt::REG_DWORD &&
                  LoadLe32(g_languageBuffer + 8) == 4 &&
                  LoadLe32(g_languageBuffer + 12) == kBootLanguageChinese;
}

void BootScreen::DrawUnits(const char16_t* text) {
    nt::UNICODE_STRING line;
    nt::RtlInitUnicodeString(&line, text);
    const nt::NTSTATUS status = nt::NtDrawText(&line);
    counters_.drawCalls += 1;
    if (nt::NT_SUCCESS(status)) counters_.drawSuccesses += 1;
    counters_.lastDrawStatus = status;
}

void BootScreen::Draw(BootText text) { DrawUnits(BootTextFor(text, useChinese_)); }

void BootScreen::DrawProgress(uint64_t bytesMoved, uint64_t total) {
    BuildProgressLine(bytesMoved, total, useChinese_, g_progressLine);
    DrawUnits(g_progressLine);
}

void BootScreen::Close(nt::HANDLE key, bool resizePair, bool succeeded) {
    if (resizePair)
        Draw(succeeded ? BootText::ResizeComplete : BootText::ResizeIncomplete);
    else
        Draw(succeeded ? BootText::MoveComplete : BootText::MoveStopped);
    uint8_t image[kDrawCountersSize];
    EncodeDrawCounters(counters_, image);
    nt::UNICODE_STRING name;
    nt::RtlInitUnicodeString(&name, kVeltamoorMoveLabDisplay);
    // Nobody reads the counters at boot; a failed write loses only the diagnosis.
    nt::NtSetValueKey(key, &name, 0, nt::REG_BINARY, image, sizeof(image));
}

}  // namespace velta::boot
