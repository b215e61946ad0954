// pellorapp's bitmap commands on the simulated sensor: the frames and the
// calibration dump that command 29 prepares, read back through command 46;
// a later upload replacing the smaller buffer 29 left; the labelled-template
// deletion of command 34 and where its label ends; the labelled templates
// of commands 30 to 33 enrolled from read-out frames and verified through
// their cache.
#include <cstring>
#include <functional>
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
        return pa_test::ReadOutChunks([&] { return Send(TaRequest(46).U32(0)); });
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
    // The preprocessed frame of `crop` on the sensor, read out as the normal
    // world gets its bitmaps.
    Bytes Frame(const Bytes& crop) {
        Place(crop);
        GetBitmap(2);
        return ReadOut();
    }
    // Command 30 on `image`, uploaded whole.
    Bytes EnrolBitmap(const Bytes& image) {
        EXPECT_EQ(Upload(image, image.size()), (std::vector<int32_t>{0, 0}));
        return Send(TaRequest(30));
    }
    // Command 32 of `image` against `label`'s template.
    Bytes VerifyBitmap(const Bytes& image, const std::string& label) {
        EXPECT_EQ(Upload(image, image.size()), (std::vector<int32_t>{0, 0}));
        return Send(TaRequest(32).Text(label));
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

// The bitmap enrolment's commands, with the class of its own below.
class PellorappLabelled : public PellorappBitmaps {
protected:
    // Command 30 on each frame of `finger`'s impressions 1 to 4 at the five
    // places until progress 100: the images taken, or -1. Each answer's
    // coverage and quality are the preprocessor's rating of that frame.
    int EnrolBitmaps(int finger) {
        int32_t last = 0;
        int images = 0;
        for (int impression = 1; impression <= 4; ++impression) {
            for (fptest::Place place : kPlaces) {
                Place(Crop(finger, impression, place));
                const Bytes rated = GetBitmap(2);
                const Bytes r = EnrolBitmap(ReadOut());
                EXPECT_EQ(ResponseWord(r, 1), ResponseWord(rated, 1)) << finger << "/" << impression;
                EXPECT_EQ(ResponseWord(r, 2), ResponseWord(rated, 2)) << finger << "/" << impression;
                EXPECT_GE(ResponseWord(r, 0), last);
                last = ResponseWord(r, 0);
                ++images;
                if (last >= 100) return images;
            }
        }
        return -1;
    }
    int32_t Save(const std::string& label) { return ResponseWord(Send(TaRequest(31).Text(label)), 0); }
    // Command 32's index for the centre frame of `finger`'s `impression`.
    int32_t Verify(int finger, int impression, const std::string& label) {
        return ResponseWord(VerifyBitmap(Frame(Crop(finger, impression)), label), 0);
    }
    // Command 43: the bitmap register count.
    void SetBitmapCount(uint32_t count) { Send(TaRequest(43).U32(1).U32(1).U32(count)); }
    std::vector<std::string> IndexLabels() {
        std::vector<std::string> labels;
        const auto file = qsee_test::ReadHostFile(kRaw + "tpl_index_table");
        for (size_t at = 0; file && at + 264 <= file->size(); at += 264) {
            labels.emplace_back(reinterpret_cast<const char*>(file->data() + at),
                                strnlen(reinterpret_cast<const char*>(file->data() + at), 256));
        }
        return labels;
    }
    uint32_t IndexId(size_t record) {
        const auto file = qsee_test::ReadHostFile(kRaw + "tpl_index_table");
        return file && file->size() >= 264 * (record + 1) ? Le32(*file, 264 * record + 256) : 0;
    }
};

// 30 enrols read-out frames to progress 100, 31 saves under a label, 32
// verifies genuine impressions and rejects impostors, 33 releases a session,
// 34 deletes the label; a recognition and a study of the live slot after each
// of 30 to 33 finds nothing left pointing into what those commands freed.
TEST_F(PellorappLabelled, EnrolSaveVerifyCancelDelete) {
    ASSERT_NE(EnrolAndSave(104, 1), 0);
    auto recognise_and_study = [&](const char* after) {
        EXPECT_EQ(ResponseWord(Recognise(Crop(104, 5)), 0), 1) << after;
        Send(TaRequest(39).U32(1));
    };
    ASSERT_GE(EnrolBitmaps(103), 20);  // the bitmap register count
    recognise_and_study("30");
    EXPECT_EQ(Save("finger 103"), 0);
    recognise_and_study("31");
    EXPECT_EQ(IndexLabels(), std::vector<std::string>{"finger 103"});
    ASSERT_TRUE(qsee_test::ReadHostFile(kRaw + std::to_string(IndexId(0))).has_value());
    EXPECT_EQ(Save("finger 103"), -1);  // the session went with the save
    EXPECT_TRUE(qsee_test::Logged("FP_REQUEST_REG_SAVE:tempe_session==NULL!"));

    int genuine = 0;
    for (int impression = 5; impression <= 8; ++impression) {
        Place(Crop(103, impression));
        const Bytes rated = GetBitmap(2);
        qsee_test::ClearLog();
        const Bytes r = VerifyBitmap(ReadOut(), "finger 103");
        genuine += ResponseWord(r, 0) == 0 ? 1 : 0;
        EXPECT_EQ(ResponseWord(r, 1) > 0, ResponseWord(r, 0) == 0) << impression;  // a match scores
        EXPECT_EQ(ResponseWord(r, 3), ResponseWord(rated, 1)) << impression;   // coverage
        EXPECT_EQ(ResponseWord(r, 4), ResponseWord(rated, 2)) << impression;   // quality
        EXPECT_EQ(qsee_test::Logged("PZ_TA:the same template."), impression > 5) << impression;
        EXPECT_EQ(Send(TaRequest(46).U32(0))[0], 0xFF);  // the image went
        recognise_and_study("32");
    }
    EXPECT_GE(genuine, 3);
    for (int finger = 105; finger <= 110; ++finger) EXPECT_EQ(Verify(finger, 5, "finger 103"), -1) << finger;

    const Bytes r = EnrolBitmap(Frame(Crop(105, 1)));
    EXPECT_EQ(ResponseWord(r, 0), 5);  // a new session: one of 20 images
    EXPECT_EQ(ResponseWord(Send(TaRequest(33)), 0), 0);
    recognise_and_study("33");
    EXPECT_EQ(Save("finger 105"), -1);
    EXPECT_EQ(IndexLabels(), std::vector<std::string>{"finger 103"});

    EXPECT_EQ(ResponseWord(Send(TaRequest(34).Text("finger 103")), 0), 0);
    EXPECT_TRUE(IndexLabels().empty());
    const Bytes frame = Frame(Crop(103, 5));
    qsee_test::ClearLog();
    EXPECT_EQ(ResponseWord(VerifyBitmap(frame, "finger 103"), 0), -1);
    EXPECT_TRUE(qsee_test::Logged("PZ_TA:template not find."));
    EXPECT_EQ(ReadOut(), frame);  // refused: the image stays
    runner.Shutdown();
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
}

// Refused commands answer -1 and leave the data buffer, the session and the
// files as they were; a frame of too little coverage is rated, consumed and
// starts no session.
TEST_F(PellorappLabelled, RefusalsLeaveStateAsItWas) {
    SetBitmapCount(5);
    EXPECT_EQ(ResponseWord(Send(TaRequest(30)), 0), -1);
    EXPECT_TRUE(qsee_test::Logged("PZ_TA:data buffer is null."));
    EXPECT_EQ(ResponseWord(Send(TaRequest(32).Text("x")), 0), -1);
    EXPECT_EQ(ResponseWord(Send(TaRequest(31).Text("x")), 0), -1);
    EXPECT_EQ(qsee_test::ReadHostFile(kRaw + "tpl_index_table").value_or(Bytes{1}).size(), 0u);

    const Bytes frame = Frame(Crop(103, 1));
    for (size_t size : {size_t{kPixels} - 1, size_t{kPixels} + 1, size_t{2500}}) {
        Bytes data(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(std::min(size, frame.size())));
        data.resize(size, 0x55);
        EXPECT_EQ(Upload(data, data.size()), (std::vector<int32_t>{0, 0}));
        qsee_test::ClearLog();
        EXPECT_EQ(ResponseWord(Send(TaRequest(30)), 0), -1) << size;
        EXPECT_TRUE(qsee_test::Logged("PZ_TA:Transmit bitmap fail.")) << size;
        EXPECT_EQ(ResponseWord(Send(TaRequest(32).Text("x")), 0), -1) << size;
        EXPECT_EQ(ReadOut(), data) << size;
    }
    // An upload whose last chunk has not come.
    ASSERT_EQ(ResponseWord(Send(TaRequest(46).U32(1).U32(1).U32(0).U32(kPixels)), 0), 0);
    ASSERT_EQ(ResponseWord(Send(TaRequest(46).U32(1).U32(2).U32(4000).U32(0).Bytes(Bytes(frame.begin(), frame.begin() + 4000))), 0), 0);
    EXPECT_EQ(ResponseWord(Send(TaRequest(30)), 0), -1);
    pa_test::Bytes rest(frame.begin() + 4000, frame.end());
    ASSERT_EQ(ResponseWord(Send(TaRequest(46).U32(1).U32(3).U32(static_cast<uint32_t>(rest.size())).U32(0).Bytes(rest)), 0), 0);
    EXPECT_EQ(ResponseWord(Send(TaRequest(30)), 0), 20);  // now whole: one image of five

    // Too little of a finger: rated and answered, the session unchanged.
    const Bytes bare(kPixels, 0xFF);
    const Bytes r = EnrolBitmap(bare);
    EXPECT_EQ(ResponseWord(r, 0), 20);
    EXPECT_LT(ResponseWord(r, 1), 65);
    EXPECT_TRUE(qsee_test::Logged("iamge coverage is too small."));
    EXPECT_EQ(Send(TaRequest(46).U32(0))[0], 0xFF);
    Send(TaRequest(33));
    EXPECT_EQ(ResponseWord(EnrolBitmap(bare), 0), 0);  // no session made
    EXPECT_EQ(Save("x"), -1);

    // A template file that does not unpack, and an unknown label: the image stays.
    ASSERT_GT(EnrolBitmaps(103), 0);
    ASSERT_EQ(Save("x"), 0);
    const std::string file = kRaw + std::to_string(IndexId(0));
    const Bytes saved = qsee_test::ReadHostFile(file).value();
    qsee_test::WriteHostFile(file, Bytes(saved.size(), 0xA5));
    for (const char* label : {"x", "y"}) {
        const Bytes probe = Frame(Crop(103, 5));
        EXPECT_EQ(ResponseWord(VerifyBitmap(probe, label), 0), -1) << label;
        EXPECT_EQ(ReadOut(), probe) << label;
    }
    EXPECT_TRUE(qsee_test::Logged("PZ_TA:load template error."));
    qsee_test::WriteHostFile(file, saved);
    EXPECT_EQ(Verify(103, 1, "x"), 0);  // an impression the five images came from

    // The labels of 31 and 32 end after 255 bytes or at the request's end.
    ASSERT_GT(EnrolBitmaps(103), 0);
    EXPECT_EQ(ResponseWord(Send(TaRequest(31).Bytes(Bytes(300, 'L'))), 0), 0);
    EXPECT_EQ(IndexLabels(), (std::vector<std::string>{"x", std::string(255, 'L')}));
    const Bytes probe = Frame(Crop(103, 1));
    Upload(probe, probe.size());
    EXPECT_EQ(ResponseWord(Send(TaRequest(32).Bytes(Bytes(255, 'L'))), 0), 0);
    runner.Shutdown();
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
}

// The labelled cache never serves a template that is no longer the label's:
// a label saved again keeps its index id (31 drops the cache), and another
// group's index may give the same id to another template (the reload drops
// it). Shutdown with a session and a cached template leaves no block.
TEST_F(PellorappLabelled, CacheFollowsTheLabelsTemplate) {
    SetBitmapCount(10);
    ASSERT_GT(EnrolBitmaps(105), 0);
    ASSERT_EQ(Save("c"), 0);
    const uint32_t id = IndexId(0);
    const Bytes of_105 = qsee_test::ReadHostFile(kRaw + std::to_string(id)).value();
    EXPECT_EQ(Verify(105, 1, "c"), 0);  // now cached

    ASSERT_GT(EnrolBitmaps(106), 0);
    ASSERT_EQ(Save("c"), 0);
    ASSERT_EQ(IndexLabels(), std::vector<std::string>{"c"});
    ASSERT_EQ(IndexId(0), id);
    EXPECT_EQ(Verify(106, 1, "c"), 0);
    EXPECT_EQ(Verify(105, 1, "c"), -1);

    // Group 1 holds 105's template under the same label and id.
    const std::string group1 = "/persist/data/pzfp/raw/0_1/";
    qsee_test::WriteHostFile(group1 + "tpl_index_table", IndexRecord("c", id));
    qsee_test::WriteHostFile(group1 + std::to_string(id), of_105);
    ASSERT_EQ(Send(TaRequest(47).U32(1))[2048], 0);
    EXPECT_EQ(Verify(105, 1, "c"), 0);
    EXPECT_EQ(Verify(106, 1, "c"), -1);

    ASSERT_EQ(ResponseWord(EnrolBitmap(Frame(Crop(103, 1))), 0), 10);
    runner.Shutdown();
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
}

// Failing each allocation of 30, 31 and 32 in turn: each answers -1 or a
// result (a study that gave way still matches), a refused image stays for
// the next try, a failed save leaves no label, and nothing leaks.
TEST_F(PellorappLabelled, EachFailedAllocationAnswersAndLeaksNothing) {
    SetBitmapCount(5);
    const Bytes probe = Frame(Crop(103, 1));
    // Runs `send` with its nth allocation failing: false once it made fewer.
    auto fail_nth = [&](int64_t n, const std::function<Bytes()>& send, Bytes* answer) {
        const int64_t before = qsee_test::Heap("fingerprint").allocations;
        qsee_test::FailAllocation(n, false, "fingerprint");
        *answer = send();
        qsee_test::FailAllocation(0, false, "fingerprint");
        return qsee_test::Heap("fingerprint").allocations - before >= n;
    };
    Bytes r;
    for (int64_t n = 1;; ++n) {
        Send(TaRequest(33));
        Upload(probe, probe.size());
        if (!fail_nth(n, [&] { return Send(TaRequest(30)); }, &r)) break;
        const int32_t progress = ResponseWord(r, 0);
        if (progress == -1) {
            EXPECT_EQ(ReadOut(), probe) << n;
        }
        Upload(probe, probe.size());
        const int32_t retry = ResponseWord(Send(TaRequest(30)), 0);
        EXPECT_TRUE(progress == -1 || progress == 0 || progress == 20) << n << ": " << progress;
        EXPECT_EQ(retry, progress == 20 ? 40 : 20) << n;
    }
    for (int64_t n = 1;; ++n) {
        Send(TaRequest(33));
        ASSERT_GT(EnrolBitmaps(103), 0);
        const bool failed = fail_nth(n, [&] { return Send(TaRequest(31).Text("x")); }, &r);
        EXPECT_EQ(ResponseWord(r, 0), failed ? -1 : 0) << n;
        EXPECT_EQ(IndexLabels(), failed ? std::vector<std::string>{} : std::vector<std::string>{"x"}) << n;
        if (!failed) break;
    }
    for (int64_t n = 1;; ++n) {
        Send(TaRequest(34).Text("no such label"));  // drops the cache: the load is tried too
        Upload(probe, probe.size());
        if (!fail_nth(n, [&] { return Send(TaRequest(32).Text("x")); }, &r)) break;
        EXPECT_TRUE(ResponseWord(r, 0) == -1 || ResponseWord(r, 0) == 0) << n;
        Upload(probe, probe.size());
        EXPECT_EQ(ResponseWord(Send(TaRequest(32).Text("x")), 0), 0) << n;
    }
    runner.Shutdown();
    EXPECT_EQ(runner.blocks_left_at_unload(), 0);
}

}  // namespace
