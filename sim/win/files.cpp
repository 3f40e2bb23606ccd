// File and handle calls of the simulated PC.
#include <algorithm>
#include <cstring>

#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "sim/storage/devices.h"
#include "sim/core/barrier.h"
#include "sim/core/machine.h"
#include "sim/core/power.h"
#include "sim/core/text.h"

namespace win {

namespace {

// An open file of the FileStore. Writes land in the store at once, so a failed or short
// transfer leaves exactly what reached the file; they are on the medium only after
// FlushFileBuffers, or at once when written through to a disk that honours it
// (sim/core/power.h).
class FileObject : public sim::HandleObject {
public:
    // Each handle keeps the access and share flags it was opened with; DeleteFileW reads the share
    // flags through OpenWithoutDeleteSharing.
    FileObject(sim::Machine& m, std::u16string path, DWORD access, DWORD share, bool writeThrough)
        : machine_(m), path_(std::move(path)), access_(access), share_(share), writeThrough_(writeThrough) {}
    const std::u16string& path() const { return path_; }
    DWORD share() const { return share_; }
    std::uint32_t FileType() const override { return FILE_TYPE_DISK; }
    // Writing needs GENERIC_WRITE. The file is looked up again by path on every call, so a file
    // deleted after it was opened gives ERROR_FILE_NOT_FOUND.
    sim::ErrorCode Write(const void* data, std::uint32_t size, std::uint32_t* written) override {
        if ((access_ & GENERIC_WRITE) == 0) return ERROR_ACCESS_DENIED;
        auto* bytes = machine_.files.GetMutable(path_);
        if (bytes == nullptr) return ERROR_FILE_NOT_FOUND;
        std::uint32_t n = size;
        // An injected WriteFile fault either fails the whole write with its code or, when it
        // carries a transferLimit, cuts the write short but still succeeds. For example, size 4096
        // with a limit of 1000 writes 1000 bytes, moves the position by 1000, reports 1000 written
        // and returns 0.
        if (auto f = machine_.faults.Hit("WriteFile")) {
            if (!f->transferLimit) return f->code;
            n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, *f->transferLimit));
        }
        // Writes at this handle's own position and passes writeThrough_ along; the store decides
        // whether the data reaches the medium at once.
        sim::WriteStoreFile(machine_, path_, position_, data, n, writeThrough_);
        position_ += n;
        *written = n;
        // The session hook runs after each successful write, with the position already advanced.
        if (machine_.session.afterFileWrite) machine_.session.afterFileWrite(path_);
        return 0;
    }
    sim::ErrorCode Read(void* data, std::uint32_t size, std::uint32_t* read) override {
        if ((access_ & GENERIC_READ) == 0) return ERROR_ACCESS_DENIED;
        const auto* bytes = machine_.files.Get(path_);
        if (bytes == nullptr) return ERROR_FILE_NOT_FOUND;
        // Reading at or past the end gives 0 bytes and success, which is the end-of-file answer.
        // For example, a 10-byte file at position 8 with size 5 gives n = 2.
        std::uint64_t n = position_ >= bytes->size() ? 0 : std::min<std::uint64_t>(size, bytes->size() - position_);
        if (n != 0) std::memcpy(data, bytes->data() + position_, n);
        position_ += n;
        *read = static_cast<std::uint32_t>(n);
        return 0;
    }
    sim::ErrorCode Flush() override {
        // The fault is checked before the access check, so an injected failure wins even on a
        // read-only handle.
        if (auto f = machine_.faults.Hit("FlushFileBuffers")) return f->code;
        if ((access_ & GENERIC_WRITE) == 0) return ERROR_ACCESS_DENIED;
        machine_.files.FlushCache(path_);
        return 0;
    }

private:
    sim::Machine& machine_;
    std::u16string path_;
    DWORD access_;
    DWORD share_;
    bool writeThrough_;
    // Reads and writes on this handle share one position that starts at 0, even when OPEN_ALWAYS
    // opened an existing file. Writes therefore overwrite from the start rather than append.
    std::uint64_t position_ = 0;
};

bool IsDevicePath(std::u16string_view p) {
    return p.size() >= 4 && p[0] == u'\\' && p[1] == u'\\' && (p[2] == u'.' || p[2] == u'?') && p[3] == u'\\';
}

// Returns everything before the last backslash; for example, C:\a\b.txt gives C:\a. A path with no
// backslash gives an empty view, and DirectoryExists on that view then decides the caller's
// answer.
std::u16string_view ParentOf(std::u16string_view path) {
    auto pos = path.find_last_of(u'\\');
    return pos == std::u16string_view::npos ? std::u16string_view() : path.substr(0, pos);
}

