// The real VeltamoorMoveLab.exe under Wine, beyond its handshake: what it leaves in the
// registry for each kind of plan value. Wine has no disk device, so a well-formed plan stops
// at stage 2 with the status of that open.
//
// Wine 8 exports NtDrawText as an unimplemented stub that aborts the program when called. The
// results are written before the closing draw, so they are checked all the same; the draw
// counters, written after it, exist only on a Wine that implements the call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../executor_support/move_machine.h"
#include "common/boot_records.h"
#include "tests/support/wine.h"
#include "tests/wine_boot/reg_file.h"

namespace velta::testing {
namespace {

const std::string kKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegMultiSz = 7;
constexpr std::int32_t kDataError = static_cast<std::int32_t>(0xC000003Eu);

using Values = std::map<std::string, RegValue>;

// The same lock as the handshake tests take: the Session Manager key is shared by them all.
class KeyLock {
public:
    KeyLock() {
        const std::string path = std::string(VELTA_HOST_BUILD_DIR) + "/wineprefix-session-manager.lock";
        fd_ = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    KeyLock(const KeyLock&) = delete;
    KeyLock& operator=(const KeyLock&) = delete;
    ~KeyLock() {
        if (fd_ >= 0) close(fd_);
    }

private:
    int fd_ = -1;
};

RegValue Binary(std::vector<std::uint8_t> bytes) { return {kRegBinary, std::move(bytes)}; }

RegValue EntryList() {
    std::u16string units = u"autocheck VeltamoorMarker";
    units += u'\0';
    units += u'\0';
    return {kRegMultiSz, Utf16Bytes(units)};
}

const std::vector<std::string> kValueNames = {
    "BootExecute",           "VeltamoorMarkerUtc",    "VeltamoorMarkerStatus",      "VeltamoorMoveLabPlan",
    "VeltamoorMoveLabGrow",  "VeltamoorBootLanguage", "VeltamoorMoveLabResult",     "VeltamoorMoveLabGrowResult",
    "VeltamoorMoveLabDisplay",
};

class ExecutorUnderWine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(WindowsProgram("VeltamoorMoveLab.exe").c_str(), R_OK), 0)
            << "build the Windows programs first: cmake --build build/windows";
        lock_.emplace();
        ProcessResult r = RunProcess({"sh", "-c", "{ wineserver -p30; wine reg query 'HKLM\\System'; } >/dev/null 2>&1"},
                                     {{"WINEPREFIX", WinePrefix()}, {"WINEDEBUG", "-all"},
                                      {"WINEDLLOVERRIDES", "mscoree,mshtml="}, {"DISPLAY", "\x01unset"}});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        Reset();
    }
    // The scratch files live in the build folder; leave none behind.
    void TearDown() override {
        Reset();
        unlink(Scratch("import.reg").c_str());
        unlink(Scratch("export.reg").c_str());
    }

    void Reset() {
        std::map<std::string, std::optional<RegValue>> none;
        for (const auto& n : kValueNames) none[n] = std::nullopt;
        Import(none);
    }

    void Import(const std::map<std::string, std::optional<RegValue>>& values) {
        const std::string path = Scratch("import.reg");
        const auto file = RegImportFile(kKey, values);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));
        ProcessResult r = RunWine({"reg", "import", WinePath(path)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    Values Export() {
        const std::string path = Scratch("export.reg");
        unlink(path.c_str());
        ProcessResult r = RunWine({"reg", "export", kKey, WinePath(path), "/y"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return ParseRegExport(bytes, kKey);
    }

    // Stages the entry and `values`, runs the executor and returns the key afterwards.
    // `draws` says whether the run is to reach a boot-screen draw.
    Values Run(const std::map<std::string, std::optional<RegValue>>& values, bool draws = true) {
        Reset();
        auto all = values;
        all["BootExecute"] = EntryList();
        Import(all);
        ProcessResult r = RunWine({WindowsProgram("VeltamoorMoveLab.exe")});
        drawAborted_ = r.err.find("unimplemented function ntdll.dll.NtDrawText") != std::string::npos;
        if (!draws) {
            EXPECT_FALSE(drawAborted_) << "a draw where none belongs";
        }
        if (!drawAborted_) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
        Values after = Export();
        // The handshake ran: the entry is gone and the time recorded, nothing refused.
        EXPECT_EQ(after.at("BootExecute").data, (std::vector<std::uint8_t>{0, 0, 0, 0}));
        EXPECT_TRUE(after.count("VeltamoorMarkerUtc"));
        EXPECT_FALSE(after.count("VeltamoorMarkerStatus"));
        return after;
    }

    std::string Scratch(const std::string& name) {
        return std::string(VELTA_HOST_BUILD_DIR) + "/wine_executor-" + std::to_string(getpid()) + "-" + name;
    }

    // The closing draw's counters: one draw, unless this Wine aborted at it.
    void ExpectOneDraw(const Values& after) {
        if (drawAborted_) {
            EXPECT_FALSE(after.count("VeltamoorMoveLabDisplay"));
            return;
        }
        DrawCounters d;
        const auto& bytes = after.at("VeltamoorMoveLabDisplay");
        EXPECT_EQ(bytes.type, 3u);
        ASSERT_TRUE(DecodeDrawCounters(bytes.data.data(), bytes.data.size(), &d));
        EXPECT_EQ(d.drawCalls, 1u);
    }

    std::optional<KeyLock> lock_;
    bool drawAborted_ = false;
};

MoveResult ResultOf(const Values& v) {
    MoveResult r;
    const auto& bytes = v.at("VeltamoorMoveLabResult");
    EXPECT_EQ(bytes.type, kRegBinary);
    EXPECT_TRUE(DecodeMoveResult(bytes.data.data(), bytes.data.size(), &r));
    return r;
}

std::vector<std::uint8_t> PlanBytes(const BootPlan& plan) {
    std::uint8_t image[kBootPlanSize];
    EncodeBootPlan(plan, image);
    return std::vector<std::uint8_t>(image, image + kBootPlanSize);
}

std::vector<std::uint8_t> GrowBytes(const GrowPlan& grow) {
    std::uint8_t image[kGrowPlanSize];
    EncodeGrowPlan(grow, image);
    return std::vector<std::uint8_t>(image, image + kGrowPlanSize);
}

const std::vector<std::uint8_t> kStartingGrowResult = {1, 0, 0, 0, 0x3E, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0,    0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0};

TEST_F(ExecutorUnderWine, WithoutAReadablePlanNothingIsWritten) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{137}}) {
        SCOPED_TRACE(size == 0 ? "no plan" : "a plan of 137 bytes");
        std::map<std::string, std::optional<RegValue>> values;
        if (size != 0) values["VeltamoorMoveLabPlan"] = Binary(std::vector<std::uint8_t>(size, 0x31));
        Values after = Run(values, false);
        EXPECT_FALSE(after.count("VeltamoorMoveLabResult"));
        EXPECT_FALSE(after.count("VeltamoorMoveLabGrowResult"));
        EXPECT_FALSE(after.count("VeltamoorMoveLabDisplay"));
    }
}

