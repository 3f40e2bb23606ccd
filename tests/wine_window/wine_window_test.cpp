// The desktop program's window under Wine: VeltamoorLab.exe on simulated PCs and the real
// Veltamoor.exe, worked from outside by VeltamoorWindowDriver.exe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/wine.h"
#include "tests/wine_window/window_session.h"

namespace velta::testing {
namespace {

constexpr unsigned kDisabled = 0x08000000;  // WS_DISABLED
constexpr unsigned kVisible = 0x10000000;   // WS_VISIBLE
constexpr std::size_t kMap = 9;             // the disk map, created after the nine
const std::string kWait = "30000";
const std::string kWaitingForRestart = "Waiting for Windows to restart\xE2\x80\xA6";

std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class WindowWine : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"VeltamoorLab.exe", "VeltamoorWindowDriver.exe", "Veltamoor.exe"}) {
            std::ifstream probe(WindowsProgram(name));
            ASSERT_TRUE(probe.good()) << WindowsProgram(name) << " is missing: build it with `make windows`";
        }
    }

    // The first read has finished: the window is enabled again (it was disabled before the
    // driver could look, since the read starts before the message loop).
    static std::vector<std::string> AfterFirstRead(std::vector<std::string> more = {}) {
        std::vector<std::string> steps{"wait-window", kWait, "wait-enabled", kWait, "dump"};
        steps.insert(steps.end(), more.begin(), more.end());
        return steps;
    }
};

struct Expected {
    const char* className;
    unsigned style;
    int id;
    int x, y, width, height;  // 1/96 inch
};

// Creation order, with the layout's places.
const Expected kControls[] = {
    {"static", 0x50000203, 0, 24, 24, 20, 22},          {"static", 0x50000203, 0, 24, 54, 20, 22},
    {"static", 0x50000080, 0, 53, 24, 471, 25},         {"static", 0x50000080, 0, 53, 54, 471, 25},
    {"static", 0x50000080, 0, 24, 94, 500, 25},         {"msctls_trackbar32", 0x50010010, 0, 17, 120, 507, 40},
    {"static", 0x50000080, 0, 24, 168, 500, 30},        {"static", 0x50000080, 0, 24, 213, 341, 48},
    {"button", 0x50010001, 1, 380, 213, 144, 36},
    // The disk map: no tab stop, below the nine; shown once a read has found a disk.
    {"veltamoordiskmap", 0x50000000, 0, 24, 280, 500, 150},
    // The way forward from a resize part way: after the map, hidden unless a read offers one.
    {"button", 0x40010000, 1001, 304, 166, 220, 34},
    // Cancel and Restore: in a row below the map, hidden while nothing is staged or kept.
    {"button", 0x40010000, 3, 380, 446, 144, 36},      {"button", 0x40010000, 4, 380, 446, 144, 36},
};

int Scale(int units, int dpi) { return (units * dpi + 48) / 96; }

void ExpectControlsAt(const DriverOutput& out, int dpi) {
    ASSERT_EQ(out.controls.size(), 13u) << out.raw;
    for (std::size_t i = 0; i < 13; ++i) {
        SCOPED_TRACE("control " + std::to_string(i));
        const auto& c = out.controls[i];
        const auto& e = kControls[i];
        EXPECT_EQ(Lower(c.className), e.className);
        EXPECT_EQ(c.style & ~kDisabled, e.style);
        EXPECT_EQ(c.id, e.id);
        EXPECT_EQ(c.x, Scale(e.x, dpi));
        EXPECT_EQ(c.y, Scale(e.y, dpi));
        EXPECT_EQ(c.width, Scale(e.width, dpi));
        EXPECT_EQ(c.height, Scale(e.height, dpi));
    }
}

TEST_F(WindowWine, ControlsInCreationOrderWithTheirStylesIdsAndPlaces) {
    WindowRun run({});
    auto out = run.Drive(AfterFirstRead({"close", "wait-gone", "10000"}));
    SCOPED_TRACE("driver output:\n" + out.raw);
    ASSERT_EQ(out.Last("window"), "found") << out.raw;
    EXPECT_EQ(out.Last("title"), "Veltamoor");
    EXPECT_EQ(out.Last("client"), "548 500");
    unsigned style = static_cast<unsigned>(std::stoul(out.Last("style"), nullptr, 16));
    // Caption, system menu and minimize box; no sizing border, no maximize box.
    EXPECT_EQ(style & 0x00CF0000u, 0x00CA0000u) << out.Last("style");
    EXPECT_NE(static_cast<unsigned>(std::stoul(out.Last("exstyle"), nullptr, 16)) & 0x00010000u, 0u);
    ExpectControlsAt(out, 96);
    // Idle: a close request ends the program with exit code 0.
    EXPECT_EQ(out.Last("gone"), "yes");
    EXPECT_EQ(run.ExitCode(30), 0);
}

