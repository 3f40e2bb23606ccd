// A recovery partition right after C: with free space behind it: the plan that moves it, and
// every layout that keeps the refusal.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/inspect/inspect_layout.h"
#include "app/ui/report.h"
#include "lab/machine_file.h"
#include "sim/core/text.h"

namespace velta {
namespace {

using Json = nlohmann::json;
constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t GiB = 1ull << 30;
constexpr std::uint64_t kDiskSize = 256 * GiB;
constexpr std::uint64_t kWinStart = 101 * MiB;
constexpr std::uint64_t kWinLength = 100 * GiB;
constexpr std::uint64_t kWinEnd = kWinStart + kWinLength;
constexpr std::uint64_t kRecoveryLength = GiB;
constexpr std::uint64_t kRecoveryEnd = kWinEnd + kRecoveryLength;
constexpr std::uint64_t kGptUsableEnd = kDiskSize - 33 * 512;

// EFI (or an MBR system partition), C: as partition 2, then `after` from partition 3 on.
Json Machine(const std::string& style, Json after, Json volumes, Json windowsVolume = Json::object()) {
    const bool gpt = style == "gpt";
    Json partitions = Json::array();
    partitions.push_back({{"start", MiB}, {"length", 100 * MiB}, {"type", gpt ? "efi" : "0x07"}});
    partitions.push_back({{"start", kWinStart}, {"length", kWinLength}, {"type", gpt ? "basic" : "0x07"}});
    for (auto& p : after) partitions.push_back(p);
    Json c = {{"disk", 0}, {"partition", 2}, {"mountPoints", {"C:\\"}}, {"used", 40 * GiB}};
    c.update(windowsVolume);
    Json all = Json::array({c});
    for (auto& v : volumes) all.push_back(v);
    return {{"disks", {{{"number", 0}, {"size", kDiskSize}, {"style", style}, {"partitions", partitions}}}},
            {"volumes", all}};
}

Json Recovery(const std::string& style, std::uint64_t gap = 0, std::uint64_t length = kRecoveryLength) {
    Json p = {{"start", kWinEnd + gap}, {"length", length}, {"type", style == "gpt" ? "recovery" : "0x27"}};
    if (style == "gpt") p["attributes"] = "0x8000000000000001";
    return p;
}

Json RecoveryVolume(Json extra = Json::object()) {
    Json v = {{"disk", 0}, {"partition", 3}, {"used", 500 * MiB}};
    v.update(extra);
    return v;
}

Json DataAt(std::uint64_t start, const std::string& style, const std::string& gptType = "basic") {
    return {{"start", start}, {"length", 10 * GiB}, {"type", style == "gpt" ? gptType : "0x07"}};
}

LayoutSnapshot Inspect(const Json& machineJson) {
    sim::Machine m;
    sim::LoadMachineText(m, machineJson.dump(), ".");
    sim::UseMachine use(m);
    return InspectForDisplay();
}

std::string Report(const Json& machineJson, bool useChinese) {
    sim::Machine m;
    sim::LoadMachineText(m, machineJson.dump(), ".");
    sim::UseMachine use(m);
    m.console.stdoutKind = sim::StdOutKind::Pipe;
    PrintReport(useChinese, InspectForDisplay());
    return m.console.redirectedBytes;
}

struct Case {
    const char* name;
    Json machine;
    PlanKind kind;
    ResizeStatus status;
    std::uint64_t maximumIncrease;
};

TEST(RecoveryAnalysis, TheRecoveryPartitionMovesAcrossTheFreeSpaceBehindIt) {
    const std::uint64_t free = 20 * GiB + 512 * 1024;
    const Case cases[] = {
        {"GPT, free space then D:",
         Machine("gpt", Json::array({Recovery("gpt"), DataAt(kRecoveryEnd + free, "gpt")}),
                 Json::array({RecoveryVolume()})),
         PlanKind::MoveRecovery, ResizeStatus::RestartRequired, 20 * GiB},
        {"GPT, free space to the usable end",
         Machine("gpt", Json::array({Recovery("gpt")}), Json::array({RecoveryVolume()})),
         PlanKind::MoveRecovery, ResizeStatus::RestartRequired, (kGptUsableEnd - kRecoveryEnd) / MiB * MiB},
        {"MBR, type 0x27, free space then D:",
         Machine("mbr", Json::array({Recovery("mbr"), DataAt(kRecoveryEnd + free, "mbr")}),
                 Json::array({RecoveryVolume()})),
         PlanKind::MoveRecovery, ResizeStatus::RestartRequired, 20 * GiB},
        {"exactly 1 MiB behind it",
         Machine("gpt", Json::array({Recovery("gpt"), DataAt(kRecoveryEnd + MiB, "gpt")}),
                 Json::array({RecoveryVolume()})),
         PlanKind::MoveRecovery, ResizeStatus::RestartRequired, MiB},
        {"BitLocker on C: still refuses with the new plan",
         Machine("gpt", Json::array({Recovery("gpt")}), Json::array({RecoveryVolume()}),
                 {{"bitlocker", {{"protectionStatus", 1}}}}),
         PlanKind::MoveRecovery, ResizeStatus::BitLockerActive, 0},
    };
    for (const auto& c : cases) {
        LayoutSnapshot s = Inspect(c.machine);
        EXPECT_EQ(s.planKind, c.kind) << c.name;
        EXPECT_EQ(s.status, c.status) << c.name << " (detail: " << sim::ToUtf8(s.detail) << ")";
        EXPECT_EQ(s.unallocatedIncrease, 0u) << c.name;
        EXPECT_EQ(s.shrinkable, 0u) << c.name;
        EXPECT_EQ(s.maximumIncrease, c.maximumIncrease) << c.name;
        EXPECT_EQ(s.neighbourText, u"#3 @ " + sim::ToU16(std::to_string(kWinEnd))) << c.name;
    }
}

// Every layout here refuses, and the report is the one a reserved neighbour has always had:
// the same bytes as with an EFI partition in the recovery partition's place.
TEST(RecoveryAnalysis, RefusalsKeepTheReservedNeighbourReport) {
    const std::uint64_t behind = kRecoveryEnd + 20 * GiB;
    struct Refusal {
        const char* name;
        std::string style;
        Json after;
        Json volumes;
    };
    const Refusal refusals[] = {
        {"BitLocker on the recovery partition", "gpt", Json::array({Recovery("gpt"), DataAt(behind, "gpt")}),
         Json::array({RecoveryVolume({{"bitlocker", {{"conversionStatus", 1}}}})})},
        {"a FAT32 recovery partition", "gpt", Json::array({Recovery("gpt"), DataAt(behind, "gpt")}),
         Json::array({RecoveryVolume({{"fileSystem", "FAT32"}})})},
        {"no volume on the recovery partition", "gpt", Json::array({Recovery("gpt"), DataAt(behind, "gpt")}),
         Json::array()},
        {"no free space behind it", "gpt", Json::array({Recovery("gpt"), DataAt(kRecoveryEnd, "gpt")}),
         Json::array({RecoveryVolume()})},
        {"less than 1 MiB behind it", "gpt",
         Json::array({Recovery("gpt"), DataAt(kRecoveryEnd + 512 * 1024, "gpt")}), Json::array({RecoveryVolume()})},
        {"a gap before it that is not a MiB multiple", "gpt",
         Json::array({Recovery("gpt", 4096), DataAt(behind, "gpt")}), Json::array({RecoveryVolume()})},
        {"a length that is not a MiB multiple", "gpt",
         Json::array({Recovery("gpt", 0, GiB - 4096), DataAt(behind, "gpt")}), Json::array({RecoveryVolume()})},
        {"a second partition in the way", "gpt",
         Json::array({Recovery("gpt"), DataAt(kRecoveryEnd, "gpt", "efi")}), Json::array({RecoveryVolume()})},
        {"MBR with an extended container behind the free space", "mbr",
         Json::array({Recovery("mbr"),
                      {{"start", behind}, {"length", 10 * GiB}, {"type", "0x0f"}}}),
         Json::array({RecoveryVolume()})},
        {"BitLocker on an MBR recovery partition", "mbr", Json::array({Recovery("mbr"), DataAt(behind, "mbr")}),
         Json::array({RecoveryVolume({{"bitlocker", {{"protectionStatus", 1}}}})})},
    };
    for (const auto& r : refusals) {
        Json machine = Machine(r.style, r.after, r.volumes);
        LayoutSnapshot s = Inspect(machine);
        EXPECT_EQ(s.planKind, PlanKind::None) << r.name;
        EXPECT_EQ(s.status, ResizeStatus::ReservedNeighbour) << r.name;
        EXPECT_EQ(s.maximumIncrease, 0u) << r.name;
        EXPECT_TRUE(s.detail.empty()) << r.name;

        // The same disk with another reserved type in that place, which was always refused.
        Json other = machine;
        Json& entry = other["disks"][0]["partitions"][2];
        entry["type"] = r.style == "gpt" ? "efi" : "0x12";
        for (bool zh : {false, true}) {
            std::string got = Report(machine, zh), expected = Report(other, zh);
            // Only the type in the partition line differs.
            const std::string from = r.style == "gpt" ? "C12A7328-F81F-11D2-BA4B-00A0C93EC93B" : " 0x12";
            const std::string to = r.style == "gpt" ? "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC" : " 0x27";
            const auto line = expected.find("\n#3 ");
            ASSERT_NE(line, std::string::npos) << r.name;
            const auto at = expected.find(from, line);
            ASSERT_LT(at, expected.find('\n', line + 1)) << r.name;
            expected.replace(at, from.size(), to);
            EXPECT_EQ(got, expected) << r.name << (zh ? " (Chinese)" : " (English)");
        }
    }
}

TEST(RecoveryAnalysis, ThePlanBindsTheRecoveryVolumeIntoTheFingerprint) {
    Json movable = Machine("gpt", Json::array({Recovery("gpt")}), Json::array({RecoveryVolume()}));
    Json encrypted =
        Machine("gpt", Json::array({Recovery("gpt")}), Json::array({RecoveryVolume({{"bitlocker", {{"conversionStatus", 1}}}})}));
    LayoutSnapshot a = Inspect(movable), b = Inspect(encrypted);
    ASSERT_EQ(a.fingerprint.size(), 64u);
    EXPECT_NE(a.fingerprint, b.fingerprint);
    EXPECT_EQ(Inspect(movable).fingerprint, a.fingerprint);
}

}  // namespace
}  // namespace velta
