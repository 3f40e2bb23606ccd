// Whole executor runs on simulated PCs: the data arrives at its new place byte for byte, the
// table says so, C: and its NTFS grow, and the results, the claim record and the boot screen
// tell the same story.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../executor_support/move_machine.h"
#include "../sim_storage/host_tools.h"

namespace velta::testing {
namespace {

std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::vector<std::string> Lines(const sim::BootProgramRun& run) {
    std::vector<std::string> lines;
    for (const auto& l : run.screenLines) lines.push_back(Utf8(l));
    return lines;
}

const sim::LayoutEntry* PartitionAt(const sim::TableView& t, std::uint32_t number) { return t.FindPartition(number); }

TEST(ExecutorMoves, PrimaryOnGptMovesGrowsAndReports) {
    MoveMachine mm(MoveSetup{});
    const MoveSetup& s = mm.setup();
    auto run = mm.Restart();
    ASSERT_EQ(run.started, sim::BootImage::MoveLab);
    EXPECT_FALSE(run.powerCut);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.handlesLeftOpen, 0u);
    EXPECT_TRUE(mm.m.rtlAllocations.empty());

    auto result = mm.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->stage, MoveStage::Done);
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->bytesMoved, s.sourceLength);

    auto grow = mm.Grow();
    ASSERT_TRUE(grow);
    EXPECT_EQ(grow->stage, GrowStage::Done);
    EXPECT_EQ(grow->status, 0);
    EXPECT_EQ(grow->partitionLength, s.windowsLength + mm.grow.growBy);
    EXPECT_EQ(grow->ntfsBytesBefore, s.windowsLength - s.clusterSize);
    EXPECT_EQ(grow->ntfsBytesAfter, grow->ntfsBytesBefore + mm.grow.growBy);

    EXPECT_EQ(Lines(run), (std::vector<std::string>{"Moving 0% (0.0/0.0 GB)", "Updating partitions",
                                                     "Extending partition", "Extending NTFS", "Resize complete"}));
    auto display = mm.Display();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->drawCalls, 5u);
    EXPECT_EQ(display->drawSuccesses, 5u);
    EXPECT_EQ(display->lastDrawStatus, 0);

    EXPECT_EQ(mm.Read(mm.plan.sourceStart + s.shift, s.sourceLength), mm.sourceBefore);
    const sim::TableView t = mm.disk().Table();
    ASSERT_NE(PartitionAt(t, 2), nullptr);
    EXPECT_EQ(PartitionAt(t, 2)->offset, mm.plan.sourceStart + s.shift);
    EXPECT_EQ(PartitionAt(t, 2)->length, s.sourceLength);
    ASSERT_NE(PartitionAt(t, 1), nullptr);
    EXPECT_EQ(PartitionAt(t, 1)->length, s.windowsLength + mm.grow.growBy);

    auto claim = mm.Claim();
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->bytesMoved, s.sourceLength);
    EXPECT_EQ(claim->stage, MoveStage::Done);
    EXPECT_EQ(claim->status, 0);

    EXPECT_EQ(mm.m.registry.GetMultiSz(sim::kSessionManagerKey, kBootExecute),
              std::vector<std::u16string>{u"autocheck autochk *"});

    TempImage image("vtm1_gpt.img");
    mm.disk().bytes.SaveImage(image.path());
    auto verify = RunCommand("sgdisk -v " + image.path());
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_NE(verify.output.find("No problems found"), std::string::npos) << verify.output;
}

}  // namespace
}  // namespace velta::testing
