/*
 * Runs the build's Windows programs under Wine, all in one prefix shared by every test process.
 * WinePrefix builds that prefix once per process through a function-local static and, across
 * processes, under an exclusive flock on a lock file beside it; a marker file left after a
 * successful wineboot tells later processes to skip setup. RunWine starts a lingering wineserver,
 * lays the caller's variables over the default environment and runs `wine` with the program and
 * its arguments. WinePath maps a Unix path onto Wine's Z: drive.
 */
#include "tests/support/wine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace velta::testing {

namespace {

// The variables every run starts from. Calling WinePrefix() here is what creates the prefix on the
// first run of a process.
std::map<std::string, std::string> WineEnvironment(const std::string& locale) {
    return {{"WINEPREFIX", WinePrefix()},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml="},  // no Mono or Gecko install prompts
            {"LC_ALL", locale},
            {"DISPLAY", "\x01unset"}};
}

// A wineserver that outlives each program saves every run its start-up.
void KeepServerRunning() {
    // The shell redirects all three streams of the server to /dev/null. `-p30` keeps the server
    // alive for 30 seconds after its last client leaves, so back-to-back runs reuse it.
    RunProcess({"sh", "-c", "wineserver -p30 </dev/null >/dev/null 2>&1"},
               {{"WINEPREFIX", WinePrefix()}, {"WINEDEBUG", "-all"}});
}

}  // namespace

// VELTA_WINDOWS_BUILD_DIR is fixed at compile time; for example "x.exe" becomes "<that
// dir>/x.exe".
std::string WindowsProgram(const std::string& name) { return std::string(VELTA_WINDOWS_BUILD_DIR) + "/" + name; }

const std::string& WinePrefix() {
    // The lambda runs once per process, because initialising a static is done once. The flock
    // makes other test processes wait at LOCK_EX until setup is finished; they then find the
    // marker and skip wineboot.
    static const std::string prefix = [] {
        std::string dir = std::string(VELTA_HOST_BUILD_DIR) + "/wineprefix";
        std::string lockPath = std::string(VELTA_HOST_BUILD_DIR) + "/wineprefix.lock";
        int lock = open(lockPath.c_str(), O_CREAT | O_RDWR, 0644);
        if (lock < 0) throw std::runtime_error("cannot open " + lockPath);
        flock(lock, LOCK_EX);
        struct stat st {};
        std::string ready = dir + "/.veltamoor-ready";
        // No marker means either that the prefix was never made or that an earlier wineboot
        // failed, and both cases run `wineboot -i` again.
        if (stat(ready.c_str(), &st) != 0) {
            auto r = RunProcess({"wineboot", "-i"}, {{"WINEPREFIX", dir},
                                                      {"WINEDEBUG", "-all"},
                                                      {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                                      {"DISPLAY", "\x01unset"}});
            // `wineserver -w` waits for the server to exit, so the prefix is fully written before
            // the marker is created and the lock is released.
            RunProcess({"wineserver", "-w"}, {{"WINEPREFIX", dir}});
            // The marker is written only when the exit code is 0, so a failed setup is retried by
            // the next process. The directory is returned either way.
            if (r.exitCode == 0) close(open(ready.c_str(), O_CREAT | O_WRONLY, 0644));
        }
        flock(lock, LOCK_UN);
        close(lock);
        return dir;
    }();
    return prefix;
}

ProcessResult RunWine(const std::vector<std::string>& programAndArgs, const std::string& locale,
                      const std::map<std::string, std::string>& env, const std::string& workingDirectory) {
    KeepServerRunning();
    std::vector<std::string> argv{"wine"};
    argv.insert(argv.end(), programAndArgs.begin(), programAndArgs.end());
    auto environment = WineEnvironment(locale);
    // Caller entries replace defaults key by key; for example, env {"LC_ALL": "C"} overrides the
    // `locale` argument.
    for (const auto& [k, v] : env) environment[k] = v;
    return RunProcess(argv, environment, workingDirectory);
}

std::string WinePath(const std::string& unixPath) {
    // Only the "Z:" prefix and the slash swap are applied, with no quoting or normalising: "/tmp/a
    // b/c" becomes "Z:\tmp\a b\c".
    std::string p = "Z:" + unixPath;
    for (auto& c : p)
        if (c == '/') c = '\\';
    return p;
}

}  // namespace velta::testing
