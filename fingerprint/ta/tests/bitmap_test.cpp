// Bitmap read-out and transfer, enrolment from sent images, the shared-buffer
// dump and the debug BMP, through the command handler against the simulated
// sensor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "calibration_base.h"
#include "finger_windows.h"
#include "inprocess_service.h"
#include "pz_bitmap.h"
#include "pz_storage.h"

namespace {

constexpr uint32_t kImage = 7680;

class Bitmap : public InProcessService {
protected:
    static Bytes U32(Bytes b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return b;
    }
    // A chunk request: id, step, length field, total, then the data.
    static Bytes Chunk(uint8_t id, uint32_t step, const Bytes& data, uint32_t length_field, uint32_t total = kImage) {
        Bytes b = U32(U32(U32({id}, step), length_field), total);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
    static Bytes Chunk(uint8_t id, uint32_t step, const Bytes& data) {
        return Chunk(id, step, data, static_cast<uint32_t>(data.size()));
    }
    static Bytes Part(const Bytes& image, size_t from, size_t to) { return Bytes(image.begin() + from, image.begin() + to); }
    // Sends an image in three chunks; the answer to the last.
    Bytes SendImage(uint8_t id, const Bytes& image) {
        Command(Chunk(id, 1, Part(image, 0, 3000)));
        Command(Chunk(id, 2, Part(image, 3000, 6000)));
        return Command(Chunk(id, 3, Part(image, 6000, kImage)));
    }
    static Bytes FingerImage(int impression, cv::Point offset = {0, 0}) {
        fptest::WindowSpec spec;
        spec.offset = offset;
        const auto window = fptest::CutWindow(fptest::LoadFinger(101, impression), spec);
        return Bytes(window.pixels.datastart, window.pixels.dataend);
    }
    static Bytes GetBitmap(uint32_t step, uint32_t kind) { return U32(U32({29}, step), kind); }
    void SetUp() override {
        InProcessService::SetUp();
        home = pz_state.g_out_image;
    }
    // g_out_image points where start-up set it.
    bool OutImageHome() const {
        return pz_state.g_out_image.buffer == home.buffer && pz_state.g_out_image.pnLiveData == home.pnLiveData;
    }
    SensorImage home{};
};

TEST_F(Bitmap, LayoutsHoldTheirOffsets) {
    EXPECT_EQ(PZ_BITMAP_BUFFER_BYTES, 7756u);
    const uint32_t offsets[] = {PZ_DUMP_RECORD,  PZ_DUMP_VERSION, PZ_DUMP_FRAME_NUMBER, PZ_DUMP_KR,
                                PZ_DUMP_B,       PZ_DUMP_RAW,     PZ_DUMP_OFFSETS,      PZ_DUMP_IMAGE_A,
                                PZ_DUMP_IMAGE_B, PZ_DUMP_SELECTION, PZ_DUMP_INFO,       PZ_DUMP_WIDTH,
                                PZ_DUMP_END};
    const uint32_t expected[] = {262152, 262156, 262240, 262244, 281252, 300260, 319268,
                                 338276, 347780, 357284, 357288, 357324, 357332};
    for (size_t i = 0; i < std::size(offsets); ++i) EXPECT_EQ(offsets[i], expected[i]) << i;
}

TEST_F(Bitmap, ReadOutsTakeEightAndFifteenChunks) {
    ASSERT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
    sensor->SetFinger(FingerImage(1));
    const Bytes first = Command(GetBitmap(1, 2));
    ASSERT_EQ(Word(first, 0), 2);
    EXPECT_TRUE(OutImageHome());
    const Bytes preprocessed(pz_state.g_out_image.buffer, pz_state.g_out_image.buffer + kImage);
    Bytes got(first.begin() + 12, first.begin() + 12 + 1024);
    for (int call = 2; call <= 8; ++call) {
        const Bytes out = Command(GetBitmap(2, 2));
        const uint32_t n = call < 8 ? 1024 : 512;
        EXPECT_EQ(Word(out, 0), call < 8 ? 2 : 3) << call;
        EXPECT_EQ(Le(out, 4, 4), n) << call;
        EXPECT_EQ(Le(out, 8, 4), kImage) << call;
        got.insert(got.end(), out.begin() + 12, out.begin() + 12 + n);
    }
    EXPECT_EQ(got, preprocessed);
    EXPECT_EQ(gBitmapBuffer, nullptr);
    EXPECT_EQ(Word(Command(GetBitmap(2, 2)), 0), 0);
    const Bytes info = Command(GetBitmap(5, 2));
    EXPECT_EQ(Word(info, 0), pz_state.bitmap_info.coverage);
    EXPECT_EQ(Word(info, 4), pz_state.bitmap_info.quality);
    EXPECT_GT(pz_state.bitmap_info.coverage, 0);

    const Bytes raw(pz_state.raw_image.buffer, pz_state.raw_image.buffer + PZ_FRAME_BYTES);
    Bytes raw_got;
    for (int call = 1; call <= 15; ++call) {
        const Bytes out = Command(GetBitmap(call == 1 ? 1 : 2, 3));
        EXPECT_EQ(Word(out, 0), call < 15 ? 2 : 3) << call;
        EXPECT_EQ(Le(out, 4, 4), 1024u) << call;
        EXPECT_EQ(Le(out, 8, 4), PZ_FRAME_BYTES) << call;
        raw_got.insert(raw_got.end(), out.begin() + 12, out.begin() + 12 + 1024);
    }
    EXPECT_EQ(raw_got, raw);
    EXPECT_EQ(Word(Command(GetBitmap(2, 3)), 0), 0);
}

TEST_F(Bitmap, IncompleteTransferReachesNoEnrolment) {
    const Bytes image = FingerImage(1);
    Command(Chunk(30, 1, Part(image, 0, 4000)));
    const Bytes out = Command(Chunk(30, 3, Part(image, 4000, 7000)));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA:Tranfer bitmap fail."));
    EXPECT_EQ(gBitmapBuffer, nullptr);
    EXPECT_EQ(Word0(out), 0);
    EXPECT_FALSE(qsee_test::Logged("progress ="));
    // A further chunk finds no transfer.
    Command(Chunk(30, 2, Part(image, 0, 10)));
    EXPECT_TRUE(qsee_test::Logged("gBitmapBuffer is null 1808."));
}

// Chunks the request does not hold or the image cannot take, and GSC data that
// is not whole words or longer than 18 words, end the transfer.
TEST_F(Bitmap, BadChunksAreRefusedAndEndTheTransfer) {
    struct Case {
        const char* what;
        Bytes request;
    };
    const Bytes data(16, 7);
    const Bytes big(kImage + 4, 7);
    const Case cases[] = {
        {"length past the request", Chunk(30, 2, data, 17)},
        {"length wraps", Chunk(59, 2, data, 0xFFFFFFF8u)},
        {"first chunk over the image", Chunk(30, 1, big)},
        {"second chunk past the image", Chunk(59, 2, Bytes(kImage - 99, 1))},
        {"GSC not whole words", Chunk(59, 7, data, 14)},
        {"GSC over 18 words", Chunk(59, 7, Bytes(76, 1))},
    };
    for (const Case& c : cases) {
        qsee_test::ClearLog();
        Command(Chunk(59, 1, Bytes(100, 3)));
        ASSERT_NE(gBitmapBuffer, nullptr) << c.what;
        Command(c.request);
        EXPECT_TRUE(qsee_test::Logged("PZ_TA:chunk refused")) << c.what;
        EXPECT_EQ(gBitmapBuffer, nullptr) << c.what;
    }
    // A wrong total is only logged; the transfer goes on.
    Command(Chunk(30, 1, data));
    Command(Chunk(30, 2, data, 16, 7681));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA:Bimap length error."));
    ASSERT_NE(gBitmapBuffer, nullptr);
    EXPECT_EQ(Le(Bytes(gBitmapBuffer, gBitmapBuffer + 4), 0, 4), 16u);
    // Step 7 belongs to id 59.
    Command(Chunk(30, 7, data));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA:Status error."));
}

TEST_F(Bitmap, SentImagesEnrolAndLeaveTheImageRecordValid) {
    const int64_t blocks = qsee_test::Heap().live_blocks;
    const Bytes first = SendImage(30, FingerImage(1));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA: (1/20),progress = "));
    EXPECT_GT(Word(first, 0), 0);
    EXPECT_EQ(gBitmapBuffer, nullptr);
    EXPECT_TRUE(OutImageHome());
    // A capture after the enrolment preprocesses into the image record.
    ASSERT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
    sensor->SetFinger(FingerImage(3));
    EXPECT_EQ(Word(Command(GetBitmap(1, 2)), 0), 2);
    EXPECT_TRUE(OutImageHome());
    // Cancel ends the session and the transfer.
    Command(Chunk(30, 1, Bytes(10, 1)));
    Command({33});
    EXPECT_EQ(gBitmapBuffer, nullptr);

    // Id 59: the GSC words first, then the image, which keeps them; a new
    // session starts, and the words reach the library's liveness test (a
    // touch count under 5, word 11, passes it; these full words do not).
    std::vector<int32_t> gsc(18);
    for (int32_t i = 0; i < 18; ++i) gsc[static_cast<size_t>(i)] = 1000 + 37 * i;
    Bytes not_live;
    for (int32_t v : gsc) not_live = U32(not_live, static_cast<uint32_t>(v));
    gsc[11] = 0;
    Bytes words;
    for (int32_t v : gsc) words = U32(words, static_cast<uint32_t>(v));
    qsee_test::ClearLog();
    Command(Chunk(59, 7, words));
    const Bytes second = SendImage(59, FingerImage(1));
    for (int32_t i = 0; i < 18; ++i) {
        EXPECT_TRUE(qsee_test::Logged("g_out_image.pnLiveData[" + std::to_string(i) + "] = " + std::to_string(gsc[i])))
            << i;
    }
    EXPECT_TRUE(qsee_test::Logged("PZ_TA: (1/20),progress = "));
    EXPECT_EQ(Word(second, 0), Word(first, 0));
    EXPECT_TRUE(OutImageHome());
    qsee_test::ClearLog();
    Command(Chunk(59, 7, not_live));
    SendImage(59, FingerImage(2, {20, 0}));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA: (1/20),progress = "));
    Command(Chunk(59, 7, words));
    SendImage(59, FingerImage(2, {20, 0}));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA: (2/20),progress = "));
    pz_bitmap_release_all();
    EXPECT_EQ(qsee_test::Heap().live_blocks, blocks);
}

// A whole image may come in one chunk: 7,693 request bytes.
TEST_F(Bitmap, WholeImageInOneChunk) {
    const Bytes image = FingerImage(1);
    Command(Chunk(30, 1, image));
    EXPECT_FALSE(qsee_test::Logged("chunk refused"));
    EXPECT_GT(Word(Command(Chunk(30, 3, {})), 0), 0);
    EXPECT_TRUE(qsee_test::Logged("PZ_TA: (1/20),progress = "));
}

// An image the session refused is not taken back out: the accepted one stays.
TEST_F(Bitmap, RollbackOnlyUndoesAnAcceptedImage) {
    SendImage(30, FingerImage(1));
    // The same image again overlaps fully: accepted, then taken back.
    qsee_test::ClearLog();
    SendImage(30, FingerImage(1));
    EXPECT_TRUE(qsee_test::Logged("[pz_util_is_needRollBack] nUsedNum = 2"));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA: (1/20)"));
    // A blank image is refused and must not cost the accepted one.
    qsee_test::ClearLog();
    SendImage(30, Bytes(kImage, 0));
    EXPECT_FALSE(qsee_test::Logged("pz_util_is_needRollBack"));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA: (1/20)"));
}

// Labelled templates: enrolled from sent images (id 30), saved under a label
// (31), verified against a sent image (32) and deleted (34).
class Labelled : public Bitmap {
protected:
    static Bytes Label(uint8_t id, const std::string& label) {
        Bytes b{id};
        b.insert(b.end(), label.begin(), label.end());
        b.push_back(0);
        return b;
    }
    // Sends an image to verify and asks for the verification against `label`.
    Bytes Verify(const Bytes& image, const std::string& label) {
        SendImage(32, image);
        Bytes text(label.begin(), label.end());
        text.push_back(0);
        return Command(Chunk(32, 4, text));
    }
    // Enrols three placements of finger 101 and saves them as `label`.
    void EnrolAndSave(const std::string& label) {
        for (const cv::Point offset : {cv::Point{0, 0}, cv::Point{0, 12}, cv::Point{0, -12}}) {
            SendImage(30, FingerImage(1, offset));
        }
        Command(Label(31, label));
    }
    static std::vector<std::string> IndexLabels() {
        std::vector<std::string> labels;
        const auto table = File("featuretable/tpl_index_table");
        if (!table) return labels;
        for (size_t at = 0; at + PZ_INDEX_RECORD_BYTES <= table->size(); at += PZ_INDEX_RECORD_BYTES) {
            labels.emplace_back(reinterpret_cast<const char*>(table->data() + at));
        }
        return labels;
    }
};

TEST_F(Labelled, SavedTemplateVerifiesItsFingerAndIsDeleted) {
    const int64_t blocks = qsee_test::Heap().live_blocks;
    // Without a bitmap enrolment nothing is saved.
    Command(Label(31, "thumb"));
    EXPECT_TRUE(qsee_test::Logged("FP_REQUEST_REG_SAVE:tempe_session==NULL!"));
    EXPECT_TRUE(IndexLabels().empty());
    EnrolAndSave("thumb");
    ASSERT_EQ(IndexLabels(), std::vector<std::string>{"thumb"});
    // The index node is the one block the save leaves.
    EXPECT_EQ(qsee_test::Heap().live_blocks, blocks + 1);
    // The session ended with the save: a second save finds none.
    qsee_test::ClearLog();
    Command(Label(31, "thumb2"));
    EXPECT_TRUE(qsee_test::Logged("FP_REQUEST_REG_SAVE:tempe_session==NULL!"));

    const Bytes same = Verify(FingerImage(1), "thumb");
    EXPECT_EQ(Word(same, 0), 0);
    EXPECT_GT(Word(same, 4), 0);
    EXPECT_EQ(Word(same, 8), 0);
    EXPECT_EQ(gBitmapBuffer, nullptr);
    EXPECT_TRUE(OutImageHome());
    const auto other = fptest::CutWindow(fptest::LoadFinger(103, 1), fptest::WindowSpec{});
    EXPECT_EQ(Word(Verify(Bytes(other.pixels.datastart, other.pixels.dataend), "thumb"), 0), -1);
    EXPECT_EQ(qsee_test::Heap().live_blocks, blocks + 1);

    // An unknown label releases the transfer; the next step 4 finds none.
    qsee_test::ClearLog();
    Verify(FingerImage(1), "thumb1");
    EXPECT_TRUE(qsee_test::Logged("PZ_TA:template not find."));
    EXPECT_EQ(gBitmapBuffer, nullptr);
    Command(Chunk(32, 4, Bytes{'t', 'h', 'u', 'm', 'b', 0}));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA:gBitmapBuffer is null 2202."));

    // Deletion: an unknown label removes nothing, the label its template.
    qsee_test::ClearLog();
    Command(Label(34, "thumbs"));
    EXPECT_TRUE(qsee_test::Logged("Delete bitmap template fail."));
    EXPECT_EQ(IndexLabels(), std::vector<std::string>{"thumb"});
    Command(Label(34, "thumb"));
    EXPECT_TRUE(IndexLabels().empty());
    EXPECT_EQ(qsee_test::Heap().live_blocks, blocks);
}

// Labels end with a NUL inside the request and hold at most 254 characters;
// a refused one changes nothing (id 32 also ends its transfer).
TEST_F(Labelled, LabelsAreBoundedByTheRequest) {
    EnrolAndSave(std::string(254, 'a'));
    ASSERT_EQ(IndexLabels(), std::vector<std::string>{std::string(254, 'a')});
    // 255 characters, or no NUL in the request: refused, the session kept.
    for (int i = 0; i < 3; ++i) SendImage(30, FingerImage(2, {0, 6 * i}));
    const auto files = qsee_test::Journal().size();
    Bytes unterminated = Label(31, "nul");
    unterminated.pop_back();
    for (const Bytes& request : {Label(31, std::string(255, 'b')), unterminated}) {
        qsee_test::ClearLog();
        Command(request);
        EXPECT_TRUE(qsee_test::Logged("PZ_TA:label refused"));
        EXPECT_FALSE(qsee_test::Logged("tempe_session==NULL"));
    }
    Bytes del = Label(34, std::string(254, 'a'));
    del.pop_back();
    Command(del);
    EXPECT_EQ(qsee_test::Journal().size(), files);
    EXPECT_EQ(IndexLabels().size(), 1u);
    // The session is still there: the next save stores it.
    Command(Label(31, "b"));
    EXPECT_EQ(IndexLabels().size(), 2u);
    // Id 32: a label without its NUL ends the transfer before any lookup.
    SendImage(32, FingerImage(1));
    qsee_test::ClearLog();
    Command(Chunk(32, 4, Bytes{'b'}));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA:label refused"));
    EXPECT_FALSE(qsee_test::Logged("verify lable"));
    EXPECT_EQ(gBitmapBuffer, nullptr);
}

// Id 32's transfer: GSC words only into a transfer under way, a step 3 short
// of the image ends it, and only a whole image is verified.
TEST_F(Labelled, VerificationTransferSteps) {
    EnrolAndSave("t");
    Command(Chunk(32, 7, Bytes(8, 1)));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA:gBitmapBuffer is null 2099."));
    Command(Chunk(32, 2, Bytes(8, 1)));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA:gBitmapBuffer is null 2079."));
    const Bytes image = FingerImage(1);
    Command(Chunk(32, 1, Part(image, 0, 4000)));
    Command(Chunk(32, 3, Part(image, 4000, 7000)));
    EXPECT_TRUE(qsee_test::Logged("PZ_TA:Tranfer bitmap fail."));
    EXPECT_EQ(gBitmapBuffer, nullptr);
    // A part of an image (steps 1 and 2 only) is not verified.
    qsee_test::ClearLog();
    Command(Chunk(32, 1, Part(image, 0, 4000)));
    Command(Chunk(32, 2, Part(image, 4000, 7000)));
    const Bytes partial = Command(Chunk(32, 4, Bytes{'t', 0}));
    EXPECT_FALSE(qsee_test::Logged("Time[D]: recognize"));
    EXPECT_EQ(gBitmapBuffer, nullptr);
    EXPECT_EQ(Word0(partial), 0);
    // GSC words after the image reach the verification.
    SendImage(32, image);
    Bytes words;
    for (uint32_t i = 0; i < 18; ++i) words = U32(words, 500 + i);
    Command(Chunk(32, 7, words));
    qsee_test::ClearLog();
    Command(Chunk(32, 4, Bytes{'t', 0}));
    EXPECT_TRUE(qsee_test::Logged("g_out_image.pnLiveData[17] = 517"));
    EXPECT_TRUE(qsee_test::Logged("Time[D]: recognize"));
}

class SharedMemory : public Bitmap {
protected:
    void TearDown() override {
        if (buffer != nullptr) qsee_test::FreeSharedBuffer(buffer);
        Bitmap::TearDown();
    }
    void Alloc(uint32_t bytes) {
        buffer = static_cast<uint8_t*>(qsee_test::AllocSharedBuffer(bytes));
        ASSERT_NE(buffer, nullptr);
        std::memset(buffer, 0xA5, bytes);
        size = bytes;
    }
    Bytes Share(uint32_t address, uint32_t bytes) { return Command(U32(U32({58, 0, 0, 0}, address), bytes)); }
    Bytes Share() { return Share(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)), size); }
    bool Untouched(size_t from, size_t to) const {
        return std::all_of(buffer + from, buffer + to, [](uint8_t b) { return b == 0xA5; });
    }
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
};

