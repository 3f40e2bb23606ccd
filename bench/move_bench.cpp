// The executor's move against the tools a person would otherwise use: on a file-backed image
// with a partition of random data, the host build of the executor procedure (every chunk
// verified), `sfdisk --move-data` (no verification) and `dd` followed by `cmp` each move the
// partition right by the same amount on a fresh copy of the image; every time includes the
// final flush of the image file. Also: the executor's peak memory for two sizes of move, and
// the static data of the native image. The final flush is also timed alone: it is the part of
// each time that the device's write-back decides.
//
// A second line moves the same partition when its NTFS-like volume has a quarter of its
// clusters allocated, in runs from one cluster to 117 MiB long: the executor copying the used
// clusters only, the executor copying the whole partition (the volume said dirty), and sfdisk.
//
//   move_bench [--source-mib N] [--shift-mib N] [--small-mib N] [--rounds N] [--work DIR]
//              [--native-image PATH] [--methods executor,sfdisk,dd]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/boot_records.h"
#include "common/handoff_names.h"
#include "sim/boot/session_manager.h"
#include "sim/core/machine.h"
#include "sim/storage/partition_table.h"
#include "sim/storage/storage.h"

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kWindowsStart = 1 * MiB;
constexpr std::uint64_t kWindowsLength = 16 * MiB;
constexpr std::uint64_t kSourceStart = kWindowsStart + kWindowsLength;

const velta::Guid kDiskId = {0xBE4C0000, 0x1111, 0x4222, {0x83, 0x33, 1, 2, 3, 4, 5, 6}};
const velta::Guid kWindowsPartitionId = {0xBE4C0001, 0x1111, 0x4222, {0x83, 0x33, 1, 1, 1, 1, 1, 1}};
const velta::Guid kSourcePartitionId = {0xBE4C0002, 0x1111, 0x4222, {0x83, 0x33, 2, 2, 2, 2, 2, 2}};
const velta::Guid kWindowsVolumeId = {0xBE4C0003, 0x1111, 0x4222, {0x83, 0x33, 3, 3, 3, 3, 3, 3}};
const velta::Guid kSourceVolumeId = {0xBE4C0004, 0x1111, 0x4222, {0x83, 0x33, 4, 4, 4, 4, 4, 4}};

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void SyncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0 || ::fdatasync(fd) != 0) throw std::runtime_error("cannot flush " + path);
    ::close(fd);
}

std::uint64_t DiskSize(std::uint64_t source, std::uint64_t shift) { return kSourceStart + source + shift + MiB; }

// A GPT image: C: (an NTFS boot sector) and the source partition of random data behind an
// NTFS boot sector, with `shift` bytes free after it.
void MakeImage(const std::string& path, std::uint64_t source, std::uint64_t shift) {
    {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(DiskSize(source, shift))) != 0)
            throw std::runtime_error("cannot create " + path);
        // Random data in 16 MiB blocks mapped and unmapped here, so that this process (and the
        // executor's, forked from it) stays small whatever the allocator keeps.
        void* mapped = ::mmap(nullptr, 16 * MiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::runtime_error("cannot map a block");
        struct Unmap {
            void* p;
            ~Unmap() { ::munmap(p, 16 * MiB); }
        } unmap{mapped};
        std::uint64_t* block = static_cast<std::uint64_t*>(mapped);
        const std::size_t words = 16 * MiB / 8;
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::uint64_t at = 0; at < source; at += 16 * MiB) {
            for (std::size_t i = 0; i < words; ++i) {
                std::uint64_t& w = block[i];
                std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
                z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
                z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
                w = z ^ (z >> 31);
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(16 * MiB, source - at));
            if (::pwrite(fd, block, n, static_cast<off_t>(kSourceStart + at)) != static_cast<ssize_t>(n))
                throw std::runtime_error("cannot write " + path);
        }
        ::close(fd);
    }
    sim::DiskBytes disk = sim::DiskBytes::OpenImage(path, sim::ImageMode::WriteInPlace);
    sim::WriteGpt(disk, 512, kDiskId,
                  {{kWindowsStart, kWindowsLength, sim::gpt_type::BasicData, kWindowsPartitionId, 0, u"Windows"},
                   {kSourceStart, source, sim::gpt_type::BasicData, kSourcePartitionId, 0, u"Data"}});
    sim::WriteNtfsBootSector(disk, kWindowsStart, kWindowsLength, 512, 4096);
    sim::WriteNtfsBootSector(disk, kSourceStart, source, 512, 4096);
    SyncFile(path);
}

