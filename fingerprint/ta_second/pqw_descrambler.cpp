/*
 * Derives an AES-256 key from a caller's table block, using simplified-AES encryptions of 16-bit
 * pieces, and keeps the decryption schedule in g_d. pq_descramble acts only once both the key and
 * the permutations are set, and only when flag is 0. It swaps bytes in pairs, decrypts each whole
 * 16-byte block in place, then recombines nibbles within 12-byte groups and then within 3-byte
 * groups. pq_descrambler_clear drops both readiness flags and the on switch.
 */
#include "pqw_descrambler.h"

#include <cstring>

#include "pa_log.h"

namespace {

// ---- Simplified AES: 4-bit S-box, nibble mixing over GF(16) mod x^4 + x + 1 ----

constexpr uint8_t kSaesSbox[16] = {0x9, 0x4, 0xA, 0xB, 0xD, 0x1, 0x8, 0x5, 0x6, 0x2, 0x0, 0x3, 0xC, 0xE, 0xF, 0x7};

// Each nibble of the byte goes through the 4-bit S-box on its own.
uint8_t SubNib8(uint8_t b) { return static_cast<uint8_t>(kSaesSbox[b >> 4] << 4 | kSaesSbox[b & 0xF]); }

uint16_t SubNib16(uint16_t s) {
    return static_cast<uint16_t>(SubNib8(static_cast<uint8_t>(s >> 8)) << 8 | SubNib8(static_cast<uint8_t>(s & 0xFF)));
}

// Swaps the two nibbles, so 0xAB becomes 0xBA.
uint8_t NibSwap(uint8_t b) { return static_cast<uint8_t>(b << 4 | b >> 4); }

// Multiplies by shifts and adds, reducing by x^4 + x + 1 when the product reaches x^4. For
// example, 4 × 4: a becomes 8, then 0x10 reduces to 3, and r = 3.
uint8_t Gf16Mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 4; ++i) {
        if (b & 1) r ^= a;
        b >>= 1;
        a = static_cast<uint8_t>(a << 1);
        if (a & 0x10) a ^= 0x13;
    }
    return r & 0xF;
}

// Nibbles n0 n1 n2 n3 (n0 the top): the second row (n1, n3) is exchanged.
uint16_t SaesShiftRows(uint16_t s) { return static_cast<uint16_t>((s & 0xF0F0) | (s & 0x000F) << 8 | (s >> 8 & 0x000F)); }

// Each column (n0, n1) and (n2, n3) is multiplied by the matrix [1 4; 4 1]. For example, n0 = n1 =
// 1 gives m0 = m1 = 5.
uint16_t SaesMix(uint16_t s) {
    uint8_t n[4] = {static_cast<uint8_t>(s >> 12), static_cast<uint8_t>(s >> 8 & 0xF), static_cast<uint8_t>(s >> 4 & 0xF),
                    static_cast<uint8_t>(s & 0xF)};
    const uint8_t m0 = n[0] ^ Gf16Mul(4, n[1]);
    const uint8_t m1 = Gf16Mul(4, n[0]) ^ n[1];
    const uint8_t m2 = n[2] ^ Gf16Mul(4, n[3]);
    const uint8_t m3 = Gf16Mul(4, n[2]) ^ n[3];
    return static_cast<uint16_t>(m0 << 12 | m1 << 8 | m2 << 4 | m3);
}

// ---- AES-256 inverse cipher, table driven ----

