// The raw-data descrambler: its two ciphers on published examples and against
// OpenSSL, the key derivation, partial blocks and groups, and frames read
// through it from a sensor that enciphers its packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>

#include <openssl/evp.h>

#include "pa_log.h"
#include "pqw_descrambler.h"
#include "pqw_sensor.h"
#include "qsee/qsee_test.h"
#include "sensor_sim/pqw7_sensor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two hex digits at a time. A trailing odd digit is dropped because the loop needs both
// characters present.
Bytes Hex(const char* text) {
    Bytes out;
    for (const char* p = text; p[0] != 0 && p[1] != 0; p += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    return out;
}

// Decrypts with AES-256 in ECB mode with padding off, so whole blocks come back at their own
// length. The 16 bytes of extra room are trimmed to what DecryptUpdate reported.
Bytes OpensslDecrypt(const Bytes& key, const Bytes& data) {
    Bytes out(data.size() + 16);
    int n = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Decrypting the known ciphertext under the 32-byte key must give the known plaintext. This checks
// the decryption key schedule and the inverse rounds together.
TEST(Aes256, InverseCipherOnTheStandardsExample) {
    const Bytes key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes cipher = Hex("8ea2b7ca516745bfeafc49904b496089");
    aes256_schedule schedule;
    aes256_decrypt_schedule(key.data(), &schedule);
    Bytes plain(16);
    aes256_decrypt_block(&schedule, cipher.data(), plain.data());
    EXPECT_EQ(plain, Hex("00112233445566778899aabbccddeeff"));
}

// The fixed seed 7 keeps the 50 random keys and 128-byte inputs the same on every run. The eight
// blocks are decrypted one at a time and compared with OpenSSL's output as a whole.
TEST(Aes256, InverseCipherAgreesWithOpenssl) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 50; ++trial) {
        Bytes key(32);
        Bytes data(16 * 8);
        for (auto& b : key) b = static_cast<uint8_t>(rng());
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        aes256_schedule schedule;
        aes256_decrypt_schedule(key.data(), &schedule);
        Bytes mine(data.size());
        for (size_t at = 0; at < data.size(); at += 16) aes256_decrypt_block(&schedule, &data[at], &mine[at]);
        ASSERT_EQ(mine, OpensslDecrypt(key, data)) << trial;
    }
}

// The first round key is the 16-bit key itself, followed by the two derived keys and one
// encryption.
TEST(SimplifiedAes, PublishedExample) {
    uint16_t rk[3];
    saes_key_schedule(0xA73B, rk);
    EXPECT_EQ(rk[0], 0xA73B);
    EXPECT_EQ(rk[1], 0x1C27);
    EXPECT_EQ(rk[2], 0x7651);
    EXPECT_EQ(saes_encrypt(0x6F6B, rk), 0x0738);
}

// Swaps the two nibbles of a byte, so 0x5E becomes 0xE5.
uint8_t Ns(uint8_t b) { return static_cast<uint8_t>(b << 4 | b >> 4); }

