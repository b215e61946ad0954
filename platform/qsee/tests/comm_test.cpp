/*
 * Tests the simulated inter-app messaging, biometric result reporting and shared-buffer calls of
 * the secure-environment test harness. Each test picks the running app through AppScope or
 * SetRunningApp, calls the C interface, then checks both the returned code and what the harness
 * recorded: sent messages, bio reports or registered buffers. FailInterAppCall and FailSharedCall
 * inject failures per call kind. Failing paths are checked to leave caller buffers and length
 * fields as they were by prefilling them with 0xEE. MakeEnvelope and OpenEnvelope build and read
 * envelopes directly, so their contents can be checked apart from the calls under test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qsee/qsee_test.h"

using namespace qsee_test;

namespace {
using Bytes = std::vector<uint8_t>;
}

// The sender is whichever app the AppScope makes current, not an argument, and on success length
// comes back as the number of envelope bytes written.
TEST(QseeMessages, EnvelopeCarriesSenderDestinationAndPayload) {
    uint8_t out[200];
    uint32_t length = sizeof out;
    {
        AppScope scope("vi7730");
        ASSERT_EQ(qsee_encapsulate_inter_app_message("alipay", reinterpret_cast<const uint8_t*>("hello"), 5, out, &length), 0);
    }
    // OpenEnvelope exposes the envelope's fields, so its wire contents are checked without going
    // through decapsulation.
    const auto opened = OpenEnvelope(Bytes(out, out + length));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->sender, "vi7730");
    EXPECT_EQ(opened->destination, "alipay");
    EXPECT_EQ(opened->payload, Bytes({'h', 'e', 'l', 'l', 'o'}));
    // Encapsulation also adds an entry to the harness's sent list, holding the destination and the
    // 5-byte payload rather than the whole envelope.
    const auto sent = SentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].destination, "alipay");
    EXPECT_EQ(sent[0].payload.size(), 5u);

    // The destination opens it and learns the sender; nobody else does.
    uint8_t payload[16];
    char source[QSEE_APP_NAME_SIZE];
    uint32_t payload_length = sizeof payload;
    {
        AppScope scope("alipay");
        // Opening as the destination fills source with the sender's name as a NUL-terminated
        // string and sets payload_length to the payload size.
        ASSERT_EQ(qsee_decapsulate_inter_app_message(source, out, length, payload, &payload_length), 0);
    }
    EXPECT_EQ(payload_length, 5u);
    EXPECT_STREQ(source, "vi7730");
    // The successful call overwrote payload_length with 5, so it must be set back to the buffer
    // size before the next attempt.
    payload_length = sizeof payload;
    // Without braces this scope lasts to the end of the test, so the next open comes from an app
    // that is neither sender nor destination.
    AppScope scope("keymaster");
    EXPECT_EQ(qsee_decapsulate_inter_app_message(source, out, length, payload, &payload_length),
              QSEE_ERROR_AUTHENTICATION);
}

// A valid envelope from another sender to the running app opens, while every one-bit change, a
// one-byte truncation, same-length junk, an envelope for another app and the old envelope after a
// reset are all refused.
TEST(QseeMessages, ForgedTamperedAndMisaddressedEnvelopesAreRefused) {
    const Bytes key(32, 0x5a);
    const Bytes good = MakeEnvelope("talvorkeymaster", "vi7730", key);
    AppScope scope("vi7730");
    uint8_t out[64];
    char source[QSEE_APP_NAME_SIZE];
    // Prefills out with 0xEE and restores length before each call; on failure it checks that no
    // output byte changed and that length still holds the buffer size, so a refusal is seen to
    // leak neither partial payload nor a size.
    auto open = [&](const Bytes& envelope) {
        std::memset(out, 0xEE, sizeof out);
        uint32_t length = sizeof out;
        const int32_t result =
            qsee_decapsulate_inter_app_message(source, envelope.data(), static_cast<uint32_t>(envelope.size()), out, &length);
        if (result != 0) {
            for (uint8_t b : out) EXPECT_EQ(b, 0xEE) << "nothing written";
            EXPECT_EQ(length, sizeof out);
        }
        return result;
    };
    ASSERT_EQ(open(good), 0);
    EXPECT_EQ(Bytes(out, out + 32), key);
    // The lowest bit of each envelope byte is flipped in turn, so any header or payload byte left
    // out of the authentication would let one of these opens succeed.
    for (size_t i = 0; i < good.size(); ++i) {
        Bytes tampered = good;
        tampered[i] ^= 0x01;
        ASSERT_NE(open(tampered), 0) << "byte " << i;
    }
    EXPECT_NE(open(Bytes(good.begin(), good.end() - 1)), 0);
    EXPECT_NE(open(Bytes(good.size(), 0x33)), 0);
    EXPECT_NE(open(MakeEnvelope("talvorkeymaster", "fingerprint", key)), 0);
    Reset();  // a new boot draws new keys
    // Reset also puts the host back as the running app, so the app must be set again before the
    // old envelope is tried.
    SetRunningApp("vi7730");
    EXPECT_NE(open(good), 0);
}

// Encapsulating 24 bytes needs 140 bytes of output, 116 of overhead; at 139 the call fails, writes
// nothing and sends nothing.
TEST(QseeMessages, TooSmallOutputsWriteNothing) {
    uint8_t out[200];
    std::memset(out, 0xEE, sizeof out);
    const uint8_t payload[24] = {1};
    uint32_t length = 24 + 115;  // one short of the envelope
    EXPECT_EQ(qsee_encapsulate_inter_app_message("alipay", payload, 24, out, &length), QSEE_ERROR_BUFFER_TOO_SMALL);
    // The length keeps the caller's 139 rather than being raised to the 140 needed.
    EXPECT_EQ(length, 139u);
    for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
    EXPECT_TRUE(SentMessages().empty());
    length = 140;
    ASSERT_EQ(qsee_encapsulate_inter_app_message("alipay", payload, 24, out, &length), 0);
    EXPECT_EQ(length, 140u);

    // MakeEnvelope takes sender, destination and payload; the destination is the host, which runs
    // by default, so decapsulation needs no scope and fails only because 23 bytes cannot hold the
    // 24-byte payload.
    const Bytes envelope = MakeEnvelope("alipay", "host", Bytes(24, 7));
    uint8_t small[23];
    std::memset(small, 0xEE, sizeof small);
    uint32_t small_length = sizeof small;
    char source[QSEE_APP_NAME_SIZE];
    EXPECT_EQ(qsee_decapsulate_inter_app_message(source, envelope.data(), static_cast<uint32_t>(envelope.size()),
                                                 small, &small_length),
              QSEE_ERROR_BUFFER_TOO_SMALL);
    for (uint8_t b : small) ASSERT_EQ(b, 0xEE);
}

TEST(QseeMessages, InjectedFailuresGiveTheirCodeOnceAndWriteNothing) {
    const uint8_t payload[24] = {9};
    const Bytes envelope = MakeEnvelope("alipay", "host", Bytes(24, 7));
    uint8_t out[200];
    char source[QSEE_APP_NAME_SIZE] = {};
    for (const InterAppCall call : {InterAppCall::Encapsulate, InterAppCall::Decapsulate}) {
        // The second call of this kind returns -9 once; the first and third succeed normally.
        FailInterAppCall(call, 2, -9);
        for (int n = 1; n <= 3; ++n) {
            std::memset(out, 0xEE, sizeof out);
            uint32_t length = sizeof out;
            const int32_t result =
                call == InterAppCall::Encapsulate
                    ? qsee_encapsulate_inter_app_message("alipay", payload, 24, out, &length)
                    : qsee_decapsulate_inter_app_message(source, envelope.data(),
                                                         static_cast<uint32_t>(envelope.size()), out, &length);
            if (n != 2) {
                EXPECT_EQ(result, 0) << n;
                continue;
            }
            EXPECT_EQ(result, -9);
            EXPECT_EQ(length, sizeof out);
            for (uint8_t b : out) ASSERT_EQ(b, 0xEE);
        }
    }
    // Only the two successful encapsulations are recorded: the injected failure sends nothing, and
    // decapsulations add no entries.
    EXPECT_EQ(SentMessages().size(), 2u);
}

TEST(QseeBio, RecordsTheResultRecordAndExtraData) {
    const qsee_bio_auth_result result{0, 1, 0x1122334455667788ull, 7, 0xAABBull};
    const uint8_t list[24] = {2, 0, 0, 0, 5};
    const qsee_bio_extra_data extra{list, 24};
    // Each call is recorded even though the harness makes it return -4, so two reports follow.
    SetBioResult(-4);
    EXPECT_EQ(bio_set_auth_result(&result, &extra), -4);
    EXPECT_EQ(bio_set_auth_result(&result, nullptr), -4);
    const auto reports = BioReports();
    ASSERT_EQ(reports.size(), 2u);
    // The record is little-endian: two 4-byte fields, the 64-bit value, then 7 and 0xAABB each
    // taking eight bytes, 32 in all.
    const Bytes expected = {0, 0, 0, 0, 1, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                            7, 0, 0, 0, 0, 0, 0, 0, 0xBB, 0xAA, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(reports[0].record, expected);
    ASSERT_TRUE(reports[0].extra.has_value());
    EXPECT_EQ(*reports[0].extra, Bytes(list, list + 24));
    // Passing no extra data records a report without extra bytes, not an empty extra.
    EXPECT_FALSE(reports[1].extra.has_value());
    static_assert(sizeof(qsee_bio_auth_result) == 32, "the record is 32 bytes on both targets");
}

// Registration accepts only ranges wholly inside one AllocSharedBuffer allocation, and the prepare
// calls accept only ranges inside a registered one.
TEST(QseeSharedBuffers, RegisteredRangesLieInsideOneAllocation) {
    auto* buffer = static_cast<uint8_t*>(AllocSharedBuffer(5000));
    ASSERT_NE(buffer, nullptr);
    // The allocation must end at or below 2^32, so each of its addresses fits in 32 bits.
    EXPECT_LE(reinterpret_cast<uintptr_t>(buffer) + 5000, 0x100000000ull);
    buffer[0] = ':';
    buffer[4999] = 1;
    EXPECT_NE(qsee_register_shared_buffer(buffer, 5001), 0);
    EXPECT_NE(qsee_register_shared_buffer(buffer - 1, 10), 0);
    // 4000 plus 0xFFFFFFFF overflows a 32-bit sum; the end must not wrap to a small value that
    // would pass the bounds check.
    EXPECT_NE(qsee_register_shared_buffer(buffer + 4000, 0xFFFFFFFFu), 0) << "no wrap-around";
    static uint8_t elsewhere[16];
    // A static array is valid memory but did not come from the shared allocator, so it is refused.
    EXPECT_NE(qsee_register_shared_buffer(elsewhere, 16), 0);
    EXPECT_NE(qsee_prepare_shared_buf_for_secure_read(buffer, 5000), 0) << "not registered yet";
    ASSERT_EQ(qsee_register_shared_buffer(buffer, 5000), 0);
    EXPECT_TRUE(SharedBufferRegistered(buffer));
    EXPECT_EQ(qsee_prepare_shared_buf_for_secure_read(buffer, 5000), 0);
    EXPECT_NE(qsee_prepare_shared_buf_for_secure_read(buffer, 5001), 0);
    EXPECT_EQ(qsee_prepare_shared_buf_for_nosecure_read(buffer, 5000), 0);
    EXPECT_EQ(qsee_deregister_shared_buffer(buffer), 0);
    EXPECT_NE(qsee_deregister_shared_buffer(buffer), 0);

    // FailSharedCall(call, n, code) fails the n-th next call of that kind once, with code or, when
    // none is given, some nonzero result; the retry succeeds.
    FailSharedCall(SharedCall::Register, 1, -7);
    EXPECT_EQ(qsee_register_shared_buffer(buffer, 10), -7);
    ASSERT_EQ(qsee_register_shared_buffer(buffer, 10), 0);
    FailSharedCall(SharedCall::PrepareSecure, 1);
    EXPECT_NE(qsee_prepare_shared_buf_for_secure_read(buffer, 10), 0);
    FailSharedCall(SharedCall::PrepareNonSecure, 1);
    EXPECT_NE(qsee_prepare_shared_buf_for_nosecure_read(buffer, 10), 0);
    FailSharedCall(SharedCall::Deregister, 1);
    // The failed deregistration leaves the buffer registered, so the next one succeeds and the
    // buffer can be freed.
    EXPECT_NE(qsee_deregister_shared_buffer(buffer), 0);
    EXPECT_EQ(qsee_deregister_shared_buffer(buffer), 0);
    FreeSharedBuffer(buffer);
}

// Guard pages bound a 100-byte allocation: its last byte is writable, one byte past it faults, and
// so does a read 4097 bytes before the start; volatile keeps the compiler from dropping these
// stray accesses.
TEST(QseeSharedBuffersDeathTest, AnOverrunHitsTheGuardPage) {
    auto* buffer = static_cast<volatile uint8_t*>(AllocSharedBuffer(100));
    ASSERT_NE(buffer, nullptr);
    buffer[99] = 1;
    EXPECT_DEATH(buffer[100] = 1, "");
    EXPECT_DEATH(static_cast<void>(buffer[-4097]), "");
    FreeSharedBuffer(const_cast<uint8_t*>(buffer));
}
