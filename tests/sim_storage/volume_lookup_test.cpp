// Looking volumes up by name and by path, as Windows resolves them.
#include <gtest/gtest.h>

#include <string>

#include "sim/core/machine.h"
#include "sim/core/text.h"
#include "sim/storage/partition_table.h"

namespace sim {
namespace {

constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t GiB = 1ull << 30;

class VolumeLookup : public ::testing::Test {
protected:
    VolumeLookup() {
        m.storage.AddDisk(0, 16 * GiB);
        Volume root;
        root.guid = GuidFromText("ABCDEF01-2345-4678-9ABC-DEF012345678");
        root.mountPoints = {u"C:\\"};
        root.extents = {{0, MiB, 4 * GiB}};
        m.storage.AddVolume(root);
        Volume folder;
        folder.guid = GuidFromText("ABCDEF01-2345-4678-9ABC-DEF012345679");
        folder.mountPoints = {u"C:\\Systems\\Win\\"};
        folder.extents = {{0, 5 * GiB, 4 * GiB}};
        m.storage.AddVolume(folder);
    }
    Machine m;
    // This is the lower-case GuidPath form of the root's GUID, even though GuidFromText was given
    // upper case, and it ends in a backslash.
    const std::u16string rootName = u"\\\\?\\Volume{abcdef01-2345-4678-9abc-def012345678}\\";
};

TEST_F(VolumeLookup, ByNameInEitherCaseWithOrWithoutTheBackslash) {
    // Index 0 is the root and index 1 is the folder, because Volumes() is expected to keep the
    // order of the AddVolume calls.
    const Volume* root = &m.storage.Volumes()[0];
    EXPECT_EQ(root->GuidPath(), rootName);
    const char16_t* found[] = {
        u"\\\\?\\Volume{abcdef01-2345-4678-9abc-def012345678}\\",
        u"\\\\?\\Volume{abcdef01-2345-4678-9abc-def012345678}",
        u"\\\\?\\VOLUME{ABCDEF01-2345-4678-9ABC-DEF012345678}\\",
        u"\\\\?\\volume{AbCdEf01-2345-4678-9aBc-dEf012345678}",
    };
    // All four spellings must find the root: the "Volume" word and the hex digits in any case,
    // with or without the one trailing backslash.
    for (const char16_t* name : found) EXPECT_EQ(m.storage.FindVolume(name), root) << ToUtf8(name);
    // The "no such volume" entry differs from the folder's GUID (…679) only in its last digit.
    // "C:\" is a mount point, not a volume name, so FindVolume rejects it too.
    const char16_t* notFound[] = {
        u"",
        u"\\\\?\\Volume{abcdef01-2345-4678-9abc-def012345678}\\\\",  // two backslashes
        u"\\\\?\\Volume{abcdef01-2345-4678-9abc-def01234567}\\",     // a digit short
        u"\\\\?\\Volume{abcdef01-2345-4678-9abc-def0123456780}",     // a digit more
        u"\\\\?\\Volume{abcdef01+2345-4678-9abc-def012345678}",      // not a hyphen
        u"\\\\?\\Volume{abcdef01-2345-4678-9abc-def01234567g}",      // not a hex digit
        u"\\\\?\\Volume(abcdef01-2345-4678-9abc-def012345678)",
        u"\\\\.\\Volume{abcdef01-2345-4678-9abc-def012345678}",
        u"\\\\?\\Volume{abcdef01-2345-4678-9abc-def012345670}",      // no such volume
        u"C:\\",
    };
    for (const char16_t* name : notFound) EXPECT_EQ(m.storage.FindVolume(name), nullptr) << ToUtf8(name);
}

TEST_F(VolumeLookup, APathBelongsToTheLongestMountPointAboveIt) {
    const Volume* root = &m.storage.Volumes()[0];
    const Volume* folder = &m.storage.Volumes()[1];
    struct Case {
        const char16_t* path;
        const Volume* volume;
        const char16_t* mountPoint;
    } cases[] = {
        {u"C:\\Windows", root, u"C:\\"},
        {u"C:\\Systems\\Win\\Windows", folder, u"C:\\Systems\\Win\\"},
        {u"c:\\systems\\win\\windows", folder, u"C:\\Systems\\Win\\"},
        {u"C:\\Systems\\Win", folder, u"C:\\Systems\\Win\\"},
        {u"C:\\Systems\\Winter", root, u"C:\\"},
        {u"D:\\Windows", nullptr, u""},
        {u"\\\\?\\Volume{abcdef01-2345-4678-9abc-def012345679}\\Windows", folder,
         u"\\\\?\\Volume{abcdef01-2345-4678-9abc-def012345679}\\"},
    };
    for (const auto& c : cases) {
        std::u16string mountPoint;
        // A path with no owner is expected to give nullptr together with an empty mount point.
        EXPECT_EQ(m.storage.VolumeOfPath(c.path, &mountPoint), c.volume) << ToUtf8(c.path);
        EXPECT_EQ(mountPoint, c.mountPoint) << ToUtf8(c.path);
    }
}

}  // namespace
}  // namespace sim
