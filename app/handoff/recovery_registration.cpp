/*
 * Keeps Windows' recovery environment pointing at a recovery partition that has moved.
 * RegisterMovedRecovery reads ReAgent.xml from the Windows directory, takes InstallState and the
 * WinreLocation offset from it with a small attribute scanner, and, when it must, runs reagentc
 * /disable and then /enable. It judges the outcome only by where a fresh read of the configuration
 * points afterwards. The scanner looks only at the first matching start tag and its double-quoted
 * attributes; it is not a full XML parser.
 */
#include "app/handoff/recovery_registration.h"

#include <string>
#include <vector>

#include "app/handoff/staging.h"
#include "platform/win/constants.h"
#include "platform/win/files.h"
#include "platform/win/process.h"
#include "platform/win/process_constants.h"
#include "platform/win/sync.h"
#include "platform/win/sync_constants.h"
#include "platform/win/unique.h"

namespace velta {

namespace {

constexpr std::u16string_view kReAgentXml = u"\\System32\\Recovery\\ReAgent.xml";
constexpr std::u16string_view kReAgentC = u"\\System32\\ReAgentc.exe";
// ReAgent.xml is read to at most 1 MiB, and each reagentc run is waited on for at most 120
// seconds.
constexpr win::DWORD kLargestConfiguration = 1 << 20;
constexpr win::DWORD kReAgentCTimeout = 120000;

// The value of `attribute` in the first element named `element`.
std::optional<std::string> AttributeOf(const std::string& text, std::string_view element, std::string_view attribute) {
    const std::string open = "<" + std::string(element);
    std::size_t at = text.find(open);
    while (at != std::string::npos) {
        // The character after "<name" must end the name, so "<InstallStateX" is skipped; at the
        // end of the text it reads as '\0', which ends no name, and the search runs out.
        const char after = at + open.size() < text.size() ? text[at + open.size()] : '\0';
        if (after == ' ' || after == '\t' || after == '\r' || after == '\n' || after == '/' || after == '>') break;
        at = text.find(open, at + 1);
    }
    if (at == std::string::npos) return std::nullopt;
    // The tag runs from its '<' to the first '>' after it.
    const std::size_t end = text.find('>', at);
    if (end == std::string::npos) return std::nullopt;
    const std::string tag = text.substr(at, end - at);
    // The attribute must follow a single space and use double quotes: `state="1"` after a tab or
    // newline, or in single quotes, is not found.
    const std::string key = " " + std::string(attribute) + "=\"";
    const std::size_t value = tag.find(key);
    if (value == std::string::npos) return std::nullopt;
    const std::size_t close = tag.find('"', value + key.size());
    if (close == std::string::npos) return std::nullopt;
    return tag.substr(value + key.size(), close - value - key.size());
}

std::optional<std::uint64_t> Decimal(const std::string& text) {
    // At most 19 digits, so the value always fits in 64 bits; an empty text or any character other
    // than a digit gives nothing.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// ReAgent.xml's bytes; nothing when it cannot be read whole.
std::optional<std::string> ReadConfiguration() {
    const std::u16string path = WindowsDirectoryPath(kReAgentXml);
    if (path.empty()) return std::nullopt;
    win::UniqueHandle file(win::CreateFileW(path.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr,
                                            win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string bytes;
    // The file is read in 64 KiB pieces until a read returns no bytes.
    std::vector<char> buffer(65536);
    for (;;) {
        win::DWORD read = 0;
        if (!win::ReadFile(file.get(), buffer.data(), static_cast<win::DWORD>(buffer.size()), &read, nullptr))
            return std::nullopt;
        if (read == 0) break;
        bytes.append(buffer.data(), read);
        // Anything over 1 MiB is treated as unreadable rather than cut short.
        if (bytes.size() > kLargestConfiguration) return std::nullopt;
    }
    return bytes;
}

// reagentc.exe from System32 by its full path, without a window; true when it ran and exited 0.
bool RunReAgentC(std::u16string_view argument) {
    const std::u16string program = WindowsDirectoryPath(kReAgentC);
    if (program.empty()) return false;
    // The program path is quoted; the string is not const because CreateProcessW may write into
    // its command line.
    std::u16string commandLine = u"\"" + program + u"\" " + std::u16string(argument);
    win::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    win::PROCESS_INFORMATION info{};
    if (!win::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, win::FALSE, win::CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &info))
        return false;
    // Both handles are closed on every return path.
    win::UniqueHandle process(info.hProcess);
    win::UniqueHandle thread(info.hThread);
    // On a timeout or a wait failure the result is false, and the process is not ended here.
    if (win::WaitForSingleObject(process.get(), kReAgentCTimeout) != win::WAIT_OBJECT_0) return false;
    win::DWORD code = win::STILL_ACTIVE;
    return win::GetExitCodeProcess(process.get(), &code) && code == 0;
}

bool PointsAt(const std::optional<RecoveryLocation>& location, std::uint64_t start) {
    // Only an enabled environment at exactly `start` counts.
    return location && location->enabled && location->offset == start;
}

}  // namespace

std::optional<RecoveryLocation> ParseReAgentXml(std::string_view bytes) {
    std::string text;
    // An FF FE byte-order mark marks UTF-16LE; any other text is taken byte for byte.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // UTF-16LE: the markup is ASCII, so the low bytes of ASCII units are the text.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(bytes[i + 1] == 0 && static_cast<unsigned char>(bytes[i]) < 0x80 ? bytes[i] : '?');
    } else {
        text.assign(bytes);
    }
    const auto state = AttributeOf(text, "InstallState", "state");
    const auto offsetText = AttributeOf(text, "WinreLocation", "offset");
    if (!state || !offsetText) return std::nullopt;
    const auto offset = Decimal(*offsetText);
    // InstallState must be exactly "0" or "1"; anything else gives nothing.
    if (!offset || (*state != "0" && *state != "1")) return std::nullopt;
    return RecoveryLocation{*state == "1", *offset};
}

RecoveryRepair RegisterMovedRecovery(std::uint64_t movedStart, bool mbr) {
    const std::optional<std::string> before = ReadConfiguration();
    // No configuration at all: this Windows has no recovery environment to keep working.
    if (!before) return RecoveryRepair::NotNeeded;
    const std::optional<RecoveryLocation> location = ParseReAgentXml(*before);
    // A configuration that cannot be parsed does not stop here: it goes on to re-registration.
    if (location && !location->enabled) return RecoveryRepair::NotNeeded;
    // On GPT an environment that already points at the new start is left alone; on MBR it is
    // always registered again.
    if (!mbr && PointsAt(location, movedStart)) return RecoveryRepair::NotNeeded;

    // Disabling an environment that is no longer where it was may report a failure; what
    // counts is where the configuration points afterwards.
    RunReAgentC(u"/disable");
    // The exit codes of both runs are ignored.
    RunReAgentC(u"/enable");
    const std::optional<std::string> after = ReadConfiguration();
    // Registered only when the new configuration is enabled and points at movedStart; anything
    // else, including an unreadable file, is Failed.
    if (after && PointsAt(ParseReAgentXml(*after), movedStart)) return RecoveryRepair::Registered;
    return RecoveryRepair::Failed;
}

}  // namespace velta
