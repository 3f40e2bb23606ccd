// The fingerprint's hashing over the real forwarder: prints the fingerprint of the first
// argument, or "Error STEP CODE" when the inspection would raise one.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "app/inspect/fingerprint.h"

namespace {

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);  // lines end in LF, as the tests compare them
    if (argc != 2) return 2;
    std::u16string text(reinterpret_cast<const char16_t*>(argv[1]));
    try {
        std::printf("%s\n", Narrow(velta::ComputeFingerprint(text)).c_str());
        return 0;
    } catch (const velta::Error& e) {
        std::printf("Error %s %u\n", Narrow(e.step).c_str(), static_cast<unsigned>(e.code));
        return 1;
    }
}
