#include "boot/executor/disk_io.h"

#include "platform/nt/file.h"
#include "platform/nt/rtl.h"
#include "platform/nt/status.h"

namespace velta::boot {

nt::NTSTATUS OpenObject(const char16_t* name, nt::ACCESS_MASK access, nt::ULONG share,
                        nt::ULONG disposition, nt::ULONG options, nt::UniqueHandle* handle) {
    nt::UNICODE_STRING objectName;
    nt::RtlInitUnicodeString(&objectName, name);
    nt::OBJECT_ATTRIBUTES attributes;
    nt::InitializeObjectAttributes(&attributes, &objectName, nt::OBJ_CASE_INSENSITIVE, nullptr,
                                   nullptr);
    nt::IO_STATUS_BLOCK io;
    io.Status = 0;
    io.Information = 0;
    nt::HANDLE opened = nullptr;
    const nt::NTSTATUS status =
        nt::NtCreateFile(&opened, access, &attributes, &io, nullptr, nt::FILE_ATTRIBUTE_NORMAL,
                         share, disposition, options, nullptr, 0);
    if (!nt::NT_SUCCESS(status)) {
        // A failed create leaves nothing open; a stray value is not ours to close.
        handle->reset();
        return status;
    }
    handle->reset(opened);
    return status;
}

namespace {

nt::NTSTATUS Transfer(nt::HANDLE file, uint64_t offset, void* buffer, uint32_t length,
                      bool write) {
    nt::IO_STATUS_BLOCK io;
    io.Status = 0;
    io.Information = 0;
    nt::LARGE_INTEGER at;
    at.QuadPart = static_cast<int64_t>(offset);
    const nt::NTSTATUS status =
        write ? nt::NtWriteFile(file, nullptr, nullptr, nullptr, &io, buffer, length, &at, nullptr)
              : nt::NtReadFile(file, nullptr, nullptr, nullptr, &io, buffer, length, &at, nullptr);
    if (!nt::NT_SUCCESS(status)) return status;
    if (io.Information != length) return nt::STATUS_IO_DEVICE_ERROR;
    return nt::STATUS_SUCCESS;
}

}  // namespace

nt::NTSTATUS ReadAt(nt::HANDLE file, uint64_t offset, void* buffer, uint32_t length) {
    return Transfer(file, offset, buffer, length, false);
}

nt::NTSTATUS WriteAt(nt::HANDLE file, uint64_t offset, const void* buffer, uint32_t length) {
    // The native call takes a non-const buffer; it only reads it.
    return Transfer(file, offset, const_cast<void*>(buffer), length, true);
}

nt::NTSTATUS Flush(nt::HANDLE file) {
    nt::IO_STATUS_BLOCK io;
    io.Status = 0;
    io.Information = 0;
    return nt::NtFlushBuffersFile(file, &io);
}

nt::NTSTATUS DeviceRequest(nt::HANDLE file, uint32_t code, const void* in, uint32_t inSize,
                           void* out, uint32_t outSize, uint32_t* returned) {
    nt::IO_STATUS_BLOCK io;
    io.Status = 0;
    io.Information = 0;
    const nt::NTSTATUS status =
        nt::NtDeviceIoControlFile(file, nullptr, nullptr, nullptr, &io, code,
                                  const_cast<void*>(in), inSize, out, outSize);
    *returned = nt::NT_SUCCESS(status) ? static_cast<uint32_t>(io.Information) : 0;
    return status;
}

nt::NTSTATUS FileSystemRequest(nt::HANDLE file, uint32_t code, const void* in, uint32_t inSize,
                               void* out, uint32_t outSize, uint32_t* returned) {
    nt::IO_STATUS_BLOCK io;
    io.Status = 0;
    io.Information = 0;
    const nt::NTSTATUS status = nt::NtFsControlFile(file, nullptr, nullptr, nullptr, &io, code,
                                                    const_cast<void*>(in), inSize, out, outSize);
    // A reply that did not fit still hands back what did.
    const bool replied = nt::NT_SUCCESS(status) || status == nt::STATUS_BUFFER_OVERFLOW;
    *returned = replied ? static_cast<uint32_t>(io.Information) : 0;
    return status;
}

namespace {

uint32_t Used(const char16_t* out, uint32_t capacity) {
    uint32_t n = 0;
    while (n < capacity && out[n] != 0) ++n;
    return n;
}

}  // namespace

bool AppendUnits(char16_t* out, uint32_t capacity, const char16_t* text, uint32_t count) {
    const uint32_t used = Used(out, capacity);
    if (used >= capacity || count >= capacity - used) return false;
    for (uint32_t i = 0; i < count; ++i) out[used + i] = text[i];
    out[used + count] = 0;
    return true;
}

bool AppendText(char16_t* out, uint32_t capacity, const char16_t* text) {
    uint32_t count = 0;
    while (text[count] != 0) ++count;
    return AppendUnits(out, capacity, text, count);
}

bool AppendDecimal(char16_t* out, uint32_t capacity, uint32_t value) {
    char16_t digits[10];
    uint32_t n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    char16_t ordered[10];
    for (uint32_t i = 0; i < n; ++i) ordered[i] = digits[n - 1 - i];
    return AppendUnits(out, capacity, ordered, n);
}

}  // namespace velta::boot
