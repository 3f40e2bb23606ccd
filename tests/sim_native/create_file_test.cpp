// NtCreateFile on the simulated PC: the object names it resolves, the dispositions, sharing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim_native/native_pc.h"

namespace velta::testing {
namespace {

using nt::NTSTATUS;

// What a handle was opened on: its extents answer for a volume, its geometry for a disk.
enum class Kind { Disk, WindowsVolume, DataVolume, Other };

// Tells targets apart by which query answers. A disk answers the geometry query. A volume fails
// that query but answers the extents query, and the starting offset of its first extent separates
// the volume at 1 MiB (the Windows volume) from any other. A handle that answers neither, such as
// a directory, is Other.
Kind KindOf(nt::HANDLE h) {
    std::uint8_t out[96] = {};
    if (Control(h, disk::IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, out, 40).status == nt::STATUS_SUCCESS)
        return Kind::Disk;
    // 32 bytes hold the extent count and one extent; that extent's StartingOffset lies at byte 16.
    if (Control(h, disk::IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, out, 32).status != nt::STATUS_SUCCESS)
        return Kind::Other;
    return LoadLe64(out + 16) == MiB ? Kind::WindowsVolume : Kind::DataVolume;
}

// Each test runs against the simulated PC that NativePc sets up.
class CreateFile : public NativePc {};

TEST_F(CreateFile, NamesOfDisksAndVolumes) {
    const std::u16string upper = VolumeName(kDataVolume);  // "\GLOBAL??\Volume{7a1b...}" as Windows spells it
    std::u16string shouted = upper;
    // This upper-case copy matches the stored name only when case is ignored.
    for (auto& c : shouted)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    const std::u16string dosDevices = u"\\??\\" + upper.substr(10);
    // Refused cases include disk and partition numbers with leading zeros; 4294967296, which is
    // 2^32 and must not wrap to disk 0; upper.substr(17, 36), the bare GUID without "Volume{" and
    // the braces; and a name without its leading backslash, which is bad syntax.
    struct Case {
        std::u16string name;
        bool caseInsensitive;
        NTSTATUS status;
        Kind kind;
    } cases[] = {
        {u"\\Device\\Harddisk0\\Partition0", true, nt::STATUS_SUCCESS, Kind::Disk},
        {u"\\DEVICE\\HARDDISK0\\PARTITION0", true, nt::STATUS_SUCCESS, Kind::Disk},
        {u"\\Device\\Harddisk0\\Partition0", false, nt::STATUS_SUCCESS, Kind::Disk},
        {u"\\Device\\Harddisk0\\Partition1", true, nt::STATUS_SUCCESS, Kind::WindowsVolume},
        {u"\\Device\\Harddisk0\\Partition2", true, nt::STATUS_SUCCESS, Kind::DataVolume},
        {upper, false, nt::STATUS_SUCCESS, Kind::DataVolume},
        // RtlStringFromGUID writes upper-case digits: found only with OBJ_CASE_INSENSITIVE.
        {shouted, true, nt::STATUS_SUCCESS, Kind::DataVolume},
        {shouted, false, nt::STATUS_OBJECT_NAME_NOT_FOUND, Kind::Other},
        {dosDevices, true, nt::STATUS_SUCCESS, Kind::DataVolume},
        {u"\\GLOBAL??\\PhysicalDrive0", true, nt::STATUS_SUCCESS, Kind::Disk},
        {u"\\GLOBAL??\\C:", true, nt::STATUS_SUCCESS, Kind::WindowsVolume},
        {u"\\GLOBAL??\\D:", true, nt::STATUS_SUCCESS, Kind::DataVolume},
        // Refused.
        {u"\\Device\\Harddisk1\\Partition0", true, nt::STATUS_OBJECT_PATH_NOT_FOUND, Kind::Other},
        {u"\\Device\\Harddisk00\\Partition0", true, nt::STATUS_OBJECT_PATH_NOT_FOUND, Kind::Other},
        {u"\\Device\\Harddisk0\\Partition00", true, nt::STATUS_OBJECT_NAME_NOT_FOUND, Kind::Other},
        {u"\\Device\\Harddisk0\\Partition3", true, nt::STATUS_OBJECT_NAME_NOT_FOUND, Kind::Other},
        {u"\\Device\\Harddisk0\\Partition", true, nt::STATUS_OBJECT_NAME_NOT_FOUND, Kind::Other},
        {u"\\Device\\Harddisk0\\Partition0x", true, nt::STATUS_OBJECT_PATH_NOT_FOUND, Kind::Other},
        {u"\\Device\\Harddisk4294967296\\Partition0", true, nt::STATUS_OBJECT_PATH_NOT_FOUND, Kind::Other},
        {u"\\Device\\Harddisk0", true, nt::STATUS_OBJECT_TYPE_MISMATCH, Kind::Other},
        {u"\\Device\\Floppy0", true, nt::STATUS_OBJECT_NAME_NOT_FOUND, Kind::Other},
        {u"\\GLOBAL??\\Volume{00000000-0000-0000-0000-000000000000}", true, nt::STATUS_OBJECT_NAME_NOT_FOUND,
         Kind::Other},
        {u"\\GLOBAL??\\" + upper.substr(10 + 7, 36), true, nt::STATUS_OBJECT_NAME_NOT_FOUND, Kind::Other},
        {u"\\GLOBAL??\\PhysicalDrive7", true, nt::STATUS_OBJECT_NAME_NOT_FOUND, Kind::Other},
        {u"\\GLOBAL??\\Q:", true, nt::STATUS_OBJECT_NAME_NOT_FOUND, Kind::Other},
        {u"Device\\Harddisk0\\Partition0", true, nt::STATUS_OBJECT_PATH_SYNTAX_BAD, Kind::Other},
        {u"\\Nowhere\\Harddisk0", true, nt::STATUS_OBJECT_PATH_NOT_FOUND, Kind::Other},
    };
    for (const auto& c : cases) {
        // The trace narrows UTF-16 unit by unit, which is enough for these ASCII names.
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()) + (c.caseInsensitive ? " (any case)" : ""));
        Opened o = NtOpen(c.name, nt::GENERIC_READ | nt::SYNCHRONIZE, kAllShare, nt::FILE_OPEN, kVolumeOptions,
                          c.caseInsensitive);
        EXPECT_EQ(o.status, c.status);
        // A handle is returned exactly when the open succeeds, never alongside an error.
        EXPECT_EQ(o.handle.valid(), c.status == nt::STATUS_SUCCESS);
        if (!o.handle) continue;
        EXPECT_EQ(o.information, nt::FILE_OPENED);
        EXPECT_EQ(KindOf(o.handle.get()), c.kind);
    }
    // Each Opened gives its handle back when it leaves scope, so every successful open above must
    // be closed by now.
    EXPECT_EQ(m.handles.OpenCount(), 0u);
}