// One entry worked by hand: offset 8 moves the 48-bit string by one byte.
// P(s) = s4 s5 s2 s3 s0 s1; rotated: s5 s2 s3 s0 s1 s4; P again: s1 s4 s3 s0 s5 s2;
// pairs exchanged and nibbles swapped: ns(s4) ns(s1) ns(s0) ns(s3) ns(s2) ns(s5).
TEST(Descrambler, KeyBlockEntryWorkedByHand) {
    // The layout used here: bytes 0 to 31 are 16 two-byte blocks, 32 to 127 are 16 six-byte
    // strings, 128 to 143 hold one selector per entry, and 144 to 159 hold one offset per entry.
    Bytes tables(160, 0);
    const uint8_t s[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    for (int i = 0; i < 16; ++i) {
        tables[2 * i] = 0xC1;
        tables[2 * i + 1] = 0x5E;
        std::copy(s, s + 6, tables.begin() + 32 + 6 * i);
        tables[128 + i] = static_cast<uint8_t>(i % 4);
        tables[144 + i] = i < 8 ? 8 : 48;  // 48: no rotation
    }
    uint8_t key[32];
    pq_descrambler_key_block(tables.data(), key);
    // Every entry uses the same block, the bytes C1 and 5E nibble-swapped, with the second byte
    // high.
    const uint16_t block = static_cast<uint16_t>(Ns(0x5E) << 8 | Ns(0xC1));
    for (int i = 0; i < 16; ++i) {
        // For offset 48 the rotation drops out, and applying P twice returns s0 to s5 in order.
        // Only the pair exchange and the nibble swap remain: ns(s1) ns(s0) ns(s3) ns(s2) ns(s5)
        // ns(s4).
        const Bytes y = i < 8 ? Bytes{Ns(s[4]), Ns(s[1]), Ns(s[0]), Ns(s[3]), Ns(s[2]), Ns(s[5])}
                              : Bytes{Ns(s[1]), Ns(s[0]), Ns(s[3]), Ns(s[2]), Ns(s[5]), Ns(s[4])};
        uint16_t rk[3];
        // Selectors 0 to 2 take one 16-bit word of y as the cipher key. Selector 3 takes all three
        // words directly as round keys, so i % 4 covers every case.
        const int sel = i % 4;
        if (sel < 3) {
            saes_key_schedule(static_cast<uint16_t>(y[2 * sel] << 8 | y[2 * sel + 1]), rk);
        } else {
            for (int k = 0; k < 3; ++k) rk[k] = static_cast<uint16_t>(y[2 * k] << 8 | y[2 * k + 1]);
        }
        // The key entry is the enciphered block with each byte nibble-swapped, high byte first.
        const uint16_t c = saes_encrypt(block, rk);
        EXPECT_EQ(key[2 * i], Ns(static_cast<uint8_t>(c >> 8))) << i;
        EXPECT_EQ(key[2 * i + 1], Ns(static_cast<uint8_t>(c & 0xFF))) << i;
    }
}

// Holds what the descrambler and the simulated sensor must share: the 160-byte tables, the 30
// permutation bytes, and the sensor's scrambling built from both.
struct Secrets {
    Bytes tables;
    Bytes permutations;
    sensor_sim::Pqw7Sensor::Scrambling scrambling;
};

// Builds random tables with the selectors forced to 0 to 3 and the offsets to 0 to 55. The
// permutations are two of 12 values and two of 3 values, stored back to back as a12, b12, a3 and
// b3.
Secrets MakeSecrets(uint32_t seed) {
    std::mt19937 rng(seed);
    Secrets s;
    s.tables.resize(160);
    for (auto& b : s.tables) b = static_cast<uint8_t>(rng());
    for (int i = 0; i < 16; ++i) {
        s.tables[128 + i] = static_cast<uint8_t>(rng() % 4);
        s.tables[144 + i] = static_cast<uint8_t>(rng() % 56);
    }
    auto shuffled = [&rng](int n) {
        Bytes v(static_cast<size_t>(n));
        std::iota(v.begin(), v.end(), 0);
        std::shuffle(v.begin(), v.end(), rng);
        return v;
    };
    for (int n : {12, 12, 3, 3}) {
        const Bytes p = shuffled(n);
        s.permutations.insert(s.permutations.end(), p.begin(), p.end());
    }
    // The sensor's key comes from the descrambler's own derivation. KeyBlockEntryWorkedByHand is
    // what ties that derivation to hand-computed values.
    pq_descrambler_key_block(s.tables.data(), s.scrambling.key.data());
    std::copy_n(s.permutations.begin(), 12, s.scrambling.a12.begin());
    std::copy_n(s.permutations.begin() + 12, 12, s.scrambling.b12.begin());
    std::copy_n(s.permutations.begin() + 24, 3, s.scrambling.a3.begin());
    std::copy_n(s.permutations.begin() + 27, 3, s.scrambling.b3.begin());
    return s;
}

// The four steps written here, with OpenSSL for the cipher.
Bytes ReferenceDescramble(const Secrets& s, Bytes data) {
    // Step one swaps the bytes in pairs, and an odd last byte stays where it is. For example,
    // 13217 bytes leave byte 13216 unswapped.
    for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
    // Only whole 16-byte blocks are deciphered, and a tail of 1 to 15 bytes passes through. For
    // example, 37 bytes give 32 deciphered and 5 left.
    const size_t whole = data.size() / 16 * 16;
    const Bytes key(s.scrambling.key.begin(), s.scrambling.key.end());
    const Bytes plain = OpensslDecrypt(key, Bytes(data.begin(), data.begin() + static_cast<long>(whole)));
    std::copy(plain.begin(), plain.end(), data.begin());
    // Output byte j of a group joins the low nibble of input a[j], as its high nibble, with the
    // high nibble of input b[j]. A last group shorter than g is left as it is.
    const auto permute = [&data](const uint8_t* a, const uint8_t* b, size_t g) {
        for (size_t at = 0; at + g <= data.size(); at += g) {
            const Bytes in(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + g));
            for (size_t j = 0; j < g; ++j) data[at + j] = static_cast<uint8_t>((in[a[j]] & 0xF) << 4 | in[b[j]] >> 4);
        }
    };
    // The 12-byte groups are permuted first, then the 3-byte groups over that result. For example,
    // 40 bytes give three groups of 12 with 4 left, then thirteen groups of 3 with 1 left.
    permute(s.scrambling.a12.data(), s.scrambling.b12.data(), 12);
    permute(s.scrambling.a3.data(), s.scrambling.b3.data(), 3);
    return data;
}