TEST_F(ExecutorUnderWine, AShortPlanStopsAtStageOneWithOneDraw) {
    for (const bool withGrow : {false, true}) {
        SCOPED_TRACE(withGrow ? "with a grow value" : "without a grow value");
        std::map<std::string, std::optional<RegValue>> values;
        values["VeltamoorMoveLabPlan"] = Binary(std::vector<std::uint8_t>(135, 0x31));
        if (withGrow) values["VeltamoorMoveLabGrow"] = Binary(std::vector<std::uint8_t>(32, 0x22));
        Values after = Run(values);
        const MoveResult r = ResultOf(after);
        EXPECT_EQ(r.stage, MoveStage::CheckPlan);
        EXPECT_EQ(r.status, kDataError);
        EXPECT_EQ(r.bytesMoved, 0u);
        ExpectOneDraw(after);
        EXPECT_EQ(after.count("VeltamoorMoveLabGrowResult"), withGrow ? 1u : 0u);
        if (withGrow) {
            EXPECT_EQ(after.at("VeltamoorMoveLabGrowResult").data, kStartingGrowResult);
            // The grow value is the executor's to read, never to change.
            EXPECT_EQ(after.at("VeltamoorMoveLabGrow").data, std::vector<std::uint8_t>(32, 0x22));
        }
    }
}

TEST_F(ExecutorUnderWine, AGrowValueOf24BytesStopsAtStageOne) {
    MoveMachine mm(MoveSetup{});
    Values after = Run({{"VeltamoorMoveLabPlan", Binary(PlanBytes(mm.plan))},
                        {"VeltamoorMoveLabGrow", Binary(std::vector<std::uint8_t>(24, 0))}});
    const MoveResult r = ResultOf(after);
    EXPECT_EQ(r.stage, MoveStage::CheckPlan);
    EXPECT_EQ(r.status, kDataError);
    EXPECT_EQ(after.at("VeltamoorMoveLabGrowResult").data, kStartingGrowResult);
    ExpectOneDraw(after);
}

// Well-formed plans get as far as the first thing they open, the claim file under
// "\SystemRoot", which Wine's object namespace does not have (nor the disk after it).
TEST_F(ExecutorUnderWine, WellFormedPlansStopAtTheClaimFileOpen) {
    struct Case {
        std::string what;
        BootPlanKind kind;
        bool withGrow;
    } cases[] = {
        {"'VTM1' with a grow value", BootPlanKind::MovePrimary, true},
        {"'VTM1' move-only", BootPlanKind::MovePrimary, false},
        {"'VTM3'", BootPlanKind::GrowOnly, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MoveSetup s;
        s.kind = c.kind;
        MoveMachine mm(s);
        std::map<std::string, std::optional<RegValue>> values;
        values["VeltamoorMoveLabPlan"] = Binary(PlanBytes(mm.plan));
        if (c.withGrow) values["VeltamoorMoveLabGrow"] = Binary(GrowBytes(mm.grow));
        Values after = Run(values);
        const MoveResult r = ResultOf(after);
        EXPECT_EQ(r.stage, MoveStage::ReadRecord);
        EXPECT_LT(r.status, 0);
        EXPECT_NE(r.status, kDataError) << "the open's own status, not one made up";
        EXPECT_EQ(r.bytesMoved, 0u);
        ExpectOneDraw(after);
        EXPECT_EQ(after.count("VeltamoorMoveLabGrowResult"), c.withGrow ? 1u : 0u);
        if (c.withGrow) {
            EXPECT_EQ(after.at("VeltamoorMoveLabGrowResult").data, kStartingGrowResult);
        }
        std::printf("%s: stage 15 with status 0x%08X\n", c.what.c_str(), static_cast<unsigned>(r.status));
    }
}

}  // namespace
}  // namespace velta::testing
