// pellorapp's data buffer: uploads and read-outs of command 46 inside the
// 20,000-byte bound, and the shared-buffer exchange of commands 53 and 54
// checked against the registered buffer and the data buffer. The normal
// world's buffers end at guard pages, so a copy past either end faults.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pa_transfer.h"
#include "qsee/qsee_test.h"
#include "qsee/ta_runner.h"
#include "sensor_sim/pqw7_sensor.h"
#include "test_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pa_test::CountLogged;
using qsee_test::TaRequest;
// Reads 32-bit word i of a response; word 0 is the status, where 0 means accepted and -1 refused.
const auto Word = pa_test::ResponseWord;

// Every call gets a zeroed buffer of this size, so bytes the handler never wrote read back as zero
// in the checks.
constexpr size_t kResponse = 2049;
// 68 × 118 × 2 = 16,048 bytes: the limit passed to command 54, and the capacity command 54 leaves
// behind.
constexpr uint32_t kFrameBytes = 68 * 118 * 2;

// Position-dependent bytes, so a misplaced or shifted chunk shows in a comparison; for example i =
// 1 with seed 7 gives (131 + 7) >> 2 = 34.
Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed) >> 2);
    return b;
}

Bytes Call(const TaRequest& request) {
    Bytes r(kResponse, 0);
    const Bytes& q = request.bytes();
    pa_cmd_transfer(q.data(), static_cast<uint32_t>(q.size()), r.data());
    return r;
}

// The opening upload request: direction 1, phase 1, length 0, and the announced total.
TaRequest First(uint32_t total) { return TaRequest(46).U32(1).U32(1).U32(0).U32(total); }

// Direction 1 with phase 2 for a middle chunk or 3 for the last; `stated` may differ from the
// bytes sent, to test the length checks.
TaRequest Chunk(const Bytes& data, uint32_t phase, uint32_t stated) {
    return TaRequest(46).U32(1).U32(phase).U32(stated).U32(0).Bytes(data);
}
TaRequest Chunk(const Bytes& data, uint32_t phase) { return Chunk(data, phase, static_cast<uint32_t>(data.size())); }

// Reads the buffer out to its end: the chunks' lengths and their bytes.
Bytes ReadAll(std::vector<int32_t>* lengths, std::vector<int32_t>* status) {
    Bytes all;
    // At most 40 reads, so a handler that never answers phase 3 cannot hang the test; 20,000 bytes
    // take only 20 reads.
    for (int guard = 0; guard < 40; ++guard) {
        // Direction 0 asks for the next chunk: word 1 is its phase, word 2 its length, and its
        // bytes start at byte 16.
        const Bytes r = Call(TaRequest(46).U32(0));
        if (Word(r, 0) != 0) break;
        lengths->push_back(Word(r, 2));
        status->push_back(Word(r, 1));
        all.insert(all.end(), r.begin() + 16, r.begin() + 16 + Word(r, 2));
        if (Word(r, 1) == 3) break;
    }
    return all;
}

// Each test must end with every block freed once the buffer is released.
class Transfer : public testing::Test {
protected:
    void TearDown() override {
        pa_transfer_release();
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    }
};

// Read-out chunks hold 1024 bytes whatever the upload chunks were: 2500 = 1024 + 1024 + 452, with
// phases 2, 2, 3.
TEST_F(Transfer, UploadOf2500BytesReadsBackIn1024_1024_452) {
    const Bytes data = Pattern(2500, 7);
    EXPECT_EQ(Word(Call(First(2500)), 0), 0);
    EXPECT_EQ(Word(Call(Chunk(Bytes(data.begin(), data.begin() + 1000), 2)), 0), 0);
    EXPECT_EQ(Word(Call(Chunk(Bytes(data.begin() + 1000, data.begin() + 2000), 2)), 0), 0);
    EXPECT_EQ(Word(Call(Chunk(Bytes(data.begin() + 2000, data.end()), 3)), 0), 0);
    std::vector<int32_t> lengths, status;
    EXPECT_EQ(ReadAll(&lengths, &status), data);
    EXPECT_EQ(lengths, (std::vector<int32_t>{1024, 1024, 452}));
    EXPECT_EQ(status, (std::vector<int32_t>{2, 2, 3}));
    EXPECT_EQ(pa_transfer.buffer, nullptr);
    // The buffer is freed after its last chunk is read, so a further read-out finds nothing.
    EXPECT_EQ(Word(Call(TaRequest(46).U32(0)), 0), -1);  // released once read
}

