// Writes the seed corpora of the fuzz targets from the lab's example machines: each machine's
// drive-layout reply, and, for an amount its analysis allows, the plan and grow values that
// the schedule transaction stages with the MBR and EBR sectors the executor checks against
// them. Run by `fuzz/run --seeds`; the corpora are kept in the tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/handoff/schedule_resize.h"
#include "app/inspect/inspect_layout.h"
#include "common/boot_records.h"
#include "common/disk_layout.h"
#include "common/handoff_names.h"
#include "lab/machine_file.h"
#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "platform/win/storage.h"
#include "platform/win/storage_constants.h"
#include "platform/win/unique.h"
#include "sim/core/machine.h"
#include "sim/core/registry.h"
#include "sim/storage/storage.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Creates the corpus subdirectory when needed and writes the seed as one binary file, replacing
// any earlier file of that name.
void Put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
}

// Pushes the low `size` bytes of v, least significant first; Append(out, 0x0102, 2) pushes 02,
// then 01.
void Append(Bytes& out, std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Called while sim::UseMachine holds a machine. Reads drive 0's layout into a 64 KiB buffer, trims
// it to the byte count the call returned, and yields an empty reply if the open or the call fails.
Bytes LayoutReply() {
    win::UniqueHandle disk(win::CreateFileW(u"\\\\.\\PhysicalDrive0", win::GENERIC_READ,
                                            win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                                            win::OPEN_EXISTING, 0, nullptr));
    Bytes reply(1 << 16);
    win::DWORD returned = 0;
    if (!disk || !win::DeviceIoControl(disk.get(), win::IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, reply.data(),
                                       static_cast<win::DWORD>(reply.size()), &returned, nullptr))
        return {};
    reply.resize(returned);
    return reply;
}

// The first MFT records of a 2 MiB volume as mkntfs makes it, the geometry the NTFS target's
// boot sector gives (4 KiB clusters, the MFT at cluster 4), so that the seed reads as a real
// NTFS. Empty when mkntfs cannot run.
Bytes MkntfsRecords() {
    // The process id in the name keeps concurrent runs from sharing an image.
    const fs::path image = fs::temp_directory_path() / ("velta_seed_" + std::to_string(::getpid()) + ".ntfs");
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, 2 << 20);
    // The options ask for 512-byte sectors and 4096-byte clusters, matching the geometry the NTFS
    // target expects.
    const std::string command = "mkntfs -F -Q -q -s 512 -c 4096 -H 0 -S 0 -p 0 " + image.string() + " >/dev/null 2>&1";
    Bytes records;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(image, std::ios::binary);
        // 4 × 4096 bytes is cluster 4, where the MFT begins; 16 KiB are read, and gcount trims the
        // result if the image is shorter.
        in.seekg(4 * 4096);
        records.resize(16 * 1024);
        in.read(reinterpret_cast<char*>(records.data()), static_cast<std::streamsize>(records.size()));
        records.resize(static_cast<std::size_t>(in.gcount()));
    }
    fs::remove(image);
    return records;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: seed_writer MACHINES_DIR CORPUS_DIR\n");
        return 2;
    }
    const fs::path corpus = argv[2];
    // Each .json machine file gives one seed per corpus, named after the file's stem.
    for (const auto& entry : fs::directory_iterator(argv[1])) {
        if (entry.path().extension() != ".json") continue;
        const std::string name = entry.path().stem().string();
        sim::Machine m;
        sim::LoadMachineFile(m, entry.path().string());
        // What every Windows installation has and machine files leave out.
        if (!m.registry.GetMultiSz(sim::kSessionManagerKey, velta::kBootExecute))
            m.registry.SetMultiSz(sim::kSessionManagerKey, velta::kBootExecute, {u"autocheck autochk *"});
        // Must follow the registry set-up, because everything from here on works against m.
        sim::UseMachine use(m);
        const velta::LayoutInspection before = velta::InspectLayout(true);
        const velta::LayoutSnapshot& s = before.snapshot;
        const Bytes reply = LayoutReply();

        // The header matches the drive_layout target: the low bit of byte 0 chooses the sector
        // size, then three 8-byte little-endian fields give the disk size, the Windows start and
        // the Windows length, making the 25 bytes that target requires before the reply.
        Bytes layoutSeed;
        layoutSeed.push_back(s.logicalSectorSize == 4096 ? 1 : 0);
        Append(layoutSeed, before.diskSize, 8);
        Append(layoutSeed, before.windowsEntry.start, 8);
        Append(layoutSeed, before.windowsEntry.length, 8);
        layoutSeed.insert(layoutSeed.end(), reply.begin(), reply.end());
        Put(corpus / "drive_layout", name, layoutSeed);

        // Only machines whose analysis allows a growth get plan, layout-check and chain seeds; the
        // largest allowed amount is staged.
        if ((s.status != velta::ResizeStatus::Ready && s.status != velta::ResizeStatus::RestartRequired) ||
            s.maximumIncrease == 0)
            continue;
        const std::uint64_t amount = s.maximumIncrease;  // the largest: a move where there is one
        const std::uint32_t code = velta::ScheduleResize(s, amount, false);
        const std::u16string key(sim::kSessionManagerKey);
        auto plan = m.registry.Get(key, velta::kVeltamoorMoveLabPlan);
        auto grow = m.registry.Get(key, velta::kVeltamoorMoveLabGrow);
        // A failed transaction or a missing value stops the whole run with status 1.
        if (code != 0 || !plan || !grow) {
            std::fprintf(stderr, "%s: the transaction returned %u\n", name.c_str(), code);
            return 1;
        }
        // The leading byte carries the plan's length, so a reader can split the plan bytes from
        // the grow bytes that follow.
        Bytes planSeed{static_cast<std::uint8_t>(plan->data.size())};
        planSeed.insert(planSeed.end(), plan->data.begin(), plan->data.end());
        planSeed.insert(planSeed.end(), grow->data.begin(), grow->data.end());
        Put(corpus / "plan_records", name, planSeed);

        velta::BootPlan p;
        velta::GrowPlan g;
        // Decoding gives back the growBy and neighbourStart that the executor seeds carry.
        velta::DecodeBootPlan(plan->data.data(), plan->data.size(), &p);
        velta::DecodeGrowPlan(grow->data.data(), grow->data.size(), p, &g);
        const Bytes after = LayoutReply();  // after the online shrink, as at boot
        // The executor_layout seed is the plan bytes, growBy as 8 bytes, a zero byte, and then the
        // reply read after scheduling.
        Bytes layoutCheck(plan->data);
        Append(layoutCheck, g.growBy, 8);
        layoutCheck.push_back(0);
        layoutCheck.insert(layoutCheck.end(), after.begin(), after.end());
        Put(corpus / "executor_layout", name, layoutCheck);

        // MBR disks only: the chain seed is the plan, neighbourStart, a zero byte, the MBR sector
        // and then the EBR sectors.
        if (!s.isGpt) {
            const sim::Disk* d = m.storage.FindDisk(0);
            Bytes chain(plan->data);
            Append(chain, g.neighbourStart, 8);
            chain.push_back(0);
            Bytes mbr = d->bytes.Read(0, 512);
            chain.insert(chain.end(), mbr.begin(), mbr.end());
            // The first EBR at the container's start, and the one its link names.
            for (int i = 0; i < 4; ++i) {
                // Partition entry i starts at offset 446 + 16i, and its type byte is at +4; 0x05
                // and 0x0F mark an extended container.
                const std::uint8_t type = mbr[446 + 16 * i + 4];
                if (type != 0x05 && type != 0x0F) continue;
                std::uint64_t start = 0;
                // The starting sector is 4 little-endian bytes at +8, built up from the high byte
                // down. For example, the bytes 00 08 00 00 give 2048, which is byte offset 1 MiB.
                for (int b = 3; b >= 0; --b) start = start << 8 | mbr[446 + 16 * i + 8 + b];
                Bytes ebr = d->bytes.Read(start * 512, 512);
                chain.insert(chain.end(), ebr.begin(), ebr.end());
                std::uint64_t link = 0;
                // The link is the start field of the EBR's second entry, counted from the
                // container's start, so the next EBR lies at start + link.
                for (int b = 3; b >= 0; --b) link = link << 8 | ebr[446 + 16 + 8 + b];
                // A zero link means the chain has no second EBR.
                if (link != 0) {
                    Bytes second = d->bytes.Read((start + link) * 512, 512);
                    chain.insert(chain.end(), second.begin(), second.end());
                }
            }
            Put(corpus / "executor_chain", name, chain);
        }
    }
    // Texts the programs meet: boot lists and queries.
    auto units = [](const std::u16string& text) {
        Bytes b;
        for (char16_t c : text) Append(b, c, 2);
        return b;
    };
    // The explicit length keeps the embedded NULs: 19 units for the first entry, its NUL, 25 for
    // the boot entry, its NUL and the final NUL make 47.
    Put(corpus / "entry_removal", "with_entry",
        units(std::u16string(u"autocheck autochk *\0autocheck VeltamoorMarker\0\0", 47)));
    // 19 units, the entry's NUL and the list's closing NUL make 21.
    Put(corpus / "entry_removal", "without_entry", units(std::u16string(u"autocheck autochk *\0\0", 21)));
    Put(corpus / "wql", "partition",
        units(u"SELECT * FROM MSFT_Partition WHERE DiskNumber = 0 AND Offset = 1048576"));
    Put(corpus / "wql", "volume",
        units(u"SELECT * FROM Win32_EncryptableVolume WHERE DeviceID = '\\\\\\\\?\\\\Volume{1}\\\\' OR (IsBoot <> 1)"));
    // 274877906944 is 2^38 (256 GiB), and 18446744073709551615 is 2^64 − 1, the largest uint64.
    Put(corpus / "bstr_number", "size", units(u"274877906944"));
    Put(corpus / "bstr_number", "max", units(u"18446744073709551615"));
    // The NTFS seed is written only when mkntfs ran and records were read back.
    if (Bytes records = MkntfsRecords(); !records.empty()) Put(corpus / "ntfs_records", "mkntfs", records);
    return 0;
}
