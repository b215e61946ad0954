// The raw-data descrambler on one frame package of the first chip record
// (13,216 bytes), beside OpenSSL's AES-256-ECB decryption of the same bytes
// (and the descrambler's cipher step alone). Run it also with
// OPENSSL_ia32cap=~0x200000200000000 to compare with OpenSSL's table code,
// as on a processor without AES instructions.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <random>
#include <vector>

#include "pqw_descrambler.h"

namespace {

// The package is 826 blocks of 16 bytes.
constexpr size_t kPackage = 13216;

// The same seed always yields the same bytes, since each byte is the low byte of one mt19937
// output.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

void Descrambler(benchmark::State& state) {
    std::vector<uint8_t> tables = RandomBytes(160, 1);
    // Bytes 128 to 143 are kept within 0 to 3.
    for (int i = 0; i < 16; ++i) tables[128 + i] &= 3;
    const uint8_t permutations[30] = {3, 1, 4, 0, 5, 9, 2, 6, 8, 7, 11, 10, 0, 2, 4, 6, 8, 10,
                                      1, 3, 5, 7, 9, 11, 2, 0, 1, 1, 2, 0};
    // The key buffer is 168 bytes, and the created key's length is written into length.
    uint8_t out[168];
    uint32_t length = 0;
    // If either set-up step fails, the benchmark is skipped before timing starts.
    if (pq_descrambler_key_create(tables.data(), out, sizeof out, &length) != 0 ||
        pq_descrambler_set_permutations(permutations) != 0) {
        state.SkipWithError("descrambler set-up failed");
        return;
    }
    const std::vector<uint8_t> package = RandomBytes(kPackage, 2);
    std::vector<uint8_t> work(kPackage);
    for (auto _ : state) {
        // Descrambling works in place, so the original package is copied back each iteration, and
        // the copy is part of the measured time.
        work = package;
        pq_descramble(work.data(), kPackage, 0);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPackage));
    // The descrambler is cleared once after the loop; this is reached only after set-up succeeded.
    pq_descrambler_clear();
}

// The cipher step of the descrambler alone, block by block.
void DescramblerCipherOnly(benchmark::State& state) {
    // Seed 3 gives the same key as the OpenSSL benchmark, and seed 2 the same package, so both
    // decrypt identical bytes.
    const std::vector<uint8_t> key = RandomBytes(32, 3);
    aes256_schedule schedule;
    // The key schedule is built once, so only the block calls are timed.
    aes256_decrypt_schedule(key.data(), &schedule);
    const std::vector<uint8_t> package = RandomBytes(kPackage, 2);
    std::vector<uint8_t> work(kPackage);
    for (auto _ : state) {
        // Each block goes from package to work independently, so no copy-back is needed.
        for (size_t at = 0; at < kPackage; at += 16) aes256_decrypt_block(&schedule, &package[at], &work[at]);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPackage));
}

void OpensslAes256EcbDecrypt(benchmark::State& state) {
    const std::vector<uint8_t> key = RandomBytes(32, 3);
    const std::vector<uint8_t> package = RandomBytes(kPackage, 2);
    // The extra 16 bytes cover the block beyond the input that EVP_DecryptUpdate may need in its
    // output buffer.
    std::vector<uint8_t> work(kPackage + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        // Cipher initialisation sits inside the loop, so key set-up is timed here, unlike in the
        // cipher-only benchmark.
        EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
        // With padding off, and 13216 a multiple of 16, Update emits all 826 blocks.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_DecryptUpdate(ctx, work.data(), &n, package.data(), static_cast<int>(kPackage));
        benchmark::DoNotOptimize(work.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPackage));
}

BENCHMARK(Descrambler);
BENCHMARK(DescramblerCipherOnly);
BENCHMARK(OpensslAes256EcbDecrypt);

}  // namespace

BENCHMARK_MAIN();
