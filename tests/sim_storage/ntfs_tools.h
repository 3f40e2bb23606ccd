// Real NTFS volumes for tests, made by mkntfs and filled by ntfs-3g's tools.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_tools.h"

namespace velta::testing {

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string RandomText(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `count` bytes of a file at `offset` (fewer at its end).
inline std::string ReadFileAt(const std::string& path, std::uint64_t offset, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string s(count, '\0');
    in.read(s.data(), static_cast<std::streamsize>(count));
    s.resize(static_cast<std::size_t>(in.gcount()));
    return s;
}

// A file as ntfs-3g reads it from the volume image; `force` reads a volume marked for chkdsk.
inline std::string NtfsCat(const std::string& image, const std::string& name, bool force = false) {
    TempImage out("cat_" + std::to_string(std::hash<std::string>{}(image + name)));
    auto r = RunCommand(std::string("ntfscat ") + (force ? "-f " : "") + image + " '" + name + "' > " + out.path());
    return r.status == 0 ? ReadWholeFile(out.path()) : "(ntfscat failed: " + r.output + ")";
}

inline void CopyIntoNtfs(const std::string& image, const std::string& name, const std::string& contents) {
    TempImage file("copy_" + name);
    WriteWholeFile(file.path(), contents);
    auto copied = RunCommand("ntfscp -f " + image + " " + file.path() + " " + name);
    ASSERT_EQ(copied.status, 0) << copied.output;
}

// An NTFS of `length` bytes at partition sector `startSector`, made by mkntfs.
inline void MakeNtfsImage(const std::string& path, std::uint64_t length, std::uint32_t cluster = 4096,
                          std::uint64_t startSector = 2048) {
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(length) + " " + path).status, 0);
    auto made = RunCommand("mkntfs -F -Q -q -s 512 -c " + std::to_string(cluster) + " -H 0 -S 0 -p " +
                           std::to_string(startSector) + " -L Data " + path);
    ASSERT_EQ(made.status, 0) << made.output;
}

// Files placed across the volume: written, one truncated and written again, so that the
// allocated runs reach far past the used bytes. Returns name -> contents as they are now.
inline std::vector<std::pair<std::string, std::string>> FillAcross(const std::string& image, std::size_t big,
                                                                   std::uint32_t seed) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"first.bin", RandomText(big, seed)},
        {"second.bin", RandomText(big, seed + 1)},
        {"notes.txt", "keep me\n"},
    };
    for (const auto& [name, contents] : files) CopyIntoNtfs(image, name, contents);
    // first.bin shrinks: its clusters are freed, second.bin's stay where they are.
    files[0].second = RandomText(1000, seed + 2);
    CopyIntoNtfs(image, files[0].first, files[0].second);
    files.push_back({"third.bin", RandomText(big / 3, seed + 3)});
    CopyIntoNtfs(image, files.back().first, files.back().second);
    return files;
}

// Files on a large volume whose allocated clusters reach near its end while little is in
// use: a file allocated over most of the volume, one written after it, the first then cut
// down (ntfs-3g fills the early gaps first, so the second is larger than they are) and one
// written again.
inline void PlaceFilesFar(const std::string& image, std::vector<std::pair<std::string, std::string>>* files) {
    CopyIntoNtfs(image, "first.bin", "x");
    auto allocated = RunCommand("ntfsfallocate -f -l 1700M " + image + " first.bin");
    ASSERT_EQ(allocated.status, 0) << allocated.output;
    *files = {{"second.bin", RandomText(24 << 20, 9)}, {"first.bin", RandomText(1000, 10)}, {"notes.txt", "keep me\n"}};
    for (const auto& [name, contents] : *files) CopyIntoNtfs(image, name, contents);
}

// ntfsfix -n finds nothing to do, and ntfs-3g mounts the volume for writing, which it refuses
// when $LogFile's restart area is inconsistent or unclean (ntfsfix -n does not look there).
inline void ExpectNtfsClean(const std::string& image) {
    auto fix = RunCommand("ntfsfix -n " + image);
    EXPECT_EQ(fix.status, 0) << fix.output;
    EXPECT_EQ(fix.output.find("FAILED"), std::string::npos) << fix.output;
    TempImage copy("clean_check.img");
    ASSERT_EQ(RunCommand("cp --sparse=always " + image + " " + copy.path()).status, 0);
    auto mounted = RunCommand("ntfslabel " + copy.path() + " Checked");
    EXPECT_EQ(mounted.status, 0) << mounted.output;
}

}  // namespace velta::testing