uint8_t Xtime(uint8_t b) { return static_cast<uint8_t>(b << 1 ^ ((b & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication in the AES field, using Xtime for each doubling.
uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b != 0) {
        if (b & 1) r ^= a;
        a = Xtime(a);
        b >>= 1;
    }
    return r;
}

// Rotates right by one byte, so 0xAABBCCDD becomes 0xDDAABBCC.
uint32_t Rotr8(uint32_t w) { return w >> 8 | w << 24; }

struct AesTables {
    uint8_t sbox[256];
    uint8_t inv[256];
    uint32_t td[4][256];
    AesTables() {
        // The S-box from the multiplicative inverse and the affine map,
        // walking the field by powers of 3.
        uint8_t p = 1;
        uint8_t q = 1;
        do {
            p = static_cast<uint8_t>(p ^ Xtime(p));
            q = static_cast<uint8_t>(q ^ q << 1);
            q = static_cast<uint8_t>(q ^ q << 2);
            q = static_cast<uint8_t>(q ^ q << 4);
            if (q & 0x80) q ^= 0x09;
            const auto rotl = [](uint8_t x, int k) { return static_cast<uint8_t>(x << k | x >> (8 - k)); };
            sbox[p] = static_cast<uint8_t>(q ^ rotl(q, 1) ^ rotl(q, 2) ^ rotl(q, 3) ^ rotl(q, 4) ^ 0x63);
        } while (p != 1);
        // Zero has no inverse and the loop never visits it, so its entry is set on its own.
        sbox[0] = 0x63;
        for (int i = 0; i < 256; ++i) inv[sbox[i]] = static_cast<uint8_t>(i);
        for (int i = 0; i < 256; ++i) {
            // Each td word holds the InvMixColumns column of inv[i]. td[1] to td[3] are the same
            // word rotated, one table for each byte position.
            const uint8_t s = inv[i];
            const uint32_t w = static_cast<uint32_t>(GfMul(s, 0x0E)) << 24 | static_cast<uint32_t>(GfMul(s, 0x09)) << 16 |
                               static_cast<uint32_t>(GfMul(s, 0x0D)) << 8 | GfMul(s, 0x0B);
            td[0][i] = w;
            td[1][i] = Rotr8(w);
            td[2][i] = Rotr8(td[1][i]);
            td[3][i] = Rotr8(td[2][i]);
        }
    }
};

const AesTables& Tables() {
    // Built once, on the first call.
    static const AesTables tables;
    return tables;
}

uint32_t GetBe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t SubWord(const AesTables& t, uint32_t w) {
    return static_cast<uint32_t>(t.sbox[w >> 24]) << 24 | static_cast<uint32_t>(t.sbox[w >> 16 & 0xFF]) << 16 |
           static_cast<uint32_t>(t.sbox[w >> 8 & 0xFF]) << 8 | t.sbox[w & 0xFF];
}

// Writes go through a volatile pointer, so the zeroing of key material is not dropped as a dead
// store.
void Wipe(void* p, size_t n) {
    volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
    while (n-- > 0) *b++ = 0;
}

// ---- The service's descrambler state ----

struct Descrambler {
    // Written by pq_descrambler_key_create; wiped by pq_descrambler_clear.
    aes256_schedule schedule;
    uint8_t a12[12], b12[12], a3[3], b3[3];
    // keyed and permuted together make pq_descrambler_ready true. on is set only by
    // pq_descrambler_switch.
    bool keyed = false;
    bool permuted = false;
    bool on = false;
};
Descrambler g_d;

// Each value must be below n and appear once. n is at most 12 here, so a 32-bit mask is enough.
// For example, {2, 0, 1} passes and {0, 0, 1} fails.
bool IsPermutation(const uint8_t* v, uint32_t n) {
    uint32_t seen = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (v[i] >= n || (seen >> v[i] & 1u) != 0) return false;
        seen |= 1u << v[i];
    }
    return true;
}

// Bytes left after the last whole group stay untouched. The group is copied to in first, so output
// bytes never feed later ones.
void PermuteGroups(uint8_t* data, uint32_t length, const uint8_t* a, const uint8_t* b, uint32_t group) {
    uint8_t in[12];
    for (uint32_t at = 0; at + group <= length; at += group) {
        std::memcpy(in, data + at, group);
        for (uint32_t j = 0; j < group; ++j) {
            // The low nibble of in[a[j]] becomes the high nibble, and the high nibble of in[b[j]]
            // becomes the low nibble. For example, with in = {0x12, 0x34}, a[j] = 1 and b[j] = 0,
            // the output byte is 0x41.
            data[at + j] = static_cast<uint8_t>((in[a[j]] & 0x0F) << 4 | in[b[j]] >> 4);
        }
    }
}

}  // namespace

