// Supported size, the storage checks and the online shrink, through the layer and the
// simulated providers.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "app/wmi/storage_checks.h"
#include "tests/support/wmi_machine.h"

namespace velta::testing {
namespace {

// The backup GPT takes 33 sectors of 512 bytes, so partitions may end no later than 16896 bytes
// before the end of the simulated disk.
constexpr std::uint64_t kUsableEnd = WmiMachine::kDiskSize - 33 * 512;  // before the backup GPT
// The smallest size expected from the simulated provider: the bytes the data partition already
// uses plus 1 MiB.
constexpr std::uint64_t kDataSizeMin = WmiMachine::kDataUsed + kMiB;
// The largest size lets the data partition grow from its start up to the usable end, because
// nothing follows it on the disk.
constexpr std::uint64_t kDataSizeMax = kUsableEnd - WmiMachine::kDataStart;

class StorageChecks : public ::testing::Test, public WmiMachine {
protected:
    // Every test must leave no COM object or initialization outstanding, including tests whose
    // checks failed partway.
    void TearDown() override { EXPECT_TRUE(ComIsClean(m)); }

    // Scans the recorded WMI connections for a namespace; tests use it to prove that a run stopped
    // before the storage provider was reached.
    bool Contacted(const char16_t* ns) const {
        for (const auto& c : m.wmi.connections)
            if (c == ns) return true;
        return false;
    }
    // Looks for a Resize call among the recorded method calls, so a test can show that a refusal
    // came before any change.
    bool ResizeCalled() const {
        for (const auto& c : m.wmi.methodCalls)
            if (c == u"MSFT_Partition.Resize") return true;
        return false;
    }
    // Reads the length straight from the simulated partition table of disk 0 rather than through
    // WMI, to confirm independently whether a resize happened.
    std::uint64_t DataLengthOnDisk() const {
        const sim::Disk* d = m.storage.FindDisk(0);
        return d->Table().FindPartition(kDataNumber)->length;
    }

