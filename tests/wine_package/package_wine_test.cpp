// The release package: scripts/package's installer read by msitools, installed, upgraded and
// removed by Wine's msiexec in a prefix of its own, and signed with a throwaway certificate.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pe_image.h"
#include "tests/support/process.h"
#include "tests/support/wine.h"

namespace velta::testing {
namespace {

// The Property table's UpgradeCode and the first column of every Upgrade row must both equal this.
const std::string kUpgradeCode = "{80F63E4E-844D-4B16-A8A3-EA71D7408DDA}";
const std::string kUnset = "\x01unset";

// Every test folder lives under the host build tree, in package-test/<name>.
std::string Scratch(const std::string& name) { return std::string(VELTA_HOST_BUILD_DIR) + "/package-test/" + name; }

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Removes the folder, then makes it again, so files left by an earlier run can never satisfy a
// check. The exit codes of both commands are ignored.
void FreshFolder(const std::string& dir) {
    RunProcess({"rm", "-rf", dir});
    RunProcess({"mkdir", "-p", dir});
}

// "major.minor.build.revision" of the program's version record.
std::string RecordedVersion(const std::string& exe) {
    // Resource type 16 is the PE version resource (RT_VERSION), and 1 is its usual id.
    PeImage image = ReadPeImage(ReadBinaryFile(exe));
    auto it = image.resources.find({16, 1});
    // Returns a text that no version string can equal, so a test comparing it fails instead of
    // throwing.
    if (it == image.resources.end()) return "no version record";
    std::uint64_t v = ReadVersionRecord(it->second).fileVersion;
    std::ostringstream s;
    s << (v >> 48) << '.' << ((v >> 32) & 0xffff) << '.' << ((v >> 16) & 0xffff) << '.' << (v & 0xffff);
    return s.str();
}

// Each signing variable starts at kUnset. Entries in signing replace those defaults, or add new
// variables, before scripts/package runs with out as its only argument.
ProcessResult Package(const std::string& out, const std::map<std::string, std::string>& signing = {}) {
    std::map<std::string, std::string> env = {{"VELTAMOOR_PROGRAM", WindowsProgram("Veltamoor.exe")},
                                              {"VELTAMOOR_SIGN_PFX", kUnset},
                                              {"VELTAMOOR_SIGN_PASSWORD", kUnset},
                                              {"VELTAMOOR_SIGN_TIMESTAMP", kUnset}};
    for (const auto& [k, v] : signing) env[k] = v;
    return RunProcess({std::string(VELTA_SOURCE_DIR) + "/scripts/package", out}, env);
}

// One table of the package as rows of tab-separated fields, without the three header lines.
std::vector<std::vector<std::string>> Table(const std::string& msi, const std::string& table) {
    ProcessResult r = RunProcess({"msiinfo", "export", msi, table});
    EXPECT_EQ(r.exitCode, 0) << table << r.err;
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(r.out);
    std::string line;
    for (int i = 0; std::getline(in, line); ++i) {
        if (i < 3) continue;
        // The export's lines can end in CR LF. Dropping the CR keeps it out of each row's last
        // field.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::string field;
        std::istringstream cells(line);
        while (std::getline(cells, field, '\t')) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

std::map<std::string, std::string> Properties(const std::string& msi) {
    std::map<std::string, std::string> p;
    for (const auto& row : Table(msi, "Property"))
        if (row.size() == 2) p[row[0]] = row[1];
    return p;
}

// A folder of the running test's own: ctest runs the tests of this file side by side.
std::string TestDir() {
    // Each test in this file has a distinct name, so each gets its own folder.
    return Scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// The package as built, unsigned.
class ReleasePackage : public ::testing::Test {
protected:
    // Every test starts from an empty folder and a package just built into its dist subfolder.
    // Each test body asserts result_ before using that package.
    void SetUp() override {
        FreshFolder(TestDir());
        result_ = Package(Dir());
    }
    static std::string Dir() { return TestDir() + "/dist"; }
    static std::string Version() { return RecordedVersion(WindowsProgram("Veltamoor.exe")); }
    static std::string Msi() { return Dir() + "/Veltamoor-" + Version() + "-x64.msi"; }
    ProcessResult result_;
};

TEST_F(ReleasePackage, UnsignedBuildSaysSoInOneLineAndWritesBothFiles) {
    ASSERT_EQ(result_.exitCode, 0) << result_.err;
    EXPECT_EQ(Version(), "0.1.0.0");
    // The whole standard output must be exactly these three lines: the unsigned notice, then the
    // installer path, then the copied program's path.
    EXPECT_EQ(result_.out, "package: unsigned (set VELTAMOOR_SIGN_PFX and VELTAMOOR_SIGN_PASSWORD to sign)\n"
                            "package: " + Msi() + "\npackage: " + Dir() + "/Veltamoor.exe\n");
    EXPECT_TRUE(Exists(Msi()));
    // Unsigned, the copied program must be byte for byte the program as built.
    EXPECT_EQ(ReadBinaryFile(Dir() + "/Veltamoor.exe"), ReadBinaryFile(WindowsProgram("Veltamoor.exe")));
}

TEST_F(ReleasePackage, InstallerIsPerMachineWithTheRecordedVersionAndTheStableUpgradeCode) {
    ASSERT_EQ(result_.exitCode, 0) << result_.err;
    auto p = Properties(Msi());
    EXPECT_EQ(p["ALLUSERS"], "1");
    EXPECT_EQ(p["ProductName"], "Veltamoor");
    EXPECT_EQ(p["ProductVersion"], Version());
    EXPECT_EQ(p["UpgradeCode"], kUpgradeCode);
    // A newer package of this upgrade code removes the older; an older one is refused.
    auto upgrade = Table(Msi(), "Upgrade");
    ASSERT_EQ(upgrade.size(), 2u);
    for (const auto& row : upgrade) EXPECT_EQ(row[0], kUpgradeCode);
    EXPECT_TRUE(Table(Msi(), "CustomAction").empty());

    ProcessResult info = RunProcess({"msiinfo", "suminfo", Msi()});
    // In the summary's Template, x64 is the platform and 1033 is the US English language id.
    EXPECT_NE(info.out.find("Template: x64;1033"), std::string::npos) << info.out;
}

TEST_F(ReleasePackage, InstallerHoldsTheProgramUnderProgramFilesAndAStartMenuShortcut) {
    ASSERT_EQ(result_.exitCode, 0) << result_.err;
    std::string extracted = TestDir() + "/extracted";
    FreshFolder(extracted);
    ProcessResult listing = RunProcess({"msiextract", "-C", extracted, Msi()});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    // msiextract lays the files out below the standard folders (here ProgramFiles64Folder).
    EXPECT_EQ(listing.out, "Veltamoor/Veltamoor.exe\n");
    EXPECT_EQ(ReadBinaryFile(extracted + "/Veltamoor/Veltamoor.exe"),
              ReadBinaryFile(WindowsProgram("Veltamoor.exe")));

    std::map<std::string, std::vector<std::string>> dirs;
    // The Directory table's columns are the directory key, its parent, and its DefaultDir name, so
    // this keys each row by its first column.
    for (const auto& row : Table(Msi(), "Directory")) dirs[row[0]] = row;
    ASSERT_TRUE(dirs.count("INSTALLDIR"));
    EXPECT_EQ(dirs["INSTALLDIR"][1], "ProgramFiles64Folder");
    EXPECT_EQ(dirs["INSTALLDIR"][2], "Veltamoor");

    auto shortcuts = Table(Msi(), "Shortcut");
    ASSERT_EQ(shortcuts.size(), 1u);
    EXPECT_EQ(shortcuts[0][1], "ProgramMenuFolder");
    EXPECT_EQ(shortcuts[0][2], "Veltamoor");
    // Column 4 of the Shortcut table is its Target.
    EXPECT_EQ(shortcuts[0][4], "[#VeltamoorExe]");  // the installed file itself, not advertised
}

// Wine's msiexec in a prefix made for this test, so installs never meet other tests' state.
class WineInstaller : public ReleasePackage {
protected:
    // prefix_ must be set before Run, which passes it as WINEPREFIX. wineboot -i then builds the
    // prefix. A failure here stops the test before its body runs.
    void SetUp() override {
        ReleasePackage::SetUp();
        prefix_ = TestDir() + "/wineprefix";
        ASSERT_EQ(Run({"wineboot", "-i"}).exitCode, 0);
    }
    // The prefix is some 700 MB: it stays only when the test failed, to be looked at.
    void TearDown() override {
        // wineserver -k ends every Wine process of the prefix, and -w waits for the server to
        // exit, so the removal below does not race with files still in use.
        RunProcess({"wineserver", "-k"}, {{"WINEPREFIX", prefix_}});
        RunProcess({"wineserver", "-w"}, {{"WINEPREFIX", prefix_}});
        if (!HasFailure()) RunProcess({"rm", "-rf", prefix_});
    }
    ProcessResult Run(const std::vector<std::string>& argv) {
        // Wine's debug output is silenced. mscoree and mshtml are disabled by empty overrides. The
        // locale is fixed, so the output parsed below stays the same from run to run.
        return RunProcess(argv, {{"WINEPREFIX", prefix_},
                                 {"WINEDEBUG", "-all"},
                                 {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                 {"LC_ALL", "en_US.UTF-8"},
                                 {"DISPLAY", kUnset}});
    }
    ProcessResult Msiexec(const std::string& action, const std::string& msi) {
        // /qn runs the action with no user interface. WinePath turns the host path into one Wine's
        // msiexec can open.
        return Run({"wine", "msiexec", action, WinePath(msi), "/qn"});
    }
    // Every file or folder under drive_c whose name holds "veltamoor", in any case.
    std::string Leftovers() {
        // find prints one path per line, so an empty result means nothing matched.
        return RunProcess({"find", prefix_ + "/drive_c", "-iname", "*veltamoor*"}).out;
    }
    // The installed products named Veltamoor, as "DisplayVersion" values.
    std::vector<std::string> InstalledVersions() {
        ProcessResult r =
            Run({"wine", "reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "/s"});
        std::vector<std::string> versions;
        std::istringstream in(r.out);
        std::string line;
        bool veltamoor = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // reg query /s starts each subkey with a line beginning with HKEY_. This clears the
            // flag so values of one key never count for the next.
            if (line.rfind("HKEY_", 0) == 0) veltamoor = false;
            if (line.find("DisplayName") != std::string::npos) veltamoor = line.find("Veltamoor") != std::string::npos;
            if (veltamoor && line.find("DisplayVersion") != std::string::npos)
                versions.push_back(line.substr(line.rfind(' ') + 1));
        }
        return versions;
    }
    std::string prefix_;
};

TEST_F(WineInstaller, InstallsRunsFromProgramFilesUpgradesAndUninstallsLeavingNothing) {
    ASSERT_EQ(result_.exitCode, 0) << result_.err;
    // A fresh prefix must hold nothing of the program before the install, or the later checks
    // would prove nothing.
    ASSERT_EQ(Leftovers(), "");

    ASSERT_EQ(Msiexec("/i", Msi()).exitCode, 0);
    std::string installed = prefix_ + "/drive_c/Program Files/Veltamoor/Veltamoor.exe";
    EXPECT_EQ(ReadBinaryFile(installed), ReadBinaryFile(WindowsProgram("Veltamoor.exe")));
    // Wine puts even a per-machine shortcut in the user's Start menu; Windows puts it in the
    // common one. Either way there is exactly one.
    std::string files = Leftovers();
    const std::string link = "/Start Menu/Programs/Veltamoor.lnk\n";
    auto shortcut = files.find(link);
    ASSERT_NE(shortcut, std::string::npos) << files;
    // Neither a later nor an earlier ".lnk" may appear around the one found, which leaves exactly
    // one shortcut.
    EXPECT_EQ(files.find(".lnk", shortcut + link.size()), std::string::npos) << files;
    EXPECT_EQ(files.rfind(".lnk", shortcut), std::string::npos) << files;
    EXPECT_EQ(InstalledVersions(), std::vector<std::string>{Version()});

    ProcessResult scan = Run({"wine", "C:\\Program Files\\Veltamoor\\Veltamoor.exe", "--scan"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    // The scan's output must begin with "Veltamoor" on its own line.
    EXPECT_EQ(scan.out.rfind("Veltamoor\n", 0), 0u) << scan.out;

    // A newer release (a higher third field: Windows Installer ignores the fourth) replaces it.
    std::string newer = TestDir() + "/newer";
    FreshFolder(newer);
    ASSERT_EQ(RunProcess({"cp", WindowsProgram("Veltamoor.exe"), newer + "/"}).exitCode, 0);
    // The folder and the .wxs path go to sh as $0 and $1, so no path needs quoting inside the
    // command. wixl builds the newer package in that folder, beside the copied program.
    ProcessResult built = RunProcess({"sh", "-c", "cd \"$0\" && wixl -a x64 -D Version=0.1.1.0 -o newer.msi \"$1\"",
                                      newer, std::string(VELTA_SOURCE_DIR) + "/packaging/Veltamoor.wxs"});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    ASSERT_EQ(Msiexec("/i", newer + "/newer.msi").exitCode, 0);
    EXPECT_EQ(InstalledVersions(), std::vector<std::string>{"0.1.1.0"});
    // The older package does not go back over the newer.
    EXPECT_NE(Msiexec("/i", Msi()).exitCode, 0);
    EXPECT_EQ(InstalledVersions(), std::vector<std::string>{"0.1.1.0"});

    ASSERT_EQ(Msiexec("/x", newer + "/newer.msi").exitCode, 0);
    EXPECT_EQ(Leftovers(), "");
    EXPECT_TRUE(InstalledVersions().empty());
    // An empty Installer folder means the uninstall also removed the package copy cached in the
    // prefix.
    EXPECT_EQ(RunProcess({"sh", "-c", "ls \"$0\"/drive_c/windows/Installer", prefix_}).out, "");
}

// A release signed with a certificate made here, and the signing variables set half-way.
class SignedPackage : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = TestDir();
        FreshFolder(dir_);
        // This makes a self-signed code-signing certificate, valid for two days, with its key left
        // unencrypted by -nodes.
        ProcessResult key = RunProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                        dir_ + "/key.pem", "-out", dir_ + "/cert.pem", "-days", "2", "-subj",
                                        "/CN=Veltamoor Test Signing", "-addext", "extendedKeyUsage=codeSigning"});
        ASSERT_EQ(key.exitCode, 0) << key.err;
        // The .pfx is protected by a password holding a space. The tests pass that same text in
        // VELTAMOOR_SIGN_PASSWORD.
        ProcessResult pfx = RunProcess({"openssl", "pkcs12", "-export", "-inkey", dir_ + "/key.pem", "-in",
                                        dir_ + "/cert.pem", "-out", dir_ + "/sign.pfx", "-passout", "pass:s3cret word"});
        ASSERT_EQ(pfx.exitCode, 0) << pfx.err;
    }
    ProcessResult Verify(const std::string& file) {
        // The self-signed certificate serves as the only trust root, so verification passes only
        // for files signed with it.
        return RunProcess({"osslsigncode", "verify", "-CAfile", dir_ + "/cert.pem", "-in", file});
    }
    std::string dir_;
};

TEST_F(SignedPackage, ExeInsideAndInstallerPassVerification) {
    std::string out = dir_ + "/dist";
    ProcessResult r = Package(out, {{"VELTAMOOR_SIGN_PFX", dir_ + "/sign.pfx"}, {"VELTAMOOR_SIGN_PASSWORD", "s3cret word"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A signed build must not print the unsigned notice.
    EXPECT_EQ(r.out.find("unsigned"), std::string::npos) << r.out;
    std::string msi = out + "/Veltamoor-" + RecordedVersion(WindowsProgram("Veltamoor.exe")) + "-x64.msi";

    std::string extracted = dir_ + "/extracted";
    ASSERT_EQ(RunProcess({"msiextract", "-C", extracted, msi}).exitCode, 0);
    std::string inside = extracted + "/Veltamoor/Veltamoor.exe";
    // The program inside the installer, the copy beside it, and the installer itself must each
    // verify and name the test certificate.
    for (const std::string& file : {inside, out + "/Veltamoor.exe", msi}) {
        ProcessResult v = Verify(file);
        EXPECT_EQ(v.exitCode, 0) << file << "\n" << v.out << v.err;
        EXPECT_NE(v.out.find("Signature verification: ok"), std::string::npos) << file;
        EXPECT_NE(v.out.find("CN=Veltamoor Test Signing"), std::string::npos) << file;
    }
    // The program inside the installer is the same signed file as the one shipped beside it.
    EXPECT_EQ(ReadBinaryFile(inside), ReadBinaryFile(out + "/Veltamoor.exe"));
    // The control: the program as built carries no signature to verify.
    EXPECT_NE(Verify(WindowsProgram("Veltamoor.exe")).exitCode, 0);
}

TEST_F(SignedPackage, HalfTheSigningVariablesBuildNothing) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
    } cases[] = {
        {"certificate without password", {{"VELTAMOOR_SIGN_PFX", dir_ + "/sign.pfx"}}},
        {"password without certificate", {{"VELTAMOOR_SIGN_PASSWORD", "s3cret word"}}},
        {"wrong password", {{"VELTAMOOR_SIGN_PFX", dir_ + "/sign.pfx"}, {"VELTAMOOR_SIGN_PASSWORD", "guess"}}},
    };
    for (const auto& c : cases) {
        // Every case builds into the same folder, which is removed first. An exe left by an
        // earlier case can then never be mistaken for one this case wrote.
        std::string out = dir_ + "/half";
        RunProcess({"rm", "-rf", out});
        ProcessResult r = Package(out, c.env);
        // Each half-set or wrong combination must fail the script and leave no program behind.
        EXPECT_NE(r.exitCode, 0) << c.what;
        EXPECT_FALSE(Exists(out + "/Veltamoor.exe")) << c.what;
    }
}

}  // namespace
}  // namespace velta::testing