extern "C" {

void saes_key_schedule(uint16_t key, uint16_t round_keys[3]) {
    // g is the simplified-AES nibble rotation followed by nibble substitution.
    const auto g = [](uint8_t w) { return SubNib8(NibSwap(w)); };
    const uint8_t w0 = static_cast<uint8_t>(key >> 8);
    const uint8_t w1 = static_cast<uint8_t>(key & 0xFF);
    const uint8_t w2 = static_cast<uint8_t>(w0 ^ 0x80 ^ g(w1));
    const uint8_t w3 = static_cast<uint8_t>(w2 ^ w1);
    const uint8_t w4 = static_cast<uint8_t>(w2 ^ 0x30 ^ g(w3));
    const uint8_t w5 = static_cast<uint8_t>(w4 ^ w3);
    // Three 16-bit round keys: the key itself, then the two expanded words.
    round_keys[0] = key;
    round_keys[1] = static_cast<uint16_t>(w2 << 8 | w3);
    round_keys[2] = static_cast<uint16_t>(w4 << 8 | w5);
}

uint16_t saes_encrypt(uint16_t block, const uint16_t round_keys[3]) {
    // Adds the first round key, then runs a full round, then a final round without SaesMix.
    uint16_t s = static_cast<uint16_t>(block ^ round_keys[0]);
    s = static_cast<uint16_t>(SaesMix(SaesShiftRows(SubNib16(s))) ^ round_keys[1]);
    return static_cast<uint16_t>(SaesShiftRows(SubNib16(s)) ^ round_keys[2]);
}

void aes256_decrypt_schedule(const uint8_t key[32], aes256_schedule* schedule) {
    const AesTables& t = Tables();
    uint32_t w[60];
    // Standard AES-256 expansion: 8 key words grow to 60, which is 15 round keys.
    for (int i = 0; i < 8; ++i) w[i] = GetBe32(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = 8; i < 60; ++i) {
        uint32_t temp = w[i - 1];
        if (i % 8 == 0) {
            temp = SubWord(t, temp << 8 | temp >> 24) ^ static_cast<uint32_t>(rcon) << 24;
            rcon = Xtime(rcon);
        } else if (i % 8 == 4) {
            temp = SubWord(t, temp);
        }
        w[i] = w[i - 8] ^ temp;
    }
    // The equivalent inverse cipher: round keys in reverse order, the inner
    // ones through InvMixColumns.
    for (int r = 0; r <= 14; ++r) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t k = w[4 * (14 - r) + c];
            // Indexing td through sbox cancels the inverse S-box built into td, which leaves
            // InvMixColumns of the key word itself.
            schedule->rk[4 * r + c] =
                r == 0 || r == 14 ? k
                                  : t.td[0][t.sbox[k >> 24]] ^ t.td[1][t.sbox[k >> 16 & 0xFF]] ^
                                        t.td[2][t.sbox[k >> 8 & 0xFF]] ^ t.td[3][t.sbox[k & 0xFF]];
        }
    }
    // The expanded words are key material and are wiped before returning.
    Wipe(w, sizeof w);
}

