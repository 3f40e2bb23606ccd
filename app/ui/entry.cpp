/*
 * Starts the program. RunProgram reads the command line and takes an optional leading `--lang
 * zh|en` over the user's UI language. With no arguments it opens the main window. Otherwise
 * Dispatch picks a mode by its name and exact argument count: extracting the embedded marker
 * resource, a scan report, a preview of an amount, or a cancel with optional restore. Exit codes
 * are 0 for success, 1 for failure and 2 for bad usage, and a std::exception becomes a failure
 * line.
 */
#include "app/ui/entry.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "app/inspect/amounts.h"
#include "app/inspect/capacity_estimate.h"
#include "app/inspect/inspect_layout.h"
#include "app/ui/cancel_command.h"
#include "app/ui/command_line_texts.h"
#include "app/ui/console_writer.h"
#include "app/ui/main_window.h"
#include "app/ui/report.h"
#include "platform/win/console.h"
#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "platform/win/process.h"
#include "platform/win/resource_id.h"
#include "platform/win/resources.h"
#include "platform/win/unique.h"

namespace velta {

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// ID of the RCDATA resource that ExtractMarker writes to a file.
constexpr win::WORD kMarkerResourceId = 101;

void PrintUsage(bool useChinese) {
    WriteConsoleText(std::u16string(Pick(cli_text::kUsageHeading, useChinese)) + cli_text::kUsageLine);
}

void AttachConsoleWhenNeeded() {
    win::HANDLE out = win::GetStdHandle(win::STD_OUTPUT_HANDLE);
    // The parent's console is attached only when standard output is not a known file, pipe or
    // character device, so redirected output keeps going where it was sent.
    if (win::GetFileType(out) == win::FILE_TYPE_UNKNOWN) win::AttachConsole(win::ATTACH_PARENT_PROCESS);
}

int Scan(bool useChinese) {
    LayoutSnapshot snapshot = InspectForDisplay();
    PrintReport(useChinese, snapshot);
    // Only a snapshot ending at StorageInfoUnavailable counts as a failure. Any other status,
    // refusals included, has been reported and exits 0.
    return snapshot.status == ResizeStatus::StorageInfoUnavailable ? kExitFailure : kExitSuccess;
}

int Preview(bool useChinese, std::u16string_view amountText) {
    ParsedAmount amount = ParseMebibytes(amountText);
    // An amount that does not parse exits with the usage code before any inspection runs.
    if (!amount.ok) return kExitUsage;
    LayoutSnapshot s = InspectForDisplay();
    PrintReport(useChinese, s);
    // Both must hold: the amount is acceptable for this snapshot, and EstimatedCapacity gives a
    // value. Otherwise the refusal line is printed and the exit is 2.
    if (IsAmountAcceptable(amount.bytes, s)) {
        // The NTFS size is Windows' word; an estimate is printed only when it makes sense.
        if (std::optional<std::uint64_t> capacity =
                EstimatedCapacity(amount.bytes, s.windowsVolumeBytes, s.windowsPartitionLength)) {
            WriteConsoleText(std::u16string(Pick(cli_text::kEstimateLabel, useChinese)) + FormatGigabytes(*capacity) +
                             u"\n");
            return kExitSuccess;
        }
    }
    WriteConsoleText(Pick(cli_text::kPreviewRefused, useChinese));
    return kExitUsage;
}

int Extract(win::HINSTANCE instance, bool useChinese, const char16_t* path) {
    bool ok = ExtractMarker(instance, path);
    WriteConsoleText(Pick(ok ? cli_text::kExtracted : cli_text::kExtractFailed, useChinese));
    return ok ? kExitSuccess : kExitFailure;
}

int Dispatch(win::HINSTANCE instance, bool useChinese, int argc, win::LPWSTR* argv, int i) {
    std::u16string_view mode(argv[i]);
    // Each mode is matched with its exact argument count, so extra or missing arguments fall
    // through to the usage text.
    if (mode == u"--extract-marker" && argc == i + 2) return Extract(instance, useChinese, argv[i + 1]);
    if (mode == u"--scan" && argc == i + 1) return Scan(useChinese);
    if (mode == u"--preview" && argc == i + 2) return Preview(useChinese, argv[i + 1]);
    if (mode == u"--cancel" && argc == i + 1) return RunCancelCommand(useChinese, false);
    if (mode == u"--cancel" && argc == i + 2 && std::u16string_view(argv[i + 1]) == u"--restore")
        return RunCancelCommand(useChinese, true);
    PrintUsage(useChinese);
    // `--help` on its own prints the usage and succeeds. Every unmatched form prints the same text
    // and exits 2.
    return mode == u"--help" && argc == i + 1 ? kExitSuccess : kExitUsage;
}

}  // namespace

