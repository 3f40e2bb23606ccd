/*
 * Saves a simulated machine to a directory as a JSON document plus one raw image per disk, in the
 * form the machine-file loader reads back. SaveMachine first creates and checks the directory and
 * records the device and inode of every file in `keep`. It then builds the document from the disk,
 * volume, Session Manager and handoff-file helpers. Each output path goes through a guard that
 * refuses any path naming one of those kept files. Images and machine.json are written only after
 * every path has passed the guard, so a refused path stops the save before any file is written.
 */
#include "lab/machine_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/handoff_names.h"
#include "sim/core/registry.h"
#include "sim/core/text.h"
#include "sim/storage/partition_table.h"
#include "sim/storage/storage.h"
#include "sim/wmi/state.h"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

// Formats the GUID in braced form with uppercase hexadecimal digits. Data4's eight bytes are split
// two then six, giving 2 braces, 32 digits and 4 dashes: 38 characters plus the terminator fit in
// the 40-byte buffer.
std::string GuidString(const win::GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// An absent identity string becomes JSON null rather than a missing member, so every disk object
// carries all four identity keys.
Json IdentityText(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// `imageName` is the bare file name, not the full path, so the image is looked up relative to the
// machine file's directory when loaded.
Json DiskJson(const Disk& d, const std::string& imageName) {
    Json j;
    j["number"] = d.number;
    j["image"] = imageName;
    j["logicalSectorSize"] = d.logicalSectorSize;
    j["physicalSectorSize"] = d.physicalSectorSize;
    // Zero means no separate alignment sector size, and the member is left out.
    if (d.alignmentLogicalSectorSize != 0) j["alignmentLogicalSectorSize"] = d.alignmentLogicalSectorSize;
    j["busType"] = d.busType;
    j["removable"] = d.removable;
    j["offline"] = d.offline;
    j["readOnly"] = d.readOnly;
    j["honoursWriteThrough"] = d.honoursWriteThrough;
    j["vendor"] = IdentityText(d.identity.vendor);
    j["product"] = IdentityText(d.identity.product);
    j["revision"] = IdentityText(d.identity.revision);
    j["serial"] = IdentityText(d.identity.serial);
    return j;
}

Json VolumeJson(Machine& m, const Volume& v) {
    Json j;
    // A volume lying exactly on a partition is written by its partition, so that the
    // providers treat it as that partition's volume again.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> onPartition;
    // Only a single-extent volume on a known disk can match, and the first partition entry with
    // the same offset and length wins. A volume with several extents, or one not lying on a
    // partition, falls through to the extents list.
    if (v.extents.size() == 1)
        if (const Disk* d = m.storage.FindDisk(v.extents[0].diskNumber))
            for (const LayoutEntry& e : d->Table().entries)
                if (e.IsPartition() && e.offset == v.extents[0].offset && e.length == v.extents[0].length) {
                    onPartition = {d->number, e.number};
                    break;
                }
    if (onPartition) {
        j["disk"] = onPartition->first;
        j["partition"] = onPartition->second;
    } else {
        Json extents = Json::array();
        for (const Extent& e : v.extents)
            extents.push_back(Json{{"disk", e.diskNumber}, {"offset", e.offset}, {"length", e.length}});
        j["extents"] = extents;
    }
    j["guid"] = GuidString(v.guid);
    Json mounts = Json::array();
    for (const auto& mp : v.mountPoints) mounts.push_back(ToUtf8(mp));
    j["mountPoints"] = mounts;
    j["fileSystem"] = ToUtf8(v.fileSystem);
    const NtfsGeometry g = m.storage.Geometry(v);
    j["clusterSize"] = g.bytesPerCluster;
    // The size member is omitted when the storage reports zero file-system bytes.
    if (std::uint64_t size = m.storage.FileSystemBytes(v); size != 0) j["size"] = size;
    // A real NTFS's used bytes are its $Bitmap's, read again when the machine is loaded.
    if (!m.storage.Facts(v).fromImage) j["used"] = v.usedBytes;
    if (!v.label.empty()) j["label"] = ToUtf8(v.label);
    // The BitLocker map is keyed by the case-folded GUID path, so the lookup folds the same way. A
    // volume without an entry gets no bitlocker member.
    auto b = m.wmi.bitLocker.find(FoldCase(v.GuidPath()));
    if (b != m.wmi.bitLocker.end()) {
        const BitLockerState& s = b->second;
        j["bitlocker"] = Json{{"present", s.present},
                              {"conversionStatus", s.conversionStatus},
                              {"protectionStatus", s.protectionStatus},
                              {"conversionReturn", s.conversionReturn},
                              {"protectionReturn", s.protectionReturn}};
    }
    return j;
}

// Two uppercase digits per byte, high nibble first: {0x0A, 0xFF} gives "0AFF", and an empty vector
// gives "".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The Session Manager's values and the files of a staged resize, so that a saved machine
// reads as the same stage of the resize when it is loaded again.
Json SessionManagerJson(Machine& m) {
    // A missing Session Manager key yields an empty array, not an error.
    Json values = Json::array();
    if (RegistryKey* key = m.registry.Open(kSessionManagerKey))
        for (const auto& name : key->ValueNames()) {
            const RegistryValue* v = key->Value(name);
            values.push_back(Json{{"name", ToUtf8(name)}, {"type", v->type}, {"data", Hex(v->data)}});
        }
    return values;
}

Json HandoffFilesJson(Machine& m) {
    Json files = Json::array();
    // Only these two files under the Windows directory are saved, each only when it exists, so a
    // machine without them gets an empty array.
    for (const char16_t* suffix : {velta::kInstalledImageSuffix, velta::kClaimFileSuffix}) {
        const std::u16string path = m.windowsDirectory + suffix;
        if (const auto* bytes = m.files.Get(path)) files.push_back(Json{{"path", ToUtf8(path)}, {"data", Hex(*bytes)}});
    }
    return files;
}

// Two stat results name the same file when device and inode agree. This catches the same file
// reached through another spelling of its path or through a link.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

void SaveMachine(Machine& m, const std::string& directory, const std::vector<std::string>& keep) {
    // An existing entry is accepted here and checked by stat just below, so a plain file in the
    // way is reported as not a directory.
    if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + directory + ": " + std::strerror(errno));
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error(directory + " is not a directory");
    std::vector<struct stat> kept;
    for (const auto& path : keep) {
        struct stat k {};
        // Paths in `keep` that cannot be stat'ed are dropped, since a file that does not exist
        // cannot be written over.
        if (::stat(path.c_str(), &k) == 0) kept.push_back(k);
    }
    // What the run read stays as it was: never write over one of those files.
    auto target = [&](const std::string& name) {
        // Compares by file identity rather than by name. A target that does not exist yet passes,
        // and one that is a kept file throws before anything has been written.
        std::string path = directory + "/" + name;
        struct stat t {};
        if (::stat(path.c_str(), &t) == 0)
            for (const auto& k : kept)
                if (SameFile(t, k)) throw std::runtime_error(path + " is one of the files the machine was read from");
        return path;
    };

    Json doc;
    doc["description"] = "written by veltamoor-lab";
    // Only uiLanguage 0x0804 is written as "zh"; every other value is written as "en".
    doc["language"] = m.uiLanguage == 0x0804 ? "zh" : "en";
    doc["windowsDirectory"] = ToUtf8(m.windowsDirectory);
    // The wmi member is written only when at least one namespace is off, and is left out when both
    // are on.
    if (!m.wmi.encryptionNamespace || !m.wmi.storageNamespace)
        doc["wmi"] = Json{{"encryptionNamespace", m.wmi.encryptionNamespace},
                          {"storageNamespace", m.wmi.storageNamespace}};
    Json disks = Json::array();
    std::vector<std::pair<const Disk*, std::string>> images;
    for (const Disk* d : m.storage.Disks()) {
        // Image names come from the disk number, so disk 3 is stored as disk3.img.
        std::string name = "disk" + std::to_string(d->number) + ".img";
        images.emplace_back(d, target(name));
        disks.push_back(DiskJson(*d, name));
    }
    doc["disks"] = disks;
    Json volumes = Json::array();
    for (const Volume& v : m.storage.Volumes()) volumes.push_back(VolumeJson(m, v));
    doc["volumes"] = volumes;
    doc["clock"] = Json{{"systemTime", m.systemTime}, {"bootTime", m.bootTime}};
    doc["sessionManager"] = SessionManagerJson(m);
    doc["files"] = HandoffFilesJson(m);
    if (m.recovery.configured)
        doc["recoveryEnvironment"] = Json{{"enabled", m.recovery.enabled},
                                          {"disk", m.recovery.diskNumber},
                                          {"offset", m.recovery.offset}};
    const std::string machinePath = target("machine.json");

    // Images are written first, then the document. An exception from SaveImage propagates, and
    // machine.json is then not written.
    for (const auto& [disk, path] : images) disk->bytes.SaveImage(path);
    std::ofstream out(machinePath, std::ios::binary | std::ios::trunc);
    out << doc.dump(2) << "\n";
    out.close();
    // The stream state is checked after close, so failures to open, write or flush all end in the
    // same error naming machine.json's path.
    if (!out) throw std::runtime_error("cannot write " + machinePath);
}

}  // namespace sim
