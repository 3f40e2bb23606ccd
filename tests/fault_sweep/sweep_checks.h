// Checks every table of the sweep makes: nothing of what the program obtained is left behind.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "app/wmi/wmi_layer.h"
#include "sim/core/machine.h"
#include "sim/core/text.h"
#include "sim/storage/disk_bytes.h"

namespace velta::testing {

inline std::string Narrow(const std::u16string& s) { return sim::ToUtf8(s); }

// No handle or key left open, every COM object, BSTR and array given back, every COM
// initialisation balanced, nothing the Windows calls allocated for the program kept.
inline ::testing::AssertionResult NothingLeaked(const sim::Machine& m, std::size_t handlesBefore = 0) {
    if (m.handles.OpenCount() != handlesBefore)
        return ::testing::AssertionFailure() << "handles or keys open: " << m.handles.OpenCount() << ", before "
                                             << handlesBefore;
    if (!m.com.Clean())
        return ::testing::AssertionFailure()
               << "COM: live objects " << m.com.liveObjects.size() << ", BSTRs " << m.com.liveBstrs.size()
               << ", arrays " << m.com.liveArrays.size() << ", over-releases " << m.com.overReleases << ", init "
               << m.com.initializeCalls << " uninit " << m.com.uninitializeCalls;
    if (!m.localAllocations.empty())
        return ::testing::AssertionFailure() << m.localAllocations.size() << " LocalAlloc blocks not freed";
    if (!m.rtlAllocations.empty())
        return ::testing::AssertionFailure() << m.rtlAllocations.size() << " ntdll strings not freed";
    return ::testing::AssertionSuccess();
}

// Counts the writes that reach any disk while it lives: an operation that may change no data
// must make none.
class DiskWriteCounter {
public:
    DiskWriteCounter() : gate_([this] { ++writes_; }) {}
    std::uint64_t writes() const { return writes_; }

private:
    std::uint64_t writes_ = 0;
    sim::DiskBytes::WriteGate gate_;
};

// "step 0xXXXXXXXX", the detail a WMI failure becomes.
inline std::string WmiDetail(const std::string& step, std::uint32_t code) {
    return step + " " + Narrow(FormatHresult(code));
}

}  // namespace velta::testing
