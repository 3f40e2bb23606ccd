// Machine files carry the Session Manager's values and the handoff's files: a saved machine
// loads back with them byte for byte, and malformed members name themselves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/handoff_names.h"
#include "lab/machine_file.h"
#include "lab/machine_writer.h"
#include "sim/core/machine.h"
#include "sim/core/registry.h"

namespace sim {
namespace {

// Checks that a machine file carries registry values and handoff files through a save and a load.
// A machine built from JSON gets a BootExecute multi-string, a binary plan value and a claim file;
// SaveMachine writes it to a directory, and LoadMachineFile reads machine.json back with equal
// values and bytes. The second test splices bad sessionManager and files members into a file and
// expects MachineFileError naming each member's path. kDisk is the small valid fragment both tests
// share: one 1 GiB GPT disk, one partition, C: mounted on it.
const std::string kDisk = R"("disks": [{"number": 0, "size": "1 GiB", "style": "gpt", "partitions": [
    {"start": "1 MiB", "length": "512 MiB"}]}], "volumes": [{"disk": 0, "partition": 1, "mountPoints": ["C:\\"]}])";

TEST(MachineFileHandoff, ValuesAndFilesSurviveASaveAndALoad) {
    Machine m;
    LoadMachineText(m, "{" + kDisk + "}", ".");
    // Two strings, so the round trip must keep a multi-string's count and order, not just its
    // first entry.
    m.registry.SetMultiSz(kSessionManagerKey, velta::kBootExecute, {u"autocheck autochk *", velta::kBootEntry});
    // The value starts with a zero byte and holds 0xFF, so the round trip covers a leading zero
    // and a high byte.
    m.registry.Set(kSessionManagerKey, velta::kVeltamoorMoveLabPlan, RegistryValue{REG_BINARY, {0x00, 0xA5, 0xFF}});
    m.files.Put(u"C:\\Windows\\VeltamoorMoveLab.claim", {1, 2, 3, 0xFE});
    const std::string dir = std::string(VELTA_HOST_BUILD_DIR) + "/handoff-machine";
    // The directory is fixed under the build tree, so each run overwrites the same machine.json.
    SaveMachine(m, dir, {});

    Machine back;
    LoadMachineFile(back, dir + "/machine.json");
    EXPECT_EQ(back.registry.GetMultiSz(kSessionManagerKey, velta::kBootExecute),
              m.registry.GetMultiSz(kSessionManagerKey, velta::kBootExecute));
    const auto plan = back.registry.Get(kSessionManagerKey, velta::kVeltamoorMoveLabPlan);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->type, REG_BINARY);
    EXPECT_EQ(plan->data, (std::vector<std::uint8_t>{0x00, 0xA5, 0xFF}));
    const auto* claim = back.files.Get(u"C:\\Windows\\VeltamoorMoveLab.claim");
    ASSERT_NE(claim, nullptr);
    EXPECT_EQ(*claim, (std::vector<std::uint8_t>{1, 2, 3, 0xFE}));
}

TEST(MachineFileHandoff, MalformedMembersNameThemselves) {
    // type 4294967296 is 2^32, one past the largest 32-bit value. An empty name, an unknown key, a
    // relative path, a path other than the handoff's and a malformed data string each make the
    // load throw, and field() names the member's path.
    const struct {
        const char* member;
        const char* field;
    } cases[] = {
        {R"("sessionManager": [{"name": "X", "type": 3, "data": "ABC"}])", "sessionManager[0].data"},
        {R"("sessionManager": [{"name": "X", "type": 3, "data": "zz"}])", "sessionManager[0].data"},
        {R"("sessionManager": [{"name": "", "type": 3, "data": ""}])", "sessionManager[0].name"},
        {R"("sessionManager": [{"name": "X", "type": 4294967296, "data": ""}])", "sessionManager[0].type"},
        {R"("sessionManager": [{"name": "X", "type": 3, "data": "", "extra": 1}])", "sessionManager[0].extra"},
        {R"("files": [{"path": "relative\\f", "data": "00"}])", "files[0].path"},
        {R"("files": [{"path": "C:\\Windows\\System32\\other.exe", "data": "00"}])", "files[0].path"},
        {R"("files": [{"path": "C:\\Windows\\VeltamoorMoveLab.claim", "data": "0"}])", "files[0].data"},
    };
    for (const auto& c : cases) {
        Machine m;
        const std::string json = "{" + kDisk + ", " + c.member + "}";
        try {
            LoadMachineText(m, json, ".");
            // ADD_FAILURE rather than FAIL, so the loop goes on to the remaining cases after one
            // is wrongly accepted.
            ADD_FAILURE() << "accepted: " << json;
        } catch (const MachineFileError& e) {
            EXPECT_EQ(e.field(), c.field) << json << "\n  said: " << e.what();
        }
    }
}

}  // namespace
}  // namespace sim