// Clearing in TearDown keeps a key or permutations from one test out of the next.
class DescramblerState : public testing::Test {
protected:
    void TearDown() override { pq_descrambler_clear(); }
};

TEST_F(DescramblerState, KeyCreationHandsBackTheTablesAndWantsRoomFor168) {
    const Secrets s = MakeSecrets(1);
    Bytes out(168, 0xEE);
    uint32_t length = 0;
    // 167 bytes of room is one short of the 168 needed, so the call is refused with -1 and no key
    // is set.
    EXPECT_EQ(pq_descrambler_key_create(s.tables.data(), out.data(), 167, &length), -1);
    EXPECT_EQ(pq_descrambler_ready(), 0);
    ASSERT_EQ(pq_descrambler_key_create(s.tables.data(), out.data(), 168, &length), 0);
    EXPECT_EQ(length, 168u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 160), s.tables);
    // The 8 bytes after the tables come back zero.
    EXPECT_EQ(Bytes(out.begin() + 160, out.end()), Bytes(8, 0));
    EXPECT_EQ(pq_descrambler_ready(), 0);  // no permutations yet
    Bytes bad = s.permutations;
    // A repeated value inside the first 12-permutation makes it invalid.
    bad[3] = bad[4];
    EXPECT_EQ(pq_descrambler_set_permutations(bad.data()), -1);
    ASSERT_EQ(pq_descrambler_set_permutations(s.permutations.data()), 0);
    EXPECT_EQ(pq_descrambler_ready(), 1);
}

TEST_F(DescramblerState, PartialBlocksAndGroupsAgreeWithTheReference) {
    const Secrets s = MakeSecrets(2);
    Bytes out(168);
    uint32_t length = 0;
    ASSERT_EQ(pq_descrambler_key_create(s.tables.data(), out.data(), 168, &length), 0);
    ASSERT_EQ(pq_descrambler_set_permutations(s.permutations.data()), 0);
    std::mt19937 rng(3);
    // 13216 is a whole number of blocks and 13217 is one byte over. The smaller sizes cover
    // partial groups, a partial block, a single block, and lengths below one block or one pair.
    for (size_t n : {size_t{13216}, size_t{13217}, size_t{40}, size_t{37}, size_t{16}, size_t{11}, size_t{5},
                     size_t{2}, size_t{1}}) {
        Bytes data(n);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        Bytes mine = data;
        pq_descramble(mine.data(), static_cast<uint32_t>(n), 0);
        EXPECT_EQ(mine, ReferenceDescramble(s, data)) << n;
        Bytes untouched = data;
        pq_descramble(untouched.data(), static_cast<uint32_t>(n), 1);  // only flag 0 descrambles
        EXPECT_EQ(untouched, data);
        // The simulator's enciphering (its own code) is undone exactly.
        Bytes round = data;
        sensor_sim::Pqw7Sensor::Scramble(s.scrambling, round.data(), round.size());
        pq_descramble(round.data(), static_cast<uint32_t>(n), 0);
        EXPECT_EQ(round, data) << n;
    }
}

TEST_F(DescramblerState, FramesThroughTheDescrambler) {
    auto sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
    qsee_test::AttachSpiDevice(2, sensor);
    pa_configure_shared();
    ASSERT_EQ(pq_init(), 0);
    const Secrets s = MakeSecrets(4);
    sensor->scrambling = s.scrambling;
    // 68 by 118 pixels of 16 bits each, the frame size of the first chip.
    std::vector<uint16_t> image(68 * 118, 0);
    pq_frame frame{image.data(), 0, 0, 0, {0, 0}};

    // Switch off: the enciphered package is unpacked as it comes.
    sensor->ScheduleImage(0);
    ASSERT_EQ(pq_read_image(&frame), 0);
    EXPECT_NE(image, sensor->IntendedFrame());

    Bytes out(168);
    uint32_t length = 0;
    ASSERT_EQ(pq_descrambler_key_create(s.tables.data(), out.data(), 168, &length), 0);
    ASSERT_EQ(pq_descrambler_set_permutations(s.permutations.data()), 0);
    // The key and the permutations are set before the switch is turned on, and from then on the
    // frame matches the intended one.
    pq_descrambler_switch(1);
    sensor->ScheduleImage(0);
    ASSERT_EQ(pq_read_image(&frame), 0);
    EXPECT_EQ(image, sensor->IntendedFrame());
    EXPECT_TRUE(qsee_test::Logged("AES_rawdataInvshift=13212"));

    // Switch off again, sensor plain: untouched.
    pq_descrambler_switch(0);
    sensor->scrambling.reset();
    sensor->ScheduleImage(0);
    ASSERT_EQ(pq_read_image(&frame), 0);
    EXPECT_EQ(image, sensor->IntendedFrame());
    pq_exit();
}

}  // namespace
