// The layers depend only downwards: by what their sources include, and by what their host
// libraries need from each other at link time. The Windows build enforces the same for the
// boot-time programs (freestanding, ntdll only), which the image tests check.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace velta::testing {
namespace {

namespace fs = std::filesystem;

struct Rule {
    std::string folder;                  // relative to the source tree
    std::vector<std::string> mayInclude; // folder prefixes of quoted includes
    bool freestanding;                   // only <stdint.h>/<stddef.h>-style system headers
};

const Rule kRules[] = {
    {"common/", {"common/"}, true},
    {"boot/", {"boot/", "common/", "platform/nt/"}, true},
    {"platform/nt/", {"platform/nt/", "common/"}, false},
    {"platform/win/", {"platform/win/", "common/"}, false},
    {"app/", {"app/", "common/", "platform/win/"}, false},
};

const std::set<std::string> kFreestandingHeaders = {"stdint.h", "stddef.h", "cstdint", "cstddef"};

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

TEST(Layers, SourcesIncludeOnlyTheirOwnLayerAndTheOnesBelow) {
    const fs::path root = VELTA_SOURCE_DIR;
    const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    int files = 0;
    for (const Rule& rule : kRules) {
        for (const auto& entry : fs::recursive_directory_iterator(root / rule.folder)) {
            const std::string ext = entry.path().extension().string();
            if (ext != ".h" && ext != ".cpp") continue;
            const std::string name = fs::relative(entry.path(), root).string();
            // The real forwarders are the one place that includes the platform's own headers.
            const bool forwarder = name.find("/real/") != std::string::npos || name.find("/native/") != std::string::npos;
            ++files;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string target = m[2];
                if (m[1] == "\"") {
                    bool allowed = false;
                    for (const auto& prefix : rule.mayInclude) allowed = allowed || StartsWith(target, prefix);
                    EXPECT_TRUE(allowed) << name << " includes \"" << target << "\"";
                } else if (rule.freestanding && !forwarder) {
                    EXPECT_TRUE(kFreestandingHeaders.count(target)) << name << " includes <" << target << ">";
                }
            }
        }
    }
    EXPECT_GT(files, 100) << "the source tree was not found at " << root;
}

// Symbols (demangled) that a host library defines or leaves undefined.
std::set<std::string> Symbols(const std::string& library, bool defined) {
    const std::string command = std::string("nm -C ") + (defined ? "--defined-only " : "-u ") + VELTA_HOST_BUILD_DIR +
                                "/" + library + " 2>/dev/null";
    std::set<std::string> out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[8192];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.empty() || line.back() == ':') continue;  // member names
        // "ADDRESS T name" when defined, "U name" when not; weak and local symbols do not bind layers.
        std::smatch m;
        static const std::regex definedLine(R"(^[0-9a-f]+ ([TDBRV]) (.+)$)");
        static const std::regex undefinedLine(R"(^\s+U (.+)$)");
        if (defined && std::regex_match(line, m, definedLine)) out.insert(m[2]);
        if (!defined && std::regex_match(line, m, undefinedLine)) out.insert(m[1]);
    }
    ::pclose(p);
    return out;
}

std::vector<std::string> Taken(const std::set<std::string>& needs, const std::set<std::string>& offers,
                               const std::string& exceptPrefix = "") {
    std::vector<std::string> taken;
    for (const auto& s : needs)
        if (offers.count(s) && (exceptPrefix.empty() || !StartsWith(s, exceptPrefix))) taken.push_back(s);
    return taken;
}

std::string List(const std::vector<std::string>& names) {
    std::string s;
    for (std::size_t i = 0; i < names.size() && i < 10; ++i) s += "\n  " + names[i];
    return s;
}

TEST(Layers, LibrariesNeedNothingFromTheLayersAbove) {
    std::map<std::string, std::set<std::string>> defines, needs;
    for (const char* lib : {"common", "boot", "app", "sim", "sim_boot", "lab"}) {
        const std::string file = std::string("libvelta_") + lib + ".a";
        defines[lib] = Symbols(file, true);
        needs[lib] = Symbols(file, false);
        ASSERT_FALSE(defines[lib].empty()) << file << " not found or empty";
    }
    // common: nothing from any other layer.
    for (const char* above : {"boot", "app", "sim", "sim_boot", "lab"})
        EXPECT_TRUE(Taken(needs["common"], defines[above]).empty())
            << "common needs from " << above << ":" << List(Taken(needs["common"], defines[above]));
    // boot: only the native layer, which the simulated PC provides on the host.
    for (const char* above : {"app", "sim_boot", "lab"})
        EXPECT_TRUE(Taken(needs["boot"], defines[above]).empty())
            << "boot needs from " << above << ":" << List(Taken(needs["boot"], defines[above]));
    EXPECT_TRUE(Taken(needs["boot"], defines["sim"], "nt::").empty())
        << "boot needs from sim beyond the native layer:" << List(Taken(needs["boot"], defines["sim"], "nt::"));
    // app: only the Win32 layer.
    for (const char* above : {"boot", "sim_boot", "lab"})
        EXPECT_TRUE(Taken(needs["app"], defines[above]).empty())
            << "app needs from " << above << ":" << List(Taken(needs["app"], defines[above]));
    EXPECT_TRUE(Taken(needs["app"], defines["sim"], "win::").empty())
        << "app needs from sim beyond the Win32 layer:" << List(Taken(needs["app"], defines["sim"], "win::"));
    // The seam is really used: otherwise the checks above would hold vacuously.
    EXPECT_FALSE(Taken(needs["boot"], defines["sim"]).empty());
    EXPECT_FALSE(Taken(needs["app"], defines["sim"]).empty());
}

}  // namespace
}  // namespace velta::testing