    // Builds an inspection that matches the simulated machine exactly: disk 0, drive C:, its GPT
    // GUID and its size. Each case below changes one field of a copy.
    LayoutInspection Inspection() const {
        LayoutInspection i;
        i.snapshot.diskNumber = 0;
        i.snapshot.windowsDrive = u"C:";
        i.diskGuidText = kDiskGuid;
        i.diskSize = kDiskSize;
        return i;
    }
};

TEST_F(StorageChecks, SupportedSizeOfTheDataPartition) {
    // With no overrides, the simulated provider reports the limits derived from kDataSizeMin and
    // kDataSizeMax, and a Ready result carries no detail.
    StorageCheckResult r = RunStorageChecks(Data());
    EXPECT_EQ(r.status, ResizeStatus::Ready);
    EXPECT_EQ(r.sizeMin, kDataSizeMin);
    EXPECT_EQ(r.sizeMax, kDataSizeMax);
    EXPECT_TRUE(r.detail.empty());
}

TEST_F(StorageChecks, SupportedSizeLimitsAndFailuresAsSet) {
    // supportedSize is keyed by disk and partition number; the entry holds the minimum, the
    // maximum and the method's return value.
    m.wmi.supportedSize[{0, kDataNumber}] = {5 * kGiB, 130 * kGiB, 0};
    StorageCheckResult r = RunStorageChecks(Data());
    EXPECT_EQ(r.status, ResizeStatus::Ready);
    EXPECT_EQ(r.sizeMin, 5 * kGiB);
    EXPECT_EQ(r.sizeMax, 130 * kGiB);

    // A nonzero return value with no sizes gives StorageInfoUnavailable with zero limits; the
    // detail shows the value in decimal, not as an HRESULT.
    m.wmi.supportedSize[{0, kDataNumber}] = {std::nullopt, std::nullopt, 2};
    r = RunStorageChecks(Data());
    EXPECT_EQ(r.status, ResizeStatus::StorageInfoUnavailable);
    EXPECT_EQ(r.sizeMin, 0u);
    EXPECT_EQ(r.sizeMax, 0u);
    EXPECT_EQ(Utf8(r.detail), "GetSupportedSize 2");
}

TEST_F(StorageChecks, BitLockerAnswersEndTheChecksBeforeTheStorageProvider) {
    struct Case {
        const char* what;
        std::function<void(sim::Machine&)> setup;
        ResizeStatus status;
        const char* detail;
    };
    // Each case ends the checks in the BitLocker part, so the storage namespace must never be
    // contacted and both limits stay 0.
    const Case cases[] = {
        {"encrypted", [](sim::Machine& m) { m.wmi.bitLocker[kDataVolume] = {true, 1, 1, 0, 0}; },
         ResizeStatus::BitLockerActive, ""},
        {"no instance", [](sim::Machine& m) { m.wmi.bitLocker[kDataVolume] = {false, 0, 0, 0, 0}; },
         ResizeStatus::DecryptionUnconfirmed, ""},
        {"namespace missing", [](sim::Machine& m) { m.wmi.encryptionNamespace = false; },
         ResizeStatus::DecryptionUnconfirmed, "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption 0x8004100E"},
        {"query times out", [](sim::Machine& m) { m.faults.Fail("IEnumWbemClassObject::Next", 1, 0x00040004); },
         ResizeStatus::DecryptionUnconfirmed, "Win32_EncryptableVolume 0x800705B4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting the WMI state also clears the recorded connections, so Contacted below sees
        // only this case and not earlier ones.
        m.wmi = sim::WmiState();
        m.faults = sim::Faults();
        c.setup(m);
        StorageCheckResult r = RunStorageChecks(Data());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.sizeMin, 0u);
        EXPECT_EQ(r.sizeMax, 0u);
        EXPECT_EQ(Utf8(r.detail), c.detail);
        EXPECT_FALSE(Contacted(kStorageNamespace));
        // Checked per case as well as in TearDown, so a leak is traced to the case that caused it.
        EXPECT_TRUE(ComIsClean(m));
    }
}

TEST_F(StorageChecks, CheckPartitionStorageBuildsTheIdentityAndNeverRaises) {
    const LayoutInspection inspection = Inspection();
    const PartitionEntry windows{kWindowsStart, kWindowsLength, kWindowsNumber, PartitionKind::Data};
    const PartitionEntry data{kDataStart, kDataLength, kDataNumber, PartitionKind::Data};

    // The Windows partition is checked with the drive-letter comparison on. Its maximum equals its
    // current length because the data partition starts right after it.
    StorageCheckResult r = CheckPartitionStorage(inspection, windows, kWindowsVolume, true);
    EXPECT_EQ(r.status, ResizeStatus::Ready) << Utf8(r.detail);
    EXPECT_EQ(r.sizeMax, kWindowsLength);  // the data partition follows at once
    r = CheckPartitionStorage(inspection, data, kDataVolume, false);
    EXPECT_EQ(r.status, ResizeStatus::Ready) << Utf8(r.detail);
    EXPECT_EQ(r.sizeMin, kDataSizeMin);

    struct Case {
        const char* what;
        std::function<void(LayoutInspection&)> change;
        bool windowsPartition;
        const char* detail;
    };
    // Every mismatch is reported as StorageInfoUnavailable with a detail rather than raised. The
    // drive letter is compared only for the Windows partition and only when the inspection
    // recorded a drive; an empty GUID text, as for MBR, fails the disk identity.
    const Case cases[] = {
        {"drive letter differs", [](LayoutInspection& i) { i.snapshot.windowsDrive = u"E:"; }, true,
         "System drive letter changed 0x80041008"},
        {"no Windows drive: letter not compared", [](LayoutInspection& i) { i.snapshot.windowsDrive.clear(); }, true, nullptr},
        {"candidate ignores the Windows drive", [](LayoutInspection& i) { i.snapshot.windowsDrive = u"E:"; }, false, nullptr},
        {"other disk size", [](LayoutInspection& i) { i.diskSize += 512; }, false, "MSFT_Disk identity or state 0x80041008"},
        {"disk identifier differs", [](LayoutInspection& i) { i.diskGuidText = u"{00000000-0000-0000-0000-000000000001}"; },
         false, "GPT GUID changed 0x80041008"},
        {"inspected as MBR", [](LayoutInspection& i) { i.diskGuidText.clear(); }, false, "MSFT_Disk identity or state 0x80041008"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the matching inspection, so only its own change can cause a
        // failure.
        LayoutInspection changed = inspection;
        c.change(changed);
        r = c.windowsPartition ? CheckPartitionStorage(changed, windows, kWindowsVolume, true)
                               : CheckPartitionStorage(changed, data, kDataVolume, false);
        if (c.detail == nullptr) {
            EXPECT_EQ(r.status, ResizeStatus::Ready) << Utf8(r.detail);
        } else {
            EXPECT_EQ(r.status, ResizeStatus::StorageInfoUnavailable);
            EXPECT_EQ(Utf8(r.detail), c.detail);
            EXPECT_EQ(r.sizeMin, 0u);
            EXPECT_EQ(r.sizeMax, 0u);
        }
    }

    // A missing storage namespace is reported through the detail as the namespace path and its
    // code, not raised.
    m.wmi.storageNamespace = false;
    r = CheckPartitionStorage(inspection, data, kDataVolume, false);
    EXPECT_EQ(r.status, ResizeStatus::StorageInfoUnavailable);
    EXPECT_EQ(Utf8(r.detail), "ROOT\\Microsoft\\Windows\\Storage 0x8004100E");

    // CoInitializeEx fails before any connection, so the namespace left disabled above plays no
    // part in this result.
    m.faults.Fail("CoInitializeEx", 1, 0x80010106);
    r = CheckPartitionStorage(inspection, data, kDataVolume, false);
    EXPECT_EQ(r.status, ResizeStatus::StorageInfoUnavailable);
    EXPECT_EQ(Utf8(r.detail), "CoInitializeEx 0x80010106");
}

// One injected failure per step of RunStorageChecks: the step and code of the layer, as a
// raised error from the storage part or as the detail of the BitLocker part.
TEST_F(StorageChecks, FailureAtEachStepOfRunStorageChecks) {
    // nth picks which occurrence of the call fails, counted across the whole run; expected is the
    // code the layer reports, which can differ from the injected one.
    struct Case {
        const char* call;
        std::uint64_t nth;
        std::uint32_t code;
        const char* step;
        std::uint32_t expected;
        bool inBitLocker;  // turned into DecryptionUnconfirmed with the detail
    };
    // Cases follow the order of the calls: first the BitLocker part, then the storage part. That
    // is why the second CoCreateInstance and ConnectServer, the third CoSetProxyBlanket and the
    // sixth Next belong to the storage steps. A failing CoInitializeEx is raised because it comes
    // before the BitLocker part.
    const Case cases[] = {
        {"CoInitializeEx", 1, 0x8001010E, "CoInitializeEx", 0x8001010E, false},
        {"CoCreateInstance", 1, 0x80040154, "WMI locator", 0x80040154, true},
        {"SysAllocString", 1, 0, "SysAllocString", 0x8007000E, true},
        {"IWbemLocator::ConnectServer", 1, 0x80041003, "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption", 0x80041003, true},
        {"CoSetProxyBlanket", 1, 0x80070005, "WMI security", 0x80070005, true},
        {"IWbemServices::ExecQuery", 1, 0x80041017, "Win32_EncryptableVolume", 0x80041017, true},
        {"CoSetProxyBlanket", 2, 0x80070005, "Win32_EncryptableVolume", 0x80070005, true},
        {"IEnumWbemClassObject::Next", 1, 0x00040004, "Win32_EncryptableVolume", 0x800705B4, true},
        {"IEnumWbemClassObject::Next", 2, 0x800706BA, "Win32_EncryptableVolume", 0x800706BA, true},
        {"IWbemServices::GetObject", 1, 0x80041002, "Win32_EncryptableVolume", 0x80041002, true},
        {"IWbemClassObject::GetMethod", 1, 0x80041002, "GetConversionStatus", 0x80041002, true},
        {"IWbemClassObject::SpawnInstance", 1, 0x80041001, "GetConversionStatus", 0x80041001, true},
        {"IWbemClassObject::Put", 1, 0x80041005, "GetConversionStatus", 0x80041005, true},
        {"IWbemClassObject::Get(__PATH)", 1, 0x80041002, "__PATH", 0x80041002, true},
        {"IWbemServices::ExecMethod(GetConversionStatus)", 1, 0x80041001, "GetConversionStatus", 0x80041001, true},
        {"IWbemServices::ExecMethod(GetProtectionStatus)", 1, 0x80041001, "GetProtectionStatus", 0x80041001, true},
        {"IWbemClassObject::Get(ReturnValue)", 2, 0x80041001, "ReturnValue", 0x80041001, true},
        {"IWbemClassObject::Get(ProtectionStatus)", 1, 0x80041001, "ProtectionStatus", 0x80041001, true},
        {"CoCreateInstance", 2, 0x80040154, "WMI locator", 0x80040154, false},
        {"IWbemLocator::ConnectServer", 2, 0x8004100E, "ROOT\\Microsoft\\Windows\\Storage", 0x8004100E, false},
        {"CoSetProxyBlanket", 3, 0x80070005, "WMI security", 0x80070005, false},
        {"IWbemServices::ExecQuery", 2, 0x80041001, "MSFT_Disk", 0x80041001, false},
        {"IEnumWbemClassObject::Next", 3, 0x00040004, "MSFT_Disk", 0x800705B4, false},
        {"IWbemClassObject::Get(PartitionStyle)", 1, 0x80041002, "PartitionStyle", 0x80041002, false},
        {"IWbemClassObject::Get(IsReadOnly)", 1, 0x80041002, "IsReadOnly", 0x80041002, false},
        {"IWbemClassObject::Get(Guid)", 1, 0x80041002, "Guid", 0x80041002, false},
        {"IWbemServices::ExecQuery", 3, 0x80041001, "MSFT_Partition", 0x80041001, false},
        {"IEnumWbemClassObject::Next", 6, 0x80041001, "MSFT_Partition", 0x80041001, false},
        {"IWbemClassObject::Get(Offset)", 1, 0x80041002, "Offset", 0x80041002, false},
        {"IWbemClassObject::Get(Size)", 2, 0x80041002, "Size", 0x80041002, false},
        {"IWbemClassObject::Get(AccessPaths)", 1, 0x80041002, "AccessPaths", 0x80041002, false},
        {"SafeArrayGetElement", 1, 0x8002000B, "AccessPaths", 0x8002000B, false},
        {"IWbemClassObject::Get(IsBoot)", 1, 0x80041002, "IsBoot", 0x80041002, false},
        {"IWbemServices::ExecMethod(GetSupportedSize)", 1, 0x80041001, "GetSupportedSize", 0x80041001, false},
        {"IWbemClassObject::Get(SizeMin)", 1, 0x80041002, "SizeMin", 0x80041002, false},
        {"IWbemClassObject::Get(SizeMax)", 1, 0x80041002, "SizeMax", 0x80041002, false},
    };
    // The WMI state is not reset between cases; only the faults are cleared, and each run must
    // still succeed up to its injected failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
        m.faults.Fail(c.call, c.nth, c.code);
        StorageCheckResult r;
        // Raised captures an error thrown by the layer. When it throws, r keeps its default value.
        auto err = Raised([&] { r = RunStorageChecks(Data()); });
        // The faults are cleared before the assertions so that the next case counts calls from
        // zero.
        m.faults.Clear();
        if (c.inBitLocker) {
            EXPECT_FALSE(err.has_value());
            EXPECT_EQ(r.status, ResizeStatus::DecryptionUnconfirmed);
            // A BitLocker failure becomes a detail made of the step name, a space and the
            // formatted code, for example "WMI locator" followed by the formatted 0x80040154.
            EXPECT_EQ(Utf8(r.detail), std::string(c.step) + " " + Utf8(FormatHresult(c.expected)));
        } else {
            // The storage part raises its errors, and the macro compares their step and code.
            EXPECT_WMI_ERROR(err, c.step, c.expected);
        }
        EXPECT_TRUE(ComIsClean(m));
    }
}

// Whichever BSTR allocation or property read fails, the step and code are the layer's and
// everything obtained is released.
TEST_F(StorageChecks, EveryAllocationAndEveryReadCanFail) {
    // Fails the first, then the second, then the third occurrence of each call, and so on, until a
    // run no longer reaches the nth call. This reaches every failure point of a run on the Windows
    // partition.
    for (const char* call : {"SysAllocString", "IWbemClassObject::Get"}) {
        for (std::uint64_t nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(call) + " #" + std::to_string(nth));
            // The counter before and after the run shows whether the nth call actually happened,
            // that is, whether the injected fault fired.
            const std::uint64_t before = m.faults.Calls(call);
            m.faults.Fail(call, nth, 0x80041001);
            StorageCheckResult r;
            auto err = Raised([&] { r = RunStorageChecks(Windows()); });
            bool hit = m.faults.Calls(call) - before >= nth;
            m.faults.Clear();
            EXPECT_TRUE(ComIsClean(m));
            // Once the fault no longer fires, the run must succeed, and more than five such calls
            // must have been seen, so the loop really covered several failure points.
            if (!hit) {
                EXPECT_EQ(r.status, ResizeStatus::Ready);
                EXPECT_GT(nth, 5u);
                break;
            }
            // A failure either arrives as a raised error, which is formatted the same way as a
            // detail, or is carried in the detail of the BitLocker part.
            const std::u16string detail = err ? DescribeWmiError(*err) : r.detail;
            // A failing SysAllocString is always reported with its own step and 0x8007000E,
            // whatever code was injected. A failing property read keeps the injected code, and its
            // step depends on which property was read.
            if (std::string(call) == "SysAllocString") {
                EXPECT_EQ(Utf8(detail), "SysAllocString 0x8007000E");
            } else {
                EXPECT_NE(detail.find(u" 0x80041001"), std::u16string::npos) << Utf8(detail);
            }
        }
        // Replacing the faults resets the call counters before the second function name is looped.
        m.faults = sim::Faults();
    }
}

TEST_F(StorageChecks, ShrinkSizeRules) {
    struct Case {
        const char* what;
        bool windowsPartition;
        std::uint64_t newSize;
        std::optional<sim::SupportedSizeLimit> limit;
        // returnValue is what Resize should return when it runs; it defaults to 0.
        bool resized;  // else raises "Supported size changed" without calling Resize
        std::uint32_t returnValue = 0;
    };
    // A size equal to the current length, one outside the limits, a reported minimum of 0 or
    // unavailable limits are all refused before Resize. The Windows partition at 90 GiB against
    // limits of 61 GiB to its current length is refused as well.
    const Case cases[] = {
        {"same size", false, kDataLength, std::nullopt, false},
        {"one byte below the minimum", false, kDataSizeMin - 1, std::nullopt, false},
        {"above the maximum", false, kDataSizeMax + 512, std::nullopt, false},
        {"minimum of 0", false, 50 * kGiB, sim::SupportedSizeLimit{0, kDataSizeMax, 0}, false},
        {"supported size unavailable", false, 50 * kGiB, sim::SupportedSizeLimit{std::nullopt, std::nullopt, 2}, false},
        {"shrinking the Windows partition", true, 90 * kGiB, sim::SupportedSizeLimit{61 * kGiB, kWindowsLength, 0}, false},
        {"exactly the minimum", false, kDataSizeMin, std::nullopt, true},
        {"growing within the maximum", false, kDataLength + kGiB, std::nullopt, true},
        // Accepted by the program; the provider itself refuses, as the data partition follows.
        {"growing the Windows partition into its neighbour", true, kWindowsLength + kGiB,
         sim::SupportedSizeLimit{61 * kGiB, kWindowsLength + kGiB, 0}, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh WmiMachine per case means each case starts from the unmodified layout and its
        // own call records.
        WmiMachine t;
        if (c.limit) t.m.wmi.supportedSize[{0, c.windowsPartition ? kWindowsNumber : kDataNumber}] = *c.limit;
        // 99 is a marker value that shows whether the call ever assigned a result.
        std::uint32_t result = 99;
        auto err = Raised([&] { result = ShrinkPartitionOnline(c.windowsPartition ? Windows() : Data(), c.newSize); });
        bool resizeCalled = false;
        for (const auto& call : t.m.wmi.methodCalls) resizeCalled |= call == u"MSFT_Partition.Resize";
        if (c.resized) {
            // err is dereferenced only to print the step when the assertion fails, that is, when
            // an error is present.
            EXPECT_FALSE(err.has_value()) << Utf8(err->step);
            EXPECT_EQ(result, c.returnValue);
            EXPECT_TRUE(resizeCalled);
        } else {
            EXPECT_WMI_ERROR(err, "Supported size changed", 0x80041008);
            EXPECT_FALSE(resizeCalled);
        }
        EXPECT_TRUE(ComIsClean(t.m));
    }
}

TEST_F(StorageChecks, ShrinkChangesTheTableAndTheFileSystem) {
    // 60 GiB is 125829120 sectors of 512 bytes.
    const std::uint64_t newSize = 60 * kGiB;
    EXPECT_EQ(ShrinkPartitionOnline(Data(), newSize), 0u);
    EXPECT_EQ(DataLengthOnDisk(), newSize);
    auto ntfs = sim::ReadNtfsBootSector(m.storage.FindDisk(0)->bytes, kDataStart);
    ASSERT_TRUE(ntfs.has_value());
    // The NTFS boot sector must be rewritten too: its total sector count is one less than the
    // partition's, here 125829119.
    EXPECT_EQ(ntfs->totalSectors, newSize / 512 - 1);
    // The provider now reports the new size and the checks against the old one fail.
    EXPECT_WMI_ERROR(Raised([&] { RunStorageChecks(Data()); }), "MSFT_Partition identity changed", 0x80041008);
    PartitionIdentity shrunk = Data();
    shrunk.length = newSize;
    StorageCheckResult r = RunStorageChecks(shrunk);
    EXPECT_EQ(r.status, ResizeStatus::Ready);
    // The maximum still reaches the usable end, because the partition's start did not move.
    EXPECT_EQ(r.sizeMax, kDataSizeMax);
}

// The providers of a real Windows are stricter than the simulated ones about how they are
// asked; these are the exact requests the shrink makes.
TEST_F(StorageChecks, ShrinkAsksWithTheExactQueriesFlagsAndArguments) {
    ASSERT_EQ(ShrinkPartitionOnline(Data(), 60 * kGiB), 0u);

    // Every connection must use flag 0x80, and the list has one entry per recorded connection.
    EXPECT_EQ(m.wmi.connectionFlags, std::vector<std::int32_t>(m.wmi.connections.size(), 0x80));
    // There are three queries: index 0 belongs to the BitLocker part, then one for the disk and
    // one for the partition, each with flags 0x30.
    ASSERT_EQ(m.wmi.queries.size(), 3u);
    EXPECT_EQ(Utf8(m.wmi.queries[1]), "SELECT * FROM MSFT_Disk WHERE Number = 0");
    EXPECT_EQ(Utf8(m.wmi.queries[2]), "SELECT * FROM MSFT_Partition WHERE DiskNumber = 0 AND PartitionNumber = 3");
    EXPECT_EQ(m.wmi.queryFlags, std::vector<std::int32_t>(3, 0x30));
    ASSERT_FALSE(m.wmi.nextTimeouts.empty());
    // Every Next call waits 30000 milliseconds rather than without limit.
    EXPECT_EQ(m.wmi.nextTimeouts, std::vector<std::int32_t>(m.wmi.nextTimeouts.size(), 30000));

    // methodInputs runs parallel to methodCalls, one input instance per call.
    ASSERT_EQ(m.wmi.methodCalls.size(), m.wmi.methodInputs.size());
    bool sawPrecision = false, sawSize = false;
    for (std::size_t i = 0; i < m.wmi.methodCalls.size(); ++i) {
        const std::string call = Utf8(m.wmi.methodCalls[i]);
        const sim::WmiInstance& in = m.wmi.methodInputs[i];
        SCOPED_TRACE(call);
        if (call == "Win32_EncryptableVolume.GetConversionStatus") {
            const sim::WmiValue* p = in.Find(u"PrecisionFactor");
            ASSERT_NE(p, nullptr);
            ASSERT_TRUE(std::holds_alternative<std::int32_t>(p->v)) << "a VT_I4";
            EXPECT_EQ(std::get<std::int32_t>(p->v), 0);
            sawPrecision = true;
        } else if (call == "MSFT_Partition.Resize") {
            ASSERT_EQ(in.properties.size(), 1u);
            const sim::WmiValue* size = in.Find(u"Size");
            ASSERT_NE(size, nullptr);
            ASSERT_NE(size->AsText(), nullptr) << "a CIM uint64 travels as a VT_BSTR";
            // The Size argument must be the decimal text 64424509440, which is 60 times
            // 1073741824.
            EXPECT_EQ(Utf8(*size->AsText()), std::to_string(60 * kGiB));
            sawSize = true;
        } else {
            // Methods other than these two must be called with no input properties.
            EXPECT_TRUE(in.properties.empty());
        }
    }
    EXPECT_TRUE(sawPrecision);
    EXPECT_TRUE(sawSize);
}

TEST_F(StorageChecks, ShrinkRefusesAChangedEncryptionStateFirst) {
    // A changed encryption state is raised before the storage namespace is contacted, and the
    // partition keeps its length.
    m.wmi.bitLocker[kDataVolume] = {true, 2, 0, 0, 0};
    EXPECT_WMI_ERROR(Raised([&] { ShrinkPartitionOnline(Data(), 60 * kGiB); }), "Encryption status changed", 0x80041008);
    EXPECT_FALSE(Contacted(kStorageNamespace));
    EXPECT_EQ(DataLengthOnDisk(), kDataLength);

    m.wmi.bitLocker.clear();
    // Unlike the checks, which return DecryptionUnconfirmed, the shrink raises when the encryption
    // namespace is missing.
    m.wmi.encryptionNamespace = false;
    EXPECT_WMI_ERROR(Raised([&] { ShrinkPartitionOnline(Data(), 60 * kGiB); }),
                     "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption", 0x8004100E);
    EXPECT_EQ(DataLengthOnDisk(), kDataLength);
}

TEST_F(StorageChecks, ShrinkReturnsResizeFailuresUnchanged) {
    // A nonzero Resize result is passed back as it stands; the simulated provider leaves the
    // partition unchanged.
    m.wmi.resizeReturnValue = 4097;
    EXPECT_EQ(ShrinkPartitionOnline(Data(), 60 * kGiB), 4097u);
    EXPECT_EQ(DataLengthOnDisk(), kDataLength);
}

// A ReturnValue wider than 32 bits whose low half is 0 is not taken for success.
TEST_F(StorageChecks, ShrinkRefusesAReturnValueWiderThan32Bits) {
    m.wmi.resizeReturnValue = 0;
    // 4294967296 is 2 to the power 32, so its low 32 bits are all zero.
    std::u16string wide = u"4294967296";
    m.wmi.adjustResult[u"MSFT_Partition.Resize"] = [wide](sim::WmiInstance& out) { out.Set(u"ReturnValue", wide); };
    EXPECT_WMI_ERROR(Raised([&] { ShrinkPartitionOnline(Data(), 60 * kGiB); }), "ReturnValue", 0x80041008);
}

TEST_F(StorageChecks, ShrinkRefusesAChangedIdentity) {
    PartitionIdentity id = Data();
    // Moving the recorded start by 1 MiB makes the partition identity mismatch.
    id.start += kMiB;
    EXPECT_WMI_ERROR(Raised([&] { ShrinkPartitionOnline(id, 60 * kGiB); }), "MSFT_Partition identity changed", 0x80041008);
    // A read-only disk fails the disk state check. Neither refusal may reach Resize.
    m.storage.FindDisk(0)->readOnly = true;
    EXPECT_WMI_ERROR(Raised([&] { ShrinkPartitionOnline(Data(), 60 * kGiB); }), "MSFT_Disk identity or state", 0x80041008);
    EXPECT_FALSE(ResizeCalled());
}

TEST_F(StorageChecks, FailureAtEachStepOfShrinkPartitionOnline) {
    struct Case {
        const char* call;
        std::uint64_t nth;
        std::uint32_t code;
        const char* step;
        std::uint32_t expected;
        // resized marks the one case whose failure comes after Resize has already changed the
        // partition.
        bool resized = false;  // the failure came after Resize ran
    };
    // The counts are cumulative over the shrink, which runs its checks first. The sixteenth
    // SysAllocString and the second GetObject, GetMethod, SpawnInstance and Put therefore belong
    // to building the Resize call.
    const Case cases[] = {
        {"CoInitializeEx", 1, 0x80010106, "CoInitializeEx", 0x80010106},
        {"CoCreateInstance", 1, 0x80040154, "WMI locator", 0x80040154},
        {"IWbemLocator::ConnectServer", 1, 0x80041003, "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption", 0x80041003},
        {"IEnumWbemClassObject::Next", 1, 0x00040004, "Win32_EncryptableVolume", 0x800705B4},
        {"IWbemServices::ExecMethod(GetProtectionStatus)", 1, 0x80041001, "GetProtectionStatus", 0x80041001},
        {"IWbemLocator::ConnectServer", 2, 0x8004100E, "ROOT\\Microsoft\\Windows\\Storage", 0x8004100E},
        {"CoSetProxyBlanket", 3, 0x80070005, "WMI security", 0x80070005},
        {"IWbemServices::ExecQuery", 2, 0x80041001, "MSFT_Disk", 0x80041001},
        {"IWbemClassObject::Get(IsOffline)", 1, 0x80041002, "IsOffline", 0x80041002},
        {"IWbemServices::ExecQuery", 3, 0x80041001, "MSFT_Partition", 0x80041001},
        {"SafeArrayGetUBound", 1, 0x8002000B, "AccessPaths", 0x8002000B},
        {"IWbemServices::ExecMethod(GetSupportedSize)", 1, 0x80041001, "GetSupportedSize", 0x80041001},
        {"IWbemClassObject::Get(SizeMax)", 1, 0x80041002, "SizeMax", 0x80041002},
        {"SysAllocString", 16, 0, "SysAllocString", 0x8007000E},
        {"IWbemServices::GetObject", 2, 0x80041002, "MSFT_Partition", 0x80041002},
        {"IWbemClassObject::GetMethod", 2, 0x80041002, "Resize", 0x80041002},
        {"IWbemClassObject::SpawnInstance", 2, 0x80041001, "Resize", 0x80041001},
        {"IWbemClassObject::Put", 2, 0x80041005, "Resize", 0x80041005},
        {"IWbemClassObject::Get(__PATH)", 4, 0x80041002, "__PATH", 0x80041002},
        {"IWbemServices::ExecMethod(Resize)", 1, 0x80041001, "Resize", 0x80041001},
        {"IWbemClassObject::Get(ReturnValue)", 4, 0x80041002, "ReturnValue", 0x80041002, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
        m.faults.Fail(c.call, c.nth, c.code);
        EXPECT_WMI_ERROR(Raised([&] { ShrinkPartitionOnline(Data(), 60 * kGiB); }), c.step, c.expected);
        m.faults.Clear();
        EXPECT_TRUE(ComIsClean(m));
        // Only the last case fails after Resize has run, so the table shows 60 GiB even though an
        // error was raised. Every other case leaves the original length.
        EXPECT_EQ(DataLengthOnDisk(), c.resized ? 60 * kGiB : kDataLength);
    }
}

}  // namespace
}  // namespace velta::testing
