// The desktop program's window under Wine: an X server and Wine prefixes shared by the tests
// of this folder, programs started in their own Wine desktop, and the driver that works them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velta::testing {

// One control as the driver reports it.
struct ControlInfo {
    std::string className;
    unsigned style = 0;
    int id = 0;
    bool enabled = false;
    int x = 0, y = 0, width = 0, height = 0;
    std::string text;
};

// What the driver printed: "name: value" lines in order, and the controls of the last dump.
struct DriverOutput {
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<ControlInfo> controls;
    std::string raw;
    // The value of the last line named `name` ("" when none).
    std::string Last(const std::string& name) const;
    bool Has(const std::string& name, const std::string& value) const;
};

struct WindowProgram {
    std::string program = "VeltamoorLab.exe";  // in the Windows build directory
    std::string machineFile;                     // for VeltamoorLab.exe; "" is the built-in one
    std::string labState;                        // VELTAMOOR_LAB_STATE
    std::string locale = "en_US.UTF-8";
    int dpi = 96;
    bool ownDesktop = false;  // in a Wine desktop of its own instead of the prefix's default one
};

// A program with a window, started in the background; ended when the run ends. Runs of all
// test processes take turns, so that the driver never finds another test's window.
class WindowRun {
public:
    explicit WindowRun(WindowProgram program);
    ~WindowRun();
    WindowRun(const WindowRun&) = delete;
    WindowRun& operator=(const WindowRun&) = delete;

    // Runs the driver with these steps next to the program.
    DriverOutput Drive(const std::vector<std::string>& steps);
    // The program's exit code once it has ended, waiting up to `seconds`; -1 when it has not.
    int ExitCode(int seconds);

private:
    std::map<std::string, std::string> Environment() const;
    std::shared_ptr<void> turn_;
    WindowProgram p_;
    std::string desktop_;
    std::string exitFile_;
};

// The directory of a test's own machine files.
std::string WindowMachine(const std::string& name);

}  // namespace velta::testing
