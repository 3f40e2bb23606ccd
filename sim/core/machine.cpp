/*
 * Builds the simulated PC's parts. Two standard-output handle objects append to the Console, and a
 * case-insensitive file store keeps per-file caches. It also holds the two boot images and the
 * process-wide pointer to the current machine. Machine's constructor registers both output handles
 * and stores the images as resources (10, 101) and (10, 102). Current() throws until a UseMachine
 * makes a machine current, and UseMachine scopes nest by restoring the previous pointer. The last
 * error is kept per thread.
 */
#include "sim/core/machine.h"

#include <stdexcept>

#include "sim/core/text.h"

namespace sim {

namespace {

// These are the GetFileType values for disk, character and pipe.
constexpr std::uint32_t kFileTypeDisk = 1;
constexpr std::uint32_t kFileTypeChar = 2;
constexpr std::uint32_t kFileTypePipe = 3;

// One current-machine pointer is shared by all threads, while the last error below is kept per
// thread.
Machine* g_current = nullptr;
thread_local std::uint32_t t_lastError = 0;

// The console the program writes to with WriteConsoleW (WriteFile to it is text as well).
class ConsoleObject : public HandleObject {
public:
    explicit ConsoleObject(Console& c) : console_(c) {}
    std::uint32_t FileType() const override { return kFileTypeChar; }
    // The bytes are widened with ToU16 and appended; the full size is always reported as written
    // and 0 (success) is returned.
    ErrorCode Write(const void* data, std::uint32_t size, std::uint32_t* written) override {
        console_.writeCalls++;
        console_.consoleText += ToU16(std::string(static_cast<const char*>(data), size));
        *written = size;
        return 0;
    }

private:
    Console& console_;
};

// A redirected standard output: a file or a pipe, receiving raw bytes.
class RedirectObject : public HandleObject {
public:
    explicit RedirectObject(Console& c) : console_(c) {}
    // Only Pipe reports the pipe type; File and any other kind report disk.
    std::uint32_t FileType() const override {
        return console_.stdoutKind == StdOutKind::Pipe ? kFileTypePipe : kFileTypeDisk;
    }
    // The raw bytes are kept unconverted, unlike ConsoleObject's text.
    ErrorCode Write(const void* data, std::uint32_t size, std::uint32_t* written) override {
        console_.writeCalls++;
        console_.redirectedBytes.append(static_cast<const char*>(data), size);
        *written = size;
        return 0;
    }
    ErrorCode Flush() override { return 0; }

private:
    Console& console_;
};

// Cuts at the last backslash: "C:\" gives "C:", and a path with no backslash, such as "C:", gives
// empty.
std::u16string ParentOf(std::u16string_view path) {
    auto pos = path.find_last_of(u'\\');
    if (pos == std::u16string_view::npos) return {};
    return std::u16string(path.substr(0, pos));
}

// Turns slashes into backslashes and drops trailing backslashes except the one of a 3-character
// root, then folds case; "c:/Windows/" becomes the folded "c:\windows", and "C:\" keeps its
// backslash.
std::u16string Normalized(std::u16string_view path) {
    std::u16string p(path);
    for (auto& c : p)
        if (c == u'/') c = u'\\';
    while (p.size() > 3 && p.back() == u'\\') p.pop_back();
    return FoldCase(p);
}

std::vector<std::uint8_t> StandIn(const char* text) {
    std::string s = "MZ";
    s += text;
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace

// Built once as a function-local static; the reference stays valid, so Recognise and the resources
// compare against the same bytes.
const std::vector<std::uint8_t>& MarkerImageBytes() {
    static const auto bytes = StandIn(" simulated native image: VeltamoorMarker");
    return bytes;
}

const std::vector<std::uint8_t>& MoveLabImageBytes() {
    static const auto bytes = StandIn(" simulated native image: VeltamoorMoveLab");
    return bytes;
}

FileStore::FileStore() {
    AddDirectory(u"C:\\");
    AddDirectory(u"C:\\Windows");
    AddDirectory(u"C:\\Windows\\System32");
    AddDirectory(u"C:\\Users\\Public");
}

// Looks up files only; a directory path gives false here.
bool FileStore::Exists(std::u16string_view path) const { return files_.count(Normalized(path)) > 0; }

bool FileStore::DirectoryExists(std::u16string_view path) const {
    auto n = Normalized(path);
    // A bare drive such as "C:" is looked up as "C:\", the form AddDirectory stores roots in.
    if (n.size() == 2 && n[1] == u':') n += u'\\';
    return directories_.count(n) > 0;
}

void FileStore::AddDirectory(std::u16string_view path) {
    auto n = Normalized(path);
    while (!n.empty()) {
        directories_.insert(n.size() == 2 && n[1] == u':' ? n + u"\\" : n);
        auto parent = ParentOf(n);
        if (parent == n) break;
        n = parent;
    }
}

// Creating or overwriting a file drops its cache, so the new bytes count as on the medium at once;
// the stored pair keeps the path as given, for Paths().
void FileStore::Put(std::u16string_view path, std::vector<std::uint8_t> bytes) {
    AddDirectory(ParentOf(path));
    caches_.erase(Normalized(path));
    files_[Normalized(path)] = {std::u16string(path), std::move(bytes)};
}

const std::vector<std::uint8_t>* FileStore::Get(std::u16string_view path) const {
    auto it = files_.find(Normalized(path));
    return it == files_.end() ? nullptr : &it->second.second;
}

std::vector<std::uint8_t>* FileStore::GetMutable(std::u16string_view path) {
    auto it = files_.find(Normalized(path));
    return it == files_.end() ? nullptr : &it->second.second;
}

FileStore::FileCache* FileStore::Cache(std::u16string_view path) {
    auto it = caches_.find(Normalized(path));
    return it == caches_.end() ? nullptr : &it->second;
}

// operator[] reuses an existing cache and keeps its write list; flushed is replaced by the file's
// current bytes only when the file exists.
FileStore::FileCache& FileStore::StartCache(std::u16string_view path) {
    auto key = Normalized(path);
    auto& cache = caches_[key];
    cache.path = std::u16string(path);
    if (auto it = files_.find(key); it != files_.end()) cache.flushed = it->second.second;
    return cache;
}

// Flushing only erases the cache entry; files_ is left as it is.
void FileStore::FlushCache(std::u16string_view path) { caches_.erase(Normalized(path)); }

// Removes the file's cache and attributes too, so a later Put at that path starts with the archive
// default.
bool FileStore::Remove(std::u16string_view path) {
    caches_.erase(Normalized(path));
    attributes_.erase(Normalized(path));
    return files_.erase(Normalized(path)) > 0;
}

std::uint32_t FileStore::Attributes(std::u16string_view path) const {
    constexpr std::uint32_t kArchive = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
    auto it = attributes_.find(Normalized(path));
    return it == attributes_.end() ? kArchive : it->second;
}

void FileStore::SetAttributes(std::u16string_view path, std::uint32_t attributes) {
    attributes_[Normalized(path)] = attributes;
}

// Returns paths spelled as their last Put gave them, ordered by the folded key.
std::vector<std::u16string> FileStore::Paths() const {
    std::vector<std::u16string> out;
    for (const auto& [k, v] : files_) out.push_back(v.first);
    return out;
}

// Both output objects refer to the console member. console is declared before handles, so it is
// destroyed after the table that owns them.
Machine::Machine() {
    consoleHandle = handles.Add(std::make_shared<ConsoleObject>(console), true);
    redirectHandle = handles.Add(std::make_shared<RedirectObject>(console), true);
    resources.items[{10, 101}] = MarkerImageBytes();
    resources.items[{10, 102}] = MoveLabImageBytes();
}

// Clears the current pointer only when it is this machine, so destroying a machine that is not
// current leaves the other one current.
Machine::~Machine() {
    if (g_current == this) g_current = nullptr;
}

Machine& Current() {
    if (g_current == nullptr) throw std::logic_error("no simulated machine is current");
    return *g_current;
}

bool HasCurrent() { return g_current != nullptr; }

// Each UseMachine restores whichever machine was current before it, so nested scopes have to end
// in reverse order.
UseMachine::UseMachine(Machine& m) : previous_(g_current) { g_current = &m; }
UseMachine::~UseMachine() { g_current = previous_; }

std::uint32_t LastError() { return t_lastError; }
void SetLastError(std::uint32_t code) { t_lastError = code; }

}  // namespace sim