TEST_F(CreateFile, MalformedRequestsAreRefusedBeforeAnyLookup) {
    std::u16string text = u"\\Device\\Harddisk0\\Partition0";
    // Both lengths are in bytes, two per UTF-16 unit, and the string carries no terminator.
    nt::UNICODE_STRING name{static_cast<nt::USHORT>(text.size() * 2), static_cast<nt::USHORT>(text.size() * 2),
                            text.data()};
    nt::OBJECT_ATTRIBUTES attributes;
    nt::IO_STATUS_BLOCK io{};
    nt::HANDLE h = reinterpret_cast<nt::HANDLE>(1);
    // Every case goes through this one call and differs only in share, disposition and options,
    // plus whatever spoil altered.
    auto create = [&](nt::ULONG share, nt::ULONG disposition, nt::ULONG options) {
        return nt::NtCreateFile(&h, kReadWrite, &attributes, &io, nullptr, 0, share, disposition, options, nullptr, 0);
    };
    struct Case {
        const char* what;
        // spoil breaks exactly one thing in freshly initialized values. A Length of 40 differs
        // from the size that InitializeObjectAttributes writes.
        void (*spoil)(nt::UNICODE_STRING&, nt::OBJECT_ATTRIBUTES&);
        nt::ULONG share, disposition, options;
        NTSTATUS status;
    } cases[] = {
        {"odd name length", [](nt::UNICODE_STRING& n, nt::OBJECT_ATTRIBUTES&) { n.Length = 3; }, kAllShare,
         nt::FILE_OPEN, 0, static_cast<NTSTATUS>(0xC0000033u)},
        {"length beyond the maximum", [](nt::UNICODE_STRING& n, nt::OBJECT_ATTRIBUTES&) { n.MaximumLength = 2; },
         kAllShare, nt::FILE_OPEN, 0, static_cast<NTSTATUS>(0xC0000033u)},
        {"no buffer", [](nt::UNICODE_STRING& n, nt::OBJECT_ATTRIBUTES&) { n.Buffer = nullptr; }, kAllShare,
         nt::FILE_OPEN, 0, static_cast<NTSTATUS>(0xC0000033u)},
        {"attributes of the wrong size", [](nt::UNICODE_STRING&, nt::OBJECT_ATTRIBUTES& a) { a.Length = 40; },
         kAllShare, nt::FILE_OPEN, 0, nt::STATUS_INVALID_PARAMETER},
        {"disposition beyond FILE_OVERWRITE_IF", [](nt::UNICODE_STRING&, nt::OBJECT_ATTRIBUTES&) {}, kAllShare, 6, 0,
         nt::STATUS_INVALID_PARAMETER},
        {"directory and non-directory", [](nt::UNICODE_STRING&, nt::OBJECT_ATTRIBUTES&) {}, kAllShare, nt::FILE_OPEN,
         nt::FILE_DIRECTORY_FILE | nt::FILE_NON_DIRECTORY_FILE, nt::STATUS_INVALID_PARAMETER},
        {"unknown share bits", [](nt::UNICODE_STRING&, nt::OBJECT_ATTRIBUTES&) {}, 0x10, nt::FILE_OPEN, 0,
         nt::STATUS_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The name is rebuilt on each pass because the previous case's spoil changed it.
        name = nt::UNICODE_STRING{static_cast<nt::USHORT>(text.size() * 2), static_cast<nt::USHORT>(text.size() * 2),
                                  text.data()};
        nt::InitializeObjectAttributes(&attributes, &name, nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        c.spoil(name, attributes);
        h = reinterpret_cast<nt::HANDLE>(1);
        EXPECT_EQ(create(c.share, c.disposition, c.options), c.status);
        // A refused request must not leave a handle open.
        EXPECT_EQ(m.handles.OpenCount(), 0u);
    }
    // A null handle pointer or attributes pointer.
    nt::InitializeObjectAttributes(&attributes, &name, nt::OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    // A null handle pointer or a null attributes pointer is refused even when the name itself is
    // valid.
    EXPECT_EQ(nt::NtCreateFile(nullptr, kReadWrite, &attributes, &io, nullptr, 0, kAllShare, nt::FILE_OPEN, 0,
                               nullptr, 0),
              nt::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(nt::NtCreateFile(&h, kReadWrite, nullptr, &io, nullptr, 0, kAllShare, nt::FILE_OPEN, 0, nullptr, 0),
              nt::STATUS_INVALID_PARAMETER);
}

// Dispositions on a file under the Windows directory, as NtCreateFile documents them.
TEST_F(CreateFile, DispositionsOnAFileThatExistsOrNot) {
    constexpr nt::ULONG_PTR kSuperseded = 0, kOpened = 1, kCreated = 2, kOverwritten = 3;
    const std::u16string path = u"C:\\Windows\\probe.bin";
    const std::vector<std::uint8_t> content = {1, 2, 3, 4};
    // For example, FILE_SUPERSEDE on the existing 4-byte file reports 0 and leaves 0 bytes, while
    // FILE_CREATE on it fails with a collision and leaves all 4 bytes.
    struct Case {
        nt::ULONG disposition;
        bool exists;
        NTSTATUS status;
        nt::ULONG_PTR information;
        std::size_t sizeAfter;  // the file's bytes afterwards; npos: no file
    } cases[] = {
        {nt::FILE_SUPERSEDE, true, nt::STATUS_SUCCESS, kSuperseded, 0},
        {nt::FILE_SUPERSEDE, false, nt::STATUS_SUCCESS, kCreated, 0},
        {nt::FILE_OPEN, true, nt::STATUS_SUCCESS, kOpened, 4},
        {nt::FILE_OPEN, false, nt::STATUS_OBJECT_NAME_NOT_FOUND, 0, std::string::npos},
        {nt::FILE_CREATE, true, nt::STATUS_OBJECT_NAME_COLLISION, 0, 4},
        {nt::FILE_CREATE, false, nt::STATUS_SUCCESS, kCreated, 0},
        {nt::FILE_OPEN_IF, true, nt::STATUS_SUCCESS, kOpened, 4},
        {nt::FILE_OPEN_IF, false, nt::STATUS_SUCCESS, kCreated, 0},
        {nt::FILE_OVERWRITE, true, nt::STATUS_SUCCESS, kOverwritten, 0},
        {nt::FILE_OVERWRITE, false, nt::STATUS_OBJECT_NAME_NOT_FOUND, 0, std::string::npos},
        {nt::FILE_OVERWRITE_IF, true, nt::STATUS_SUCCESS, kOverwritten, 0},
        {nt::FILE_OVERWRITE_IF, false, nt::STATUS_SUCCESS, kCreated, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("disposition " + std::to_string(c.disposition) + (c.exists ? " on an existing file" : ""));
        // Each case starts from a known state: the file is removed, then put back with 4 bytes if
        // the case needs it to exist.
        m.files.Remove(path);
        if (c.exists) m.files.Put(path, content);
        // \SystemRoot resolves to C:\Windows, where path lies.
        Opened o = NtOpen(u"\\SystemRoot\\probe.bin", nt::GENERIC_WRITE | nt::SYNCHRONIZE, 0, c.disposition,
                          nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_NON_DIRECTORY_FILE);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.handle.valid(), c.status == nt::STATUS_SUCCESS);
        // Information is compared only on success. Failures are checked by their status and by the
        // file they leave behind.
        if (o.handle) {
            EXPECT_EQ(o.information, c.information);
        }
        const auto* bytes = m.files.Get(path);
        // npos marks cases where no file may exist afterwards: opening or overwriting a missing
        // file must not create one.
        if (c.sizeAfter == std::string::npos) {
            EXPECT_EQ(bytes, nullptr);
        } else {
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(bytes->size(), c.sizeAfter);
        }
    }
}

TEST_F(CreateFile, TheClaimFileIsCreatedOnceThenCollides) {
    const std::u16string claim = u"\\SystemRoot\\VeltamoorMoveLab.claim";
    const nt::ULONG options = nt::FILE_WRITE_THROUGH | nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_NON_DIRECTORY_FILE;
    {
        // FILE_CREATE with no sharing claims the name, and this first open must report that it
        // created the file.
        Opened first = NtOpen(claim, nt::GENERIC_WRITE | nt::SYNCHRONIZE, 0, nt::FILE_CREATE, options);
        ASSERT_EQ(first.status, nt::STATUS_SUCCESS);
        EXPECT_EQ(first.information, nt::FILE_CREATED);
        EXPECT_TRUE(m.files.Exists(u"C:\\Windows\\VeltamoorMoveLab.claim"));
        // While it is open without sharing, even a plain open is a sharing violation.
        EXPECT_EQ(NtOpen(claim, nt::GENERIC_READ, kAllShare, nt::FILE_OPEN, options).status,
                  nt::STATUS_SHARING_VIOLATION);
    }
    // Closed: the name still collides, in any case of letters.
    EXPECT_EQ(NtOpen(claim, nt::GENERIC_WRITE | nt::SYNCHRONIZE, 0, nt::FILE_CREATE, options).status,
              nt::STATUS_OBJECT_NAME_COLLISION);
    // The same name in other letter case still collides, so the claim does not depend on how the
    // name was spelled.
    EXPECT_EQ(NtOpen(u"\\SYSTEMROOT\\veltamoormovelab.CLAIM", nt::GENERIC_WRITE, 0, nt::FILE_CREATE, options).status,
              nt::STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(m.handles.OpenCount(), 0u);
}

TEST_F(CreateFile, FilesAndDirectoriesUnderTheSystemRoot) {
    const nt::ULONG file = nt::FILE_SYNCHRONOUS_IO_NONALERT | nt::FILE_NON_DIRECTORY_FILE;
    // The cases run in order on one machine. \SystemRootX does not match \SystemRoot, because the
    // prefix must end at a backslash.
    struct Case {
        std::u16string name;
        nt::ULONG disposition;
        nt::ULONG options;
        NTSTATUS status;
    } cases[] = {
        {u"\\SystemRoot\\NoSuchFolder\\x.bin", nt::FILE_CREATE, file, nt::STATUS_OBJECT_PATH_NOT_FOUND},
        {u"\\SystemRoot\\missing.bin", nt::FILE_OPEN, file, nt::STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\SystemRoot\\System32", nt::FILE_OPEN, file, static_cast<NTSTATUS>(0xC00000BAu)},  // FILE_IS_A_DIRECTORY
        {u"\\SystemRoot\\System32", nt::FILE_CREATE, nt::FILE_DIRECTORY_FILE, nt::STATUS_OBJECT_NAME_COLLISION},
        {u"\\SystemRoot\\System32", nt::FILE_OPEN, nt::FILE_DIRECTORY_FILE, nt::STATUS_SUCCESS},
        {u"\\SystemRootX\\x.bin", nt::FILE_CREATE, file, nt::STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\SystemRoot\\System32\\new.bin", nt::FILE_CREATE, file, nt::STATUS_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        Opened o = NtOpen(c.name, nt::GENERIC_WRITE | nt::SYNCHRONIZE, 0, c.disposition, c.options);
        EXPECT_EQ(o.status, c.status);
    }
    EXPECT_TRUE(m.files.Exists(u"C:\\Windows\\System32\\new.bin"));
    // A create under a missing folder makes neither the file nor the folder.
    EXPECT_FALSE(m.files.Exists(u"C:\\Windows\\NoSuchFolder\\x.bin"));
    // The volume's root directory is a directory, not the volume.
    Opened root = NtOpen(VolumeName(kDataVolume) + u"\\", nt::GENERIC_READ, kAllShare, nt::FILE_OPEN,
                         nt::FILE_SYNCHRONOUS_IO_NONALERT);
    // With a trailing backslash the volume name opens its root directory. Neither query answers
    // for it, so KindOf reports Other.
    ASSERT_EQ(root.status, nt::STATUS_SUCCESS);
    EXPECT_EQ(KindOf(root.handle.get()), Kind::Other);
    // The same root opened with non-directory options is refused because it is a directory.
    EXPECT_EQ(NtOpen(VolumeName(kDataVolume) + u"\\", nt::GENERIC_READ, kAllShare, nt::FILE_OPEN, file).status,
              static_cast<NTSTATUS>(0xC00000BAu));
}

// Share access between two opens of one device, as IoCheckShareAccess decides it.
TEST_F(CreateFile, SharingBetweenTwoOpensOfTheDisk) {
    // None carries only SYNCHRONIZE, with no read or write access, so such an open neither checks
    // sharing nor blocks it, as the last two cases show.
    constexpr nt::ACCESS_MASK R = nt::GENERIC_READ | nt::SYNCHRONIZE, W = nt::GENERIC_WRITE | nt::SYNCHRONIZE,
                              RW = kReadWrite, None = nt::SYNCHRONIZE;
    constexpr nt::ULONG SR = nt::FILE_SHARE_READ, SW = nt::FILE_SHARE_WRITE, SRW = kAllShare;
    // Sharing is checked both ways: the first open's share mode must allow the second's access,
    // and the second's share mode must allow the first's access.
    struct Case {
        nt::ACCESS_MASK firstAccess;
        nt::ULONG firstShare;
        nt::ACCESS_MASK secondAccess;
        nt::ULONG secondShare;
        NTSTATUS status;
    } cases[] = {
        {RW, SRW, RW, SRW, nt::STATUS_SUCCESS},
        {RW, SR, R, SRW, nt::STATUS_SUCCESS},
        {RW, SR, W, SRW, nt::STATUS_SHARING_VIOLATION},   // the first does not share writing
        {R, SR, R, SR, nt::STATUS_SUCCESS},
        {R, SR, R, SW, nt::STATUS_SHARING_VIOLATION},     // the second does not let the first read
        {W, SW, R, SRW, nt::STATUS_SHARING_VIOLATION},    // the first does not share reading
        {RW, 0, R, SRW, nt::STATUS_SHARING_VIOLATION},
        {None, 0, RW, 0, nt::STATUS_SUCCESS},             // no data access: no part in sharing
        {RW, 0, None, 0, nt::STATUS_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.firstAccess << "/" << c.firstShare << " then "
                                          << c.secondAccess << "/" << c.secondShare);
        Opened first = OpenDisk(c.firstAccess, c.firstShare);
        ASSERT_EQ(first.status, nt::STATUS_SUCCESS);
        Opened second = OpenDisk(c.secondAccess, c.secondShare);
        EXPECT_EQ(second.status, c.status);
        EXPECT_EQ(second.handle.valid(), c.status == nt::STATUS_SUCCESS);
        // When the second open is granted, the case ends and both handles close as the pass ends.
        if (c.status == nt::STATUS_SUCCESS) continue;
        // The first open's close releases its share access.
        first.handle.reset();
        EXPECT_EQ(OpenDisk(c.secondAccess, c.secondShare).status, nt::STATUS_SUCCESS);
    }
    // No pass leaves a handle open, including the reopens made after a refusal.
    EXPECT_EQ(m.handles.OpenCount(), 0u);
}

}  // namespace
}  // namespace velta::testing
