// A DLL planted beside the programs, under Wine told to prefer a native DLL of that name (as
// Windows does for any DLL that is not always taken from System32).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

#include "tests/support/process.h"
#include "tests/support/wine.h"

namespace velta::testing {
namespace {

const std::map<std::string, std::string> kPreferNativeBcrypt = {{"WINEDLLOVERRIDES", "mscoree,mshtml=;bcrypt=n,b"}};

std::string Planted(const std::string& name) { return WindowsProgram("planted/" + name); }

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A folder of the kind users run programs from, holding copies of the given files.
class PlantedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::string(VELTA_HOST_BUILD_DIR) + "/wine-scratch-planted-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        RunProcess({"rm", "-rf", dir_});
        RunProcess({"mkdir", "-p", dir_});
    }
    void Put(const std::string& from) {
        std::ifstream probe(from);
        ASSERT_TRUE(probe.good()) << from << " is missing: build it with `make windows`";
        ASSERT_EQ(RunProcess({"cp", from, dir_ + "/"}).exitCode, 0) << from;
    }
    std::string Mark() const { return dir_ + "/bcrypt.dll.loaded"; }
    std::string dir_;
};

TEST_F(PlantedFolder, ScanBesideAPlantedBcryptPrintsTheReportAndNeverLoadsIt) {
    // The report of the same program in a folder without the plant.
    Put(WindowsProgram("Veltamoor.exe"));
    auto clean = RunWine({dir_ + "/Veltamoor.exe", "--scan"}, "en_US.UTF-8", kPreferNativeBcrypt, dir_);
    ASSERT_EQ(clean.out.rfind("Veltamoor\n", 0), 0u) << clean.out << clean.err;

    Put(Planted("bcrypt.dll"));
    // Started by path, and from inside the folder (the current folder is searched too).
    for (const std::string& cwd : {std::string(VELTA_HOST_BUILD_DIR), dir_}) {
        auto r = RunWine({WinePath(dir_ + "/Veltamoor.exe"), "--scan"}, "en_US.UTF-8", kPreferNativeBcrypt, cwd);
        EXPECT_EQ(r.exitCode, clean.exitCode) << cwd;
        EXPECT_EQ(r.out, clean.out) << cwd;
        EXPECT_FALSE(Exists(Mark())) << "the planted bcrypt.dll was loaded, started from " << cwd;
    }

    // The control: a program that imports bcrypt.dll the unsafe way loads the plant here.
    Put(Planted("VeltamoorPlantedImporter.exe"));
    auto control = RunWine({dir_ + "/VeltamoorPlantedImporter.exe"}, "en_US.UTF-8", kPreferNativeBcrypt, dir_);
    EXPECT_EQ(control.exitCode, 0) << control.err;
    EXPECT_TRUE(Exists(Mark())) << "the plant did not load even for an unsafe program: this test proves nothing";
}

// The fingerprint's hashing through the real forwarder, which loads bcrypt.dll on first use.
TEST_F(PlantedFolder, HashingTakesBcryptFromSystem32OnlyAndAFailedLoadIsAnErrorWithACode) {
    Put(Planted("VeltamoorHashProbe.exe"));
    Put(Planted("bcrypt.dll"));
    // SHA-256 of "abc" as UTF-16LE bytes.
    const std::string abc = "13e228567e8249fce53337f25d7970de3bd68ab2653424c7b8f9fd05e33caedf\n";
    struct Case {
        const char* what;
        const char* overrides;
        int exitCode;
        std::string out;
    } cases[] = {
        {"the plant preferred", "mscoree,mshtml=;bcrypt=n,b", 0, abc},
        {"Wine's own bcrypt", "mscoree,mshtml=;bcrypt=b", 0, abc},
        {"no bcrypt.dll loads", "mscoree,mshtml=;bcrypt=", 1, "Error BCryptOpenAlgorithmProvider 13\n"},
    };
    for (const auto& c : cases) {
        auto r = RunWine({dir_ + "/VeltamoorHashProbe.exe", "abc"}, "en_US.UTF-8", {{"WINEDLLOVERRIDES", c.overrides}},
                         dir_);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_FALSE(Exists(Mark())) << c.what;
    }
}

}  // namespace
}  // namespace velta::testing