TEST_F(WindowWine, ClientAreaAndLayoutFollowTheSystemDpi) {
    WindowProgram p;
    p.dpi = 144;
    WindowRun run(p);
    auto out = run.Drive(AfterFirstRead());
    SCOPED_TRACE("driver output:\n" + out.raw);
    EXPECT_EQ(out.Last("dpi"), "144");
    EXPECT_EQ(out.Last("client"), "822 750");
    ExpectControlsAt(out, 144);
}

struct DpiChangeCase {
    int systemDpi;
    std::string newDpi;
    std::string suggested;  // left top right bottom
};

// Windows sends WM_DPICHANGED when the window moves to a monitor of another DPI. Wine keeps
// every window at the system DPI, so the new font size cannot show here; what shows is the
// window's answer: it takes the suggested rectangle and lays every control out again at the
// DPI the window has.
TEST_F(WindowWine, DpiChangeTakesTheSuggestedRectangleAndLaysTheControlsOutAgain) {
    const DpiChangeCase cases[] = {{96, "144", "200 150 1031 581"}, {144, "96", "100 80 654 381"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemDpi);
        WindowProgram p;
        p.dpi = c.systemDpi;
        WindowRun run(p);
        auto displaced = run.Drive(AfterFirstRead({"displace", "dump"}));
        ASSERT_EQ(displaced.controls.size(), 13u) << displaced.raw;
        for (const auto& control : displaced.controls) ASSERT_EQ(control.x, 1) << displaced.raw;

        std::vector<std::string> steps{"wait-window", kWait, "dpi-changed", c.newDpi};
        std::istringstream corners(c.suggested);
        for (std::string v; corners >> v;) steps.push_back(v);
        steps.push_back("dump");
        auto out = run.Drive(steps);
        SCOPED_TRACE("driver output:\n" + out.raw);
        ASSERT_EQ(out.Last("dpi-changed"), "sent") << out.raw;
        EXPECT_EQ(out.Last("rect"), c.suggested);
        EXPECT_EQ(out.Last("dpi"), std::to_string(c.systemDpi));
        ExpectControlsAt(out, c.systemDpi);
    }
}

struct ReadCase {
    const char* name;
    std::string machine;  // "" the built-in one
    std::string state;
    std::string windowsRow, dataRow, amount, after, status;
    bool sliderEnabled, applyEnabled;
};