struct ExecutorRun {
    double seconds = 0;
    double flushSeconds = 0;
    long peakKib = 0;
    bool done = false;
};

constexpr std::uint64_t kCluster = 4096;

// What the source volume's map reports: every cluster, or these runs; and whether it is dirty.
struct SourceMap {
    std::vector<sim::ClusterRun> runs;  // empty: every cluster is in use
    bool dirty = false;
};

// A quarter of the clusters of a `source`-byte volume in use, in runs of varied length (from one
// cluster to 117 MiB), each followed by about three times its length free; a run shorter than a
// MiB is followed by at least a MiB free.
std::vector<sim::ClusterRun> QuarterUsed(std::uint64_t source) {
    const std::uint64_t pattern[] = {16384, 1, 2048, 37, 8192, 256, 600, 30000, 5, 4096, 90, 12000};
    const std::uint64_t total = (source - 512) / kCluster;
    const std::uint64_t target = source / kCluster / 4;
    std::vector<sim::ClusterRun> runs;
    std::uint64_t at = 0, used = 0;
    for (std::size_t i = 0; used < target && at < total; ++i) {
        std::uint64_t length = std::min({pattern[i % std::size(pattern)], target - used, total - at});
        runs.push_back({at, length});
        used += length;
        at += length + (length >= MiB / kCluster ? 3 * length - length / 32 : MiB / kCluster);
    }
    return runs;
}

// The executor on the simulated PC whose disk is the image, in a child process so that its
// peak memory is its own.
ExecutorRun RunExecutor(const std::string& path, std::uint64_t source, std::uint64_t shift, const SourceMap& map = {}) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        double seconds[2] = {-1, 0};
        try {
            sim::Machine m;
            sim::Disk& d = m.storage.AddDisk(0, 0, 512);
            d.bytes = sim::DiskBytes::OpenImage(path, sim::ImageMode::WriteInPlace);
            sim::Volume c;
            c.guid = kWindowsVolumeId;
            c.mountPoints = {u"C:\\"};
            m.storage.AddVolumeOnPartition(0, 1, c);
            sim::Volume data;
            data.guid = kSourceVolumeId;
            data.mountPoints = {u"D:\\"};
            data.usedBytes = source;
            if (!map.runs.empty()) {
                data.usedRuns = map.runs;
                data.usedBytes = 0;
                for (const auto& r : map.runs) data.usedBytes += r.count * kCluster;
            }
            data.dirty = map.dirty;
            m.storage.AddVolumeOnPartition(0, 2, data);

            velta::BootPlan plan;
            plan.magic = static_cast<std::uint32_t>(velta::BootPlanKind::MovePrimary);
            plan.windowsPartitionNumber = 1;
            plan.sourcePartitionNumber = 2;
            plan.bytesPerSector = 512;
            plan.gptDiskId = kDiskId;
            plan.windowsPartitionId = kWindowsPartitionId;
            plan.sourcePartitionId = kSourcePartitionId;
            plan.sourceVolumeId = kSourceVolumeId;
            plan.diskSize = d.Size();
            plan.windowsStart = kWindowsStart;
            plan.windowsLength = kWindowsLength;
            plan.sourceStart = kSourceStart;
            plan.sourceLength = source;
            plan.shift = shift;
            velta::GrowPlan grow;
            grow.windowsVolumeId = kWindowsVolumeId;
            grow.growBy = shift;
            grow.neighbourStart = kSourceStart;
            std::uint8_t planImage[velta::kBootPlanSize];
            std::uint8_t growImage[velta::kGrowPlanSize];
            velta::EncodeBootPlan(plan, planImage);
            velta::EncodeGrowPlan(grow, growImage);
            m.registry.Set(sim::kSessionManagerKey, velta::kVeltamoorMoveLabPlan,
                           sim::RegistryValue{sim::REG_BINARY, {planImage, planImage + sizeof planImage}});
            m.registry.Set(sim::kSessionManagerKey, velta::kVeltamoorMoveLabGrow,
                           sim::RegistryValue{sim::REG_BINARY, {growImage, growImage + sizeof growImage}});
            m.registry.SetMultiSz(sim::kSessionManagerKey, velta::kBootExecute, {velta::kBootEntry});

            const double start = Now();
            sim::RunBootProgram(m, sim::BootImage::MoveLab);
            const double flushStart = Now();
            SyncFile(path);
            seconds[0] = Now() - start;
            seconds[1] = Now() - flushStart;

            auto result = m.registry.Get(sim::kSessionManagerKey, velta::kVeltamoorMoveLabGrowResult);
            velta::GrowResult r;
            if (!result || !velta::DecodeGrowResult(result->data.data(), result->data.size(), &r) ||
                r.stage != velta::GrowStage::Done)
                seconds[0] = -1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "executor run: %s\n", e.what());
        }
        (void)!::write(pipeFds[1], seconds, sizeof seconds);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ExecutorRun run;
    double seconds[2] = {-1, 0};
    if (::read(pipeFds[0], seconds, sizeof seconds) != sizeof seconds) seconds[0] = -1;
    ::close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    run.seconds = seconds[0];
    run.flushSeconds = seconds[1];
    run.peakKib = usage.ru_maxrss;
    run.done = seconds[0] >= 0;
    return run;
}

