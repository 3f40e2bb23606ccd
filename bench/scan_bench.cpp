// How long the lab takes to read a large layout: for each of five generated machines (a GPT
// disk of 128 partitions, an MBR disk of 120 logical partitions, each with only C: or with a
// volume on every partition, and both disks with 249 volumes) the whole process
// `veltamoor-lab run --machine FILE -- --scan` is timed, and its peak memory taken, over a
// number of runs. One line per machine: its median time and the largest peak.
//
//   scan_bench --lab PATH [--work DIR] [--runs N]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

// The machine files, written with byte counts so that nothing depends on the size parser.
class MachineText {
public:
    void Disk(const std::string& members, const std::vector<std::string>& partitions,
              const std::vector<std::string>& logical = {}) {
        std::string d = "{" + members + ", \"partitions\": [" + Join(partitions) + "]";
        if (!logical.empty()) d += ", \"logical\": [" + Join(logical) + "]";
        disks_.push_back(d + "}");
    }
    // A volume on partition `partition` of `disk`; the first other volumes get drive letters
    // D: to Z:, the rest folders below C:.
    void Volume(unsigned disk, unsigned partition, const std::string& fileSystem, std::uint64_t used, bool windows) {
        std::string mount;
        if (windows) {
            mount = "\"C:\\\\\"";
        } else if (letters_ < 23) {
            mount = std::string("\"") + static_cast<char>('D' + letters_++) + ":\\\\\"";
        } else {
            mount = "\"C:\\\\Volumes\\\\" + std::to_string(disk) + "-" + std::to_string(partition) + "\\\\\"";
        }
        volumes_.push_back("{\"disk\": " + std::to_string(disk) + ", \"partition\": " + std::to_string(partition) +
                           ", \"mountPoints\": [" + mount + "], \"fileSystem\": \"" + fileSystem +
                           "\", \"used\": " + std::to_string(used) + "}");
    }
    std::string Text(const std::string& description) const {
        return "{\"description\": \"" + description + "\",\n \"disks\": [" + Join(disks_, ",\n  ") +
               "],\n \"volumes\": [" + Join(volumes_, ",\n  ") + "]}\n";
    }

private:
    static std::string Join(const std::vector<std::string>& parts, const std::string& between = ", ") {
        std::string out;
        for (const auto& p : parts) out += (out.empty() ? "" : between) + p;
        return out;
    }
    std::vector<std::string> disks_, volumes_;
    unsigned letters_ = 0;
};

std::string Range(std::uint64_t start, std::uint64_t length, const std::string& extra = "") {
    return "{\"start\": " + std::to_string(start) + ", \"length\": " + std::to_string(length) + extra + "}";
}

// A GPT disk of 128 entries: EFI, MSR, C: (partition 3), then 125 data partitions of 1 GiB.
void GptDisk(MachineText& m, unsigned number, bool volumes, bool windows) {
    std::vector<std::string> parts{Range(1 * MiB, 100 * MiB, ", \"type\": \"efi\""),
                                   Range(101 * MiB, 16 * MiB, ", \"type\": \"msr\""), Range(117 * MiB, 60 * GiB)};
    std::uint64_t at = 117 * MiB + 60 * GiB;
    while (parts.size() < 128) {
        parts.push_back(Range(at, GiB));
        at += GiB;
    }
    m.Disk("\"number\": " + std::to_string(number) + ", \"size\": " + std::to_string(at + 10 * GiB) +
               ", \"style\": \"gpt\"",
           parts);
    for (unsigned p = 1; p <= parts.size(); ++p) {
        bool isWindows = windows && p == 3;
        if (volumes || isWindows) m.Volume(number, p, p == 1 ? "FAT32" : "NTFS", isWindows ? 30 * GiB : 8 * MiB, isWindows);
    }
}

