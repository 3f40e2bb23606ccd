// veltamoor-agree: generated layouts, every offered amount scheduled, carried out at a
// simulated restart and checked against the plan. Ends with one summary line.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agree/differential.h"
#include "app/inspect/inspect_layout.h"
#include "lab/machine_file.h"
#include "sim/core/machine.h"

namespace {

// Printed on --help and, after the message, on any bad argument.
constexpr char kUsage[] =
    "usage: veltamoor-agree [--layouts N] [--first SEED] [--jobs J] [--whole-every K] [--save DIR]\n"
    "  --layouts N      layouts to generate (default 2000)\n"
    "  --first SEED     seed of the first layout (default 1); layout i has seed SEED + i\n"
    "  --jobs J         worker processes (default 2)\n"
    "  --whole-every K  compare the moved partition's whole contents on every K-th layout (default 10)\n"
    "  --save DIR       write the machine file of every layout with a disagreement into DIR\n"
    "  --survey         only read each layout and count the statuses and offered amounts\n"
    "  --show SEED      print the machine file of one layout\n";

// One worker's counts, sent to the parent as its closing "totals" line and summed there.
struct Totals {
    std::uint64_t layouts = 0;
    std::uint64_t resizes = 0;
    std::uint64_t disagreements = 0;
    std::uint64_t known = 0;  // of those, on layouts that show a recorded finding
};

// Accepts decimal digits only, with no sign or spaces. A null text (a flag given last, with no
// value after it) and an empty text both fail. For "123", v goes 1, 12, 123.
bool ParseNumber(const char* text, std::uint64_t* out) {
    if (text == nullptr || *text == '\0') return false;
    std::uint64_t v = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // The bound is tested before the multiply, so v * 10 + 9 can never pass UINT64_MAX.
        if (*p < '0' || *p > '9' || v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    *out = v;
    return true;
}

// Runs the layouts first + worker, first + worker + jobs, ... and writes one line per
// disagreement and a final "totals" line to `out`.
void Work(std::uint64_t first, std::uint64_t count, std::uint64_t worker, std::uint64_t jobs,
          std::uint64_t wholeEvery, const std::string& saveDir, FILE* out) {
    // Counts only this worker's share.
    Totals t;
    // Worker w takes indices w, w + jobs, w + 2·jobs and so on. With jobs 2 and first 1, worker 1
    // takes seeds 2, 4, 6.
    for (std::uint64_t i = worker; i < count; i += jobs) {
        const std::uint64_t seed = first + i;
        velta::agree::GeneratedLayout layout = velta::agree::GenerateLayout(seed);
        velta::agree::CheckOptions options;
        // The test is on the index, not the seed, so with K = 10 layouts 0, 10, 20 compare whole
        // contents whatever --first is. K = 0 turns the comparison off.
        options.compareWholeSource = wholeEvery != 0 && i % wholeEvery == 0;
        velta::agree::LayoutOutcome outcome;
        try {
            // A layout that throws becomes one finding with amount 0. That fails the run and saves
            // its machine file like any other finding.
            outcome = velta::agree::CheckLayout(layout, options);
        } catch (const std::exception& e) {
            outcome.findings.push_back({seed, 0, std::string("the layout did not load: ") + e.what()});
        }
        ++t.layouts;
        t.resizes += outcome.resizes;
        t.disagreements += outcome.findings.size();
        for (const auto& f : outcome.findings) {
            t.known += f.known.empty() ? 0 : 1;
            // The amount is printed in whole MiB, rounded down: 3221225472 >> 20 is 3072. The
            // "[known: …]" suffix appears only when the finding matches a recorded one.
            std::fprintf(out, "finding seed %llu amount %llu MiB (%s): %s%s%s\n", static_cast<unsigned long long>(f.seed),
                         static_cast<unsigned long long>(f.amount >> 20), layout.summary.c_str(), f.what.c_str(),
                         f.known.empty() ? "" : " [known: ", f.known.empty() ? "" : (f.known + "]").c_str());
        }
        // Only layouts with a finding are written, one file per seed.
        if (!outcome.findings.empty() && !saveDir.empty()) {
            std::ofstream file(saveDir + "/agree-" + std::to_string(seed) + ".json");
            file << layout.machineJson << "\n";
        }
        // Flushed after every layout, so the parent receives lines as they are produced rather
        // than when the buffer fills.
        std::fflush(out);
    }
    // The parent reads this line with the matching sscanf format, so the two must change together.
    std::fprintf(out, "totals %llu %llu %llu %llu\n", static_cast<unsigned long long>(t.layouts),
                 static_cast<unsigned long long>(t.resizes), static_cast<unsigned long long>(t.disagreements),
                 static_cast<unsigned long long>(t.known));
    std::fflush(out);
}

// Reads every layout once: how often each status comes up, and how many amounts are offered.
int Survey(std::uint64_t first, std::uint64_t count) {
    // Keys are the enum values as numbers; std::map prints them in ascending order.
    std::map<unsigned, std::uint64_t> statuses, plans;
    std::uint64_t offering = 0, moving = 0, amounts = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        velta::agree::GeneratedLayout layout = velta::agree::GenerateLayout(first + i);
        sim::Machine m;
        sim::LoadMachineText(m, layout.machineJson, ".");
        // InspectForDisplay is given no machine; the read below relies on the UseMachine object in
        // scope.
        sim::UseMachine use(m);
        velta::LayoutSnapshot s = velta::InspectForDisplay();
        ++statuses[static_cast<unsigned>(s.status)];
        ++plans[static_cast<unsigned>(s.planKind)];
        // Setting AGREE_SHOW_STATUS to a status number such as "3" prints the seed, summary and
        // detail of every layout with that status. The detail's units are narrowed one by one into
        // a std::string.
        if (std::getenv("AGREE_SHOW_STATUS") && std::to_string(static_cast<unsigned>(s.status)) == std::getenv("AGREE_SHOW_STATUS"))
            std::printf("seed %llu: %s: %s\n", static_cast<unsigned long long>(first + i), layout.summary.c_str(),
                        std::string(s.detail.begin(), s.detail.end()).c_str());
        auto tried = velta::agree::AmountsToTry(s.unallocatedIncrease, s.maximumIncrease);
        offering += tried.empty() ? 0 : 1;
        // Counts layouts whose largest offer exceeds what the unallocated space alone gives.
        moving += s.maximumIncrease > s.unallocatedIncrease ? 1 : 0;
        amounts += tried.size();
    }
    for (const auto& [status, n] : statuses) std::printf("status %u: %llu layouts\n", status, static_cast<unsigned long long>(n));
    for (const auto& [plan, n] : plans) std::printf("plan %u: %llu layouts\n", plan, static_cast<unsigned long long>(n));
    std::printf("survey: %llu layouts, %llu offer an amount, %llu can take space from a neighbour, %llu amounts to try\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(offering),
                static_cast<unsigned long long>(moving), static_cast<unsigned long long>(amounts));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t layouts = 2000, first = 1, jobs = 2, wholeEvery = 10;
    std::string saveDir;
    bool survey = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Null when the flag is the last argument, which ParseNumber and --save then reject.
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--survey") {
            survey = true;
            continue;
        } else if (a == "--show") {
            std::uint64_t seed = 0;
            if (!ParseNumber(v, &seed)) {
                std::fprintf(stderr, "veltamoor-agree: bad argument: %s\n%s", a.c_str(), kUsage);
                return 2;
            }
            velta::agree::GeneratedLayout layout = velta::agree::GenerateLayout(seed);
            std::printf("%s\n%s\n", layout.summary.c_str(), layout.machineJson.c_str());
            return 0;
        } else if (a == "--layouts") ok = ParseNumber(v, &layouts);
        else if (a == "--first") ok = ParseNumber(v, &first);
        else if (a == "--jobs") ok = ParseNumber(v, &jobs) && jobs >= 1 && jobs <= 64;
        else if (a == "--whole-every") ok = ParseNumber(v, &wholeEvery);
        else if (a == "--save" && v != nullptr) saveDir = v;
        else ok = false;
        if (!ok) {
            std::fprintf(stderr, "veltamoor-agree: bad argument: %s\n%s", a.c_str(), kUsage);
            return 2;
        }
        // Skips the value just consumed.
        ++i;
    }

    // The survey runs in this process alone; --jobs, --whole-every and --save play no part.
    if (survey) return Survey(first, layouts);

    std::vector<pid_t> children;
    std::vector<FILE*> pipes;
    // Each worker is a forked child that writes to the write end of its own pipe. The parent keeps
    // only the read ends.
    for (std::uint64_t w = 0; w < jobs; ++w) {
        int fds[2];
        if (::pipe(fds) != 0) {
            std::perror("veltamoor-agree: pipe");
            return 1;
        }
        pid_t pid = ::fork();
        if (pid < 0) {
            std::perror("veltamoor-agree: fork");
            return 1;
        }
        if (pid == 0) {
            ::close(fds[0]);
            // The child writes finding lines and its totals through this stream.
            FILE* out = ::fdopen(fds[1], "w");
            Work(first, layouts, w, jobs, wholeEvery, saveDir, out);
            std::fclose(out);
            // _Exit skips flushing the stdio buffers inherited from the parent, which would
            // otherwise print their contents a second time. The fclose above has already flushed
            // the pipe.
            std::_Exit(0);
        }
        ::close(fds[1]);
        children.push_back(pid);
        pipes.push_back(::fdopen(fds[0], "r"));
    }

    Totals total;
    bool complete = true;
    // Workers are read one after another until end of file. Output is therefore grouped by worker,
    // not ordered by seed, and later workers wait while their pipes are full.
    for (std::size_t w = 0; w < pipes.size(); ++w) {
        char line[4096];
        bool sawTotals = false;
        while (std::fgets(line, sizeof line, pipes[w]) != nullptr) {
            unsigned long long l, r, d, k;
            // Only the totals line is absorbed; every other line is passed through to stdout.
            if (std::sscanf(line, "totals %llu %llu %llu %llu", &l, &r, &d, &k) == 4) {
                total.layouts += l;
                total.resizes += r;
                total.disagreements += d;
                total.known += k;
                sawTotals = true;
            } else {
                std::fputs(line, stdout);
            }
        }
        std::fclose(pipes[w]);
        int status = 0;
        ::waitpid(children[w], &status, 0);
        // A worker that crashed, was killed or exited nonzero is reported. Its layouts are then
        // missing from the totals and the run fails.
        if (!sawTotals || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stdout, "worker %zu ended abnormally (status %d)\n", w, status);
            complete = false;
        }
    }
    // Disagreements on layouts of recorded findings are listed separately, because they alone do
    // not fail the run.
    if (total.known != 0)
        std::printf("%llu of the disagreements are on layouts of a recorded finding (docs/agree.md)\n",
                    static_cast<unsigned long long>(total.known));
    std::printf("agree: %llu layouts, %llu resizes, %llu disagreements\n",
                static_cast<unsigned long long>(total.layouts), static_cast<unsigned long long>(total.resizes),
                static_cast<unsigned long long>(total.disagreements));
    // Only a new disagreement, or a worker that did not finish, fails the run.
    return complete && total.disagreements == total.known ? 0 : 1;
}
