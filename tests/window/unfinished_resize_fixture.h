// The whole road for the window's reads after a resize that did not finish: a small GPT
// machine whose data partition follows C:, the window's read and schedule, the simulated
// restart.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/handoff/resize_cleanup.h"
#include "app/ui/resize_state_texts.h"
#include "app/ui/texts.h"
#include "app/ui/window/window_logic.h"
#include "common/handoff_names.h"
#include "lab/machine_file.h"
#include "sim/boot/session_manager.h"
#include "sim/core/faults.h"
#include "sim/core/machine.h"
#include "sim/core/registry.h"
#include "sim/core/text.h"

namespace velta::testing {

// Binary mebibyte, used for every size and offset in these tests.
inline constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
inline constexpr std::uint32_t kDeviceError = 0xC0000185u;  // STATUS_IO_DEVICE_ERROR
// 4 GiB GPT disk: EFI, then C: at 101 MiB for 1024 MiB, then D: at 1125 MiB (101 + 1024). C: is
// followed directly by D:, so growing C: means taking space from D:'s start and moving D:.
inline constexpr char kMachine[] = R"({"disks": [{"number": 0, "size": "4 GiB", "logicalSectorSize": 512,
    "physicalSectorSize": 4096, "style": "gpt", "partitions": [
      {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
      {"start": "101 MiB", "length": "1024 MiB"},
      {"start": "1125 MiB", "length": "1536 MiB"}]}],
  "volumes": [{"disk": 0, "partition": 2, "mountPoints": ["C:\\"], "used": "300 MiB"},
              {"disk": 0, "partition": 3, "mountPoints": ["D:\\"], "used": "200 MiB"}]})";

inline std::string U8(const std::u16string& s) { return sim::ToUtf8(s); }

class UnfinishedResize : public ::testing::Test {
protected:
    // Seeds BootExecute with only the autochk entry, so tests can see the resize element being
    // added to the list and removed from it.
    UnfinishedResize() {
        sim::LoadMachineText(m, kMachine, ".");
        m.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
    }

    // An empty snapshot with an amount of 0 makes the operation a read.
    OperationResult Read() {
        sim::UseMachine use(m);
        OperationResult r;
        PerformOperation(LayoutSnapshot{}, 0, false, r);
        return r;
    }

    // Takes 256 MiB from D: and stages the move, as the confirmed Apply does.
    void Schedule() {
        const OperationResult before = Read();
        ASSERT_EQ(before.resize.situation, ResizeSituation::Nothing);
        sim::UseMachine use(m);
        OperationResult r;
        PerformOperation(before.snapshot, 256 * MiB, false, r);
        ASSERT_EQ(r.code, 0u);
    }

    void Restart() { sim::Restart(m); }

    // True only when none of the handoff registry values exist and neither the claim file nor the
    // installed image remains in the Windows directory.
    bool HandoffClean() {
        for (const char16_t* name : kHandoffValueNames)
            if (m.registry.Get(sim::kSessionManagerKey, name)) return false;
        return !m.files.Exists(m.windowsDirectory + kClaimFileSuffix) &&
               !m.files.Exists(m.windowsDirectory + kInstalledImageSuffix);
    }

    // Builds the status line from the result's own snapshot (maximumIncrease and status), as the
    // window does after a read.
    std::string Status(const OperationResult& r, bool zh = false) {
        return U8(ResultStatusText(zh, r, r.snapshot.maximumIncrease, r.snapshot.status));
    }

    sim::Machine m;
};

}  // namespace velta::testing
