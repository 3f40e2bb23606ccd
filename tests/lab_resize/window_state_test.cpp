// `veltamoor-lab resize` prints after each restart what the window's next read would show.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "lab/machine_file.h"
#include "lab/resize_command.h"
#include "sim/core/machine.h"

namespace velta::testing {
namespace {

constexpr char kMachine[] = R"({"disks": [{"number": 0, "size": "4 GiB", "logicalSectorSize": 512,
    "physicalSectorSize": 4096, "style": "gpt", "partitions": [
      {"start": "1 MiB", "length": "100 MiB", "type": "efi"},
      {"start": "101 MiB", "length": "1024 MiB"},
      {"start": "1125 MiB", "length": "1536 MiB"}]}],
  "volumes": [{"disk": 0, "partition": 2, "mountPoints": ["C:\\"], "used": "300 MiB"},
              {"disk": 0, "partition": 3, "mountPoints": ["D:\\"], "used": "200 MiB"}]})";

// Each call loads a fresh machine and always asks for 256 MiB, so only the options passed in
// differ between runs. Only standard output is returned; err is dropped.
std::string Road(lab::ResizeOptions options) {
    sim::Machine m;
    sim::LoadMachineText(m, kMachine, ".");
    options.amountMebibytes = 256;
    std::ostringstream out, err;
    lab::Resize(m, options, {}, out, err);
    return out.str();
}

TEST(LabResizeWindowState, EachRestartIsFollowedByTheWindowsState) {
    lab::ResizeOptions cut;
    cut.cutPowerAfter = 160;  // mid-copy
    cut.useChinese = false;
    const std::string text = Road(cut);
    // The window state must follow the power-cut notice directly, before any restart.
    const std::string inProgress =
        "every write not yet durable is lost.\nWindow state: in progress\nWindow status: Moving the data volume: ";
    EXPECT_NE(text.find(inProgress), std::string::npos) << text;
    // The amount moved by the cut is not fixed here, so only the text after it is matched. 1.25 GB
    // is the data volume after it loses 256 MiB.
    EXPECT_NE(text.find(" of 1.25 GB moved. Restart Windows to continue.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("== Restart 1 of at most 5 after the power cut\n"), std::string::npos);
    // After the restarts the resize has finished, and the status line defers to the layout's own
    // text.
    EXPECT_NE(text.find("Window state: completed\nWindow status: (the layout's own)\n"), std::string::npos) << text;

    // With no cut and Chinese chosen, the labels checked here still appear in English.
    lab::ResizeOptions plain;
    plain.useChinese = true;
    const std::string zh = Road(plain);
    EXPECT_NE(zh.find("durable writes: "), std::string::npos);
    EXPECT_NE(zh.find("Window state: completed\n"), std::string::npos) << zh;
}

// No restart after the cut: the machine stays part way, as --out then saves it.
TEST(LabResizeWindowState, NoRestartAfterTheCutLeavesTheMovePartWay) {
    lab::ResizeOptions cut;
    cut.cutPowerAfter = 160;
    // With no restarts allowed, the run ends right after the cut.
    cut.restartsAfterCut = 0;
    cut.useChinese = false;
    const std::string text = Road(cut);
    EXPECT_EQ(text.find("== Restart 1 of at most"), std::string::npos) << text;
    // These four checks hold together: the handoff is unsettled, the window reads in progress and
    // never completed, and the resize is reported not completed.
    EXPECT_NE(text.find("The handoff did not settle: our boot-list element is still there.\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Window state: in progress\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Window state: completed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Resize: not completed\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace velta::testing