TEST_F(WindowWine, FirstReadShowsWhatTheInspectionFound) {
    const ReadCase cases[] = {
        {"ready layout", "", "", "C:    Total 80 GB    Free 35.8 GB", "D:    Total 100 GB    Free 60.5 GB",
         "Space to add: 59 GB", "C: after resize  139 GB", "", true, true},
        {"registered grow request", "", "pending", "C:    Total 80 GB    Free 35.8 GB",
         "D:    Total 100 GB    Free 60.5 GB", "Space to add: 0 GB", "", "A resize operation is pending.", false,
         false},
        {"failed inspection", WindowMachine("failed-inspection.json"), "", "Windows volume   Capacity unavailable",
         "No data volume", "Space to add: 0 GB", "", "The required Windows storage information could not be read.",
         false, false},
        {"no space on the right", WindowMachine("no-space.json"), "", "C:    Total 15.9 GB    Free 11.9 GB",
         "No data volume", "Space to add: 0 GB", "",
         "There is no usable space on the right. Space on other disks cannot be used.", false, false},
        {"reserved neighbour", WindowMachine("reserved-neighbour.json"), "", "C:    Total 16 GB    Free 8 GB",
         "No data volume", "Space to add: 0 GB", "",
         "The adjacent partition is reserved (for example, recovery or OEM) and cannot be skipped.", false, false},
        {"nothing shrinkable", WindowMachine("no-shrinkable.json"), "", "C:    Total 16 GB    Free 8 GB",
         "D:    Total 8 GB    Free 7 GB", "Space to add: 0 GB", "",
         "Windows reports insufficient shrinkable space on the adjacent volume.", false, false},
        // The inspection succeeded, but whether a request is registered is not known.
        {"clean-up fails after the inspection", "", "cleanup-fails", "C:    Total 80 GB    Free 35.8 GB",
         "D:    Total 100 GB    Free 60.5 GB", "Space to add: 0 GB", "", "Could not read volume sizes. Code 31", false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowProgram p;
        p.machineFile = c.machine;
        p.labState = c.state;
        WindowRun run(p);
        auto out = run.Drive(AfterFirstRead());
        SCOPED_TRACE("driver output:\n" + out.raw);
        ASSERT_EQ(out.controls.size(), 13u) << out.raw;
        EXPECT_EQ(out.Last("enabled"), "1");
        EXPECT_EQ(out.controls[2].text, c.windowsRow);
        EXPECT_EQ(out.controls[3].text, c.dataRow);
        EXPECT_EQ(out.controls[4].text, c.amount);
        EXPECT_EQ(out.controls[6].text, c.after);
        EXPECT_EQ(out.controls[7].text, c.status);
        EXPECT_EQ(out.controls[5].enabled, c.sliderEnabled);
        EXPECT_EQ(out.controls[8].enabled, c.applyEnabled);
        // After a read the focus goes to Apply when Apply can be pressed.
        if (c.applyEnabled) {
            EXPECT_EQ(out.Last("focus"), "control 8");
        }
    }
}

struct SliderCase {
    const char* machine;
    std::string slider;  // position, minimum, maximum after the read
    bool sliderEnabled;
    std::string amount;
    // (position, amount text, Apply enabled) after moving the slider
    std::vector<std::tuple<int, std::string, bool>> moves;
};

TEST_F(WindowWine, SliderMapsPositionsToAmountsBetweenFloorAndCeiling) {
    const SliderCase cases[] = {
        {"slider-half-step.json", "1 0 1", true, "Space to add: 0.5 GB", {{0, "Space to add: 0 GB", false}}},
        {"slider-floor-half.json", "1 0 1", false, "Space to add: 2.5 GB", {}},
        {"slider-remainder.json", "10 0 10", true, "Space to add: 10 GB", {{9, "Space to add: 9 GB", true}}},
        {"slider-whole-steps.json", "3 0 3", true, "Space to add: 4 GB",
         {{0, "Space to add: 1 GB", true}, {1, "Space to add: 2 GB", true}, {2, "Space to add: 3 GB", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        WindowProgram p;
        p.machineFile = WindowMachine(c.machine);
        WindowRun run(p);
        auto out = run.Drive(AfterFirstRead());
        SCOPED_TRACE("driver output:\n" + out.raw);
        ASSERT_EQ(out.controls.size(), 13u) << out.raw;
        EXPECT_EQ(out.Last("slider"), c.slider);
        EXPECT_EQ(out.controls[5].enabled, c.sliderEnabled);
        EXPECT_EQ(out.controls[4].text, c.amount);
        EXPECT_TRUE(out.controls[8].enabled);
        EXPECT_EQ(out.controls[7].text, "");
        for (const auto& [position, amount, apply] : c.moves) {
            auto moved = run.Drive({"wait-window", kWait, "slider", std::to_string(position), "dump"});
            SCOPED_TRACE("driver output:\n" + moved.raw);
            ASSERT_EQ(moved.controls.size(), 13u) << moved.raw;
            EXPECT_EQ(moved.controls[4].text, amount) << "position " << position;
            EXPECT_EQ(moved.controls[8].enabled, apply) << "position " << position;
            // Nothing added, nothing after: the after-resize line is empty.
            EXPECT_EQ(moved.controls[6].text.empty(), !apply) << "position " << position;
        }
    }
}

// The dialog as it opens: its texts, Confirm focused (so that Enter confirms), the window
// disabled behind it, and centred on the window (the work area is far larger than both).
void ExpectDialogFor(const DriverOutput& out, const std::string& heading) {
    EXPECT_EQ(out.Last("dialog"), "open") << out.raw;
    EXPECT_EQ(out.Last("dialog-title"), "Veltamoor");
    EXPECT_TRUE(out.Has("dialog-text", "0 | Static | " + heading)) << out.raw;
    EXPECT_TRUE(out.Has("dialog-text",
                        "0 | Static | Save your files and close open apps. Windows will restart and extend the "
                        "volume before sign-in."))
        << out.raw;
    EXPECT_TRUE(out.Has("dialog-text", "1 | Button | Confirm"));
    EXPECT_TRUE(out.Has("dialog-text", "2 | Button | Cancel"));
    EXPECT_EQ(out.Last("dialog-focus"), "1");
    EXPECT_EQ(out.Last("dialog-owner-enabled"), "0");
    int ol = 0, ot = 0, orr = 0, ob = 0, dl = 0, dt = 0, dr = 0, db = 0;
    std::istringstream(out.Last("owner-rect")) >> ol >> ot >> orr >> ob;
    std::istringstream(out.Last("dialog-rect")) >> dl >> dt >> dr >> db;
    EXPECT_NEAR((dl + dr) / 2.0, (ol + orr) / 2.0, 1.0);
    EXPECT_NEAR((dt + db) / 2.0, (ot + ob) / 2.0, 1.0);
}

// Idle after the dialog: the window and both controls usable, the amount and slider as they
// were, no status, the focus on Apply.
void ExpectIdleAt(const DriverOutput& out, const std::string& slider, const std::string& amount) {
    ASSERT_EQ(out.controls.size(), 13u) << out.raw;
    EXPECT_EQ(out.Last("enabled"), "1");
    EXPECT_TRUE(out.controls[5].enabled);
    EXPECT_TRUE(out.controls[8].enabled);
    EXPECT_EQ(out.Last("slider"), slider);
    EXPECT_EQ(out.controls[4].text, amount);
    EXPECT_EQ(out.controls[7].text, "");
    EXPECT_EQ(out.Last("focus"), "control 8");
}

struct LeaveCase {
    const char* name;
    std::vector<std::string> leave;  // steps while the dialog is open
};

// Every way out of the dialog but Confirm. The focus is moved to the slider before Apply is
// pressed, so that only the window itself can have put it back on Apply. Each way leaves the
// window idle, so they follow one another in one run.
TEST_F(WindowWine, LeavingTheDialogWithoutConfirmingReturnsToIdleWithTheFocusOnApply) {
    const LeaveCase cases[] = {
        {"Cancel", {"press", "2"}},
        {"Escape", {"dialog-key", "ESCAPE"}},
        {"close box", {"dialog-close"}},
    };
    WindowRun run({});
    auto first = run.Drive(AfterFirstRead({"slider", "5"}));
    ASSERT_EQ(first.Last("slider-moved"), "5") << first.raw;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> steps{"wait-window", kWait, "key", "TAB", "apply", "wait-dialog", "10000"};
        steps.insert(steps.end(), c.leave.begin(), c.leave.end());
        steps.insert(steps.end(), {"wait-no-dialog", "10000", "dump"});
        auto out = run.Drive(steps);
        SCOPED_TRACE("driver output:\n" + out.raw);
        EXPECT_EQ(out.Last("focus-now"), "control 5");
        ExpectDialogFor(out, "Add 5 GB of space?");
        EXPECT_EQ(out.Last("dialog-gone"), "yes");
        ExpectIdleAt(out, "5 0 59", "Space to add: 5 GB");
    }
}

TEST_F(WindowWine, CloseRequestWhileTheDialogIsOpenIsIgnored) {
    WindowRun run({});
    auto out = run.Drive(AfterFirstRead({"apply", "wait-dialog", "10000", "close", "sleep", "1000", "alive",
                                         "dialog-shown", "press", "2", "wait-no-dialog", "10000", "dump"}));
    SCOPED_TRACE("driver output:\n" + out.raw);
    EXPECT_EQ(out.Last("dialog"), "open") << out.raw;
    EXPECT_EQ(out.Last("alive"), "yes");
    EXPECT_EQ(out.Last("dialog-shown"), "yes");
    EXPECT_EQ(out.Last("dialog-gone"), "yes");
    ExpectIdleAt(out, "59 0 59", "Space to add: 59 GB");
    // The refusal lasted only as long as the dialog: idle again, the window closes.
    auto closed = run.Drive({"wait-window", kWait, "close", "wait-gone", "10000"});
    EXPECT_EQ(closed.Last("gone"), "yes") << closed.raw;
    EXPECT_EQ(run.ExitCode(30), 0);
}

struct KeyCase {
    const char* name;
    std::vector<std::string> focusSteps;
    std::string focused;  // the control that gets the key
    std::string key;
    bool asks;  // the confirmation dialog opens
};

// Keys on the idle window, one after another in one run; a dialog that opens is cancelled.
TEST_F(WindowWine, EnterOnApplyOrTheSliderAsksForConfirmationAndEscapeDoesNothing) {
    const KeyCase cases[] = {
        {"Enter on Apply", {}, "control 8", "RETURN", true},
        {"Enter on the slider", {"key", "TAB"}, "control 5", "RETURN", true},
        {"Escape on the slider", {"key", "TAB"}, "control 5", "ESCAPE", false},
    };
    WindowRun run({});
    run.Drive(AfterFirstRead());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> steps{"wait-window", kWait};
        steps.insert(steps.end(), c.focusSteps.begin(), c.focusSteps.end());
        steps.insert(steps.end(), {"key", c.key, "wait-dialog", c.asks ? "10000" : "2000"});
        if (c.asks) steps.insert(steps.end(), {"press", "2", "wait-no-dialog", "10000"});
        steps.insert(steps.end(), {"alive", "dump"});
        auto out = run.Drive(steps);
        SCOPED_TRACE("driver output:\n" + out.raw);
        EXPECT_EQ(out.Last("key-to"), c.focused);
        if (c.asks) {
            ExpectDialogFor(out, "Add 59 GB of space?");
            ExpectIdleAt(out, "59 0 59", "Space to add: 59 GB");
        } else {
            EXPECT_EQ(out.Last("dialog"), "none");
            EXPECT_EQ(out.Last("alive"), "yes");
            ASSERT_EQ(out.controls.size(), 13u) << out.raw;
            EXPECT_EQ(out.Last("enabled"), "1");
            EXPECT_TRUE(out.controls[8].enabled);
            EXPECT_EQ(out.controls[4].text, "Space to add: 59 GB");
            EXPECT_EQ(out.controls[7].text, "");
            EXPECT_EQ(out.Last("focus"), c.focused);
        }
    }
}

TEST_F(WindowWine, ConfirmSchedulesTheResizeAndTheWindowThenRefusesToClose) {
    // The Confirm button, and Enter, which the dialog gives to its default button.
    const std::vector<std::string> confirmations[] = {{"press", "1"}, {"dialog-key", "RETURN"}};
    for (const auto& confirm : confirmations) {
        SCOPED_TRACE(confirm[0] + " " + confirm[1]);
        WindowRun run({});
        std::vector<std::string> steps = AfterFirstRead({"slider", "2", "apply", "wait-dialog", "10000"});
        steps.insert(steps.end(), confirm.begin(), confirm.end());
        steps.insert(steps.end(), {"wait-no-dialog", "10000", "wait-status", kWait, "Waiting for Windows to restart*",
                                   "close", "sleep", "1500", "alive", "dump"});
        auto out = run.Drive(steps);
        SCOPED_TRACE("driver output:\n" + out.raw);
        EXPECT_EQ(out.Last("wait-status"), "yes") << out.raw;
        EXPECT_EQ(out.Last("alive"), "yes");
        ASSERT_EQ(out.controls.size(), 13u) << out.raw;
        EXPECT_EQ(out.Last("enabled"), "0");
        EXPECT_FALSE(out.controls[5].enabled);
        EXPECT_FALSE(out.controls[8].enabled);
        EXPECT_EQ(out.controls[7].text, kWaitingForRestart);
        EXPECT_EQ(out.controls[4].text, "Space to add: 2 GB");
    }
}

// Staged, but Windows refused the restart: the resize stays registered, the window stays
// disabled and says so, and a close request ends the program.
TEST_F(WindowWine, ARefusedRestartLeavesTheResizeScheduledAndTheWindowClosable) {
    WindowProgram p;
    p.labState = "restart-refused";
    WindowRun run(p);
    auto out = run.Drive(AfterFirstRead({"slider", "2", "apply", "wait-dialog", "10000", "press", "1",
                                         "wait-no-dialog", "10000", "wait-status", kWait,
                                         "The resize is scheduled. Restart Windows to apply it.", "dump", "close",
                                         "wait-gone", "10000"}));
    SCOPED_TRACE("driver output:\n" + out.raw);
    EXPECT_EQ(out.Last("wait-status"), "yes") << out.raw;
    ASSERT_EQ(out.controls.size(), 13u) << out.raw;
    EXPECT_EQ(out.Last("enabled"), "0");
    EXPECT_FALSE(out.controls[5].enabled);
    EXPECT_FALSE(out.controls[8].enabled);
    EXPECT_EQ(out.controls[7].text, "The resize is scheduled. Restart Windows to apply it.");
    EXPECT_EQ(out.Last("gone"), "yes");
    EXPECT_EQ(run.ExitCode(30), 0);
}

TEST_F(WindowWine, BusyScheduleShowsItsCodeAndRestoresTheSlider) {
    WindowProgram p;
    p.labState = "locked";  // another resize holds the system-wide lock
    WindowRun run(p);
    auto out = run.Drive(AfterFirstRead({"slider", "7", "apply", "wait-dialog", "10000", "press", "1",
                                         "wait-no-dialog", "10000", "wait-status", kWait,
                                         "Could not schedule the resize. Code 170", "wait-enabled", kWait, "dump"}));
    SCOPED_TRACE("driver output:\n" + out.raw);
    EXPECT_EQ(out.Last("wait-status"), "yes") << out.raw;
    ASSERT_EQ(out.controls.size(), 13u) << out.raw;
    EXPECT_EQ(out.Last("enabled"), "1");
    EXPECT_EQ(out.Last("slider"), "7 0 59");
    EXPECT_EQ(out.controls[4].text, "Space to add: 7 GB");
    EXPECT_TRUE(out.controls[5].enabled);
    EXPECT_TRUE(out.controls[8].enabled);
}

TEST_F(WindowWine, F5ReadsAgainAndPutsTheSliderBackAtItsRightEnd) {
    WindowRun run({});
    auto out = run.Drive(AfterFirstRead({"slider", "3", "key", "F5", "sleep", "1500", "wait-enabled", kWait, "dump"}));
    SCOPED_TRACE("driver output:\n" + out.raw);
    ASSERT_EQ(out.controls.size(), 13u) << out.raw;
    EXPECT_EQ(out.Last("slider"), "59 0 59") << out.raw;
    EXPECT_EQ(out.controls[4].text, "Space to add: 59 GB");
}

TEST_F(WindowWine, ChineseWindowAndDialog) {
    WindowProgram p;
    p.locale = "zh_CN.UTF-8";
    WindowRun run(p);
    auto out = run.Drive(AfterFirstRead({"apply", "wait-dialog", "10000", "press", "2", "wait-no-dialog", "10000"}));
    SCOPED_TRACE("driver output:\n" + out.raw);
    ASSERT_EQ(out.controls.size(), 13u) << out.raw;
    EXPECT_EQ(out.Last("title"), "维尔塔莫");
    EXPECT_EQ(out.controls[2].text, "C:    总容量 80 GB    剩余 35.8 GB");
    EXPECT_EQ(out.controls[4].text, "增加空间：59 GB");
    EXPECT_EQ(out.controls[6].text, "C: 扩容后  139 GB");
    EXPECT_EQ(out.controls[8].text, "应用");
    EXPECT_EQ(out.Last("dialog-title"), "维尔塔莫");
    EXPECT_TRUE(out.Has("dialog-text", "0 | Static | 增加 59 GB 空间？")) << out.raw;
    EXPECT_TRUE(out.Has("dialog-text", "1 | Button | 确认"));
    EXPECT_TRUE(out.Has("dialog-text", "2 | Button | 取消"));
}

// What the map says after some steps on the window.
struct MapCheck {
    std::vector<std::string> moves;
    // The map's window text, which the default accessible object of a window gives as its
    // name. (Wine's oleacc answers E_NOINTERFACE for that object across processes, so the
    // name cannot be asked for the way a screen reader asks here.)
    std::string words;
};

struct MapCase {
    const char* name;
    std::string machine;  // "" the built-in one
    std::string state;
    std::string locale;
    bool visible;
    std::vector<MapCheck> checks;  // one after another in one run, the first after the first read
};

// The map follows the snapshot and the slider: the layout in words, then what the chosen
// amount makes of it; a refused layout names the block that stops it.
TEST_F(WindowWine, TheDiskMapSaysTheLayoutAndTheChosenChange) {
    const std::string now = "Data 0.1 GB, C: 80 GB, D: 100 GB, Unallocated 75.9 GB";
    const MapCase cases[] = {
        {"slider at its right end, part way, at nothing", "", "", "en_US.UTF-8", true,
         {{{}, now + ". After resize: Data 0.1 GB, C: 139 GB (grown), D: 41 GB (moved right), Unallocated 75.9 GB"},
          {{"slider", "5"},
           now + ". After resize: Data 0.1 GB, C: 85 GB (grown), D: 95 GB (moved right), Unallocated 75.9 GB"},
          {{"slider", "0"}, now}}},
        {"registered grow request", "", "pending", "en_US.UTF-8", true, {{{}, now}}},
        {"Chinese", "", "", "zh_CN.UTF-8", true,
         {{{"slider", "5"},
           "数据 0.1 GB，C: 80 GB，D: 100 GB，未分配 75.9 GB。扩容后：数据 0.1 GB，C: 85 GB（扩大），D: 95 GB（右移），"
           "未分配 75.9 GB"}}},
        {"reserved neighbour", WindowMachine("reserved-neighbour.json"), "", "en_US.UTF-8", true,
         {{{}, "EFI 0.1 GB, C: 16 GB, Recovery 1 GB (stops the resize), Unallocated 46.9 GB"}}},
        {"failed inspection", WindowMachine("failed-inspection.json"), "", "en_US.UTF-8", false, {{{}, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowProgram p;
        p.machineFile = c.machine;
        p.labState = c.state;
        p.locale = c.locale;
        WindowRun run(p);
        bool first = true;
        for (const auto& check : c.checks) {
            std::vector<std::string> steps = check.moves;
            steps.push_back("dump");
            if (!first) steps.insert(steps.begin(), {"wait-window", kWait});
            auto out = run.Drive(first ? AfterFirstRead(steps) : steps);
            first = false;
            SCOPED_TRACE("driver output:\n" + out.raw);
            ASSERT_EQ(out.controls.size(), 13u) << out.raw;
            const auto& map = out.controls[kMap];
            EXPECT_EQ(Lower(map.className), "veltamoordiskmap");
            EXPECT_EQ((map.style & kVisible) != 0, c.visible);
            EXPECT_EQ(map.text, check.words);
            // A person cannot reach it with Tab: it never takes the focus.
            EXPECT_EQ(map.style & 0x00010000u, 0u);  // WS_TABSTOP
        }
    }
}

// The real program: Wine has no disk that the inspection accepts, so the first read ends in
// the status sentence that the scan report gives for the same system.
TEST_F(WindowWine, RealProgramOpensItsWindowAndReadsWithoutACrash) {
    WindowProgram p;
    p.program = "Veltamoor.exe";
    p.ownDesktop = false;
    WindowRun run(p);
    auto out = run.Drive(AfterFirstRead({"close", "wait-gone", "10000"}));
    SCOPED_TRACE("driver output:\n" + out.raw);
    ASSERT_EQ(out.controls.size(), 13u) << out.raw;
    EXPECT_EQ(out.Last("title"), "Veltamoor");
    const std::string status = out.controls[7].text;
    EXPECT_FALSE(status.empty());
    EXPECT_NE(status, "Reading volumes\xE2\x80\xA6");
    EXPECT_FALSE(out.controls[8].enabled);
    EXPECT_FALSE(out.controls[5].enabled);
    EXPECT_EQ(out.Last("gone"), "yes");
    EXPECT_EQ(run.ExitCode(30), 0);

    auto scan = RunProcess({"wine", WindowsProgram("Veltamoor.exe"), "--scan"},
                           {{"WINEPREFIX", std::string(VELTA_HOST_BUILD_DIR) + "/wineprefix-window-96"},
                            {"WINEDEBUG", "-all"},
                            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                            {"DISPLAY", "\x01unset"},
                            {"LC_ALL", "en_US.UTF-8"}});
    EXPECT_NE(scan.out.find("\n" + status + "\n"), std::string::npos) << scan.out;
}

}  // namespace
}  // namespace velta::testing