// Masks the LANGID to its low 10 bits, the primary language, so every Chinese sublanguage counts.
bool IsChineseLanguage(win::LANGID language) { return (language & 0x3FF) == win::LANG_CHINESE; }

bool ExtractMarker(win::HINSTANCE instance, const char16_t* path) {
    win::HRSRC resource =
        win::FindResourceW(instance, win::MakeIntResource(kMarkerResourceId), win::MakeIntResource(win::RT_RCDATA_ID));
    if (resource == nullptr) return false;
    win::DWORD size = win::SizeofResource(instance, resource);
    if (size == 0) return false;
    win::HGLOBAL loaded = win::LoadResource(instance, resource);
    if (loaded == nullptr) return false;
    const void* image = win::LockResource(loaded);
    if (image == nullptr) return false;

    // CREATE_NEW makes the open fail when the path already exists, and share mode 0 lets no one
    // else open the file while it is written.
    win::UniqueHandle file(win::CreateFileW(path, win::GENERIC_WRITE, 0, nullptr, win::CREATE_NEW,
                                            win::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;  // an existing file stays as it was
    win::DWORD written = 0;
    // A failed or short write deletes the partial file. The handle is closed first, since the file
    // was opened without sharing.
    if (!win::WriteFile(file.get(), image, size, &written, nullptr) || written != size) {
        file.reset();
        win::DeleteFileW(path);
        return false;
    }
    // Flushed before closing, so success means the bytes were handed to the disk. A failed flush
    // deletes the file as well.
    bool flushed = win::FlushFileBuffers(file.get()) != 0;
    file.reset();
    if (!flushed) {
        win::DeleteFileW(path);
        return false;
    }
    return true;
}

int RunProgram(win::HINSTANCE instance) {
    int argc = 0;
    win::LPWSTR* rawArgv = win::CommandLineToArgvW(win::GetCommandLineW(), &argc);
    if (rawArgv == nullptr) return kExitFailure;
    // Owns the array from CommandLineToArgvW, so every return below frees it.
    win::UniqueLocal<win::LPWSTR> argv(rawArgv);
    if (argc < 1) return kExitFailure;

    bool useChinese = IsChineseLanguage(win::GetUserDefaultUILanguage());
    int modeIndex = 1;
    // `--lang` counts only as the first argument and needs a value. An unknown value exits 2; a
    // known one makes the mode start at index 3.
    if (argc >= 3 && std::u16string_view(rawArgv[1]) == u"--lang") {
        std::u16string_view language(rawArgv[2]);
        if (language == u"zh")
            useChinese = true;
        else if (language == u"en")
            useChinese = false;
        else
            return kExitUsage;
        modeIndex = 3;
    }
    // argc 1 means no arguments at all. `--lang xx` with nothing after it leaves modeIndex equal
    // to argc, which is a usage error rather than the window.
    if (argc == 1) return RunMainWindow(instance, useChinese);
    if (modeIndex == argc) return kExitUsage;

    AttachConsoleWhenNeeded();
    // Exceptions derived from std::exception become a failure line and exit 1. Other exceptions
    // are not caught here.
    try {
        return Dispatch(instance, useChinese, argc, rawArgv, modeIndex);
    } catch (const std::exception&) {
        WriteConsoleText(Pick(cli_text::kInternalFailure, useChinese));
        return kExitFailure;
    }
}

}  // namespace velta