// 20 chunks of 1000 fill the bound exactly; they are read back as 19 × 1024 + 544, also 20 chunks.
TEST_F(Transfer, WholeBufferInTwentyChunks) {
    const Bytes data = Pattern(PA_TRANSFER_MAX, 3);
    ASSERT_EQ(Word(Call(First(PA_TRANSFER_MAX)), 0), 0);
    for (size_t k = 0; k < 20; ++k) {
        const Bytes chunk(data.begin() + static_cast<long>(1000 * k), data.begin() + static_cast<long>(1000 * k + 1000));
        ASSERT_EQ(Word(Call(Chunk(chunk, k == 19 ? 3 : 2)), 0), 0) << k;
    }
    std::vector<int32_t> lengths, status;
    EXPECT_EQ(ReadAll(&lengths, &status), data);
    EXPECT_EQ(lengths.size(), 20u);
}

// Every refusal answers word 0 = -1 and copies nothing.
TEST_F(Transfer, UploadRefusals) {
    // A total one past the bound is refused before anything is allocated.
    EXPECT_EQ(Word(Call(First(PA_TRANSFER_MAX + 1)), 0), -1);
    EXPECT_EQ(pa_transfer.buffer, nullptr);
    EXPECT_EQ(Word(Call(First(0xFFFFFFFFu)), 0), -1);
    // A chunk with no opening request before it has no buffer to go to.
    EXPECT_EQ(Word(Call(Chunk(Pattern(10, 1), 2)), 0), -1);  // no buffer

    // After 1000 of 1500 bytes, each refused case below must leave the offset at 1000.
    ASSERT_EQ(Word(Call(First(1500)), 0), 0);
    const Bytes head = Pattern(1000, 2);
    ASSERT_EQ(Word(Call(Chunk(head, 2)), 0), 0);
    struct Case {
        const char* what;
        TaRequest request;
    };
    // 1000 + 501 passes 1500; 401 is stated while 400 bytes are sent; 0xFFFFFFFF would wrap the
    // offset; the last two requests are too short to hold a chunk header.
    const Case cases[] = {
        {"past the total", Chunk(Pattern(501, 9), 2)},
        {"past the request", Chunk(Pattern(400, 9), 2, 401)},
        {"length wrapping round", Chunk(Pattern(400, 9), 2, 0xFFFFFFFFu)},
        {"header cut short", TaRequest(46).U32(1).U32(2).U32(0)},
        {"direction only", TaRequest(46).U16(1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Word(Call(c.request), 0), -1) << c.what;
        EXPECT_EQ(pa_transfer.offset, 1000u) << c.what;
    }
    // The last chunk must end at the total.
    qsee_test::ClearLog();
    // 1000 + 400 ends at 1400, not 1500, so phase 3 is refused; the zeros from 1400 up to the
    // 20,000-byte bound show the whole bound was allocated and left cleared.
    EXPECT_EQ(Word(Call(Chunk(Pattern(400, 9), 3)), 0), -1);
    EXPECT_EQ(CountLogged("\"PZ_TA: write length is error.\""), 1u);
    EXPECT_EQ(Bytes(pa_transfer.buffer, pa_transfer.buffer + 1000), head);
    EXPECT_EQ(Bytes(pa_transfer.buffer + 1400, pa_transfer.buffer + PA_TRANSFER_MAX), Bytes(PA_TRANSFER_MAX - 1400, 0));
}

// A smaller buffer (left by a frame read or command 54) is replaced: the whole
// 20,000 bytes then fit.
TEST_F(Transfer, FirstChunkReplacesASmallerBuffer) {
    // A 16,048-byte buffer is too small for a 20,000-byte total, so the opening request must swap
    // it; one live block shows the old one was freed.
    ASSERT_EQ(pa_transfer_replace(kFrameBytes), 0);
    ASSERT_EQ(Word(Call(First(PA_TRANSFER_MAX)), 0), 0);
    EXPECT_EQ(pa_transfer.capacity, PA_TRANSFER_MAX);
    EXPECT_EQ(Word(Call(Chunk(Pattern(PA_TRANSFER_MAX, 5), 3)), 0), 0);
    EXPECT_EQ(qsee_test::Heap().live_blocks, 1);
}

TEST_F(Transfer, FirstChunkWithoutMemory) {
    // The log names 20,000 although the total is 100: the opening request always allocates the
    // full bound.
    qsee_test::FailAllocation(1);
    EXPECT_EQ(Word(Call(First(100)), 0), -1);
    EXPECT_TRUE(qsee_test::Logged("\"PZ_TA: pz_malloc fail 20000\""));
    EXPECT_EQ(pa_transfer.buffer, nullptr);
}

// A record longer than its buffer is never read out.
TEST_F(Transfer, ReadOutStaysInsideTheAllocation) {
    // A length of 101 over a capacity of 100 must be refused, with the response left zero past
    // word 0.
    ASSERT_EQ(pa_transfer_replace(100), 0);
    pa_transfer.length = 101;
    const Bytes r = Call(TaRequest(46).U32(0));
    EXPECT_EQ(Word(r, 0), -1);
    EXPECT_EQ(Bytes(r.begin() + 4, r.end()), Bytes(kResponse - 4, 0));
}

// A normal-world buffer with its address in the request.
struct Shared {
    // Memory handed over by the normal world, freed when this object goes.
    explicit Shared(uint32_t n) : size(n), p(static_cast<uint8_t*>(qsee_test::AllocSharedBuffer(n))) {}
    ~Shared() { qsee_test::FreeSharedBuffer(p); }
    // The command id, three zero bytes, the buffer address as a 32-bit word, then the stated size.
    TaRequest Request(uint8_t id, uint32_t stated) const {
        return TaRequest(id).Zeros(3).U32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))).U32(stated);
    }
    uint32_t size;
    uint8_t* p;
};