// The moved partition equals the original's bytes.
void ExpectMoved(const std::string& original, const std::string& moved, std::uint64_t source, std::uint64_t shift,
                 const char* who) {
    const std::string command = "cmp -s -i " + std::to_string(kSourceStart) + ":" + std::to_string(kSourceStart + shift) +
                                " -n " + std::to_string(source) + " " + original + " " + moved;
    if (std::system(command.c_str()) != 0) throw std::runtime_error(std::string(who) + " did not move the data intact");
}

// The moved partition equals the original's bytes in every used cluster and past the last one.
void ExpectUsedMoved(const std::string& original, const std::string& moved, std::uint64_t source, std::uint64_t shift,
                     const std::vector<sim::ClusterRun>& runs) {
    int a = ::open(original.c_str(), O_RDONLY), b = ::open(moved.c_str(), O_RDONLY);
    if (a < 0 || b < 0) throw std::runtime_error("cannot open the images to compare");
    std::vector<char> x(16 * MiB), y(16 * MiB);
    auto same = [&](std::uint64_t from, std::uint64_t count) {
        for (std::uint64_t done = 0; done < count;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, x.size()));
            if (::pread(a, x.data(), n, static_cast<off_t>(kSourceStart + from + done)) != static_cast<ssize_t>(n) ||
                ::pread(b, y.data(), n, static_cast<off_t>(kSourceStart + shift + from + done)) != static_cast<ssize_t>(n) ||
                std::memcmp(x.data(), y.data(), n) != 0)
                return false;
            done += n;
        }
        return true;
    };
    bool ok = true;
    for (const auto& r : runs) ok = ok && same(r.first * kCluster, r.count * kCluster);
    const std::uint64_t clustersEnd = (source - 512) / kCluster * kCluster;
    ok = ok && same(clustersEnd, source - clustersEnd);
    ::close(a);
    ::close(b);
    if (!ok) throw std::runtime_error("the executor's used-only move did not move the used clusters intact");
}

void FreshCopy(const std::string& original, const std::string& copy) {
    Run("cp --sparse=always " + original + " " + copy);
    SyncFile(copy);
}

