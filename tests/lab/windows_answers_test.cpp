// What the simulated Windows answers for machines the lab is given: the Windows volume found
// as Windows resolves the Windows directory, and the statuses of missing WMI providers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "lab/machine_file.h"
#include "sim/core/text.h"
#include "sim/wmi/provider_parts.h"
#include "sim/wmi/storage_source.h"
#include "tests/support/process.h"

namespace velta::testing {
namespace {

// C: on partition 2; the Windows directory on the volume of partition 3, mounted in a folder
// of C:; D: on partition 4. `top` is added to the document.
std::string FolderMountedWindows(const std::string& top = "") {
    return R"({)" + top + R"("windowsDirectory": "C:\\Systems\\Win\\Windows",
      "disks": [{"number": 0, "size": "256 GiB", "style": "gpt", "partitions": [
        {"start": "1 MiB", "length": "100 MiB", "type": "efi"}, {"start": "101 MiB", "length": "60 GiB"},
        {"start": "80 GiB", "length": "100 GiB"}, {"start": "200 GiB", "length": "20 GiB"}]}],
      "volumes": [
        {"disk": 0, "partition": 2, "mountPoints": ["C:\\"], "used": "10 GiB"},
        {"disk": 0, "partition": 3, "mountPoints": ["C:\\Systems\\Win\\"], "used": "50 GiB"},
        {"disk": 0, "partition": 4, "mountPoints": ["D:\\"], "used": "1 GiB"}]})";
}

TEST(WindowsAnswers, TheProvidersAnswerForTheVolumeHoldingTheWindowsDirectory) {
    sim::Machine m;
    sim::LoadMachineText(m, FolderMountedWindows(), ".");
    const std::u16string windowsVolume = m.storage.Volumes()[1].GuidPath();
    for (const auto& p : sim::CollectStorageFacts(m).partitions)
        EXPECT_EQ(p.isBoot, p.number == 3) << "partition " << p.number;
    int seen = 0;
    for (const auto& v : sim::EncryptableVolumes(m)) {
        const sim::WmiValue* type = v.Find(u"VolumeType");
        ASSERT_NE(type, nullptr);
        const bool isWindows = *v.Find(u"DeviceID")->AsText() == windowsVolume;
        EXPECT_EQ(type->AsNumber(), isWindows ? 0u : 1u) << sim::ToUtf8(*v.Find(u"DeviceID")->AsText());
        seen += isWindows;
    }
    EXPECT_EQ(seen, 1);
}

// The scan of a machine, as the lab prints it.
ProcessResult Scan(const std::string& name, const std::string& machine) {
    // Named for this process, since other runs of the suite may share the build directory.
    const std::string path = std::string(VELTA_HOST_BUILD_DIR) + "/windows-answers-" + name + "-" +
                             std::to_string(::getpid()) + ".json";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << machine;
    auto r = RunProcess({std::string(VELTA_HOST_BUILD_DIR) + "/veltamoor-lab", "run", "--machine", path, "--", "--scan"});
    std::remove(path.c_str());
    return r;
}

TEST(WindowsAnswers, ScansShowTheWindowsVolumeAndTheStatusOfAMissingProvider) {
    // Each scan inspects the volume of partition 3, whatever C:\ holds.
    const std::string windowsLine = "Windows volume Current  100 GB | Used  50 GB\n";
    struct Case {
        const char* name;
        std::string machine;
        int exitCode;
        std::string ending;  // the status line and its detail
    } cases[] = {
        {"folder-mounted", FolderMountedWindows(), 0,
         "Adjacent candidate  D: | Free  19 GB | Shrinkable  18 GB\nMaximum increase  38 GB\n"
         "Ready to schedule a restart and resize.\n"},
        // Only a storage status that could not be read is a failed scan.
        {"no-encryption-provider", FolderMountedWindows(R"("wmi": {"encryptionNamespace": false}, )"), 0,
         "\nWindows could not confirm that the volume is fully decrypted.\n"
         "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption 0x8004100E\n"},
        {"no-storage-provider", FolderMountedWindows(R"("wmi": {"storageNamespace": false}, )"), 1,
         "\nThe required Windows storage information could not be read.\n"
         "ROOT\\Microsoft\\Windows\\Storage 0x8004100E\n"},
    };
    for (const auto& c : cases) {
        auto r = Scan(c.name, c.machine);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_NE(r.out.find("\n" + windowsLine), std::string::npos) << c.name << "\n" << r.out;
        ASSERT_GE(r.out.size(), c.ending.size()) << c.name;
        EXPECT_EQ(r.out.substr(r.out.size() - c.ending.size()), c.ending) << c.name << "\n" << r.out;
    }
}

}  // namespace
}  // namespace velta::testing