// Command 54 copies the normal world's buffer into the data buffer, with 16,048 bytes as the most
// it accepts.
Bytes In(const TaRequest& request) {
    Bytes r(kResponse, 0);
    pa_cmd_shared_in(request.bytes().data(), static_cast<uint32_t>(request.bytes().size()), r.data(), kFrameBytes);
    return r;
}

// Command 53 copies the data buffer out to the normal world's buffer.
Bytes Out(const TaRequest& request) {
    Bytes r(kResponse, 0);
    pa_cmd_shared_out(request.bytes().data(), static_cast<uint32_t>(request.bytes().size()), r.data());
    return r;
}

TEST_F(Transfer, SharedBufferRoundTrip) {
    Shared in(3000);
    const Bytes data = Pattern(3000, 11);
    std::memcpy(in.p, data.data(), data.size());
    // After the copy the data buffer has a capacity of 16,048 and a length of 3000, and the normal
    // world's buffer is deregistered again.
    Bytes r = In(in.Request(54, 3000));
    EXPECT_EQ(Word(r, 1), 0);
    EXPECT_EQ(Word(r, 2), 0);
    EXPECT_EQ(pa_transfer.capacity, kFrameBytes);
    EXPECT_EQ(pa_transfer.length, 3000u);
    EXPECT_FALSE(qsee_test::SharedBufferRegistered(in.p));

    // Too small a buffer for the data: refused, the data kept for a retry.
    Shared small(2999);
    r = Out(small.Request(53, 2999));
    EXPECT_EQ(Word(r, 2), -1);
    EXPECT_TRUE(qsee_test::Logged("\"data size too short\""));
    EXPECT_EQ(Bytes(small.p, small.p + 2999), Bytes(2999, 0));

    Shared out(4096);
    // Word 1 gives the bytes copied out; a successful read-out frees the data buffer.
    r = Out(out.Request(53, 4096));
    EXPECT_EQ(Word(r, 1), 3000);
    EXPECT_EQ(Word(r, 2), 0);
    EXPECT_EQ(Bytes(out.p, out.p + 3000), data);
    EXPECT_EQ(pa_transfer.buffer, nullptr);
    EXPECT_FALSE(qsee_test::SharedBufferRegistered(out.p));
    EXPECT_TRUE(qsee_test::Logged("\"memcpy data buffer to shared buf:3000\""));

    // The record was used up by the earlier read-out, so this one finds nothing.
    r = Out(out.Request(53, 4096));
    EXPECT_EQ(Word(r, 2), -1);
    EXPECT_TRUE(qsee_test::Logged("\"data buffer is null\""));
}

