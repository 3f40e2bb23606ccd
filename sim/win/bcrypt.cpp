// The cryptography provider of the simulated PC: SHA-256 through OpenSSL's libcrypto.
// Provider handles live in the handle table, so a provider left open shows in leak checks.
#include <openssl/evp.h>

#include <string_view>

#include "platform/win/bcrypt.h"
#include "sim/core/barrier.h"
#include "sim/core/machine.h"

namespace win {

namespace {

constexpr NTSTATUS kStatusInvalidHandle = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS kStatusNotFound = static_cast<NTSTATUS>(0xC0000225u);

// Carries no state: only its type marks a handle-table entry as an SHA-256 provider.
class Sha256Provider : public sim::HandleObject {};

bool IsProvider(BCRYPT_ALG_HANDLE h) {
    // A handle that holds any other kind of object fails the cast, so it does not count as a
    // provider.
    return std::dynamic_pointer_cast<Sha256Provider>(sim::Current().handles.Get(h)) != nullptr;
}

}  // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algId, LPCWSTR implementation,
                                     ULONG flags) {
    return sim::CodeCall<NTSTATUS>(sim::kStatusFailure, [&]() -> NTSTATUS {
        auto& m = sim::Current();
        if (algorithm == nullptr) return kStatusInvalidParameter;
        *algorithm = nullptr;
        if (auto f = m.faults.Hit("BCryptOpenAlgorithmProvider")) return static_cast<NTSTATUS>(f->code);
        // Only the exact name "SHA256" (case counts), no implementation name and zero flags open a
        // provider; anything else reads as not found.
        if (algId == nullptr || std::u16string_view(algId) != u"SHA256" || implementation != nullptr || flags != 0)
            return kStatusNotFound;
        *algorithm = m.handles.Add(std::make_shared<Sha256Provider>());
        return 0;
    });
}

NTSTATUS BCryptHash(BCRYPT_ALG_HANDLE algorithm, BYTE* secret, ULONG secretSize, BYTE* input, ULONG inputSize,
                    BYTE* output, ULONG outputSize) {
    return sim::CodeCall<NTSTATUS>(sim::kStatusFailure, [&]() -> NTSTATUS {
        auto& m = sim::Current();
        if (auto f = m.faults.Hit("BCryptHash")) return static_cast<NTSTATUS>(f->code);
        if (!IsProvider(algorithm)) return kStatusInvalidHandle;
        // A plain hash provider takes no secret.
        if (secret != nullptr || secretSize != 0) return kStatusInvalidParameter;
        // 32 bytes is the SHA-256 digest length, so the buffer must be exactly that size; a null
        // input is allowed only with a size of 0.
        if (output == nullptr || outputSize != 32 || (input == nullptr && inputSize != 0))
            return kStatusInvalidParameter;
        unsigned int size = 0;
        // Lets an empty input still pass a non-null pointer to EVP_Digest, which then hashes zero
        // bytes.
        static const BYTE kEmpty = 0;
        if (EVP_Digest(input != nullptr ? input : &kEmpty, inputSize, output, &size, EVP_sha256(), nullptr) != 1 ||
            size != 32)
            return kStatusInvalidParameter;
        return 0;
    });
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG) {
    return sim::CodeCall<NTSTATUS>(sim::kStatusFailure, [&]() -> NTSTATUS {
        auto& m = sim::Current();
        // The type check keeps this call from closing handles that belong to other kinds of
        // object.
        if (!IsProvider(algorithm)) return kStatusInvalidHandle;
        m.handles.Close(algorithm);
        return 0;
    });
}

}  // namespace win
