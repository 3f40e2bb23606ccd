// The machine file's recovery environment: where it points, the ReAgent.xml written from it,
// and the members a file may get wrong.
#include <gtest/gtest.h>

#include <string>

#include "lab/machine_file.h"
#include "sim/core/machine.h"

namespace sim {
namespace {

// Tests the recoveryEnvironment member on the shared kDisk layout, whose partition 2 is a 64 MiB
// recovery partition at 513 MiB. Given a partition number or a byte offset, LoadMachineText sets
// m.recovery and writes a ReAgent.xml at ReAgentXmlPath(m) whose InstallState and offset follow
// the member. Without the member, nothing is configured or written. Malformed members must throw
// MachineFileError naming either the whole member or the offending key.
const std::string kDisk =
    R"("disks": [{"number": 0, "size": "1 GiB", "style": "gpt", "partitions": [
         {"start": "1 MiB", "length": "512 MiB"}, {"start": "513 MiB", "length": "64 MiB", "type": "recovery"}]}])";

TEST(RecoveryEnvironmentFile, PointsAtThePartitionGivenAndWritesTheConfiguration) {
    // Partition 2 starts at 513 MiB, so its offset is 513 << 20. A disabled entry keeps its
    // 1048576-byte offset in m.recovery, but the XML then writes offset 0.
    struct Case {
        std::string member;
        bool enabled;
        std::uint64_t offset;
    } cases[] = {
        {R"({"enabled": true, "partition": 2})", true, 513ull << 20},
        {R"({"enabled": false, "offset": 1048576})", false, 1ull << 20},
    };
    for (const auto& c : cases) {
        Machine m;
        LoadMachineText(m, "{" + kDisk + R"(, "recoveryEnvironment": )" + c.member + "}", ".");
        EXPECT_TRUE(m.recovery.configured) << c.member;
        EXPECT_EQ(m.recovery.enabled, c.enabled) << c.member;
        EXPECT_EQ(m.recovery.offset, c.offset) << c.member;
        const auto* xml = m.files.Get(ReAgentXmlPath(m));
        ASSERT_NE(xml, nullptr) << c.member;
        const std::string text(xml->begin(), xml->end());
        EXPECT_NE(text.find(std::string("<InstallState state=\"") + (c.enabled ? "1" : "0") + "\"/>"), std::string::npos)
            << text;
        EXPECT_NE(text.find("offset=\"" + std::to_string(c.enabled ? c.offset : 0) + "\""), std::string::npos) << text;
    }
    // Without the member, recovery stays unconfigured and no ReAgent.xml file exists.
    Machine none;
    LoadMachineText(none, "{" + kDisk + "}", ".");
    EXPECT_FALSE(none.recovery.configured);
    EXPECT_EQ(none.files.Get(ReAgentXmlPath(none)), nullptr);
}

TEST(RecoveryEnvironmentFile, BadMembersNameTheField) {
    // Giving both partition and offset, or neither, names the whole member; a partition the disk
    // lacks and an unknown key are each named themselves.
    struct Case {
        std::string member, field;
    } cases[] = {
        {R"({"enabled": true, "partition": 2, "offset": 5})", "recoveryEnvironment"},
        {R"({"enabled": true})", "recoveryEnvironment"},
        {R"({"enabled": true, "partition": 9})", "recoveryEnvironment.partition"},
        {R"({"enabled": true, "disk": 4, "offset": 5})", "recoveryEnvironment"},
        {R"({"enabled": true, "partition": 2, "letter": "R"})", "recoveryEnvironment.letter"},
    };
    for (const auto& c : cases) {
        Machine m;
        try {
            LoadMachineText(m, "{" + kDisk + R"(, "recoveryEnvironment": )" + c.member + "}", ".");
            ADD_FAILURE() << "accepted: " << c.member;
        } catch (const MachineFileError& e) {
            EXPECT_EQ(e.field(), c.field) << c.member << "\n  said: " << e.what();
        }
    }
}

}  // namespace
}  // namespace sim
