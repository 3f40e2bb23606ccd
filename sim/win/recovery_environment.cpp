/*
 * Simulates reagentc.exe against the machine's RecoveryEnvironment state. RunReAgentC records each
 * command line and splits it into upper-cased words. For /info, /disable or /enable it updates the
 * state and then rewrites ReAgent.xml from that state. /enable scans the partition table of the
 * disk that holds C: for a recovery entry and stores that disk's number and the entry's offset;
 * WriteReAgentXml later looks the disk up by that number to read its MBR signature. Wrong argument
 * counts, unknown switches and repeated /disable or /enable return an exit code without changing
 * the state or the file.
 */
#include "sim/win/recovery_environment.h"

#include <string>

#include "sim/core/machine.h"
#include "sim/core/text.h"
#include "sim/storage/partition_table.h"

namespace sim {

namespace {

// The words of a command line after the program's name, folded to upper case.
std::vector<std::u16string> Arguments(const std::u16string& commandLine) {
    std::vector<std::u16string> words;
    std::u16string word;
    bool quoted = false;
    // Quotes toggle quoting and are dropped, and there is no backslash escaping. For example,
    // reagentc.exe "/enable" yields the words REAGENTC.EXE and /ENABLE.
    for (char16_t c : commandLine) {
        if (c == u'"') {
            quoted = !quoted;
        } else if ((c == u' ' || c == u'\t') && !quoted) {
            if (!word.empty()) words.push_back(FoldCase(word)), word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(FoldCase(word));
    // The first word is the program name and is removed.
    if (!words.empty()) words.erase(words.begin());
    return words;
}

// The disk that holds C:, which is where reagentc looks for the recovery partition.
const Disk* WindowsDisk(Machine& m) {
    // Only the first extent's disk is used, so a volume that spans disks maps to the disk of its
    // first extent.
    const Volume* c = m.storage.FindVolumeByMountPoint(u"C:\\");
    if (c == nullptr || c->extents.empty()) return nullptr;
    return m.storage.FindDisk(c->extents[0].diskNumber);
}

bool IsRecoveryEntry(const TableView& t, const LayoutEntry& e) {
    if (!e.IsPartition()) return false;
    // GPT tables are matched by partition type GUID and MBR tables by the type byte.
    return t.style == TableStyle::Gpt ? e.type == gpt_type::Recovery : e.mbrType == 0x27;
}

std::uint32_t Enable(Machine& m) {
    RecoveryEnvironment& re = m.recovery;
    // A configured failure returns before anything is looked up or changed.
    if (re.enableFailure != 0) return re.enableFailure;
    const Disk* disk = WindowsDisk(m);
    if (disk == nullptr) return 2;
    const TableView t = disk->Table();
    // The first recovery entry in table order is registered; configured and enabled are set
    // together.
    for (const LayoutEntry& e : t.entries) {
        if (!IsRecoveryEntry(t, e)) continue;
        re.configured = true;
        re.enabled = true;
        re.diskNumber = disk->number;
        re.offset = e.offset;
        return 0;
    }
    // With no recovery entry, the state is left as it was.
    return 2;
}

}  // namespace

std::u16string ReAgentXmlPath(const Machine& m) { return m.windowsDirectory + u"\\System32\\Recovery\\ReAgent.xml"; }

void WriteReAgentXml(Machine& m) {
    const RecoveryEnvironment& re = m.recovery;
    if (!re.configured) return;
    // The signature stays 0 when the recorded disk number no longer names a disk.
    std::uint32_t signature = 0;
    if (const Disk* disk = m.storage.FindDisk(re.diskNumber)) signature = disk->Table().mbrSignature;
    // When disabled, the id and offset are written as 0 and the WinRE path as empty, and
    // InstallState becomes 0.
    const std::string offset = re.enabled ? std::to_string(re.offset) : "0";
    const std::string id = re.enabled ? std::to_string(signature) : "0";
    std::string xml = "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n"
                      "<WindowsRE version=\"2.0\">\r\n"
                      "  <WinreBCD id=\"{00000000-0000-0000-0000-000000000000}\"/>\r\n"
                      "  <WinreLocation path=\"" +
                      std::string(re.enabled ? "\\Recovery\\WindowsRE" : "") + "\" id=\"" + id + "\" offset=\"" +
                      offset +
                      "\" guid=\"{00000000-0000-0000-0000-000000000000}\"/>\r\n"
                      "  <ImageLocation path=\"\" id=\"0\" offset=\"0\" guid=\"{00000000-0000-0000-0000-000000000000}\"/>\r\n"
                      "  <InstallState state=\"" +
                      std::string(re.enabled ? "1" : "0") +
                      "\"/>\r\n"
                      "</WindowsRE>\r\n";
    // Put replaces the whole file on every run.
    m.files.Put(ReAgentXmlPath(m), std::vector<std::uint8_t>(xml.begin(), xml.end()));
}

std::uint32_t RunReAgentC(Machine& m, const std::u16string& commandLine) {
    // Recorded before any parsing, so refused commands appear in the list too.
    m.recovery.commands.push_back(commandLine);
    const std::vector<std::u16string> args = Arguments(commandLine);
    // Exactly one switch is accepted; for example, /info /enable returns 87 and changes nothing.
    if (args.size() != 1) return 87;
    std::uint32_t code = 0;
    if (args[0] == u"/INFO") {
        code = 0;
    } else if (args[0] == u"/DISABLE") {
        // /disable on a disabled environment and /enable on an enabled one both fail without
        // writing the file. Re-registering a moved partition therefore takes /disable followed by
        // /enable.
        if (!m.recovery.enabled) return 2;
        m.recovery.enabled = false;
    } else if (args[0] == u"/ENABLE") {
        if (m.recovery.enabled) return 2;
        code = Enable(m);
    } else {
        return 87;
    }
    // Also reached after /info and after a failed Enable, so the file is rewritten from the state
    // as it now stands. When configured is false, nothing is written.
    WriteReAgentXml(m);
    return code;
}

}  // namespace sim
