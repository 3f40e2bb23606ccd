/*
 * Stages the next boot, all or nothing. It first refuses if the BootExecute list already holds the
 * entry or a plan value already exists. It then writes the embedded executor image to a new file
 * in the Windows directory and reads the list again to be sure no one changed it. After that it
 * writes the plan, grow, language and staging-time values, and writes the extended BootExecute
 * list last. Every failure after the file is created goes through rollBack, which deletes the
 * handoff values and the image. The parsing helpers treat the list as REG_MULTI_SZ UTF-16 units
 * ending in two zeros.
 */
#include "app/handoff/staging.h"

#include <cstring>

#include "common/handoff_names.h"
#include "common/little_endian.h"
#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "platform/win/process.h"
#include "platform/win/registry_constants.h"
#include "platform/win/registry_unique.h"
#include "platform/win/resource_id.h"
#include "platform/win/resources.h"
#include "platform/win/time.h"
#include "platform/win/unique.h"

namespace velta {

namespace {

// GetSystemWindowsDirectoryW returns the length without the terminator when the path fits. When it
// does not fit, it returns the size needed, so a result of 260 or more means the buffer was too
// small.
constexpr win::UINT kPathUnits = 260;  // MAX_PATH

// Byte images of the list, compared in full.
bool SameUnits(const std::vector<char16_t>& a, const std::vector<char16_t>& b) {
    // An empty vector may have no data pointer, so memcmp is only called on non-empty lists.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

// Points into the module's resource data, which is not owned and stays valid while the module is
// loaded.
struct ImageResource {
    const void* bytes = nullptr;
    win::DWORD size = 0;
};

bool FindExecutorImage(ImageResource* out) {
    // A null module means the running executable's own resources.
    win::HRSRC found = win::FindResourceW(nullptr, win::MakeIntResource(kMoveLabResourceId),
                                          win::MakeIntResource(win::RT_RCDATA_ID));
    if (found == nullptr) return false;
    const win::DWORD size = win::SizeofResource(nullptr, found);
    if (size == 0) return false;
    win::HGLOBAL loaded = win::LoadResource(nullptr, found);
    if (loaded == nullptr) return false;
    const void* bytes = win::LockResource(loaded);
    if (bytes == nullptr) return false;
    *out = ImageResource{bytes, size};
    return true;
}

win::LSTATUS SetBinary(win::HKEY key, const char16_t* name, const std::uint8_t* bytes, std::size_t size) {
    return win::RegSetValueExW(key, name, 0, win::REG_BINARY, bytes, static_cast<win::DWORD>(size));
}

// Writes the image with one call and flushes it to the disk; the file is closed either way.
bool WriteImageFile(win::UniqueHandle file, const ImageResource& image) {
    win::DWORD written = 0;
    // A short write counts as a failure, just like a failed call.
    if (!win::WriteFile(file.get(), image.bytes, image.size, &written, nullptr) || written != image.size)
        return false;
    return win::FlushFileBuffers(file.get()) != win::FALSE;
}

}  // namespace

std::u16string WindowsDirectoryPath(std::u16string_view suffix) {
    char16_t buffer[kPathUnits] = {};
    const win::UINT n = win::GetSystemWindowsDirectoryW(buffer, kPathUnits);
    // For example, when the directory is C:\Windows, n is 10 and the result is C:\Windows followed
    // by the suffix.
    if (n == 0 || n >= kPathUnits) return {};
    std::u16string path(buffer, n);
    path += suffix;
    return path;
}

std::u16string InstalledImagePath() { return WindowsDirectoryPath(kInstalledImageSuffix); }
std::u16string ClaimFilePath() { return WindowsDirectoryPath(kClaimFileSuffix); }

bool ReadBootExecute(win::HKEY key, std::vector<char16_t>* units) {
    win::DWORD type = 0;
    win::DWORD size = 0;
    // The first query only reads the type and the size in bytes.
    if (win::RegQueryValueExW(key, kBootExecute, nullptr, &type, nullptr, &size) != win::ERROR_SUCCESS ||
        type != win::REG_MULTI_SZ)
        return false;
    // 4 bytes is the smallest valid list: two zero units, that is, an empty list. An odd byte
    // count cannot be whole UTF-16 units.
    if (size % 2 != 0 || size < 4 || size > kBootExecuteMaxBytes) return false;
    std::vector<char16_t> list(size / 2, 0);
    win::DWORD again = size;
    type = 0;
    if (win::RegQueryValueExW(key, kBootExecute, nullptr, &type, reinterpret_cast<win::BYTE*>(list.data()),
                              &again) != win::ERROR_SUCCESS ||
        type != win::REG_MULTI_SZ || again != size)
        return false;
    if (list[list.size() - 1] != 0 || list[list.size() - 2] != 0) return false;
    *units = std::move(list);
    return true;
}

// Walks one element at a time. An empty element ends the list, so the search stops there with
// false.
bool FindBootEntry(const std::vector<char16_t>& units) {
    std::size_t i = 0;
    while (i < units.size()) {
        std::size_t end = i;
        while (end < units.size() && units[end] != 0) ++end;
        const std::size_t length = end - i;
        if (length == 0) return false;
        if (length == kBootEntryUnits &&
            std::memcmp(units.data() + i, kBootEntry, kBootEntryUnits * sizeof(char16_t)) == 0)
            return true;
        // This never runs past the end, because ReadBootExecute guarantees the list ends in two
        // zeros.
        i = end + 1;
    }
    return false;
}

// For example, the list A\0\0 stops with keep at 2 and becomes A\0 followed by the entry and \0\0.
// The list \0\0 becomes just the entry and \0\0. The list A\0\0B\0\0 is refused.
bool ListWithBootEntry(const std::vector<char16_t>& units, std::vector<char16_t>* list) {
    // The elements, each with its zero, up to the first empty element.
    std::size_t keep = 0;
    while (keep < units.size() && units[keep] != 0) {
        while (keep < units.size() && units[keep] != 0) ++keep;
        if (keep < units.size()) ++keep;  // the element's zero
    }
    for (std::size_t i = keep; i < units.size(); ++i)
        if (units[i] != 0) return false;
    list->assign(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(keep));
    list->insert(list->end(), kBootEntry, kBootEntry + kBootEntryUnits);
    // The first zero ends the entry and the second ends the list.
    list->push_back(0);
    list->push_back(0);
    return true;
}

void DeleteHandoffValues(win::HKEY key) {
    // Results are ignored because rollBack also calls this for values that were never written.
    for (const char16_t* name : kHandoffValueNames) win::RegDeleteValueW(key, name);
    win::RegDeleteValueW(key, kVeltamoorStagedUtc);
}

std::uint64_t SystemTimeNow() {
    win::FILETIME now{};
    win::GetSystemTimeAsFileTime(&now);
    // 100-nanosecond intervals since 1601 (UTC), joined into one 64-bit value.
    return (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

std::uint32_t StageBootPlan(const std::uint8_t (&planImage)[kBootPlanSize],
                            const std::uint8_t (&growImage)[kGrowPlanSize], bool useChinese) {
    win::UniqueHkey key;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kSessionManagerSubkey, 0,
                           win::KEY_QUERY_VALUE | win::KEY_SET_VALUE, key.put()) != win::ERROR_SUCCESS)
        return win::ERROR_ACCESS_DENIED;

    std::vector<char16_t> list;
    // An unreadable or malformed list is reported as busy, just like one that already holds the
    // entry.
    if (!ReadBootExecute(key.get(), &list)) return win::ERROR_BUSY;
    if (FindBootEntry(list)) return win::ERROR_BUSY;
    win::DWORD planSize = 0;
    // Only an absent plan value lets staging go on. Success or any other error means a plan is
    // already there or cannot be checked.
    if (win::RegQueryValueExW(key.get(), kVeltamoorMoveLabPlan, nullptr, nullptr, nullptr, &planSize) !=
        win::ERROR_FILE_NOT_FOUND)
        return win::ERROR_BUSY;

    const std::u16string imagePath = InstalledImagePath();
    if (imagePath.empty()) return win::ERROR_PATH_NOT_FOUND;
    ImageResource image;
    if (!FindExecutorImage(&image)) return win::ERROR_RESOURCE_DATA_NOT_FOUND;
    std::vector<char16_t> newList;
    if (!ListWithBootEntry(list, &newList)) return win::ERROR_BUSY;
    // A list that would grow beyond what either side reads back could never be undone.
    if (newList.size() * sizeof(char16_t) > kBootExecuteMaxBytes) return win::ERROR_BUSY;

    // CREATE_NEW fails when the file already exists, so a leftover image blocks staging instead of
    // being overwritten. Share mode 0 keeps other openers out while it is written.
    win::UniqueHandle file(win::CreateFileW(imagePath.c_str(), win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW,
                                            win::FILE_FLAG_WRITE_THROUGH | win::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        // Nothing was written, so nothing is undone. A failure without a code must not read
        // as success.
        const win::DWORD error = win::GetLastError();
        return error != 0 ? error : win::ERROR_GEN_FAILURE;
    }

    // Deletes every handoff value, including any not yet written. Deletion failures are ignored,
    // so this runs safely at any step.
    auto rollBack = [&](std::uint32_t code) {
        DeleteHandoffValues(key.get());
        win::DeleteFileW(imagePath.c_str());
        return code;
    };

    if (!WriteImageFile(std::move(file), image)) return rollBack(win::ERROR_WRITE_FAULT);

    std::vector<char16_t> reread;
    // The list is read again after the slow file write and must match the first read unit for
    // unit. This means another writer's change is never overwritten.
    if (!ReadBootExecute(key.get(), &reread) || !SameUnits(reread, list)) return rollBack(win::ERROR_BUSY);

    if (win::LSTATUS e = SetBinary(key.get(), kVeltamoorMoveLabPlan, planImage, kBootPlanSize); e != win::ERROR_SUCCESS)
        return rollBack(static_cast<std::uint32_t>(e));
    if (win::LSTATUS e = SetBinary(key.get(), kVeltamoorMoveLabGrow, growImage, kGrowPlanSize); e != win::ERROR_SUCCESS)
        return rollBack(static_cast<std::uint32_t>(e));
    const std::uint32_t language = useChinese ? kBootLanguageChinese : kBootLanguageEnglish;
    // REG_DWORD data is stored little-endian.
    std::uint8_t languageBytes[4] = {static_cast<std::uint8_t>(language), 0, 0, 0};
    if (win::LSTATUS e = win::RegSetValueExW(key.get(), kVeltamoorBootLanguage, 0, win::REG_DWORD, languageBytes, 4);
        e != win::ERROR_SUCCESS)
        return rollBack(static_cast<std::uint32_t>(e));
    std::uint8_t stagedBytes[8] = {};
    // Stored little-endian to match REG_QWORD.
    StoreLe64(stagedBytes, SystemTimeNow());
    if (win::LSTATUS e = win::RegSetValueExW(key.get(), kVeltamoorStagedUtc, 0, win::REG_QWORD, stagedBytes, 8);
        e != win::ERROR_SUCCESS)
        return rollBack(static_cast<std::uint32_t>(e));
    // The entry goes last: until it is in the list, nothing starts the executor.
    if (win::RegSetValueExW(key.get(), kBootExecute, 0, win::REG_MULTI_SZ,
                            reinterpret_cast<const win::BYTE*>(newList.data()),
                            static_cast<win::DWORD>(newList.size() * sizeof(char16_t))) != win::ERROR_SUCCESS)
        return rollBack(win::ERROR_WRITE_FAULT);
    // Asks the registry to write the key out before success is reported. The result is not
    // checked.
    win::RegFlushKey(key.get());
    return win::ERROR_SUCCESS;
}

}  // namespace velta
