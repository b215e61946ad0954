// What the stand-in's parts share: one lock over all of its state, the
// random source, the clock and the reset of each part.
#ifndef QSEE_INTERNAL_H
#define QSEE_INTERNAL_H

#include <cstdint>
#include <mutex>
#include <string>

#include "qsee/qsee_test.h"

namespace qsee_internal {

// The applications are single-threaded, but tests may drive two from
// different threads; callbacks into test devices may call back in.
std::recursive_mutex& Mutex();
using Lock = std::lock_guard<std::recursive_mutex>;

// The armed failures of one family of calls (an enum ending in Count): the
// n-th call of a kind from now gives its code.
template <typename Call>
struct FaultTable {
    static constexpr int kCount = static_cast<int>(Call::Count);
    qsee_test::Trigger trigger[kCount];
    int32_t code[kCount] = {};

    void Arm(Call call, int64_t n, int32_t result, bool sticky = false) {
        const int i = static_cast<int>(call);
        if (i < 0 || i >= kCount) return;
        trigger[i] = {n, sticky};
        code[i] = result;
    }
    // True, with the code, when this call fails.
    bool Fires(Call call, int32_t* result) {
        const int i = static_cast<int>(call);
        if (!trigger[i].Fire()) return false;
        *result = code[i];
        return true;
    }
};

// Draws from the stand-in's random source under its mode; false on failure.
bool DrawRandom(uint8_t* out, size_t length);
// Advances the virtual clock.
void AdvanceClockUs(uint64_t us);
// Whether the call `kind` of the crypto family should fail, and with what.
bool CryptoFails(qsee_test::CryptoCall call, int32_t* code);
// HMAC-SHA256 and AES-128-CTR helpers on libcrypto (false on failure).
bool HmacSha256(const uint8_t* key, size_t key_length, const uint8_t* data, size_t length, uint8_t out[32]);
bool AesCtr(const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, size_t length, uint8_t* out);
// Constant-time comparison.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t length);

// Each part returns to its boot state.
void ResetCore();
void ResetCrypto();
void ResetFiles();
void ResetComm();
void ResetSpi();

}  // namespace qsee_internal

#endif