double Median(std::vector<double> v) {
    if (v.empty()) return std::nan("");
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Static data of a PE image: the writable data sections' virtual sizes.
std::uint64_t StaticData(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> pe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](std::size_t at) { return std::uint32_t(pe.at(at)) | std::uint32_t(pe.at(at + 1)) << 8; };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    const std::size_t header = u32(0x3C);
    const std::uint32_t sections = u16(header + 6);
    const std::uint32_t optional = u16(header + 20);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < sections; ++i) {
        const std::size_t s = header + 24 + optional + i * 40;
        const std::uint32_t characteristics = u32(s + 36);
        const bool data = (characteristics & 0xC0) != 0 && (characteristics & 0x80000000u) != 0;
        if (data) total += u32(s + 8);
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t source = 4096 * MiB;
    std::uint64_t shift = 1024 * MiB;
    std::uint64_t smallSource = 1024 * MiB;
    std::string work = "build/bench/work";
    std::string native = "build/windows/VeltamoorMoveLab.exe";
    int rounds = 3;
    std::string methods = "executor,sfdisk,dd";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--source-mib") source = std::stoull(argv[i + 1]) * MiB;
        else if (a == "--shift-mib") shift = std::stoull(argv[i + 1]) * MiB;
        else if (a == "--small-mib") smallSource = std::stoull(argv[i + 1]) * MiB;
        else if (a == "--work") work = argv[i + 1];
        else if (a == "--native-image") native = argv[i + 1];
        else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--methods") methods = argv[i + 1];
    }
    try {
        Run("mkdir -p " + work);
        const std::string original = work + "/original.img";
        const std::string copy = work + "/moving.img";
        const std::string log = work + "/sfdisk-move";

        // Peak memory for the smaller move.
        MakeImage(copy, smallSource, shift);
        const ExecutorRun small = RunExecutor(copy, smallSource, shift);
        if (!small.done) throw std::runtime_error("the executor's smaller move did not complete");
        std::remove(copy.c_str());

        MakeImage(original, source, shift);
        std::printf("image %.0f MiB, partition %llu MiB of random data at %llu MiB, moved right by %llu MiB\n",
                    double(DiskSize(source, shift)) / double(MiB), (unsigned long long)(source / MiB),
                    (unsigned long long)(kSourceStart / MiB), (unsigned long long)(shift / MiB));

        // Each method runs `rounds` times on a fresh copy, in a different order each round, and
        // its median counts: the disk is shared with whatever else the machine does.
        std::vector<double> executorTimes, sfdiskTimes, ddTimes;
        std::vector<double> executorFlushes, sfdiskFlushes, ddFlushes;
        const char* names[3] = {"executor", "sfdisk", "dd"};
        long executorPeak = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 3; ++k) {
                const int method = (round + k) % 3;
                if (("," + methods + ",").find(std::string(",") + names[method] + ",") == std::string::npos) continue;
                FreshCopy(original, copy);
                ::sync();  // what other programs left to write is not the method's to flush
                if (method == 0) {
                    const ExecutorRun executor = RunExecutor(copy, source, shift);
                    if (!executor.done) throw std::runtime_error("the executor's move did not complete");
                    ExpectMoved(original, copy, source, shift, "the executor");
                    executorTimes.push_back(executor.seconds);
                    executorFlushes.push_back(executor.flushSeconds);
                    executorPeak = std::max(executorPeak, executor.peakKib);
                } else if (method == 1) {
                    const double start = Now();
                    Run("echo '+" + std::to_string(shift / MiB) + "M,' | sfdisk -q --no-reread --no-tell-kernel --move-data=" +
                        log + " -N 2 " + copy + " > /dev/null 2>&1");
                    const double flushStart = Now();
                    SyncFile(copy);
                    sfdiskTimes.push_back(Now() - start);
                    sfdiskFlushes.push_back(Now() - flushStart);
                    ExpectMoved(original, copy, source, shift, "sfdisk");
                    Run("rm -f " + log + "*");
                } else {
                    // dd copies forward, so an overlapping move goes in pieces no larger than the
                    // shift, from the end; then cmp reads both places.
                    const double start = Now();
                    for (std::uint64_t end = source; end > 0;) {
                        const std::uint64_t piece = std::min(end, shift);
                        end -= piece;
                        Run("dd if=" + copy + " of=" + copy +
                            " bs=4M iflag=skip_bytes,count_bytes oflag=seek_bytes conv=notrunc skip=" +
                            std::to_string(kSourceStart + end) + " seek=" + std::to_string(kSourceStart + end + shift) +
                            " count=" + std::to_string(piece) + " status=none");
                    }
                    const double flushStart = Now();
                    SyncFile(copy);
                    ddFlushes.push_back(Now() - flushStart);
                    ExpectMoved(original, copy, source, shift, "dd");
                    ddTimes.push_back(Now() - start);
                }
            }
        }
        const double executorSeconds = Median(executorTimes);
        const double sfdiskSeconds = Median(sfdiskTimes);
        const double ddSeconds = Median(ddTimes);

        // The same partition with a quarter of its clusters in use.
        const std::vector<sim::ClusterRun> quarter = QuarterUsed(source);
        std::uint64_t usedBytes = 0;
        for (const auto& r : quarter) usedBytes += r.count * kCluster;
        std::vector<double> usedTimes, wholeTimes, usedSfdiskTimes;
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 3; ++k) {
                const int method = (round + k) % 3;
                FreshCopy(original, copy);
                ::sync();
                if (method == 2) {
                    const double start = Now();
                    Run("echo '+" + std::to_string(shift / MiB) + "M,' | sfdisk -q --no-reread --no-tell-kernel --move-data=" +
                        log + " -N 2 " + copy + " > /dev/null 2>&1");
                    SyncFile(copy);
                    usedSfdiskTimes.push_back(Now() - start);
                    ExpectMoved(original, copy, source, shift, "sfdisk");
                    Run("rm -f " + log + "*");
                    continue;
                }
                const ExecutorRun run = RunExecutor(copy, source, shift, SourceMap{quarter, method == 1});
                if (!run.done) throw std::runtime_error("the executor's move of the quarter-used volume did not complete");
                if (method == 0) {
                    ExpectUsedMoved(original, copy, source, shift, quarter);
                    usedTimes.push_back(run.seconds);
                } else {
                    ExpectMoved(original, copy, source, shift, "the executor's whole copy");
                    wholeTimes.push_back(run.seconds);
                }
            }
        }
        std::remove(copy.c_str());
        std::remove(original.c_str());

        std::printf("median of %d rounds, each method on a fresh copy, timed with the final flush\n", rounds);
        std::printf("executor peak memory: %.1f MiB for a %llu MiB move, %.1f MiB for a %llu MiB move\n",
                    small.peakKib / 1024.0, (unsigned long long)(smallSource / MiB), executorPeak / 1024.0,
                    (unsigned long long)(source / MiB));
        auto list = [](const std::vector<double>& v) {
            std::string text;
            for (double t : v) text += " " + std::to_string(t).substr(0, std::to_string(t).find('.') + 2);
            return text.empty() ? std::string(" -") : text;
        };
        std::printf("each run, in order: executor%s; sfdisk%s; dd+cmp%s\n", list(executorTimes).c_str(),
                    list(sfdiskTimes).c_str(), list(ddTimes).c_str());
        std::printf("quarter used, each run, in order: executor%s; whole copy%s; sfdisk%s\n", list(usedTimes).c_str(),
                    list(wholeTimes).c_str(), list(usedSfdiskTimes).c_str());
        std::printf("final flush alone: executor %.1f s, sfdisk %.1f s, dd %.1f s\n", Median(executorFlushes),
                    Median(sfdiskFlushes), Median(ddFlushes));
        if (access(native.c_str(), R_OK) == 0)
            std::printf("native image static data: %.2f MiB (%llu bytes)\n", StaticData(native) / double(MiB),
                        (unsigned long long)StaticData(native));
        else
            std::printf("native image static data: %s not built\n", native.c_str());
        std::printf("move %llu MiB by %llu MiB: executor %.1f s, sfdisk %.1f s, dd+cmp %.1f s; ratio to sfdisk %.2f, to dd+cmp %.2f\n",
                    (unsigned long long)(source / MiB), (unsigned long long)(shift / MiB), executorSeconds, sfdiskSeconds,
                    ddSeconds, executorSeconds / sfdiskSeconds, executorSeconds / ddSeconds);
        std::printf("move %llu MiB with %llu MiB used by %llu MiB: executor %.1f s, whole copy %.1f s, sfdisk %.1f s; ratio to sfdisk %.2f\n",
                    (unsigned long long)(source / MiB), (unsigned long long)(usedBytes / MiB), (unsigned long long)(shift / MiB),
                    Median(usedTimes), Median(wholeTimes), Median(usedSfdiskTimes), Median(usedTimes) / Median(usedSfdiskTimes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "move_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
