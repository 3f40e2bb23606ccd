// bcrypt.dll is not among the DLLs Windows always takes from System32, so the import table
// never names it: it is loaded on first use from System32 only. A DLL that does not load, or
// lacks an entry, fails the call like any other failure of the provider.
#include "platform/win/real/prelude.h"

#include <bcrypt.h>

#include "platform/win/bcrypt.h"
#include "platform/win/real/system_library.h"

namespace win {

namespace {

constexpr ::NTSTATUS kStatusDllNotFound = static_cast<::NTSTATUS>(0xC0000135u);

struct BcryptEntries {
    UniqueModule module;
    decltype(&::BCryptOpenAlgorithmProvider) open = nullptr;
    decltype(&::BCryptHash) hash = nullptr;
    decltype(&::BCryptCloseAlgorithmProvider) close = nullptr;
};

BcryptEntries LoadEntries() {
    BcryptEntries e;
    e.module = LoadSystemLibrary(L"bcrypt.dll");
    e.open = FindEntry<decltype(e.open)>(e.module, "BCryptOpenAlgorithmProvider");
    e.hash = FindEntry<decltype(e.hash)>(e.module, "BCryptHash");
    e.close = FindEntry<decltype(e.close)>(e.module, "BCryptCloseAlgorithmProvider");
    return e;
}

const BcryptEntries& Entries() {
    static const BcryptEntries entries = LoadEntries();
    return entries;
}

}  // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algId,
                                     LPCWSTR implementation, ULONG flags) {
    const BcryptEntries& e = Entries();
    if (e.open == nullptr || e.close == nullptr) {
        if (algorithm != nullptr) *algorithm = nullptr;
        return kStatusDllNotFound;
    }
    return e.open(algorithm, W(algId), W(implementation), flags);
}

NTSTATUS BCryptHash(BCRYPT_ALG_HANDLE algorithm, BYTE* secret, ULONG secretSize, BYTE* input,
                    ULONG inputSize, BYTE* output, ULONG outputSize) {
    const BcryptEntries& e = Entries();
    if (e.hash == nullptr) return kStatusDllNotFound;
    return e.hash(algorithm, secret, secretSize, input, inputSize, output, outputSize);
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags) {
    const BcryptEntries& e = Entries();
    if (e.close == nullptr) return kStatusDllNotFound;
    return e.close(algorithm, flags);
}

}  // namespace win
