// The storage checks and the online shrink with every COM and WMI call failed once, at every
// count: a failure in the BitLocker part of the checks is DecryptionUnconfirmed with
// "step 0xXXXXXXXX", any other failure is raised with its step and code, nothing of COM is
// kept, and the partition changes only when the shrink itself ran.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/wmi/storage_checks.h"
#include "tests/fault_sweep/sweep.h"
#include "tests/fault_sweep/sweep_checks.h"
#include "tests/fault_sweep/wmi_steps.h"
#include "tests/support/wmi_machine.h"

namespace velta::testing {
namespace {

constexpr std::uint64_t kNewSize = 60 * kGiB;

// The table regions and the data partition's boot sector: everything a shrink rewrites.
std::vector<std::uint8_t> Structures(sim::Machine& m) {
    const sim::Disk* d = m.storage.FindDisk(0);
    std::vector<std::uint8_t> bytes = d->bytes.Read(0, 34 * 512);
    auto backup = d->bytes.Read(d->Size() - 33 * 512, 33 * 512);
    auto boot = d->bytes.Read(WmiMachine::kDataStart, 512);
    bytes.insert(bytes.end(), backup.begin(), backup.end());
    bytes.insert(bytes.end(), boot.begin(), boot.end());
    return bytes;
}

std::uint64_t DataLength(sim::Machine& m) {
    return m.storage.FindDisk(0)->Table().FindPartition(WmiMachine::kDataNumber)->length;
}

std::map<std::string, std::uint64_t> AsMap(const std::vector<std::pair<std::string, std::uint64_t>>& counts) {
    return {counts.begin(), counts.end()};
}

void ExpectRaised(const std::optional<WmiError>& e, const SweepPoint& p) {
    ASSERT_TRUE(e.has_value()) << "no WmiError raised";
    const WmiPromise w = WmiPromiseFor(p.call, p.code);
    EXPECT_TRUE(w.steps.count(Narrow(e->step))) << "step " << Narrow(e->step);
    EXPECT_EQ(e->code, w.code) << Narrow(e->step);
}

struct ChecksCase {
    const char* name;
    PartitionIdentity (*identity)();
};

TEST(FaultSweep, StorageChecks) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t injected = 0;

    // RunStorageChecks, for the Windows partition (boot, drive letter) and the data partition.
    for (const ChecksCase& cc : {ChecksCase{"Windows partition", &WmiMachine::Windows},
                                 ChecksCase{"data partition", &WmiMachine::Data}}) {
        SCOPED_TRACE(cc.name);
        std::vector<std::pair<std::string, std::uint64_t>> counts;
        StorageCheckResult clean;
        {
            WmiMachine t;
            counts = CountsOf(t.m, [&] { clean = RunStorageChecks(cc.identity()); });
            ASSERT_EQ(clean.status, ResizeStatus::Ready);
            ASSERT_TRUE(NothingLeaked(t.m));
        }
        // The BitLocker part alone: what an encrypted volume makes the checks ask.
        std::map<std::string, std::uint64_t> inBitLocker;
        {
            WmiMachine t;
            // Decrypted but protected: both status methods are asked.
            t.m.wmi.bitLocker[cc.identity().volumePath] = {true, 0, 1, 0, 0};
            inBitLocker = AsMap(CountsOf(t.m, [&] {
                ASSERT_EQ(RunStorageChecks(cc.identity()).status, ResizeStatus::BitLockerActive);
            }));
        }
        for (const SweepPoint& p : PointsOf(counts, false)) {
            SCOPED_TRACE(Describe(p));
            ASSERT_TRUE(IsWmiCall(p.call)) << "no rule for " << p.call;
            WmiMachine t;
            const auto before = Structures(t.m);
            t.m.faults.Fail(p.call, p.nth, p.code);
            StorageCheckResult r;
            std::optional<WmiError> e;
            {
                DiskWriteCounter writes;
                e = Raised([&] { r = RunStorageChecks(cc.identity()); });
                EXPECT_EQ(writes.writes(), 0u);
            }
            ++injected;
            EXPECT_TRUE(NothingLeaked(t.m));
            EXPECT_EQ(Structures(t.m), before);
            const bool bitLockerPart = p.call != "CoInitializeEx" && p.nth <= inBitLocker[p.call];
            if (!bitLockerPart) {
                ExpectRaised(e, p);
                if (e) {
                    EXPECT_FALSE(OnlyInBitLockerPart(Narrow(e->step))) << Narrow(e->step);
                }
                continue;
            }
            ASSERT_FALSE(e.has_value()) << Narrow(e->step);
            EXPECT_EQ(r.status, ResizeStatus::DecryptionUnconfirmed);
            EXPECT_EQ(r.sizeMin, 0u);
            EXPECT_EQ(r.sizeMax, 0u);
            const std::string detail = Narrow(r.detail);
            const WmiPromise w = WmiPromiseFor(p.call, p.code);
            const auto blank = detail.rfind(' ');
            ASSERT_NE(blank, std::string::npos) << detail;
            EXPECT_TRUE(w.steps.count(detail.substr(0, blank))) << detail;
            EXPECT_TRUE(PossibleInBitLockerPart(detail.substr(0, blank))) << detail;
            EXPECT_EQ(detail.substr(blank + 1), Narrow(FormatHresult(w.code))) << detail;
        }
    }