TEST_F(SharedMemory, RefusedBuffersAreNeitherWrittenNorKept) {
    EXPECT_EQ(Word(Share(0, PZ_DUMP_END), 8), -1);
    Alloc(PZ_DUMP_END - 1);
    buffer[0] = ':';
    EXPECT_EQ(Word(Share(), 8), -1);
    EXPECT_TRUE(Untouched(1, size));
    qsee_test::FreeSharedBuffer(buffer);
    Alloc(PZ_DUMP_END);
    buffer[0] = ':';
    qsee_test::FailSharedCall(qsee_test::SharedCall::Register, 1);
    EXPECT_EQ(Word(Share(), 8), -1);
    qsee_test::FailSharedCall(qsee_test::SharedCall::PrepareSecure, 1);
    EXPECT_EQ(Word(Share(), 8), -1);
    EXPECT_FALSE(qsee_test::SharedBufferRegistered(buffer));
    EXPECT_TRUE(Untouched(1, size));
    // Without ":" the buffer is handed back unwritten.
    buffer[0] = '.';
    EXPECT_EQ(Word(Share(), 8), 0);
    EXPECT_FALSE(qsee_test::SharedBufferRegistered(buffer));
    EXPECT_TRUE(Untouched(1, size));
}

TEST_F(SharedMemory, DumpCarriesTheLastImageAndCalibration) {
    ASSERT_EQ(updateCalibrationB(BASE_REASON_BOOTING), 0);
    sensor->SetFinger(FingerImage(1));
    Command(GetBitmap(1, 2));
    Alloc(PZ_DUMP_END);
    buffer[0] = ':';
    EXPECT_EQ(Word(Share(), 8), 0);
    EXPECT_FALSE(qsee_test::SharedBufferRegistered(buffer));
    const Bytes dump(buffer, buffer + size);
    EXPECT_TRUE(Untouched(1, PZ_DUMP_RECORD));
    EXPECT_EQ(Le(dump, PZ_DUMP_RECORD, 4), 1u);
    char version[64] = {};
    getAlgorithmVersion(version);
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer + PZ_DUMP_VERSION), version);
    CalibParam* calib = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(preprocessor_get_CalibParam(&calib, &length), 0);
    EXPECT_EQ(Word(dump, PZ_DUMP_FRAME_NUMBER), calib->frameNumber);
    for (uint32_t i : {0u, 1u, 4000u, 7679u}) {
        EXPECT_EQ(static_cast<int16_t>(Le(dump, PZ_DUMP_KR + 2 * i, 2)), calib->kr[i]) << i;
        EXPECT_EQ(static_cast<int16_t>(Le(dump, PZ_DUMP_B + 2 * i, 2)), calib->b[i]) << i;
        EXPECT_EQ(static_cast<int16_t>(Le(dump, PZ_DUMP_OFFSETS + 2 * i, 2)), calib->offsets[i]) << i;
        EXPECT_EQ(dump[PZ_DUMP_IMAGE_A + i], calib->imageA[i]) << i;
        EXPECT_EQ(dump[PZ_DUMP_IMAGE_B + i], calib->imageB[i]) << i;
    }
    // Only the first 7,680 elements of each array are written.
    EXPECT_TRUE(Untouched(PZ_DUMP_KR + 15360, PZ_DUMP_B));
    EXPECT_TRUE(Untouched(PZ_DUMP_IMAGE_A + kImage, PZ_DUMP_IMAGE_B));
    EXPECT_TRUE(std::equal(dump.begin() + PZ_DUMP_RAW, dump.begin() + PZ_DUMP_RAW + PZ_FRAME_BYTES,
                           pz_state.raw_image.buffer));
    EXPECT_EQ(Word(dump, PZ_DUMP_SELECTION), calib->imageSelection);
    const bitmap_info_t& b = pz_state.bitmap_info;
    const int32_t info[9] = {b.quality, b.coverage, b.overlay, b.pre_overlay, b.matched_feature_id,
                             b.duplicate_feature_id, b.score, b.matched_feature_id, b.unused};
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(Word(dump, PZ_DUMP_INFO + 4 * i), info[i]) << i;
    EXPECT_GT(Word(dump, PZ_DUMP_INFO + 4), 0);
    EXPECT_EQ(Word(dump, PZ_DUMP_WIDTH), 128);
    EXPECT_EQ(Word(dump, PZ_DUMP_WIDTH + 4), 60);
}

TEST_F(Bitmap, DebugImageIsWrittenOnlyIntoAnExistingEnrollDirectory) {
    namespace fs = std::filesystem;
    const fs::path dir = qsee_test::HostPath("/persist/data/enroll");
    fs::remove_all(dir);
    Command(U32({102}, 0));
    EXPECT_FALSE(fs::exists(dir));
    fs::create_directories(dir);
    sensor->SetFinger(FingerImage(1));
    Command(U32({102}, 0));
    Command(U32({102}, 1));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().extension(), ".bmp");
        EXPECT_EQ(fs::file_size(entry.path()), 1078u + kImage);
        ++files;
    }
    EXPECT_GE(files, 1u);
    EXPECT_TRUE(qsee_test::Logged("First FP_REQUEST_DEBUG_READ_IMAGE"));
    fs::remove_all(dir);
}

}  // namespace
