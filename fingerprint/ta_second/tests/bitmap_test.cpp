// pellorapp's bitmap commands on the simulated sensor: the frames and the
// calibration dump that command 29 prepares, read back through command 46;
// a later upload replacing the smaller buffer 29 left; the labelled-template
// deletion of command 34 and where its label ends.
#include <cstring>
#include <string>

#include "flows_fixture.h"
#include "qsee/qsee_test.h"

namespace {

using namespace pa_test;

constexpr uint32_t kWidth = 118;
constexpr uint32_t kHeight = 68;
constexpr uint32_t kPixels = kWidth * kHeight;
constexpr uint32_t kDumpSize = 114208;

uint32_t Le32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

bool AllZero(const Bytes& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

class PellorappBitmaps : public PellorappFlows {
protected:
    // Command 46's read-out to its last chunk: the bytes, or nothing when a
    // call is refused or a chunk's words disagree with the total.
    Bytes ReadOut() {
        Bytes data;
        for (;;) {
            const Bytes r = Send(TaRequest(46).U32(0));
            if (ResponseWord(r, 0) != 0) return {};
            const auto n = static_cast<size_t>(ResponseWord(r, 2));
            data.insert(data.end(), r.begin() + 16, r.begin() + 16 + static_cast<std::ptrdiff_t>(n));
            if (ResponseWord(r, 1) == 3) {
                if (data.size() != static_cast<size_t>(ResponseWord(r, 3))) return {};
                return data;
            }
        }
    }
    // Command 46's upload of `data` in chunks of `chunk` bytes: every word 0.
    std::vector<int32_t> Upload(const Bytes& data, size_t chunk) {
        std::vector<int32_t> answers;
        answers.push_back(
            ResponseWord(Send(TaRequest(46).U32(1).U32(1).U32(0).U32(static_cast<uint32_t>(data.size()))), 0));
        for (size_t at = 0; at < data.size(); at += chunk) {
            const size_t n = std::min(chunk, data.size() - at);
            TaRequest request(46);
            request.U32(1).U32(at + n == data.size() ? 3 : 2).U32(static_cast<uint32_t>(n)).U32(0);
            request.Bytes(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                data.begin() + static_cast<std::ptrdiff_t>(at + n)));
            answers.push_back(ResponseWord(Send(request), 0));
        }
        return answers;
    }
    Bytes GetBitmap(uint32_t kind, int32_t expected_word0 = 0) {
        const Bytes r = Send(TaRequest(29).U32(kind));
        EXPECT_EQ(ResponseWord(r, 0), expected_word0) << kind;
        return r;
    }
};

// Kind 2 captures the finger and hands its preprocessed frame with the result
// record; the last-frame kind hands the same frame again; kind 3 the raw
// frame; each read back through 46 and then gone.
TEST_F(PellorappBitmaps, FramesReadBackThroughTransfer) {
    Place(Crop(103, 1));
    const Bytes r = GetBitmap(2);
    const int32_t coverage = ResponseWord(r, 1);
    const int32_t quality = ResponseWord(r, 2);
    EXPECT_GT(coverage, 60);
    EXPECT_GT(quality, 10);
    const Bytes frame = ReadOut();
    ASSERT_EQ(frame.size(), kPixels);
    EXPECT_FALSE(AllZero(frame, 0, frame.size()));
    EXPECT_EQ(ResponseWord(Send(TaRequest(46).U32(0)), 0), -1);  // read once

    const Bytes again = GetBitmap(0);
    EXPECT_EQ(ResponseWord(again, 1), coverage);
    EXPECT_EQ(ResponseWord(again, 2), quality);
    EXPECT_EQ(ReadOut(), frame);

    GetBitmap(3);
    const Bytes raw = ReadOut();
    ASSERT_EQ(raw.size(), kPixels * 2);
    EXPECT_FALSE(AllZero(raw, 0, raw.size()));
}

// Kind 4: the calibration dump's fields, each array slot holding width x
// height values and zero after them; its raw frame is kind 3's.
TEST_F(PellorappBitmaps, CalibrationDump) {
    Place(Crop(105, 2));
    const Bytes enrol = Send(TaRequest(5));
    ASSERT_GT(ResponseWord(enrol, 0), 0);
    GetBitmap(3);
    const Bytes raw = ReadOut();
    ASSERT_EQ(raw.size(), kPixels * 2);
    GetBitmap(0);
    const Bytes record = Send(TaRequest(29).U32(0));
    ReadOut();

    GetBitmap(4);
    const Bytes dump = ReadOut();
    ASSERT_EQ(dump.size(), kDumpSize);
    EXPECT_EQ(Le32(dump, 0), 1u);
    const Bytes version = Send(TaRequest(42));
    EXPECT_TRUE(std::equal(dump.begin() + 4, dump.begin() + 68, version.begin()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dump.data() + 68)), "1111111");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dump.data() + 84)), "2222222");
    EXPECT_TRUE(AllZero(dump, 76, 84));
    EXPECT_TRUE(AllZero(dump, 92, 116));
    const size_t wide[] = {120, 19128, 38136, 57144, 76152};
    for (size_t at : wide) EXPECT_TRUE(AllZero(dump, at + kPixels * 2, at + 19008)) << at;
    EXPECT_TRUE(AllZero(dump, 95160 + kPixels, 104664));
    EXPECT_TRUE(AllZero(dump, 104664 + kPixels, 114168));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), dump.begin() + 57144));
    // The calibration's base levels and the base frame hold readings.
    EXPECT_FALSE(AllZero(dump, 19128, 19128 + kPixels * 2));
    EXPECT_FALSE(AllZero(dump, 38136, 38136 + kPixels * 2));
    // The tail: quality, coverage, the enrolment session's overlaps, then the
    // result record's ids, score and update flag.
    // Words 1 to 12 of the last-frame kind are the result record: coverage,
    // quality, ..., score (8), update (9), feature id (10), last match (11).
    const std::pair<size_t, size_t> tail[] = {{114172, 2}, {114176, 1},  {114188, 10}, {114192, 11},
                                              {114196, 8}, {114200, 10}, {114204, 9}};
    for (const auto& [at, word] : tail) EXPECT_EQ(static_cast<int32_t>(Le32(dump, at)), ResponseWord(record, word)) << at;
    EXPECT_NE(ResponseWord(record, 10), 0);
    Send(TaRequest(6));
}