    // ShrinkPartitionOnline of the data partition to 60 GiB: every failure is raised, and the
    // partition is shrunk only when the failure came after "Resize" ran (reading its result).
    {
        std::vector<std::pair<std::string, std::uint64_t>> counts;
        {
            WmiMachine t;
            counts = CountsOf(t.m, [&] { ASSERT_EQ(ShrinkPartitionOnline(WmiMachine::Data(), kNewSize), 0u); });
            ASSERT_EQ(DataLength(t.m), kNewSize);
            ASSERT_TRUE(NothingLeaked(t.m));
        }
        for (const SweepPoint& p : PointsOf(counts, false)) {
            SCOPED_TRACE("shrink: " + Describe(p));
            ASSERT_TRUE(IsWmiCall(p.call)) << "no rule for " << p.call;
            WmiMachine t;
            const auto before = Structures(t.m);
            t.m.faults.Fail(p.call, p.nth, p.code);
            auto e = Raised([&] { ShrinkPartitionOnline(WmiMachine::Data(), kNewSize); });
            ++injected;
            ExpectRaised(e, p);
            EXPECT_TRUE(NothingLeaked(t.m));
            bool resized = false;
            for (const auto& call : t.m.wmi.methodCalls) resized |= call == u"MSFT_Partition.Resize";
            const bool afterResize = p.call == "IWbemClassObject::Get(ReturnValue)" && p.nth == p.count;
            EXPECT_EQ(resized, afterResize);
            if (afterResize) {
                EXPECT_EQ(DataLength(t.m), kNewSize);
            } else {
                EXPECT_EQ(DataLength(t.m), WmiMachine::kDataLength);
                EXPECT_EQ(Structures(t.m), before);
            }
        }
    }
    ReportInjected("storage checks", injected, start);
}

// An allocation that fails next to any call leaves the checks and the shrink as
// std::bad_alloc, through the inspection's own entry point too, with COM uninitialised and
// every reference, string and array given back.
TEST(FaultSweep, StorageChecksOutOfMemory) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t injected = 0;
    struct Operation {
        const char* name;
        std::function<void()> run;
    };
    LayoutInspection inspection;
    inspection.snapshot.diskNumber = 0;
    inspection.snapshot.windowsDrive = u"C:";
    inspection.diskGuidText = kDiskGuid;
    inspection.diskSize = WmiMachine::kDiskSize;
    const PartitionEntry data{WmiMachine::kDataStart, WmiMachine::kDataLength, WmiMachine::kDataNumber,
                              PartitionKind::Data};
    const Operation operations[] = {
        {"checks of the Windows partition", [] { RunStorageChecks(WmiMachine::Windows()); }},
        {"CheckPartitionStorage of the data partition",
         [&] { CheckPartitionStorage(inspection, data, kDataVolume, false); }},
        {"shrink", [] { ShrinkPartitionOnline(WmiMachine::Data(), kNewSize); }},
    };
    for (const Operation& op : operations) {
        SCOPED_TRACE(op.name);
        std::vector<std::pair<std::string, std::uint64_t>> counts;
        {
            WmiMachine t;
            counts = CountsOf(t.m, op.run);
        }
        for (const SweepPoint& p : PointsOf(counts, false)) {
            SCOPED_TRACE(Describe(p));
            WmiMachine t;
            t.m.faults.Arm(OutOfMemoryAt(p));
            EXPECT_THROW(op.run(), std::bad_alloc);
            ++injected;
            EXPECT_TRUE(NothingLeaked(t.m));
        }
    }
    ReportInjected("storage checks (allocation failures)", injected, start);
}

}  // namespace
}  // namespace velta::testing
