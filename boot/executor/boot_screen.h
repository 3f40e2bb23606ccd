// What the executor shows on the boot screen and the counters of its draws. Drawing never
// influences the work: a failed draw is counted and otherwise ignored.
#pragma once

#include <stdint.h>

#include "boot/executor/boot_text.h"
#include "common/boot_records.h"
#include "platform/nt/types.h"

namespace velta::boot {

class BootScreen {
public:
    // Chooses Chinese only for a REG_DWORD VeltamoorBootLanguage of exactly 4 bytes holding 4.
    void ReadLanguage(nt::HANDLE key);
    bool UseChinese() const { return useChinese_; }

    void Draw(BootText text);
    // "Moving P% (M.m/T.t GB)" for bytesMoved of total.
    void DrawProgress(uint64_t bytesMoved, uint64_t total);
    // Draws the closing text, then writes VeltamoorMoveLabDisplay so that the counters
    // include that draw.
    void Close(nt::HANDLE key, bool resizePair, bool succeeded);

    const DrawCounters& Counters() const { return counters_; }

private:
    void DrawUnits(const char16_t* text);

    bool useChinese_ = false;
    DrawCounters counters_;
};

}  // namespace velta::boot