// A refused 29 leaves the data buffer as it was; an upload of 46 replaces the
// smaller buffer 29 left, so a 19,000-byte upload reads back whole.
TEST_F(PellorappBitmaps, RefusalsKeepTheBufferAndUploadsReplaceIt) {
    Bytes data(2500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(Upload(data, 1000), (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(ResponseWord(Send(TaRequest(29)), 0), -1);  // no kind
    sensor->FailTransfer(1, -1, true);
    GetBitmap(2, -1);  // the frame cannot be read
    sensor->FailTransfer(0, 0);
    EXPECT_EQ(ReadOut(), data);

    GetBitmap(3);  // width x height x 2 bytes, less than an upload may need
    Bytes big(19000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 11 + (i >> 8));
    const std::vector<int32_t> answers = Upload(big, 4000);
    EXPECT_EQ(answers, std::vector<int32_t>(answers.size(), 0));
    EXPECT_EQ(ReadOut(), big);
}

const std::string kRaw = "/persist/data/pzfp/raw/0_0/";

Bytes IndexRecord(const std::string& label, uint32_t id) {
    Bytes r(264, 0);
    std::memcpy(r.data(), label.data(), std::min<size_t>(label.size(), 255));
    for (int i = 0; i < 4; ++i) r[256 + static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (8 * i));
    return r;
}

// Command 34's label ends at its terminator, after 255 bytes or at the
// request's end; a label that names nothing answers -1 and removes nothing.
TEST_F(PellorappBitmaps, DeleteLabelledTemplates) {
    const std::string longest(255, 'L');
    struct Case {
        const char* what;
        Bytes request_label;  // bytes from request byte 1
        int32_t word0;
        std::vector<std::string> left;  // the labels the index keeps
    };
    const Bytes longer = [&] {
        Bytes b(300, 'L');
        b.push_back(0);
        return b;
    }();
    const Case cases[] = {
        {"no terminator, the request ends", {'a'}, 0, {longest, "ab"}},
        {"cut at 255 bytes", longer, 0, {"a", "ab"}},
        {"terminator first", {'a', 'b', 0, 'x'}, 0, {"a", longest}},
        {"names nothing", {'z', 0}, -1, {"a", longest, "ab"}},
        {"empty request", {}, -1, {"a", longest, "ab"}},
    };
    for (const Case& c : cases) {
        Bytes index;
        const std::string labels[] = {"a", longest, "ab"};
        for (uint32_t id = 1; id <= 3; ++id) {
            const Bytes record = IndexRecord(labels[id - 1], id);
            index.insert(index.end(), record.begin(), record.end());
            qsee_test::WriteHostFile(kRaw + std::to_string(id), Bytes(40, static_cast<uint8_t>(id)));
        }
        qsee_test::WriteHostFile(kRaw + "tpl_index_table", index);
        runner.Shutdown();  // the index is read afresh
        EXPECT_EQ(runner.blocks_left_at_unload(), 0);
        ASSERT_TRUE(runner.Boot());
        EXPECT_EQ(ResponseWord(Send(TaRequest(34).Bytes(c.request_label)), 0), c.word0) << c.what;
        const auto file = qsee_test::ReadHostFile(kRaw + "tpl_index_table");
        ASSERT_TRUE(file.has_value()) << c.what;
        std::vector<std::string> left;
        for (size_t at = 0; at + 264 <= file->size(); at += 264) {
            left.emplace_back(reinterpret_cast<const char*>(file->data() + at),
                              strnlen(reinterpret_cast<const char*>(file->data() + at), 256));
        }
        EXPECT_EQ(left, c.left) << c.what;
    }
    // Every block of the application goes at shutdown.
    runner.Shutdown();
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
}

}  // namespace
