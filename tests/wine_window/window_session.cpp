/*
 * Runs the window tests' programs under Wine: a shared Xvfb server and per-DPI Wine prefixes, made
 * on first use, plus a background program per WindowRun and the driver runs that work it. File
 * locks in the build directory coordinate separate test processes: a setup lock guards starting X,
 * a shared users lock marks who still needs it, each prefix has its own lock, and an exclusive run
 * lock makes WindowRuns take turns. Drive parses the driver's "name: value" output into
 * DriverOutput, and ExitCode polls the file that the background shell writes when the program
 * ends.
 */
#include "tests/wine_window/window_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/wine.h"

namespace velta::testing {

namespace {

const std::string kBuild = VELTA_HOST_BUILD_DIR;

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FileLock {
public:
    // Without LOCK_NB, flock blocks until the lock is granted; the lock lasts until the descriptor
    // is closed in the destructor.
    FileLock(const std::string& path, int operation) : fd_(open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
        if (fd_ < 0) throw std::runtime_error("cannot open " + path);
        flock(fd_, operation);
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Converting the held shared lock succeeds only while no other process holds the file shared
    // or exclusive.
    bool TryExclusive() { return flock(fd_, LOCK_EX | LOCK_NB) == 0; }

private:
    int fd_;
};

// For example, dpi 144 gives kBuild + "/wineprefix-window-144".
std::string Prefix(int dpi) { return kBuild + "/wineprefix-window-" + std::to_string(dpi); }

// The X server and the prefixes live while any test of this folder runs: every test process
// holds the users lock shared, and the last one out stops them.
class SharedDesktop {
public:
    // The setup lock makes checking and starting X one step across processes. The users lock is
    // taken shared before the pid file is read, so a departing process cannot see itself as the
    // last user and stop X meanwhile. The pid file holds "pid display", such as "12345 :141"; X is
    // started again when that process is gone (kill with signal 0 fails), the display is empty or
    // its socket is missing.
    SharedDesktop() {
        FileLock setup(kBuild + "/window-wine.setup.lock", LOCK_EX);
        users_ = std::make_unique<FileLock>(kBuild + "/window-wine.users.lock", LOCK_SH);
        std::string pidFile = kBuild + "/window-wine.xvfb";
        std::istringstream saved(ReadText(pidFile));
        int pid = 0;
        saved >> pid >> display_;
        if (pid <= 0 || kill(pid, 0) != 0 || display_.empty() || !Exists(SocketOf(display_))) StartX(pidFile);
    }
    ~SharedDesktop() {
        // Only the last process out gets the exclusive lock; it stops the wineservers of both
        // prefixes and Xvfb, and removes the pid file.
        if (!users_->TryExclusive()) return;
        for (int dpi : {96, 144})
            if (Exists(Prefix(dpi))) RunProcess({"wineserver", "-k"}, {{"WINEPREFIX", Prefix(dpi)}});
        std::istringstream saved(ReadText(kBuild + "/window-wine.xvfb"));
        int pid = 0;
        saved >> pid;
        if (pid > 0) kill(pid, SIGTERM);
        unlink((kBuild + "/window-wine.xvfb").c_str());
    }
    const std::string& Display() const { return display_; }

private:
    // ":141" becomes "/tmp/.X11-unix/X141".
    static std::string SocketOf(const std::string& display) { return "/tmp/.X11-unix/X" + display.substr(1); }

    void StartX(const std::string& pidFile) {
        // Tries displays :141 to :239, skipping any whose lock file or socket exists. Each try
        // waits up to 100 × 50 ms = 5 s for the socket before moving on, and throws when no number
        // works.
        for (int n = 141; n < 240; ++n) {
            std::string display = ":" + std::to_string(n);
            if (Exists("/tmp/.X" + std::to_string(n) + "-lock") || Exists(SocketOf(display))) continue;
            // Its own session, so that it outlives the test process that started it.
            RunProcess({"sh", "-c",
                        "setsid Xvfb " + display + " -screen 0 1600x1200x24 -nolisten tcp </dev/null >/dev/null 2>&1 & "
                        "echo $! " + display + " > " + pidFile});
            for (int i = 0; i < 100 && !Exists(SocketOf(display)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!Exists(SocketOf(display))) continue;
            display_ = display;
            return;
        }
        throw std::runtime_error("no X display could be started");
    }

    std::unique_ptr<FileLock> users_;
    std::string display_;
};

SharedDesktop& Desktop() {
    // One desktop per test process, made on first use; its destructor runs at process exit.
    static SharedDesktop desktop;
    return desktop;
}

// A prefix whose system DPI is `dpi`, made once.
const std::string& PreparedPrefix(int dpi) {
    // The map caches per process; the ready marker file lets other processes and later test runs
    // skip booting.
    static std::map<int, std::string> made;
    auto it = made.find(dpi);
    if (it != made.end()) return it->second;
    std::string dir = Prefix(dpi);
    FileLock lock(dir + ".lock", LOCK_EX);
    std::string ready = dir + "/.veltamoor-ready";
    if (!Exists(ready)) {
        std::map<std::string, std::string> env{{"WINEPREFIX", dir},
                                               {"WINEDEBUG", "-all"},
                                               {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                               {"DISPLAY", Desktop().Display()}};
        auto boot = RunProcess({"wineboot", "-i"}, env);
        RunProcess({"wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                    std::to_string(dpi), "/f"},
                   env);
        // Waits for the prefix's server to end so that the registry is written before the marker
        // exists; a failed boot throws before the marker, so the next call boots again.
        RunProcess({"wineserver", "-w"}, {{"WINEPREFIX", dir}});
        if (boot.exitCode != 0) throw std::runtime_error("wineboot failed for " + dir + ": " + boot.err);
        close(open(ready.c_str(), O_CREAT | O_WRONLY, 0644));
    }
    return made[dpi] = dir;
}

std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    // Each single quote becomes '\'' so that a'b turns into 'a'\''b'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

ControlInfo ParseControl(const std::string& value) {
    // class | style | id | enabled | x y w h | text
    ControlInfo c;
    std::vector<std::string> parts;
    std::size_t at = 0;
    // Only the first five " | " separators split, so the text field may itself contain " | ". With
    // fewer than five, the default ControlInfo is returned.
    for (int i = 0; i < 5; ++i) {
        std::size_t bar = value.find(" | ", at);
        if (bar == std::string::npos) break;
        parts.push_back(value.substr(at, bar - at));
        at = bar + 3;
    }
    if (parts.size() != 5) return c;
    c.className = parts[0];
    // Base 16 lets stoul accept the driver's "0x50000203" form.
    c.style = static_cast<unsigned>(std::stoul(parts[1], nullptr, 16));
    c.id = std::stoi(parts[2]);
    c.enabled = parts[3] == "1";
    std::istringstream(parts[4]) >> c.x >> c.y >> c.width >> c.height;
    c.text = value.substr(at);
    return c;
}

}  // namespace

std::string DriverOutput::Last(const std::string& name) const {
    // Scans from the end so that the latest line of that name wins.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->first == name) return it->second;
    return {};
}

bool DriverOutput::Has(const std::string& name, const std::string& value) const {
    for (const auto& [k, v] : lines)
        if (k == name && v == value) return true;
    return false;
}

std::string WindowMachine(const std::string& name) {
    return std::string(VELTA_SOURCE_DIR) + "/tests/wine_window/machines/" + name;
}

WindowRun::WindowRun(WindowProgram program)
    : turn_(std::make_shared<FileLock>(kBuild + "/window-wine.run.lock", LOCK_EX)), p_(std::move(program)) {
    static int serial = 0;
    std::string id = std::to_string(getpid()) + "-" + std::to_string(++serial);
    desktop_ = "velta-" + id;
    exitFile_ = kBuild + "/window-wine-exit-" + id;
    unlink(exitFile_.c_str());
    std::string command = "wine";
    if (p_.ownDesktop) command += " explorer /desktop=" + desktop_ + ",1280x960";
    command += " " + ShellQuote(WindowsProgram(p_.program));
    // In the background, with its exit code written to a file when it ends.
    std::string shell = "( " + command + " </dev/null >" + ShellQuote(exitFile_ + ".log") + " 2>&1; echo $? > " + ShellQuote(exitFile_) +
                        " ) </dev/null >/dev/null 2>&1 &";
    // A server that is still starting can end a desktop's first program at once; start it
    // again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        unlink(exitFile_.c_str());
        RunProcess({"sh", "-c", shell}, Environment());
        // Let the desktop come up before a second program joins it.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // An empty exit file after 3 s means the program is still running; otherwise it ended at
        // once and is started again, for up to three tries.
        if (ExitCode(0) < 0) break;
    }
}

WindowRun::~WindowRun() {
    // A window that refuses to close (an operation runs, or Windows is to restart) is ended.
    if (ExitCode(0) < 0) Drive({"wait-window", "1000", "terminate"});
    ExitCode(20);
    unlink(exitFile_.c_str());
    unlink((exitFile_ + ".log").c_str());
}

std::map<std::string, std::string> WindowRun::Environment() const {
    // VELTA_WINEDEBUG from the caller's environment replaces "-all". PreparedPrefix boots the
    // prefix the first time a DPI is used.
    std::map<std::string, std::string> env{{"WINEPREFIX", PreparedPrefix(p_.dpi)},
                                           {"WINEDEBUG", std::getenv("VELTA_WINEDEBUG") ? std::getenv("VELTA_WINEDEBUG") : "-all"},
                                           {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                           {"DISPLAY", Desktop().Display()},
                                           {"LC_ALL", p_.locale},
                                           {"VELTAMOOR_LAB_MACHINE", "\x01unset"},
                                           {"VELTAMOOR_LAB_STATE", "\x01unset"}};
    if (!p_.machineFile.empty()) env["VELTAMOOR_LAB_MACHINE"] = WinePath(p_.machineFile);
    if (!p_.labState.empty()) env["VELTAMOOR_LAB_STATE"] = p_.labState;
    return env;
}

DriverOutput WindowRun::Drive(const std::vector<std::string>& steps) {
    std::vector<std::string> argv{"timeout", "180", "wine"};
    // The same desktop name puts the driver in the program's own Wine desktop, where it can find
    // the window.
    if (p_.ownDesktop) {
        argv.push_back("explorer");
        argv.push_back("/desktop=" + desktop_ + ",1280x960");
    }
    argv.push_back(WindowsProgram("VeltamoorWindowDriver.exe"));
    argv.insert(argv.end(), steps.begin(), steps.end());
    ProcessResult r;
    // A desktop that is still coming up can turn a second program away; it runs nothing then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = RunProcess(argv, Environment());
        // Empty stdout means the driver ran nothing, so it is retried up to three times, 2 s
        // apart.
        if (!r.out.empty()) break;
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    DriverOutput out;
    out.raw = r.out + r.err;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(": ");
        std::string name = colon == std::string::npos ? line : line.substr(0, colon);
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
        // A "controls" line starts a new dump, so controls holds only the last dump; "controls"
        // itself does not match "control ".
        if (name == "controls") out.controls.clear();
        if (name.rfind("control ", 0) == 0) out.controls.push_back(ParseControl(value));
        out.lines.emplace_back(name, value);
    }
    return out;
}

int WindowRun::ExitCode(int seconds) {
    // Reads seconds × 10 + 1 times, 100 ms apart: 20 gives about 20 s, and 0 reads once without
    // sleeping.
    for (int i = 0; i <= seconds * 10; ++i) {
        std::string text = ReadText(exitFile_);
        if (!text.empty()) return std::atoi(text.c_str());
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

}  // namespace velta::testing
