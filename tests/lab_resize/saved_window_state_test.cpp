// A machine saved part way through a resize reads as the same stage when it is loaded again:
// `veltamoor-lab run --machine FILE --window-state` shows what the window would show.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "app/ui/window/window_logic.h"
#include "common/handoff_names.h"
#include "lab/machine_file.h"
#include "lab/machine_writer.h"
#include "sim/boot/session_manager.h"
#include "sim/core/faults.h"
#include "sim/core/machine.h"
#include "sim/core/registry.h"
#include "tests/support/process.h"

namespace velta::testing {
namespace {

// Path of the lab program that the tests run as a separate process. VELTA_HOST_BUILD_DIR is
// supplied by the build.
const std::string kLab = std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab";
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint32_t kDeviceError = 0xC0000185u;  // STATUS_IO_DEVICE_ERROR

// One 4 GiB GPT disk holds an EFI partition, then partition 2 (C:) at 101 MiB and partition 3
// (D:), 1536 MiB long, at 1125 MiB. Taking 256 MiB from the data volume leaves 1280 MiB, which the
// expected messages print as 1.25 GB.
constexpr char kMachine[] = R"({"disks": [{"number": 0, "size": "4 GiB", "logicalSectorSize": 512,
    "physicalSectorSize": 4096, "style": "gpt", "partitions": [
      {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
      {"start": "101 MiB", "length": "1024 MiB"},
      {"start": "1125 MiB", "length": "1536 MiB"}]}],
  "volumes": [{"disk": 0, "partition": 2, "mountPoints": ["C:\\"], "used": "300 MiB"},
              {"disk": 0, "partition": 3, "mountPoints": ["D:\\"], "used": "200 MiB"}]})";

class SavedWindowState : public ::testing::Test {
protected:
    SavedWindowState() {
        sim::LoadMachineText(m, kMachine, ".");
        // The BootExecute list is given just this one entry before any resize is scheduled.
        m.registry.SetMultiSz(sim::kSessionManagerKey, kBootExecute, {u"autocheck autochk *"});
        char pattern[] = "/tmp/velta-saved-XXXXXX";
        // mkdtemp fills in the XXXXXX in place. If it fails, directory stays empty: the tests that
        // save assert against that, and the destructor then removes nothing.
        if (::mkdtemp(pattern) != nullptr) directory = pattern;
    }
    ~SavedWindowState() override {
        if (!directory.empty()) std::filesystem::remove_all(directory);
    }

    void Schedule() {
        sim::UseMachine use(m);
        OperationResult seen;
        // The first call, with an empty snapshot and 0 bytes, produces the layout snapshot that
        // the second call must pass back when it asks for 256 MiB. Code 0 means the second call
        // succeeded.
        PerformOperation(LayoutSnapshot{}, 0, false, seen);
        OperationResult r;
        PerformOperation(seen.snapshot, 256 * MiB, false, r);
        ASSERT_EQ(r.code, 0u);
    }

    // Saves the machine and asks the lab program, as a user would, what the window shows.
    ProcessResult SavedState(const char* language = nullptr) {
        // The machine is saved again on each call, so the output follows whatever changed since
        // the last call, such as a removed file or a restart.
        sim::SaveMachine(m, directory, {});
        std::vector<std::string> argv = {kLab, "run", "--machine", directory + "/machine.json", "--window-state"};
        // The language is changed on a reloaded copy saved to a sibling folder, so m and the main
        // save stay as they were. The destructor does not remove that sibling, so the test deletes
        // it itself.
        if (language != nullptr) {
            // The saved machine's own language decides, as the window's would.
            sim::Machine copy;
            sim::LoadMachineFile(copy, directory + "/machine.json");
            copy.uiLanguage = std::string(language) == "zh" ? 0x0804 : 0x0409;
            sim::SaveMachine(copy, directory + "-" + language, {});
            // Index 3 is the value that follows --machine.
            argv[3] = directory + "-" + language + "/machine.json";
        }
        return RunProcess(argv);
    }

    sim::Machine m;
    std::string directory;
};

TEST_F(SavedWindowState, AStoppedMoveSavedWithItsHandoffReadsAsStopped) {
    ASSERT_FALSE(directory.empty());
    Schedule();
    // Three restarts, each with a device error armed on NtReadFile, leave the move stopped with 0
    // GB of the data copied.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        m.faults.Fail("NtReadFile", 3, kDeviceError);
        sim::Restart(m);
    }
    const ProcessResult r = SavedState();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "Window state: move stopped\n"
              "Window status: The data volume could not be moved (0 GB of 1.25 GB moved). Its data is whole and "
              "stays hidden and safe until the move completes.\n");
    const ProcessResult zh = SavedState("zh");
    // Only the status sentence is matched in the zh output.
    EXPECT_NE(zh.out.find("Window status: 无法移动数据卷（已移动 0 GB，共 1.25 GB）。"), std::string::npos) << zh.out;
    std::filesystem::remove_all(directory + "-zh");
}

// The clock travels with the machine: a staged resize is pending until a restart, and after a
// restart that ran nothing (the image gone) it reads as not run.
TEST_F(SavedWindowState, TheClockTellsStagedFromNotRunOnTheSavedMachine) {
    ASSERT_FALSE(directory.empty());
    Schedule();
    EXPECT_EQ(SavedState().out, "Window state: staged, not yet run\nWindow status: A resize operation is pending.\n");
    // Removing the installed image does not change the state read before a restart. Only the
    // restart below, with nothing left to run, turns it into not run.
    ASSERT_TRUE(m.files.Remove(m.windowsDirectory + kInstalledImageSuffix));
    // rfind from position 0 tests whether the output starts with this text.
    EXPECT_EQ(SavedState().out.rfind("Window state: staged, not yet run\n", 0), 0u);
    sim::Restart(m);
    const ProcessResult r = SavedState();
    EXPECT_EQ(r.out,
              "Window state: not run\nWindow status: The resize did not run at the last restart. The data volume "
              "was made smaller; nothing else was changed.\n");
}

TEST_F(SavedWindowState, ASavedFileOutsideTheHandoffIsRefused) {
    // Drops the closing brace of kMachine and appends a file that lies outside the handoff, which
    // loading must reject.
    const std::string text = std::string(kMachine).substr(0, std::string(kMachine).size() - 1) +
                             R"(, "files": [{"path": "C:\\Windows\\System32\\other.exe", "data": "4D5A"}]})";
    sim::Machine other;
    EXPECT_THROW(sim::LoadMachineText(other, text, "."), sim::MachineFileError);
    const std::string odd = std::string(kMachine).substr(0, std::string(kMachine).size() - 1) +
                            R"(, "sessionManager": [{"name": "X", "type": 3, "data": "0G"}]})";
    // A sessionManager entry appended the same way must also make loading throw.
    EXPECT_THROW(sim::LoadMachineText(other, odd, "."), sim::MachineFileError);
}

}  // namespace
}  // namespace velta::testing