// An MBR disk: C: (partition 1), then an extended partition holding 120 logical partitions of
// 1 GiB, each after its EBR (partitions 2 to 121).
void MbrDisk(MachineText& m, unsigned number, bool volumes, bool windows) {
    const std::uint64_t containerStart = 1 * MiB + 60 * GiB;
    std::vector<std::string> logical;
    std::uint64_t at = containerStart + MiB;
    for (int i = 0; i < 120; ++i) {
        logical.push_back(Range(at, GiB));
        at += GiB + MiB;
    }
    const std::uint64_t containerLength = at - containerStart;
    m.Disk("\"number\": " + std::to_string(number) + ", \"size\": " + std::to_string(at + 10 * GiB) +
               ", \"style\": \"mbr\"",
           {Range(1 * MiB, 60 * GiB, ", \"active\": true"), Range(containerStart, containerLength, ", \"type\": 15")},
           logical);
    for (unsigned p = 1; p <= 121; ++p) {
        bool isWindows = windows && p == 1;
        if (volumes || isWindows) m.Volume(number, p, "NTFS", isWindows ? 30 * GiB : 8 * MiB, isWindows);
    }
}

struct Machine {
    const char* name;
    std::string text;
};

std::vector<Machine> Machines() {
    std::vector<Machine> out;
    auto add = [&](const char* name, const char* description, auto build) {
        MachineText m;
        build(m);
        out.push_back({name, m.Text(description)});
    };
    add("gpt-128", "GPT, 128 partitions, only C:", [](MachineText& m) { GptDisk(m, 0, false, true); });
    add("mbr-120", "MBR, C: and 120 logical partitions, only C:", [](MachineText& m) { MbrDisk(m, 0, false, true); });
    add("gpt-128-volumes", "GPT, 128 partitions, a volume on each", [](MachineText& m) { GptDisk(m, 0, true, true); });
    add("mbr-120-volumes", "MBR, C: and 120 logical partitions, a volume on each",
        [](MachineText& m) { MbrDisk(m, 0, true, true); });
    add("both-249-volumes", "both disks, 249 volumes", [](MachineText& m) {
        GptDisk(m, 0, true, true);
        MbrDisk(m, 1, true, false);
    });
    return out;
}

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct LabRun {
    double seconds = 0;
    long peakKib = 0;
};

// One whole lab process, its output discarded; a run that does not end normally stops the
// benchmark, since its time would mean nothing.
LabRun RunLab(const std::string& lab, const std::string& machine) {
    const double start = Now();
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork");
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        const char* argv[] = {lab.c_str(), "run", "--machine", machine.c_str(), "--", "--scan", nullptr};
        ::execv(lab.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) throw std::runtime_error("wait4");
    LabRun run{Now() - start, usage.ru_maxrss};
    // The scan's own exit codes are 0 (ready) and 1 (not resizable); 2 and up are the lab's.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1)
        throw std::runtime_error("the lab did not scan " + machine + " (status " + std::to_string(status) + ")");
    return run;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string lab, work = "build/bench/scan";
    int runs = 11;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--lab" && i + 1 < argc) {
            lab = argv[++i];
        } else if (a == "--work" && i + 1 < argc) {
            work = argv[++i];
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: scan_bench --lab PATH [--work DIR] [--runs N]\n");
            return 2;
        }
    }
    if (lab.empty() || runs < 1) {
        std::fprintf(stderr, "usage: scan_bench --lab PATH [--work DIR] [--runs N]\n");
        return 2;
    }
    try {
        if (std::system(("mkdir -p '" + work + "'").c_str()) != 0) throw std::runtime_error("cannot create " + work);
        for (const Machine& m : Machines()) {
            const std::string path = work + "/" + m.name + ".json";
            {
                std::ofstream f(path, std::ios::binary | std::ios::trunc);
                f << m.text;
                if (!f) throw std::runtime_error("cannot write " + path);
            }
            std::vector<double> times;
            long peakKib = 0;
            for (int r = 0; r < runs; ++r) {
                LabRun run = RunLab(lab, path);
                times.push_back(run.seconds);
                peakKib = std::max(peakKib, run.peakKib);
            }
            std::printf("scan %s: median %.0f ms, peak %ld MiB\n", m.name, Median(times) * 1000, (peakKib + 512) / 1024);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scan_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
