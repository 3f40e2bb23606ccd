// The calls that only a failure path makes (a staging rollback deletes values and files, a
// marker extraction that fails deletes its file): no single-fault sweep reaches a failure of
// the simulation inside them, so each is failed here directly. Each answers as Windows does
// when it cannot allocate, in its own convention, and changes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "common/handoff_names.h"
#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/registry_constants.h"
#include "sim/core/machine.h"
#include "tests/fault_sweep/sweep_checks.h"

namespace velta::testing {
namespace {

const std::u16string kFile = u"C:\\Windows\\VeltamoorMoveLab.claim";
const std::vector<std::uint8_t> kFileBytes = {1, 2, 3};

struct Pc {
    sim::Machine m;
    sim::UseMachine use{m};
    win::HKEY key = nullptr;
    Pc() {
        m.files.Put(kFile, kFileBytes);
        m.registry.SetDword(sim::kSessionManagerKey, u"Kept", 7);
        EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kSessionManagerSubkey, 0,
                                     win::KEY_QUERY_VALUE | win::KEY_SET_VALUE, &key),
                  0);
    }
};

struct Case {
    const char* call;
    // Runs the call; returns whether it answered with its failure value and the code Windows
    // gives when it cannot allocate.
    std::function<bool(Pc&)> answersOutOfMemory;
};

TEST(SimulationFailures, CallsOfTheFailurePathsAnswerOutOfMemoryAndChangeNothing) {
    const Case cases[] = {
        {"RegDeleteValueW",
         [](Pc& pc) { return win::RegDeleteValueW(pc.key, u"Kept") == win::ERROR_NOT_ENOUGH_MEMORY; }},
        {"RegGetValueW",
         [](Pc& pc) {
             win::DWORD value = 0, size = sizeof value;
             return win::RegGetValueW(pc.key, nullptr, u"Kept", win::RRF_RT_ANY, nullptr, &value, &size) ==
                        win::ERROR_NOT_ENOUGH_MEMORY &&
                    value == 0;
         }},
        {"DeleteFileW",
         [](Pc&) {
             win::SetLastError(0);
             return win::DeleteFileW(kFile.c_str()) == 0 && win::GetLastError() == win::ERROR_NOT_ENOUGH_MEMORY;
         }},
        {"SetFileAttributesW",
         [](Pc&) {
             win::SetLastError(0);
             return win::SetFileAttributesW(kFile.c_str(), win::FILE_ATTRIBUTE_READONLY) == 0 &&
                    win::GetLastError() == win::ERROR_NOT_ENOUGH_MEMORY;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        Pc pc;
        const std::uint32_t attributes = pc.m.files.Attributes(kFile);
        sim::Fault f;
        f.call = c.call;
        f.simulationThrows = true;
        pc.m.faults.Arm(f);
        bool answered = false;
        try {
            answered = c.answersOutOfMemory(pc);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "escaped the call as an exception: " << e.what();
        }
        EXPECT_TRUE(answered);
        EXPECT_EQ(pc.m.faults.Calls(c.call), 1u) << "the call was not made";
        ASSERT_NE(pc.m.files.Get(kFile), nullptr);
        EXPECT_EQ(*pc.m.files.Get(kFile), kFileBytes);
        EXPECT_EQ(pc.m.files.Attributes(kFile), attributes);
        EXPECT_TRUE(pc.m.registry.Get(sim::kSessionManagerKey, u"Kept").has_value());
        EXPECT_EQ(win::RegCloseKey(pc.key), 0);
        EXPECT_TRUE(NothingLeaked(pc.m));
    }
}

}  // namespace
}  // namespace velta::testing