void aes256_decrypt_block(const aes256_schedule* schedule, const uint8_t in[16], uint8_t out[16]) {
    const AesTables& t = Tables();
    const uint32_t* rk = schedule->rk;
    // Reads the whole block into s0 to s3 before writing anything, so in and out may be the same
    // buffer.
    uint32_t s0 = GetBe32(in) ^ rk[0];
    uint32_t s1 = GetBe32(in + 4) ^ rk[1];
    uint32_t s2 = GetBe32(in + 8) ^ rk[2];
    uint32_t s3 = GetBe32(in + 12) ^ rk[3];
    for (int r = 1; r < 14; ++r) {
        rk += 4;
        // The byte choice across s0, s3, s2 and s1 is InvShiftRows. The td lookups apply the
        // inverse S-box and InvMixColumns.
        const uint32_t t0 = t.td[0][s0 >> 24] ^ t.td[1][s3 >> 16 & 0xFF] ^ t.td[2][s2 >> 8 & 0xFF] ^ t.td[3][s1 & 0xFF] ^ rk[0];
        const uint32_t t1 = t.td[0][s1 >> 24] ^ t.td[1][s0 >> 16 & 0xFF] ^ t.td[2][s3 >> 8 & 0xFF] ^ t.td[3][s2 & 0xFF] ^ rk[1];
        const uint32_t t2 = t.td[0][s2 >> 24] ^ t.td[1][s1 >> 16 & 0xFF] ^ t.td[2][s0 >> 8 & 0xFF] ^ t.td[3][s3 & 0xFF] ^ rk[2];
        const uint32_t t3 = t.td[0][s3 >> 24] ^ t.td[1][s2 >> 16 & 0xFF] ^ t.td[2][s1 >> 8 & 0xFF] ^ t.td[3][s0 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    // The final round uses the inverse S-box alone, without InvMixColumns.
    const auto last = [&t](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return (static_cast<uint32_t>(t.inv[a >> 24]) << 24 | static_cast<uint32_t>(t.inv[b >> 16 & 0xFF]) << 16 |
                static_cast<uint32_t>(t.inv[c >> 8 & 0xFF]) << 8 | t.inv[d & 0xFF]) ^
               k;
    };
    PutBe32(out, last(s0, s3, s2, s1, rk[0]));
    PutBe32(out + 4, last(s1, s0, s3, s2, rk[1]));
    PutBe32(out + 8, last(s2, s1, s0, s3, rk[2]));
    PutBe32(out + 12, last(s3, s2, s1, s0, rk[3]));
}

void pq_descrambler_key_block(const uint8_t* tables, uint8_t key[32]) {
    // Reads 160 bytes: 16 two-byte blocks at 0, 16 six-byte seeds at 32, 16 selectors at 128 and
    // 16 offsets at 144.
    const uint8_t* blocks = tables;
    const uint8_t* seeds = tables + 32;
    const uint8_t* selectors = tables + 128;
    const uint8_t* offsets = tables + 144;
    for (int i = 0; i < 16; ++i) {
        uint8_t s[6];
        std::memcpy(s, seeds + 6 * i, 6);
        // P: the first and last byte pairs exchanged.
        const auto exchange = [](uint8_t* x) {
            const uint8_t t0 = x[0], t1 = x[1];
            x[0] = x[4];
            x[1] = x[5];
            x[4] = t0;
            x[5] = t1;
        };
        // An offset of 48 or more leaves the seed unrotated. With an offset of 8, the 48-bit value
        // rotates left by one byte.
        if (offsets[i] < 48) {
            exchange(s);
            uint64_t v = 0;
            for (int k = 0; k < 6; ++k) v = v << 8 | s[k];
            const unsigned off = offsets[i];
            v = (v << off | v >> (48 - off)) & 0xFFFFFFFFFFFFull;
            for (int k = 5; k >= 0; --k) {
                s[k] = static_cast<uint8_t>(v & 0xFF);
                v >>= 8;
            }
            exchange(s);
        }
        uint8_t y[6];
        // Each byte pair of the seed is exchanged and both bytes are nibble-swapped.
        for (int k = 0; k < 6; k += 2) {
            y[k] = NibSwap(s[k + 1]);
            y[k + 1] = NibSwap(s[k]);
        }
        const uint16_t block = static_cast<uint16_t>(NibSwap(blocks[2 * i + 1]) << 8 | NibSwap(blocks[2 * i]));
        uint16_t rk[3];
        // Values 0 to 2 pick one y pair as the simplified-AES key. Value 3 uses all three pairs
        // directly as round keys.
        const uint8_t sel = selectors[i] & 3u;
        if (sel < 3) {
            saes_key_schedule(static_cast<uint16_t>(y[2 * sel] << 8 | y[2 * sel + 1]), rk);
        } else {
            for (int k = 0; k < 3; ++k) rk[k] = static_cast<uint16_t>(y[2 * k] << 8 | y[2 * k + 1]);
        }
        const uint16_t c = saes_encrypt(block, rk);
        // Each of the 16 pieces gives 2 bytes, which makes the 32-byte key.
        key[2 * i] = static_cast<uint8_t>(c >> 8);
        key[2 * i + 1] = static_cast<uint8_t>(c & 0xFF);
        Wipe(s, sizeof s);
        Wipe(y, sizeof y);
    }
    for (int i = 0; i < 32; ++i) key[i] = NibSwap(key[i]);
}

int32_t pq_descrambler_key_create(const uint8_t* tables, uint8_t* out, uint32_t capacity, uint32_t* out_length) {
    // The length of out is checked against PQ_DESCRAMBLER_KEY_OUT, but the 160 bytes read from
    // tables are not.
    if (tables == nullptr || out == nullptr || out_length == nullptr || capacity < PQ_DESCRAMBLER_KEY_OUT) return -1;
    for (int i = 0; i < 16; ++i) {
        // The selectors must be 0 to 3, so the & 3 in pq_descrambler_key_block leaves them
        // unchanged.
        if (tables[128 + i] > 3) return -1;
    }
    PA_INFO("AES_keycreat_API, DUAL_CORE_COMMON");
    uint8_t key[32];
    pq_descrambler_key_block(tables, key);
    aes256_decrypt_schedule(key, &g_d.schedule);
    // Only the schedule in g_d keeps the key; the raw key is wiped.
    Wipe(key, sizeof key);
    g_d.keyed = true;
    // out echoes the tables and is zero-padded to PQ_DESCRAMBLER_KEY_OUT bytes.
    std::memcpy(out, tables, PQ_DESCRAMBLER_TABLES);
    std::memset(out + PQ_DESCRAMBLER_TABLES, 0, PQ_DESCRAMBLER_KEY_OUT - PQ_DESCRAMBLER_TABLES);
    *out_length = PQ_DESCRAMBLER_KEY_OUT;
    return 0;
}

int32_t pq_descrambler_set_permutations(const uint8_t* p) {
    // All four permutations are checked before anything is copied, so a refusal leaves the earlier
    // ones in place.
    if (p == nullptr || !IsPermutation(p, 12) || !IsPermutation(p + 12, 12) || !IsPermutation(p + 24, 3) ||
        !IsPermutation(p + 27, 3)) {
        return -1;
    }
    std::memcpy(g_d.a12, p, 12);
    std::memcpy(g_d.b12, p + 12, 12);
    std::memcpy(g_d.a3, p + 24, 3);
    std::memcpy(g_d.b3, p + 27, 3);
    g_d.permuted = true;
    return 0;
}

int32_t pq_descrambler_ready(void) { return g_d.keyed && g_d.permuted ? 1 : 0; }

void pq_descrambler_clear(void) {
    // The permutation arrays stay, but with permuted false pq_descramble does nothing until both
    // are set again.
    Wipe(&g_d.schedule, sizeof g_d.schedule);
    g_d.keyed = false;
    g_d.permuted = false;
    g_d.on = false;
}

void pq_descramble(uint8_t* data, uint32_t length, int32_t flag) {
    if (flag != 0 || data == nullptr || pq_descrambler_ready() == 0) return;
    // With an odd length the last byte is not swapped.
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        const uint8_t t = data[i];
        data[i] = data[i + 1];
        data[i + 1] = t;
    }
    // For example, a length of 100 gives 50 swaps, 6 decrypted blocks (96 bytes), 8 twelve-byte
    // groups (logged as 96) and 33 three-byte groups. The last byte is left as it is.
    for (uint32_t at = 0; at + 16 <= length; at += 16) aes256_decrypt_block(&g_d.schedule, data + at, data + at);
    PermuteGroups(data, length, g_d.a12, g_d.b12, 12);
    PA_INFO("AES_rawdataInvshift=%d", static_cast<int32_t>(length / 12 * 12));
    PermuteGroups(data, length, g_d.a3, g_d.b3, 3);
}

// Turning on before the descrambler is ready leaves it off. A later key or permutation does not
// turn it on by itself.
void pq_descrambler_switch(int32_t on) { g_d.on = on != 0 && pq_descrambler_ready() != 0; }

int32_t pq_descrambler_on(void) { return g_d.on ? 1 : 0; }

}  // extern "C"