// An open handle that keeps the file from being deleted: one opened without FILE_SHARE_DELETE.
bool OpenWithoutDeleteSharing(const sim::Machine& m, std::u16string_view path) {
    bool found = false;
    // Walks every open handle. The dynamic_cast skips handles that are not files, such as devices,
    // keys and processes, and paths are compared without regard to case.
    m.handles.ForEach([&](sim::HandleObject& object) {
        auto* file = dynamic_cast<FileObject*>(&object);
        if (file != nullptr && (file->share() & FILE_SHARE_DELETE) == 0 &&
            sim::EqualsNoCase(file->path(), path))
            found = true;
    });
    return found;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, void*, DWORD disposition, DWORD flags,
                   HANDLE) {
    return sim::Win32Call<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        auto& m = sim::Current();
        // The fault is checked before the arguments, so an injected failure happens even for a
        // null path.
        if (auto f = m.faults.Hit("CreateFileW")) {
            sim::SetLastError(f->code);
            return INVALID_HANDLE_VALUE;
        }
        if (path == nullptr || *path == 0) {
            sim::SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        std::u16string_view p(path);
        // Device paths skip all the file-store checks below, and the device reports its own error.
        if (IsDevicePath(p)) {
            sim::ErrorCode error = 0;
            auto device = sim::OpenDevice(m, p, access, share, &error);
            if (!device) {
                sim::SetLastError(error);
                return INVALID_HANDLE_VALUE;
            }
            return m.handles.Add(std::move(device));
        }
        // Existence is recorded before any Put, so the dispositions and the last error below refer
        // to the state before this call.
        bool exists = m.files.Exists(p);
        // A path naming a directory gets ERROR_ACCESS_DENIED; a path whose parent is missing gets
        // ERROR_PATH_NOT_FOUND.
        if (!m.files.DirectoryExists(ParentOf(p)) || m.files.DirectoryExists(p)) {
            sim::SetLastError(m.files.DirectoryExists(p) ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // Checked before the disposition is handled, so CREATE_ALWAYS or TRUNCATE_EXISTING on a
        // read-only file fails without emptying it.
        if (exists && (access & GENERIC_WRITE) != 0 && (m.files.Attributes(p) & FILE_ATTRIBUTE_READONLY) != 0) {
            sim::SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        // CREATE_ALWAYS and TRUNCATE_EXISTING replace the content with an empty file; OPEN_ALWAYS
        // creates an empty file only when none exists.
        switch (disposition) {
            case CREATE_NEW:
                if (exists) {
                    sim::SetLastError(ERROR_FILE_EXISTS);
                    return INVALID_HANDLE_VALUE;
                }
                m.files.Put(p, {});
                break;
            case CREATE_ALWAYS:
                m.files.Put(p, {});
                break;
            case OPEN_EXISTING:
                if (!exists) {
                    sim::SetLastError(ERROR_FILE_NOT_FOUND);
                    return INVALID_HANDLE_VALUE;
                }
                break;
            case OPEN_ALWAYS:
                if (!exists) m.files.Put(p, {});
                break;
            case TRUNCATE_EXISTING:
                if (!exists) {
                    sim::SetLastError(ERROR_FILE_NOT_FOUND);
                    return INVALID_HANDLE_VALUE;
                }
                m.files.Put(p, {});
                break;
            default:
                sim::SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
        }
        // The last error is set on success as well: ERROR_ALREADY_EXISTS when CREATE_ALWAYS or
        // OPEN_ALWAYS found the file, and ERROR_SUCCESS otherwise, so callers can tell which
        // happened.
        sim::SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                                : ERROR_SUCCESS);
        // Of the flags, only FILE_FLAG_WRITE_THROUGH is used. The access and share values are kept
        // for later Write, Read, Flush and delete-sharing checks.
        return m.handles.Add(std::make_shared<FileObject>(m, std::u16string(p), access, share,
                                                          (flags & FILE_FLAG_WRITE_THROUGH) != 0));
    });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, DWORD* written, void*) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto object = sim::Current().handles.Get(file);
        // Zeroed first so it reads 0 for an unknown handle; the overlapped argument is ignored.
        if (written != nullptr) *written = 0;
        if (!object) {
            sim::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        std::uint32_t n = 0;
        sim::ErrorCode e = object->Write(buffer, size, &n);
        // Set before the error is examined, so a failed or faulted write still reports the bytes
        // that reached the file.
        if (written != nullptr) *written = n;
        if (e != 0) {
            sim::SetLastError(e);
            return FALSE;
        }
        return TRUE;
    });
}

// Mirrors WriteFile: read is zeroed first, then set to the count the object reports, even when the
// object returns an error.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, DWORD* read, void*) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto object = sim::Current().handles.Get(file);
        if (read != nullptr) *read = 0;
        if (!object) {
            sim::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        std::uint32_t n = 0;
        sim::ErrorCode e = object->Read(buffer, size, &n);
        if (read != nullptr) *read = n;
        if (e != 0) {
            sim::SetLastError(e);
            return FALSE;
        }
        return TRUE;
    });
}

