// After the recovery partition has moved: Windows' recovery environment must boot from its
// new place. Its configuration (ReAgent.xml) records where the partition started; when that is
// not the new place, reagentc registers the environment again.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velta {

enum class RecoveryRepair : std::uint32_t {
    NotNeeded = 0,  // no recovery environment enabled, or it already points at the partition
    Registered = 1, // registered again, and now it points at the moved partition
    Failed = 2,     // it still does not point there: the person must see it
};

struct RecoveryLocation {
    bool enabled = false;
    std::uint64_t offset = 0;  // bytes from the start of the disk
};

// The WinreLocation offset and the InstallState of a ReAgent.xml, in UTF-8 or UTF-16LE with
// its byte-order mark; nothing when the text does not hold both.
std::optional<RecoveryLocation> ParseReAgentXml(std::string_view bytes);

// Reads the configuration and, when the environment is enabled and does not point at
// `movedStart` (or the disk is MBR, where the record names the disk and offset Windows
// resolves only when it registers), runs reagentc /disable and /enable, then reads again.
RecoveryRepair RegisterMovedRecovery(std::uint64_t movedStart, bool mbr);

}  // namespace velta
