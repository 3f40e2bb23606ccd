// Machine files that the fuzzer found to escape the reader: each must be refused as a user's
// input error, naming what is wrong, like any other malformed file.
#include <gtest/gtest.h>

#include <string>

#include "lab/machine_file.h"
#include "sim/core/machine.h"

namespace velta::testing {
namespace {

TEST(MachineFileFuzzFindings, AreRefusedAsInputErrors) {
    struct Case {
        std::string what;
        std::string text;
        std::string message;
    } cases[] = {
        {"a number too large for a double", R"({"disks": [], "description": 88888888888888888888888888e888888888888})",
         "number overflow"},
        {"the same inside an array", R"({"volumes": [1e999]})", "number overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Machine m;
        try {
            sim::LoadMachineText(m, c.text, ".");
            ADD_FAILURE() << "accepted";
        } catch (const sim::MachineFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace velta::testing
