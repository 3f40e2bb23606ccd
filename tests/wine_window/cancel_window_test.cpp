// The window's Cancel and Restore under Wine: VeltamoorLab.exe on the built-in PC with a resize
// staged by the window's own transaction, worked from outside by VeltamoorWindowDriver.exe.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/wine.h"
#include "tests/wine_window/window_session.h"

namespace velta::testing {
namespace {

constexpr unsigned kVisible = 0x10000000;  // WS_VISIBLE
constexpr std::size_t kApply = 8;
constexpr std::size_t kCancel = 11;
constexpr std::size_t kRestore = 12;
const std::string kWait = "30000";

struct Language {
    const char* locale;
    const char* cancelButton;
    const char* heading;
    const char* confirm;
    const char* keep;
    const char* cancelled;
    const char* restoreButton;
};

TEST(CancelWindowWine, TheStagedStateOffersCancelWhichAsksFirstThenOffersRestore) {
    for (const char* name : {"VeltamoorLab.exe", "VeltamoorWindowDriver.exe"}) {
        ASSERT_TRUE(std::ifstream(WindowsProgram(name)).good())
            << WindowsProgram(name) << " is missing: build it with `make windows`";
    }
    const Language languages[] = {
        {"en_US.UTF-8", "Cancel resize", "Cancel the scheduled resize?", "Cancel resize", "Keep it",
         "The resize is cancelled. The data volume can have its space back.",
         "Restore D: space"},
        {"zh_CN.UTF-8", "取消扩容", "取消已安排的扩容？", "取消扩容", "保留",
         "扩容已取消。可以把腾出的空间还给数据卷。", "恢复数据卷"},
    };
    for (const Language& l : languages) {
        SCOPED_TRACE(l.locale);
        WindowProgram p;
        p.labState = "staged";
        p.locale = l.locale;
        WindowRun run(p);
        const auto out = run.Drive({"wait-window", kWait, "wait-enabled", kWait, "dump",
                                    // Keep it: nothing changes.
                                    "button", "3", "wait-dialog", kWait, "press", "2", "wait-no-dialog", kWait, "dump",
                                    // Cancel resize: the cancel runs, then a read.
                                    "button", "3", "wait-dialog", kWait, "press", "1", "wait-no-dialog", kWait,
                                    // The window is disabled while the cancel runs.
                                    "wait-enabled", kWait, "dump", "close", "wait-gone", "10000"});
        SCOPED_TRACE("driver output:\n" + out.raw);
        // The staged state: Cancel shows, Restore does not, Apply cannot be pressed.
        ASSERT_EQ(out.controls.size(), 13u);
        EXPECT_TRUE(out.Has("button 3", "pressed"));
        EXPECT_TRUE(out.Has("dialog-text", std::string("0 | Static | ") + l.heading));
        EXPECT_TRUE(out.Has("dialog-text", std::string("1 | Button | ") + l.confirm));
        EXPECT_TRUE(out.Has("dialog-text", std::string("2 | Button | ") + l.keep));
        EXPECT_EQ(out.controls[7].text, l.cancelled);
        // The last dump: after the cancel, Restore shows instead of Cancel, and a new resize
        // may be chosen.
        EXPECT_EQ(out.controls[kCancel].style & kVisible, 0u);
        EXPECT_NE(out.controls[kRestore].style & kVisible, 0u);
        EXPECT_TRUE(out.controls[kApply].enabled);
        EXPECT_EQ(out.controls[kCancel].text, l.cancelButton);
        EXPECT_EQ(out.controls[kRestore].text, l.restoreButton);
        EXPECT_EQ(run.ExitCode(30), 0);
    }
}

// Before anything is pressed: Cancel shows enabled, Restore hidden, and the status is the
// pending sentence.
TEST(CancelWindowWine, TheFirstReadOfAStagedResizeShowsOnlyCancel) {
    WindowProgram p;
    p.labState = "staged";
    WindowRun run(p);
    const auto out = run.Drive({"wait-window", kWait, "wait-enabled", kWait, "dump", "close", "wait-gone", "10000"});
    SCOPED_TRACE("driver output:\n" + out.raw);
    ASSERT_EQ(out.controls.size(), 13u);
    EXPECT_NE(out.controls[kCancel].style & kVisible, 0u);
    EXPECT_TRUE(out.controls[kCancel].enabled);
    EXPECT_EQ(out.controls[kRestore].style & kVisible, 0u);
    EXPECT_FALSE(out.controls[kApply].enabled);
    EXPECT_EQ(out.controls[7].text, "A resize operation is pending.");
}

// A resize cancelled (by the lab, before the window opens): Restore shows alone, and gives D:
// its size back.
TEST(CancelWindowWine, RestoreGivesTheDataVolumeItsSizeBack) {
    WindowProgram p;
    p.labState = "cancelled";
    WindowRun run(p);
    const auto out = run.Drive({"wait-window", kWait, "wait-enabled", kWait, "dump", "button", "3", "button", "4",
                                "wait-status", "90000", "The data volume has its former size again.", "dump"});
    SCOPED_TRACE("driver output:\n" + out.raw);
    ASSERT_EQ(out.controls.size(), 13u);
    EXPECT_TRUE(out.Has("button 3", "hidden"));
    EXPECT_TRUE(out.Has("button 4", "pressed"));
    EXPECT_TRUE(out.Has("wait-status", "yes"));
    EXPECT_EQ(out.controls[kRestore].style & kVisible, 0u);
    EXPECT_EQ(out.controls[kCancel].style & kVisible, 0u);
    EXPECT_TRUE(out.controls[kApply].enabled);
    EXPECT_EQ(out.controls[3].text, "D:    Total 100 GB    Free 60.5 GB") << "D: as the built-in PC has it";
}

}  // namespace
}  // namespace velta::testing