// Sizes from the request never reach past the normal world's buffer nor
// past the data buffer.
TEST_F(Transfer, SharedBufferSizesChecked) {
    Shared in(kFrameBytes + 1);
    // One byte over the limit is refused before anything is copied, so the length stays 0.
    Bytes r = In(in.Request(54, kFrameBytes + 1));
    EXPECT_EQ(Word(r, 2), -1);
    EXPECT_TRUE(qsee_test::Logged("\"data size gt MAX_DATA_LEN\""));
    EXPECT_EQ(pa_transfer.length, 0u);

    Shared small(100);
    qsee_test::ClearLog();
    r = In(small.Request(54, 101));  // larger than the buffer: does not register
    EXPECT_EQ(Word(r, 2), -1);
    EXPECT_TRUE(qsee_test::Logged("qsee_register_shared_buffer returned error: -3"));
    // A stated size of zero is refused as well.
    r = In(small.Request(54, 0));
    EXPECT_EQ(Word(r, 2), -1);
    Bytes q = small.Request(54, 100).bytes();
    // The request is cut to 11 bytes, short of the full request.
    q.resize(11);
    Bytes cut(kResponse, 0);
    pa_cmd_shared_in(q.data(), 11, cut.data(), kFrameBytes);
    EXPECT_EQ(Word(cut, 2), -1);

    ASSERT_EQ(pa_transfer_replace(200), 0);
    // A length one past the capacity must be refused before any copy into the 400-byte buffer.
    pa_transfer.length = 201;  // a record that does not fit its buffer
    Shared out(400);
    r = Out(out.Request(53, 400));
    EXPECT_EQ(Word(r, 2), -1);
    EXPECT_EQ(Bytes(out.p, out.p + 400), Bytes(400, 0));
}

// Each shared-memory call is made to fail once for each command. Whatever failed, the command must
// answer -1 and log the error. Apart from a failed deregistration, the buffer must also not stay
// registered.
TEST_F(Transfer, SharedCallFailures) {
    struct Case {
        qsee_test::SharedCall call;
        uint8_t id;
        const char* message;
    };
    const Case cases[] = {
        {qsee_test::SharedCall::Register, 54, "qsee_register_shared_buffer returned error: -1"},
        {qsee_test::SharedCall::PrepareSecure, 54, "qsee_prepare_shared_buf_for_secure_read returned error: -1"},
        {qsee_test::SharedCall::Deregister, 54, "qsee_deregister_shared_buffer returned error: -1"},
        {qsee_test::SharedCall::Register, 53, "qsee_register_shared_buffer returned error: -1"},
        {qsee_test::SharedCall::PrepareNonSecure, 53, "qsee_prepare_shared_buf_for_nosecure_read returned error: -1"},
        {qsee_test::SharedCall::Deregister, 53, "qsee_deregister_shared_buffer returned error: -1"},
    };
    Shared buffer(64);
    for (const Case& c : cases) {
        // A data buffer of 64 full bytes is set up again for every case, so each case starts from
        // the same state.
        ASSERT_EQ(pa_transfer_replace(64), 0);
        pa_transfer.length = 64;
        qsee_test::ClearLog();
        qsee_test::FailSharedCall(c.call, 1);
        const Bytes r = c.id == 54 ? In(buffer.Request(54, 64)) : Out(buffer.Request(53, 64));
        EXPECT_EQ(Word(r, 2), -1) << c.message;
        EXPECT_TRUE(qsee_test::Logged(c.message)) << c.message;
        if (c.call != qsee_test::SharedCall::Deregister) {
            EXPECT_FALSE(qsee_test::SharedBufferRegistered(buffer.p)) << c.message;
        }
        qsee_test::FailSharedCall(c.call, 0);
        qsee_deregister_shared_buffer(buffer.p);  // what a failed deregistration left
    }
}

// Through the handler: an upload held at shutdown leaves no block.
TEST(TransferCommands, ThroughTheHandler) {
    // The sensor is attached to bus 2 before the application boots.
    auto sensor = std::make_shared<sensor_sim::Pqw7Sensor>();
    qsee_test::AttachSpiDevice(2, sensor);
    qsee_test::TaRunner runner{PELLORAPP_OBJECT, "fingerprint"};
    ASSERT_TRUE(runner.Boot());
    const Bytes data = Pattern(1500, 4);
    EXPECT_EQ(Word(runner.Send(First(1500), kResponse), 0), 0);
    EXPECT_EQ(Word(runner.Send(Chunk(data, 3), kResponse), 0), 0);
    // This read-out returns only the first 1024 bytes, with phase 2; command 53 below still copies
    // all 1500 bytes.
    Bytes r = runner.Send(TaRequest(46).U32(0), kResponse);
    EXPECT_EQ(Word(r, 1), 2);
    EXPECT_EQ(Bytes(r.begin() + 16, r.begin() + 16 + 1024), Bytes(data.begin(), data.begin() + 1024));
    Shared out(2000);
    r = runner.Send(out.Request(53, 2000), kResponse);
    EXPECT_EQ(Word(r, 1), 1500);
    EXPECT_EQ(Bytes(out.p, out.p + 1500), data);
    // A new upload is started and left open at shutdown; no block may be left at unload.
    EXPECT_EQ(Word(runner.Send(First(10), kResponse), 0), 0);
    runner.Shutdown();
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
}

}  // namespace
