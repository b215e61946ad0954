// The enrol, recognize and study flows through the command handler, in this
// process, against the simulated sensor and the sandboxed files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "calibration_base.h"
#include "finger_windows.h"
#include "inprocess_service.h"
#include "pz_bitmap.h"
#include "pz_flows.h"
#include "pz_storage.h"
#include "token_claims.h"

namespace {

class Flows : public InProcessService {
protected:
    static Bytes U32(Bytes b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return b;
    }
    static Bytes Window(int finger, int impression, fptest::Place place = fptest::Place::Centre,
                        cv::Point offset = {0, 0}) {
        fptest::WindowSpec spec;
        spec.place = place;
        spec.offset = offset;
        const auto w = fptest::CutWindow(fptest::LoadFinger(finger, impression), spec);
        return Bytes(w.pixels.datastart, w.pixels.dataend);
    }
    void Calibrate() {
        sensor->SetFinger({});
        ASSERT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
        Command(U32(U32({41}, 1), 0));
    }
    // One enrolment image of this window: the response.
    Bytes Enrol(const Bytes& window) {
        sensor->SetFinger(window);
        return Command({5});
    }
    // Enrols windows of impressions 1 to 4 until progress 100: the codes seen.
    std::vector<int32_t> EnrolFinger(int finger) {
        std::vector<int32_t> codes;
        for (int impression = 1; impression <= 4; ++impression) {
            for (fptest::Place place : {fptest::Place::Centre, fptest::Place::Left, fptest::Place::Right,
                                        fptest::Place::Up, fptest::Place::Down}) {
                const Bytes out = Enrol(Window(finger, impression, place));
                codes.push_back(Word(out, 8));
                if (Word(out, 0) >= 100) return codes;
            }
        }
        return codes;
    }
    Bytes Save(uint32_t low, uint32_t high) { return Command(U32(U32({7}, low), high)); }
    Bytes Recognise(const Bytes& window, uint32_t tries = 3) {
        sensor->SetFinger(window);
        return Command(U32(U32({10}, tries), 0));
    }
};

// A frame whose checked area (rows 2-57, columns 2-125) has this mean and
// this many zero pixels, the rest of the frame 0.
std::vector<uint8_t> RawFrame(int32_t mean, int32_t zeros) {
    std::vector<uint8_t> frame(PZ_FRAME_BYTES, 0);
    const int32_t pixels = 56 * 124;
    const int32_t others = pixels - zeros;
    const int64_t sum = static_cast<int64_t>(mean) * pixels;
    int32_t k = 0;
    for (int32_t row = 2; row <= 57; ++row) {
        for (int32_t col = 2; col <= 125; ++col, ++k) {
            const int32_t v = k < zeros ? 0 : static_cast<int32_t>(sum / others + (k - zeros < sum % others ? 1 : 0));
            frame[2 * (row * 128 + col)] = static_cast<uint8_t>(v);
            frame[2 * (row * 128 + col) + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    return frame;
}

// Mean 699 with 301 zero pixels is an empty frame; 700, or 300 zeros, is not.
TEST_F(Flows, RawDataCheckEdges) {
    struct Case {
        int32_t mean, zeros;
        bool empty;
    };
    for (const Case c : {Case{699, 301, true}, Case{700, 301, false}, Case{699, 300, false}, Case{0, 6944, true}}) {
        const std::vector<uint8_t> frame = RawFrame(c.mean, c.zeros);
        std::copy(frame.begin(), frame.end(), pz_state.pre_image_frame);
        pz_state.pre_image = 1;
        qsee_test::ClearLog();
        const Bytes out = Command({5});
        EXPECT_TRUE(qsee_test::Logged("Rawdata Check : agv = " + std::to_string(c.mean) +
                                      " , zero_count = " + std::to_string(c.zeros)))
            << c.mean << " " << c.zeros;
        EXPECT_EQ(Word(out, 8) == 23, c.empty) << c.mean << " " << c.zeros;
        EXPECT_EQ(pz_state.pre_image, 0);
    }
}

// The overlay rule (enrol count 20, thresholds 75 and 75) and the bitmap
// enrolment's rollback test.
TEST_F(Flows, OverlayAndRollbackLimits) {
    struct Case {
        int16_t used;
        int32_t overlay, pre, flagged;
        int32_t fires;
    };
    const Case rule[] = {{4, 75, 76, 0, 1}, {3, 75, 76, 0, 0},  {11, 80, 90, 9, 1}, {11, 80, 90, 10, 0},
                         {12, 80, 90, 0, 0}, {5, 74, 90, 0, 0}, {5, 75, 75, 0, 0}};
    for (const Case& c : rule) {
        EnrolSession e{};
        e.nUsedNum = c.used;
        e.nOverlay = c.overlay;
        e.nPreOverlay = c.pre;
        EXPECT_EQ(pz_overlay_rule_fires(&e, c.flagged), c.fires) << c.used << " " << c.flagged;
    }
    const Case rollback[] = {{5, 76, 0, 0, 1}, {5, 75, 100, 0, 0}, {6, 100, 75, 0, 0}, {6, 0, 76, 0, 1}};
    for (const Case& c : rollback) {
        EnrolSession e{};
        e.nUsedNum = c.used;
        e.nOverlay = c.overlay;
        e.nPreOverlay = c.pre;
        EXPECT_EQ(pz_util_is_needRollBack(&e), c.fires) << c.used << " " << c.overlay << " " << c.pre;
    }
}

// The enrolment's quality check against enroll_params words 6 (coverage) and
// 7 (quality): a limit equal to the image's value passes, one above refuses
// (coverage first); the comparison is unsigned. The same raw frame is offered
// each time, in a fresh session.
TEST_F(Flows, EnrolmentCoverageAndQualityLimits) {
    Calibrate();
    ASSERT_EQ(Word(Enrol(Window(101, 1)), 8), 0);
    const int32_t coverage = pz_state.bitmap_info.coverage;
    const int32_t quality = pz_state.bitmap_info.quality;
    const std::vector<uint8_t> frame(pz_state.raw_image.buffer, pz_state.raw_image.buffer + PZ_FRAME_BYTES);
    Command({6});
    struct Case {
        int32_t coverage_limit, quality_limit, code;
    };
    const Case cases[] = {
        {coverage - 1, 0, 0}, {coverage, 0, 0}, {coverage + 1, 0, 15},
        {0, quality - 1, 0},  {0, quality, 0},  {0, quality + 1, 16},
        {coverage + 1, quality + 1, 15}, {-1, 0, 15}, {0, -1, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limits " << c.coverage_limit << "/" << c.quality_limit << " image "
                                        << coverage << "/" << quality);
        pz_state.enroll_params[6] = c.coverage_limit;
        pz_state.enroll_params[7] = c.quality_limit;
        std::copy(frame.begin(), frame.end(), pz_state.pre_image_frame);
        pz_state.pre_image = 1;
        EXPECT_EQ(Word(Command({5}), 8), c.code);
        EXPECT_EQ(pz_state.bitmap_info.coverage, coverage);
        EXPECT_EQ(pz_state.bitmap_info.quality, quality);
        Command({6});
    }
}

TEST_F(Flows, ScoreSplit) {
    struct Case {
        int32_t score, result, liveness;
    };
    for (const Case c : {Case{300, 44, 1}, Case{-300, -44, 1}, Case{0x2FF, 255, 2}, Case{44, 44, 0}, Case{0, 0, 0},
                         Case{INT32_MIN, 0, 0}}) {
        int32_t liveness = -1;
        EXPECT_EQ(pz_split_score(c.score, &liveness), c.result) << c.score;
        EXPECT_EQ(liveness, c.liveness) << c.score;
    }
}

// Stuck pixels fail the enrolment's defect-pixel test with code 6; the slot
// it reserved stays reserved. A healthy sensor passes.
TEST_F(Flows, BrokenPixelsGiveCode6) {
    Calibrate();
    for (int32_t row = 10; row < 50; ++row) {
        for (int32_t col = 20; col < 40; ++col) sensor->SetStuckPixel(row, col, 2000);
    }
    // A test code whose DAC step moves the healthy pixels (the reset value's
    // step, 1600 / (3 x 0x3C10), is 0) and a DAC that moves them by 990
    // levels, past the broken level's limit of 700.
    sensor->SetWord(0x088E, 0x0010);
    sensor->dac_gain = -30;
    const Bytes out = Enrol(Window(101, 1));
    EXPECT_EQ(Word(out, 8), 6);
    EXPECT_TRUE(qsee_test::Logged("defectPixelNUm = "));
    EXPECT_EQ(pz_state.gFpEnrollRecords[0].status, PZ_SLOT_RESERVED);
    EXPECT_GE(pz_state.bitmap_info.bad_pixels, 400);
    sensor = std::make_shared<sensor_sim::Pq77Sensor>();
    qsee_test::AttachSpiDevice(2, sensor);
    sensor->SetWord(0x088E, 0x0010);
    sensor->dac_gain = -30;
    EXPECT_EQ(Word(Enrol(Window(101, 1)), 8), 0);
}

// One finger of set-a enrolled through the commands, as the fixture of the
// tests that work on stored fingers.
class Enrolled : public Flows {
protected:
    void SetUp() override {
        Flows::SetUp();
        Calibrate();
        Command(U32({43}, 8));
        qsee_test::SetNowUs(5000000000ull);
        const auto codes = EnrolFinger(101);
        ASSERT_EQ(std::count(codes.begin(), codes.end(), 0), 8);
        const Bytes saved = Save(0x01020304u, 0x05060708u);
        ASSERT_EQ(Word(saved, 0), 1);
        feature_id = Word(saved, 4);
        saved_ms = static_cast<uint64_t>(Le(saved, 8, 4)) | static_cast<uint64_t>(Le(saved, 12, 4)) << 32;
    }
    std::string Item(const std::string& suffix = "") const { return "0/" + std::to_string(feature_id) + suffix; }
    std::vector<int32_t> List() {
        const Bytes out = Command({13});
        std::vector<int32_t> slots;
        for (int32_t i = 0; i < Word0(out); ++i) slots.push_back(Word(out, 4 + 4 * static_cast<size_t>(i)));
        return slots;
    }
    // A restart of the service: what start-up loads.
    void Restart() {
        pq_hw_close();
        pz_tz_app_shutdown();
        pz_tz_app_init();
        pq_open();
        // The client's start: the calibration of command 41.
        sensor->SetFinger({});
        Command(U32(U32({41}, 0), 0));
    }
    // A chunk of a bitmap command: id, step, the data's length and the image's.
    static Bytes BitmapChunk(uint8_t id, uint32_t step, const Bytes& data) {
        Bytes b = U32(U32(U32({id}, step), static_cast<uint32_t>(data.size())), 7680);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
    // A 7680-byte image sent to a bitmap command in two chunks: the last response.
    Bytes SendBitmap(uint8_t id, const Bytes& image) {
        Command(BitmapChunk(id, 1, Bytes(image.begin(), image.begin() + 5000)));
        return Command(BitmapChunk(id, 3, Bytes(image.begin() + 5000, image.end())));
    }
    int32_t feature_id = 0;
    uint64_t saved_ms = 0;
};

TEST_F(Enrolled, SavedFingerIsListedRecognisedAndRecorded) {
    EXPECT_GE(saved_ms, 5000000u);
    EXPECT_EQ(feature_id, g_feature_table.entries[0].feature_id);
    EXPECT_TRUE(File(Item()).has_value());
    EXPECT_EQ(File(Item(".back")), File(Item()));
    EXPECT_EQ(List(), std::vector<int32_t>{1});
    // Id 109: one 24-byte record.
    const Bytes all = Command({109});
    EXPECT_EQ(Word0(all), 1);
    EXPECT_EQ(Word(all, 8), 0);
    EXPECT_EQ(Word(all, 12), feature_id);
    EXPECT_EQ(Le(all, 16, 4), 0x01020304u);
    EXPECT_EQ(Le(all, 20, 4), 0x05060708u);
    EXPECT_EQ(Le(all, 24, 4), static_cast<uint32_t>(saved_ms));
    EXPECT_EQ(Le(all, 28, 4), 0u);
    EXPECT_EQ(Word(all, 32), 0);
    // Recognised after a restart: its slot, score and feature id.
    Restart();
    EXPECT_EQ(List(), std::vector<int32_t>{1});
    const Bytes r = Recognise(Window(101, 5));
    EXPECT_EQ(Word(r, 24), 1);
    EXPECT_EQ(Word0(r), 1);
    EXPECT_EQ(Word(r, 16), feature_id);
    EXPECT_GT(Word(r, 4), 0);
    EXPECT_EQ(pz_last_matched_slot, 0);
    // Another finger is not.
    const Bytes other = Recognise(Window(103, 5));
    EXPECT_EQ(Word(other, 24), 2);
    EXPECT_EQ(Word0(other), 0);
    // A second enrolment of the same finger is refused as a duplicate.
    const Bytes dup = Enrol(Window(101, 1));
    EXPECT_EQ(Word(dup, 8), 12);
    EXPECT_EQ(pz_state.bitmap_info.duplicate_feature_id, feature_id);
    // Nothing to save without an enrolment; cancel frees the reserved slot.
    EXPECT_EQ(pz_state.gFpEnrollRecords[1].status, PZ_SLOT_RESERVED);
    Command({6});
    EXPECT_EQ(pz_state.gFpEnrollRecords[1].status, PZ_SLOT_FREE);
    EXPECT_EQ(pz_state.gFpEnrollRecords[0].status, PZ_SLOT_ENROLLED);
    EXPECT_EQ(Word0(Save(1, 2)), -1);
}

// Tries: 0 and 11 give 3 identifications, 1 gives one and no retry.
TEST_F(Enrolled, RecognitionTries) {
    for (const auto& [asked, made] : {std::pair{0u, 3u}, std::pair{11u, 3u}, std::pair{1u, 1u}, std::pair{5u, 5u}}) {
        qsee_test::ClearLog();
        const Bytes r = Recognise(Window(104, 6), asked);
        EXPECT_EQ(Word(r, 24), 2) << asked;
        size_t n = 0;
        for (const auto& line : qsee_test::LogLines()) n += line.text.find("IdentifyImage return") != std::string::npos;
        EXPECT_EQ(n, made) << asked;
    }
    // Nothing enrolled: code 21.
    Command(U32(U32({12}, 1), static_cast<uint32_t>(feature_id)));
    EXPECT_EQ(Word(Recognise(Window(101, 5)), 24), 21);
}

// Id 39: slot numbers 0 and 6 only set the relay byte; only the slot the
// last recognition matched is studied and written (another enrolled slot
// keeps its item), the calibration is saved in every case.
TEST_F(Enrolled, TemplateUpdateTouchesOnlyTheMatchedSlot) {
    EXPECT_EQ(Command(U32({39}, 0))[PZ_RELAY_OFFSET], 0xFF);
    EXPECT_EQ(Command(U32({39}, 6))[PZ_RELAY_OFFSET], 5);
    // A second finger in slot 2, which a study of slot 1's match must not rewrite.
    EnrolFinger(102);
    ASSERT_EQ(Word0(Save(3, 4)), 2);
    ASSERT_EQ(Word(Recognise(Window(101, 5)), 24), 1);
    qsee_test::ClearJournal();
    EXPECT_EQ(Command(U32({39}, 2))[PZ_RELAY_OFFSET], 0);
    bool calibration = false;
    for (const auto& e : qsee_test::Journal()) {
        EXPECT_EQ(e.path.find("/persist/data/0/"), std::string::npos) << e.op << " " << e.path;
        calibration |= e.op == "write" && e.path == "/persist/data/calibration_data";
    }
    EXPECT_TRUE(calibration);
    // The match is used up: slot 1 is not studied either.
    const Bytes item = *File(Item());
    EXPECT_EQ(Command(U32({39}, 1))[PZ_RELAY_OFFSET], 0);
    EXPECT_EQ(File(Item()), item);
    // After a new match slot 1 learns; when it kept the probe the item is rewritten.
    int32_t learnt = 0;
    for (int impression = 5; impression <= 8 && learnt == 0; ++impression) {
        if (Word(Recognise(Window(101, impression)), 24) != 1) continue;
        EXPECT_EQ(Command(U32({39}, 1))[PZ_RELAY_OFFSET], 0);
        learnt = File(Item()) != item ? 1 : 0;
    }
    ASSERT_EQ(learnt, 1);
    const Bytes updated = *File(Item());
    EXPECT_EQ(Le(updated, 4, 4), 1u);
    EXPECT_EQ(pz_state.gFpEnrollRecords[0].nUpdate, 0);
    Restart();
    EXPECT_EQ(List(), (std::vector<int32_t>{1, 2}));
}

// No stored template stays in the packing or the read-back buffer once a
// command is done: not after the save, the load at start-up, a study written
// back at its tenth update (which reads it back and rewrites the backup), nor
// a labelled template's save or load.
TEST_F(Enrolled, NoStoredTemplateStaysInTheStorageBuffers) {
    struct Buffer {
        const char* what;
        const uint8_t* bytes;
    };
    const Buffer buffers[] = {{"packing buffer", g_pack_buffer}, {"read-back buffer", g_item_readback}};
    const auto labelled = [] {
        return File("featuretable/" + std::to_string(seek_IndexIdFromList("l", nullptr))).value_or(Bytes{});
    };
    const Bytes image = Window(101, 2);
    struct Operation {
        const char* what;
        std::function<Bytes()> run;  // the stored bytes it wrote or read
        size_t header;               // bytes before the packed template
    };
    const Operation operations[] = {
        {"the save", [&] { return *File(Item()); }, PZ_ITEM_HEADER_BYTES},
        {"the load",
         [&] {
             Restart();
             return *File(Item());
         },
         PZ_ITEM_HEADER_BYTES},
        {"a study written back",
         [&] {
             // Read back when the tenth write (the update count at 9 before)
             // rewrote the backup too.
             bool read_back = false;
             for (int impression = 5; impression <= 8 && !read_back; ++impression) {
                 Bytes item = *File(Item());
                 std::fill(item.begin() + 4, item.begin() + 8, uint8_t{0});
                 item[4] = 9;
                 qsee_test::WriteHostFile("/persist/data/" + Item(), item);
                 if (Word(Recognise(Window(101, impression)), 24) == 1) Command(U32({39}, 1));
                 read_back = Le(*File(Item()), 4, 4) == 10 && File(Item(".back")) == File(Item());
             }
             EXPECT_TRUE(read_back);
             return *File(Item());
         },
         PZ_ITEM_HEADER_BYTES},
        {"a labelled template's save",
         [&] {
             SendBitmap(30, image);
             Command({31, 'l', 0});
             return labelled();
         },
         0},
        {"a labelled template's load",
         [&] {
             SendBitmap(32, image);
             EXPECT_EQ(Word0(Command(BitmapChunk(32, 4, Bytes{'l', 0}))), 0);
             return labelled();
         },
         0},
    };
    for (const Operation& op : operations) {
        const Bytes stored = op.run();
        ASSERT_GE(stored.size(), op.header + 96) << op.what;
        // A window from the middle of the packed template.
        const auto from = stored.begin() + static_cast<std::ptrdiff_t>(op.header + (stored.size() - op.header) / 2);
        const Bytes window(from, from + 48);
        for (const Buffer& b : buffers) {
            EXPECT_TRUE(std::search(b.bytes, b.bytes + PZ_PACK_BYTES, window.begin(), window.end()) ==
                        b.bytes + PZ_PACK_BYTES)
                << b.what << " after " << op.what;
        }
    }
}

// Deletion: five zero ids remove every finger, four remove none; a count
// whose ids do not lie inside the request is refused.
TEST_F(Enrolled, DeletionByIdsAndByZeros) {
    Bytes four = U32({12}, 4);
    four.resize(four.size() + 16, 0);
    EXPECT_EQ(Word0(Command(four)), 0);
    EXPECT_EQ(List(), std::vector<int32_t>{1});
    EXPECT_EQ(Word0(Command(U32({12}, 2))), -1);  // two ids announced, none sent
    EXPECT_EQ(List(), std::vector<int32_t>{1});
    Bytes five = U32({12}, 5);
    five.resize(five.size() + 20, 0);
    EXPECT_EQ(Word0(Command(five)), 0);
    EXPECT_TRUE(List().empty());
    EXPECT_FALSE(File(Item()).has_value());
    EXPECT_FALSE(File(Item(".back")).has_value());
    Restart();
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(Word0(Command(U32({109}, 0))), 0);
}

// A failed removal answers -1; the slot is cleared all the same.
TEST_F(Enrolled, FailedRemovalAnswersMinusOne) {
    qsee_test::FailFileCall(qsee_test::FileCall::Remove, 1);
    EXPECT_EQ(Word0(Command(U32(U32({12}, 1), static_cast<uint32_t>(feature_id)))), -1);
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(DeleteReferIndexRecord(1), -1);
    EXPECT_TRUE(qsee_test::Logged("DeleteReferIndexRecord failed , Index  = 1"));
}

// Item files name no slot, and the stored format holds nothing that binds
// one to its slot: one finger's item (with its .back) copied over another's
// is loaded into the slot it is found in, both ways. The finger left in place
// still identifies, the one overwritten no longer does, a stranger never.
class SwappedItems : public Enrolled, public testing::WithParamInterface<int> {};

TEST_P(SwappedItems, LoadWhereTheyLie) {
    EnrolFinger(102);
    const Bytes saved = Save(3, 4);
    ASSERT_EQ(Word0(saved), 2);
    const int32_t ids[2] = {feature_id, Word(saved, 4)};
    const int fingers[2] = {101, 102};
    const int from = GetParam();
    const int to = 1 - from;
    for (const char* suffix : {"", ".back"}) {
        const std::string prefix = "/persist/data/0/";
        qsee_test::WriteHostFile(prefix + std::to_string(ids[to]) + suffix,
                                 *qsee_test::ReadHostFile(prefix + std::to_string(ids[from]) + suffix));
    }
    Restart();
    ASSERT_EQ(List(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Word(Recognise(Window(fingers[from], 5)), 24), 1);
    EXPECT_EQ(Word(Recognise(Window(fingers[to], 5)), 24), 2);
    EXPECT_EQ(Word(Recognise(Window(103, 5)), 24), 2);
    // The overwritten slot alone recognises the finger left in place.
    pz_state.gFpEnrollRecords[from].status = PZ_SLOT_FREE;
    const Bytes moved = Recognise(Window(fingers[from], 5));
    EXPECT_EQ(Word(moved, 24), 1);
    EXPECT_EQ(Word(moved, 16), ids[to]);
}

INSTANTIATE_TEST_SUITE_P(BothWays, SwappedItems, testing::Values(0, 1));

// Faults while the templates load lose nothing once they clear.
TEST_F(Enrolled, TransientLoadFaultsLoseNoFinger) {
    struct Fault {
        const char* name;
        void (*arm)();
        void (*clear)();
    };
    const Fault faults[] = {
        {"reads fail", [] { qsee_test::FailFileCall(qsee_test::FileCall::Read, 1, true); },
         [] { qsee_test::FailFileCall(qsee_test::FileCall::Read, 0); }},
        {"opens fail", [] { qsee_test::FailFileCall(qsee_test::FileCall::Open, 1, true); },
         [] { qsee_test::FailFileCall(qsee_test::FileCall::Open, 0); }},
        {"no file service", [] { qsee_test::SetFileServiceAvailable(false); },
         [] { qsee_test::SetFileServiceAvailable(true); }},
        {"one short read", [] { qsee_test::ShortRead(1, 16); }, [] {}},
        {"item reads fail", [] { qsee_test::FailFileCall(qsee_test::FileCall::Read, 3, true); },
         [] { qsee_test::FailFileCall(qsee_test::FileCall::Read, 0); }},
    };
    const auto table = File("0/pzfeature_table");
    const auto item = File(Item());
    for (const Fault& f : faults) {
        f.arm();
        Restart();
        List();
        f.clear();
        EXPECT_EQ(List(), std::vector<int32_t>{1}) << f.name;
        EXPECT_EQ(File("0/pzfeature_table"), table) << f.name;
        EXPECT_EQ(File(Item()), item) << f.name;
    }
}

// At load: a corrupt item comes back from its backup, a corrupt backup from
// its item; both corrupt free the slot and leave both files as they were.
TEST_F(Enrolled, CorruptCopiesAtLoad) {
    const Bytes good = *File(Item());
    Bytes bad = good;
    bad[100] ^= 0x10;
    const std::string item = "/persist/data/" + Item();
    for (const char* which : {"", ".back"}) {
        qsee_test::WriteHostFile(item + which, bad);
        Restart();
        EXPECT_EQ(List(), std::vector<int32_t>{1}) << which;
        EXPECT_EQ(File(Item()), good) << which;
        EXPECT_EQ(File(Item(".back")), good) << which;
    }
    qsee_test::WriteHostFile(item, bad);
    qsee_test::WriteHostFile(item + ".back", bad);
    Restart();
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(File(Item()), bad);
    EXPECT_EQ(File(Item(".back")), bad);
    EXPECT_EQ(g_feature_table.entries[0].used, 0u);
}

// A calibration file torn by a power cut (new bytes before old ones, its
// checksums failing) is replaced at the next boot's calibration: the stored
// finger is recognised again.
TEST_F(Enrolled, TornCalibrationIsReplacedAtBoot) {
    auto file = File("calibration_data");
    ASSERT_TRUE(file.has_value());
    for (size_t i = 100; i < 20000; ++i) (*file)[i] ^= 0x5A;
    qsee_test::WriteHostFile("/persist/data/calibration_data", *file);
    Restart();
    EXPECT_TRUE(qsee_test::Logged("can't load base,maybe algorithm error, pls check"));
    EXPECT_EQ(pz_state.g_IfUpdateCalibrationBSuccess, 1);
    EXPECT_EQ(Word(Recognise(Window(101, 5)), 24), 1);
}

// A group switch loads the other group's fingers and back.
// A recognition tells the payment side: the alipay message, sealed for the
// payment application, behind the length word at byte 156; the finger list
// follows the stored slots from start-up on.
TEST_F(Enrolled, RecognitionNotifiesThePaymentSide) {
    std::filesystem::remove(qsee_test::HostPath("/persist/data/ifaa_fplist"));
    Restart();
    EXPECT_EQ(File("ifaa_fplist"), U32(U32({}, 1), static_cast<uint32_t>(feature_id)));
    const auto recognise = [&](const Bytes& window) {
        sensor->SetFinger(window);
        Bytes request = U32(U32({10}, 3), 0);
        request.resize(29, 0);
        return Command(U32(U32(request, 1), 0xAABBCCDDu));
    };
    for (const auto& [finger, matched] : {std::pair{101, true}, std::pair{103, false}}) {
        const Bytes r = recognise(Window(finger, 5));
        ASSERT_EQ(Word(r, 24), matched ? 1 : 2) << finger;
        const auto length = static_cast<size_t>(Word(r, 156));
        ASSERT_GT(length, 0u);
        ASSERT_LE(length, 511u);
        const auto opened = qsee_test::OpenEnvelope(Bytes(r.begin() + 160, r.begin() + 160 + static_cast<long>(length)));
        ASSERT_TRUE(opened.has_value()) << finger;
        EXPECT_EQ(opened->destination, "alipay");
        const Bytes& m = opened->payload;
        ASSERT_EQ(m.size(), 24u);
        EXPECT_EQ(Le(m, 0, 4), 0x71887080u);
        EXPECT_EQ(Le(m, 4, 4), matched ? 1u : 0u) << finger;
        EXPECT_EQ(Word(m, 8), matched ? feature_id : 0) << finger;
    }
    // A request too short to carry the payment type names no payment.
    const Bytes plain = Recognise(Window(101, 5));
    EXPECT_EQ(Word(plain, 24), 1);
    EXPECT_EQ(Bytes(plain.begin() + 160, plain.begin() + 160 + 511), Bytes(511, 0));
}

// The response lies in normal-world memory, which another thread may rewrite
// while command 10 runs (here: at every log line, after the flow's own
// writes). The payment side takes the result and the finger from the flow:
// an impostor whose response claims the enrolled finger gets no token, the
// finger itself gets one.
TEST_F(Enrolled, TokenFollowsTheFlowNotTheSharedResponse) {
    Bytes token(69, 0);
    token[0] = 2;
    const uint64_t user = 0x0506070801020304ull;  // the saved secure user id
    for (int i = 0; i < 8; ++i) token[9 + static_cast<size_t>(i)] = static_cast<uint8_t>(user >> (8 * i));
    token_claims::PutFingerprint(token, 0);
    const Bytes key(32, 0xC5);
    const Bytes envelope = qsee_test::MakeEnvelope("keymaster", qsee_test::RunningApp(), key);
    Bytes token_request = U32(U32(U32({51}, 0), 12), static_cast<uint32_t>(envelope.size()));
    token_request.insert(token_request.begin() + 1, token.begin(), token.end());
    token_request.insert(token_request.end(), envelope.begin(), envelope.end());
    for (const auto& [finger, signed_token] : {std::pair{103, false}, std::pair{101, true}}) {
        sensor->SetFinger(Window(finger, 5));
        Bytes request = U32(U32({10}, 1), 0);
        Bytes out(2049, 0);
        qsee_test::SetLogHook([&](const qsee_test::LogLine&) {
            for (const auto& [at, v] : {std::pair{0, 1}, std::pair{4, 200}, std::pair{16, feature_id}}) {
                for (int i = 0; i < 4; ++i) out[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
            }
        });
        pz_tz_app_cmd_handler(request.data(), static_cast<uint32_t>(request.size()), out.data(), 2049);
        qsee_test::SetLogHook(nullptr);
        pq_open();
        EXPECT_EQ(Word(out, 24), signed_token ? 1 : 2) << finger;
        const Bytes response = Command(token_request);
        EXPECT_EQ(response[2048], signed_token ? 0 : 0xFF) << finger;
        EXPECT_EQ(Bytes(response.begin() + 37, response.begin() + 69) == Bytes(32, 0), !signed_token) << finger;
    }
}

// Only the last recognition signs a token or teaches its template: one that
// stops before any identification (an empty frame, no finger, a blank
// window) still ends the match before it. A genuine match signs one token.
TEST_F(Enrolled, OnlyTheLastRecognitionSignsAToken) {
    Bytes token(69, 0);
    token[0] = 2;
    const uint64_t user = 0x0506070801020304ull;  // the saved secure user id
    for (int i = 0; i < 8; ++i) token[9 + static_cast<size_t>(i)] = static_cast<uint8_t>(user >> (8 * i));
    token_claims::PutFingerprint(token, 0);
    const Bytes envelope = qsee_test::MakeEnvelope("keymaster", qsee_test::RunningApp(), Bytes(32, 0xC5));
    Bytes token_request = U32(U32(U32({51}, 0), 12), static_cast<uint32_t>(envelope.size()));
    token_request.insert(token_request.begin() + 1, token.begin(), token.end());
    token_request.insert(token_request.end(), envelope.begin(), envelope.end());
    auto signs = [&] {
        const Bytes r = Command(token_request);
        return r[PZ_RELAY_OFFSET] == 0 && Bytes(r.begin() + 37, r.begin() + 69) != Bytes(32, 0);
    };
    const Bytes finger = Window(101, 5);
    const std::vector<uint8_t> empty = RawFrame(0, 6944);
    struct Case {
        const char* what;
        bool empty_frame;  // read ahead by command 18, used instead of the window
        Bytes window;
        int32_t code;
    };
    const Case cases[] = {{"empty frame", true, finger, 23},
                          {"no finger", false, {}, 22},
                          {"blank window", false, Bytes(finger.size(), 0xFF), 22}};
    for (const Case& c : cases) {
        ASSERT_EQ(Word(Recognise(finger), 24), 1) << c.what;
        ASSERT_EQ(pz_last_matched_slot, 0) << c.what;
        if (c.empty_frame) {
            std::copy(empty.begin(), empty.end(), pz_state.pre_image_frame);
            pz_state.pre_image = 1;
        }
        EXPECT_EQ(Word(Recognise(c.window), 24), c.code) << c.what;
        EXPECT_EQ(pz_last_matched_slot, -1) << c.what;
        EXPECT_FALSE(signs()) << c.what;
    }
    ASSERT_EQ(Word(Recognise(finger), 24), 1);
    EXPECT_TRUE(signs());
    EXPECT_FALSE(signs());
}

// A writer in the normal world, played at the one moment a command stops
// between its own writes: the response ends in an inaccessible page, so the
// command's first touch of the relay byte (its last byte) traps, and before
// the byte is let through the writer puts its own ten status bytes there.
struct ForgeAtRelay {
    static inline uint8_t* response = nullptr;
    static inline uint8_t* page = nullptr;
    static inline size_t page_size = 0;
    static inline uint8_t forged[10] = {};
    static inline struct sigaction previous {};
    static void Trap(int, siginfo_t* info, void*) {
        auto* at = static_cast<uint8_t*>(info->si_addr);
        if (at < page || at >= page + page_size) {
            sigaction(SIGSEGV, &previous, nullptr);
            return;  // faults again, now for the previous handler
        }
        mprotect(page, page_size, PROT_READ | PROT_WRITE);
        std::copy(forged, forged + 10, response);
    }
};

// Command 18 decides on the pre-image from the status the sensor gave, not
// from the response it wrote: under each event the sensor gives, in modes 0
// and 3, whatever the normal world writes over the ten status bytes, a frame
// held ahead (the flag set before the command) is kept, dropped or read anew
// as that event says. The forgeries turn every byte (the event to none, the
// touch bit over), or put an image or finger event with either touch bit.
TEST_F(Flows, StatusCommandIgnoresAForgedResponse) {
    enum Outcome { kKeep, kDrop, kRead };
    struct Event {
        const char* what;
        std::function<void()> raise;
        Outcome mode0, mode3;
    };
    const std::vector<uint16_t> samples = {100, 200, 300, 400, 500};
    const Event events[] = {
        {"none, finger up", [&] { sensor->FingerDown(false); sensor->RaiseEvent(0); }, kKeep, kKeep},
        {"none, finger down", [&] { sensor->FingerDown(true); sensor->RaiseEvent(0); }, kKeep, kKeep},
        {"finger down", [&] { sensor->FingerDown(true); }, kDrop, kDrop},
        {"finger up", [&] { sensor->FingerDown(false); }, kKeep, kKeep},
        {"image",
         [&] {
             sensor->FingerDown(true);
             pq_start_sampling();
             qsee_test::AdvanceUs(sensor->image_delay_us);
         },
         kDrop, kRead},
        {"heart-beat samples", [&] { sensor->ScriptHbd(0, samples, 0x0456, 5); }, kKeep, kKeep},
        {"GSC samples", [&] { sensor->ScriptGsc(samples, samples, 1500); }, kKeep, kKeep},
    };
    // The forged block from the genuine one: every byte turned, then the
    // event and touch bit of the forgery where it sets them.
    struct Forgery {
        const char* what;
        int event;  // -1: turned with the rest
        int touch;  // -1: turned with the rest
    };
    const Forgery forgeries[] = {{"all turned", -1, -1}, {"no event", 0x00, -1}, {"finger down", 0xB0, 1},
                                 {"finger up", 0xB0, 0},  {"image, touch", 0xC0, 1}, {"image", 0xC0, 0}};
    using F = ForgeAtRelay;
    F::page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, 2 * F::page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    F::page = static_cast<uint8_t*>(mapped) + F::page_size;
    F::response = F::page - PZ_RELAY_OFFSET;
    for (const uint8_t mode : {0, 3}) {
        Command({3, mode});
        for (const Event& e : events) {
            for (const Forgery& f : forgeries) {
                SCOPED_TRACE(testing::Message() << "mode " << int{mode} << ", " << e.what << ", forged " << f.what);
                pq_stop_sampling();
                e.raise();
                uint8_t genuine[10] = {};
                ASSERT_EQ(pq_get_status(genuine), 0);
                for (int k = 0; k < 10; ++k) F::forged[k] = static_cast<uint8_t>(~genuine[k]);
                if (f.event >= 0) F::forged[1] = static_cast<uint8_t>(f.event);
                if (f.touch >= 0) F::forged[5] = static_cast<uint8_t>((F::forged[5] & 0xFEu) | f.touch);
                std::fill(F::response, F::page, uint8_t{0});
                ASSERT_EQ(mprotect(F::page, F::page_size, PROT_NONE), 0);
                struct sigaction trap {};
                trap.sa_sigaction = F::Trap;
                trap.sa_flags = SA_SIGINFO;
                sigemptyset(&trap.sa_mask);
                ASSERT_EQ(sigaction(SIGSEGV, &trap, &F::previous), 0);
                pz_state.pre_image = 1;
                qsee_test::ClearLog();
                uint8_t request[1] = {18};
                pz_tz_app_cmd_handler(request, 1, F::response, PZ_RELAY_OFFSET + 1);
                pq_open();
                sigaction(SIGSEGV, &F::previous, nullptr);
                // The trap was sprung, and the command's own answer stands.
                EXPECT_TRUE(std::equal(F::forged, F::forged + 10, F::response));
                EXPECT_EQ(F::response[PZ_RELAY_OFFSET], 0);
                const Outcome expected = mode == 0 ? e.mode0 : e.mode3;
                EXPECT_EQ(pz_state.pre_image, expected == kDrop ? 0 : 1);
                EXPECT_EQ(qsee_test::Logged("pq_read_image"), expected == kRead);
            }
        }
    }
    munmap(mapped, 2 * F::page_size);
}

TEST_F(Enrolled, GroupSwitchLoadsTheOtherGroup) {
    Command(U32({61}, 1));
    EXPECT_TRUE(qsee_test::Logged("FP_REQUEST_SET_ACTIVE_GROUP : groupID = 1"));
    EXPECT_TRUE(List().empty());
    EXPECT_TRUE(File("1/pzfeature_table").has_value());
    EnrolFinger(102);
    const Bytes saved = Save(9, 9);
    ASSERT_EQ(Word0(saved), 1);
    EXPECT_TRUE(File("1/" + std::to_string(Word(saved, 4))).has_value());
    EXPECT_EQ(Word(Recognise(Window(101, 5)), 24), 2);
    Command(U32({61}, 0));
    EXPECT_EQ(List(), std::vector<int32_t>{1});
    EXPECT_EQ(pz_state.gFpEnrollRecords[0].feature_id, feature_id);
    EXPECT_EQ(Word(Recognise(Window(101, 5)), 24), 1);
    // The active group again changes nothing.
    EXPECT_EQ(set_active_group_id(0), -1);
}

// The bitmap commands beside the finger slots: a recognition after each of
// ids 30, 59 and 32 runs on the service's own image record, and a study
// after a verification (32) learns nothing: the library let go of the
// labelled template the verification loaded and deleted.
TEST_F(Enrolled, RecognitionAndStudyAfterTheBitmapCommands) {
    const SensorImage home = pz_state.g_out_image;
    const Bytes image = Window(101, 2);
    ASSERT_EQ(image.size(), 7680u);
    SendBitmap(30, image);
    EXPECT_EQ(Word(Recognise(Window(101, 5)), 24), 1);
    Command(BitmapChunk(59, 7, Bytes(72, 0)));
    SendBitmap(59, image);
    EXPECT_EQ(Word(Recognise(Window(101, 5)), 24), 1);
    Bytes label{31, 'l', 0};
    Command(label);
    ASSERT_EQ(seek_IndexIdFromList("l", nullptr) != 0, true);
    EXPECT_EQ(Word(Recognise(Window(101, 5)), 24), 1);
    ASSERT_EQ(pz_last_matched_slot, 0);
    SendBitmap(32, image);
    const Bytes verified = Command(BitmapChunk(32, 4, Bytes{'l', 0}));
    EXPECT_EQ(Word0(verified), 0);
    EXPECT_EQ(pz_last_matched_slot, -1);
    EXPECT_EQ(pz_state.g_out_image.buffer, home.buffer);
    EXPECT_EQ(pz_state.g_out_image.pnLiveData, home.pnLiveData);
    const Bytes item = *File(Item());
    EXPECT_EQ(Command(U32({39}, 1))[PZ_RELAY_OFFSET], 0);
    EXPECT_EQ(File(Item()), item);
    EXPECT_EQ(Word(Recognise(Window(101, 5)), 24), 1);
}

// The dump after a recognition without a match carries that recognition's
// frame and calibration, once; the next dump the current ones.
TEST_F(Flows, DumpAfterAFailedRecognition) {
    Calibrate();
    Bytes dump(PZ_DUMP_END, 0);
    auto fill = [&] {
        std::fill(dump.begin(), dump.end(), 0);
        pz_tz_dump_data(dump.data() + PZ_DUMP_BASE);
        return Bytes(dump.begin() + PZ_DUMP_RAW, dump.begin() + PZ_DUMP_RAW + PZ_FRAME_BYTES);
    };
    CalibParam* calib = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(preprocessor_get_CalibParam(&calib, &length), 0);
    // Nothing enrolled: one identification-less try, no match (code 21).
    EXPECT_EQ(Word(Recognise(Window(101, 5), 1), 24), 21);
    EXPECT_EQ(save_bmp_when_retry, 1);
    const Bytes recognised(pz_state.raw_image.buffer, pz_state.raw_image.buffer + PZ_FRAME_BYTES);
    const int32_t frame_number = calib->frameNumber;
    const int16_t b = calib->b[4000];
    // Another capture changes the current frame and the library's frame count.
    sensor->SetFinger(Window(103, 2));
    Command(U32({49}, 0));
    ASSERT_EQ(Word0(Command(U32(U32({29}, 1), 2))), 2);
    ASSERT_NE(Bytes(pz_state.raw_image.buffer, pz_state.raw_image.buffer + PZ_FRAME_BYTES), recognised);
    ASSERT_NE(calib->frameNumber, frame_number);
    EXPECT_EQ(fill(), recognised);
    EXPECT_EQ(Word(dump, PZ_DUMP_FRAME_NUMBER), frame_number);
    EXPECT_EQ(static_cast<int16_t>(Le(dump, PZ_DUMP_B + 8000, 2)), b);
    EXPECT_EQ(Word(dump, PZ_DUMP_RECORD), 1);
    EXPECT_EQ(save_bmp_when_retry, 0);
    EXPECT_EQ(fill(), Bytes(pz_state.raw_image.buffer, pz_state.raw_image.buffer + PZ_FRAME_BYTES));
    EXPECT_EQ(Word(dump, PZ_DUMP_FRAME_NUMBER), calib->frameNumber);
}
}  // namespace
