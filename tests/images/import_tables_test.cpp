// The built images' import tables and entry point as binutils reads them (objdump), apart
// from our own PE reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/images/system32_dlls.h"
#include "tests/support/process.h"
#include "tests/support/wine.h"

namespace velta::testing {
namespace {

// The MinGW cross binutils for 64-bit Windows; the parsing below depends on the text this tool
// prints.
const char* const kObjdump = "x86_64-w64-mingw32-objdump";

// Lower-cases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Runs objdump with the given arguments after the tool's name. A non-zero exit is a non-fatal
// expectation failure that shows stderr, and stdout is still returned, so callers go on to parse
// whatever was printed, possibly nothing.
std::string Objdump(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kObjdump};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// DLL (lower case) to the names imported from it, from `objdump -p`.
std::map<std::string, std::set<std::string>> Imports(const std::string& program) {
    // Keys are lower-cased DLL names; each value is the set of imported names listed under that
    // DLL.
    std::map<std::string, std::set<std::string>> imports;
    std::istringstream in(Objdump({"-p", program}));
    std::string line, dll;
    bool inTable = false;
    while (std::getline(in, line)) {
        // Each "DLL Name: " line starts a new DLL; 10 is the marker's length, so the rest of the
        // line is the name. Leaving the table state here stops rows from being credited to the
        // previous DLL.
        if (auto at = line.find("DLL Name: "); at != std::string::npos) {
            dll = Lower(line.substr(at + 10));
            // Creates the entry even if no names follow, so a DLL with an empty name list still
            // shows up for the tests to reject.
            imports[dll];
            inTable = false;
        } else if (!dll.empty() && line.find("Member-Name") != std::string::npos) {
            // The column header row comes before the name rows; it only counts once a DLL has been
            // seen.
            inTable = true;
        } else if (inTable) {
            std::istringstream fields(line);
            std::string vma, hint, name;
            // A row is read as three whitespace-separated fields: address, hint and name. A line
            // with fewer fields, such as the blank line after the table, ends the table. A name
            // containing a space would keep only its first word.
            if (fields >> vma >> hint >> name) imports[dll].insert(name);
            else inTable = false;
        }
    }
    return imports;
}

// Every DLL objdump lists must be in the System32 set and must supply at least one name, and
// kernel32 must supply both calls that narrow and use the DLL search path.
TEST(ImportTables, DesktopProgramImportsOnlyDllsAlwaysTakenFromSystem32) {
    auto imports = Imports(WindowsProgram("Veltamoor.exe"));
    ASSERT_TRUE(imports.count("kernel32.dll")) << "objdump found no import table";
    for (const auto& [dll, names] : imports) {
        EXPECT_TRUE(kAlwaysFromSystem32.count(dll)) << "imports " << dll;
        EXPECT_FALSE(names.empty()) << dll;
    }
    const auto& kernel32 = imports["kernel32.dll"];
    EXPECT_TRUE(kernel32.count("SetDefaultDllDirectories"));
    EXPECT_TRUE(kernel32.count("LoadLibraryExW"));
}

TEST(ImportTables, DesktopProgramNarrowsTheDllSearchPathBeforeAnythingElse) {
    std::string program = WindowsProgram("Veltamoor.exe");
    std::string header = Objdump({"-f", program});
    auto at = header.find("start address 0x");
    ASSERT_NE(at, std::string::npos) << header;
    // 16 is the length of "start address 0x"; base-16 parsing stops at the first non-hex
    // character, so "start address 0x0000000140001000" gives 0x140001000.
    unsigned long long start = std::stoull(header.substr(at + 16), nullptr, 16);
    std::ostringstream from, to;
    from << "--start-address=0x" << std::hex << start;
    // Disassembles only the first 0x40 bytes from the entry point, so both the first call and the
    // hand-over to the C runtime must fall inside that window.
    to << "--stop-address=0x" << std::hex << start + 0x40;
    std::istringstream code(Objdump({"-d", from.str(), to.str(), program}));
    // The entry point's first call is SetDefaultDllDirectories, before it hands over to the
    // C runtime's start.
    std::string line, firstCall;
    bool handsOver = false;
    while (std::getline(code, line)) {
        // objdump separates the mnemonic with a tab, so this matches only call instructions and
        // keeps the first one it meets.
        if (firstCall.empty() && line.find("\tcall ") != std::string::npos) firstCall = line;
        // Any mention of the symbol counts, whether the instruction is a call or a jump.
        if (line.find("<WinMainCRTStartup>") != std::string::npos) handsOver = true;
    }
    // objdump labels an indirect call through an import slot with the slot's __imp_ symbol, so the
    // match shows the call goes through the import table.
    EXPECT_NE(firstCall.find("<__imp_SetDefaultDllDirectories>"), std::string::npos) << firstCall;
    EXPECT_TRUE(handsOver);
}

// Each boot-time program must list exactly one DLL, ntdll, with at least one name taken from it.
TEST(ImportTables, BootTimeProgramsImportNtdllOnly) {
    for (const char* name : {"VeltamoorMarker.exe", "VeltamoorMoveLab.exe"}) {
        auto imports = Imports(WindowsProgram(name));
        ASSERT_EQ(imports.size(), 1u) << name;
        EXPECT_EQ(imports.begin()->first, "ntdll.dll") << name;
        EXPECT_FALSE(imports.begin()->second.empty()) << name;
    }
}

}  // namespace
}  // namespace velta::testing