// The flush is passed to the object, so file handles apply their own fault and access checks.
BOOL FlushFileBuffers(HANDLE file) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto object = sim::Current().handles.Get(file);
        if (!object) {
            sim::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        sim::ErrorCode e = object->Flush();
        if (e != 0) {
            sim::SetLastError(e);
            return FALSE;
        }
        return TRUE;
    });
}

// Closing a FileObject removes it from the table, which ends its hold on DeleteFileW.
BOOL CloseHandle(HANDLE object) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        if (!sim::Current().handles.Close(object)) {
            sim::SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return TRUE;
    });
}

BOOL DeleteFileW(LPCWSTR path) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        // The checks run in a fixed order: fault, empty path, directory, missing file, read-only
        // attribute, sharing. The first check that fails decides the error.
        if (auto f = m.faults.Hit("DeleteFileW")) {
            sim::SetLastError(f->code);
            return FALSE;
        }
        if (path == nullptr || *path == 0) {
            sim::SetLastError(ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
        std::u16string_view p(path);
        if (m.files.DirectoryExists(p)) {
            sim::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A missing file gives ERROR_FILE_NOT_FOUND when its folder exists and
        // ERROR_PATH_NOT_FOUND when it does not.
        if (!m.files.Exists(p)) {
            sim::SetLastError(m.files.DirectoryExists(ParentOf(p)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
        // A read-only file, or one that is open without delete sharing (an image in use), stays.
        if ((m.files.Attributes(p) & FILE_ATTRIBUTE_READONLY) != 0) {
            sim::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Only handles opened without FILE_SHARE_DELETE block the delete. Handles opened with it
        // stay open, and their later reads and writes get ERROR_FILE_NOT_FOUND.
        if (OpenWithoutDeleteSharing(m, p)) {
            sim::SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
        m.files.Remove(p);
        return TRUE;
    });
}

DWORD GetFileAttributesW(LPCWSTR path) {
    return sim::Win32Call<DWORD>(INVALID_FILE_ATTRIBUTES, [&]() -> DWORD {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("GetFileAttributesW")) {
            sim::SetLastError(f->code);
            return INVALID_FILE_ATTRIBUTES;
        }
        if (path == nullptr || *path == 0) {
            sim::SetLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_FILE_ATTRIBUTES;
        }
        std::u16string_view p(path);
        // A directory reports only FILE_ATTRIBUTE_DIRECTORY, with no other bits.
        if (m.files.DirectoryExists(p)) return FILE_ATTRIBUTE_DIRECTORY;
        if (m.files.Exists(p)) return m.files.Attributes(p);
        // Uses the same parent-based choice between the two not-found codes as DeleteFileW.
        sim::SetLastError(m.files.DirectoryExists(ParentOf(p)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    });
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
    return sim::Win32Call<BOOL>(FALSE, [&]() -> BOOL {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("SetFileAttributesW")) {
            sim::SetLastError(f->code);
            return FALSE;
        }
        // INVALID_FILE_ATTRIBUTES is refused as an attribute value.
        if (path == nullptr || *path == 0 || attributes == INVALID_FILE_ATTRIBUTES) {
            sim::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        std::u16string_view p(path);
        if (!m.files.Exists(p)) {
            sim::SetLastError(m.files.DirectoryExists(ParentOf(p)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
            return FALSE;
        }
        // FILE_ATTRIBUTE_NORMAL alone clears the others; the directory bit cannot be set.
        DWORD kept = attributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL);
        // For example, READONLY|NORMAL stores READONLY, NORMAL alone stores NORMAL, and DIRECTORY
        // alone stores 0.
        m.files.SetAttributes(p, kept == 0 && (attributes & FILE_ATTRIBUTE_NORMAL) != 0 ? FILE_ATTRIBUTE_NORMAL : kept);
        return TRUE;
    });
}

// size and the results count UTF-16 characters. A null or too small buffer returns the needed
// length including the terminator; a copy returns the length without it. For example, a
// 10-character directory with size 10 returns 11, and with size 11 it copies and returns 10.
UINT GetSystemWindowsDirectoryW(LPWSTR buffer, UINT size) {
    return sim::Win32Call<UINT>(0, [&]() -> UINT {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("GetSystemWindowsDirectoryW")) {
            sim::SetLastError(f->code);
            return 0;
        }
        const auto& dir = m.windowsDirectory;
        // The size answer sets no last error.
        if (buffer == nullptr || size <= dir.size()) return static_cast<UINT>(dir.size() + 1);
        std::memcpy(buffer, dir.data(), dir.size() * sizeof(char16_t));
        buffer[dir.size()] = 0;
        return static_cast<UINT>(dir.size());
    });
}

}  // namespace win
