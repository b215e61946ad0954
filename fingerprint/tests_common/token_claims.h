// What an auth token claims beside its ids, as the tests of both trusted
// applications write and forge it: the authenticator type (bytes 25 to 28)
// and the time in milliseconds (bytes 29 to 36), both in network order.
#ifndef FP_TOKEN_CLAIMS_H
#define FP_TOKEN_CLAIMS_H

#include <cstdint>
#include <functional>
#include <vector>

namespace token_claims {

constexpr size_t kType = 25;
constexpr size_t kTime = 29;

using Change = std::function<void(std::vector<uint8_t>& token)>;

inline void PutBe(std::vector<uint8_t>& token, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        token[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    }
}

// The fingerprint authenticator's claims, made at `time_ms`.
inline void PutFingerprint(std::vector<uint8_t>& token, uint64_t time_ms) {
    PutBe(token, kType, 2, 4);
    PutBe(token, kTime, time_ms, 8);
}

// The token's time set to `time_ms`; its type set to `type`.
inline Change AtTime(uint64_t time_ms) {
    return [time_ms](std::vector<uint8_t>& t) { PutBe(t, kTime, time_ms, 8); };
}
inline Change OfType(uint32_t type) {
    return [type](std::vector<uint8_t>& t) { PutBe(t, kType, type, 4); };
}

// A change to a token made at a second before the clock, and whether a
// genuine match still signs it.
struct Claim {
    const char* what;
    Change change;
    bool signs;
};

// The times a match vouches for while the secure clock reads `now_ms`, then
// each claim it does not vouch for.
inline std::vector<Claim> Claims(uint64_t now_ms) {
    return {
        {"a second before the clock", [](std::vector<uint8_t>&) {}, true},
        {"at the clock's own time", AtTime(now_ms), true},
        {"a zero time", AtTime(0), true},
        {"password type", OfType(1), false},
        {"type 0xFF", OfType(0xFF), false},
        {"fingerprint and password", OfType(3), false},
        {"type 2 in the other byte order", OfType(0x02000000u), false},
        {"type 2 with a high byte set", OfType(0x01000002u), false},
        {"a millisecond after the clock", AtTime(now_ms + 1), false},
        {"a second after the clock", AtTime(now_ms + 1000), false},
        {"far in the future", AtTime(0x7FFFFFFFFFFFFFFFull), false},
        {"every bit of the time set", AtTime(0xFFFFFFFFFFFFFFFFull), false},
    };
}

}  // namespace token_claims

#endif
