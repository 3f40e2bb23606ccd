// The executor's I/O primitives over the native calls: opening an object by name, transfers
// at absolute byte offsets, device and file-system requests, flushes. Every one returns the
// failing call's status, and a transfer that moved fewer bytes than asked returns
// STATUS_IO_DEVICE_ERROR, so callers record exactly one status per step.
#pragma once

#include <stdint.h>

#include "platform/nt/object.h"
#include "platform/nt/types.h"

namespace velta::boot {

// Opens `name` (zero-terminated) with OBJ_CASE_INSENSITIVE, FILE_ATTRIBUTE_NORMAL and no
// security descriptor. On failure `handle` stays empty.
nt::NTSTATUS OpenObject(const char16_t* name, nt::ACCESS_MASK access, nt::ULONG share,
                        nt::ULONG disposition, nt::ULONG options, nt::UniqueHandle* handle);

// Synchronous transfers of exactly `length` bytes at `offset`.
nt::NTSTATUS ReadAt(nt::HANDLE file, uint64_t offset, void* buffer, uint32_t length);
nt::NTSTATUS WriteAt(nt::HANDLE file, uint64_t offset, const void* buffer, uint32_t length);

nt::NTSTATUS Flush(nt::HANDLE file);

// A device request (NtDeviceIoControlFile); `*returned` receives the bytes of output.
nt::NTSTATUS DeviceRequest(nt::HANDLE file, uint32_t code, const void* in, uint32_t inSize,
                           void* out, uint32_t outSize, uint32_t* returned);
// A file-system request (NtFsControlFile); on STATUS_BUFFER_OVERFLOW `*returned` holds the
// part of the reply that fitted.
nt::NTSTATUS FileSystemRequest(nt::HANDLE file, uint32_t code, const void* in, uint32_t inSize,
                               void* out, uint32_t outSize, uint32_t* returned);

// Building object names in fixed, zero-terminated UTF-16 buffers.
// Appends `text` to `out` (of `capacity` units, zero-terminated); false when it does not fit.
bool AppendText(char16_t* out, uint32_t capacity, const char16_t* text);
// Appends the decimal digits of `value` without leading zeros.
bool AppendDecimal(char16_t* out, uint32_t capacity, uint32_t value);
// Appends `count` units of `text`.
bool AppendUnits(char16_t* out, uint32_t capacity, const char16_t* text, uint32_t count);

}  // namespace velta::boot
