// OSPDCR_CalcDisparityMap end to end on a synthetic textured pair: argument
// and state codes, orientation, faces, the solver thread, failures after a
// success, and the stages' helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bilateral_solver.h"
#include "calibration_blob.h"
#include "dcr_handle.h"
#include "disp_map_blob.h"
#include "disparity_pipeline.h"
#include "kitbase_test.h"
#include "nv21_from_bgr.h"
#include "ospdcr.h"
#include "rectify_pair.h"
#include "serial_opencv_under_tsan.h"
#include "worker_thread.h"

namespace {

// A textured plane slanting away to the left (seen 4 pixels apart at the left
// edge, 24 at the right) and, over its left half, a textured square in front
// of it seen 22 pixels apart; `width` x `height` (even).
struct Pair {
    Nv21Image left;
    Nv21Image right;
};

cv::Mat Texture(int32_t width, int32_t height, uint64_t seed) {
    cv::Mat noise(height, width, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(5, 5), 1.5);
    return noise;
}

Pair MakePair(int32_t width, int32_t height) {
    const cv::Mat background = Texture(width + 40, height, 7);
    cv::Mat left = background(cv::Rect(0, 0, width, height)).clone(), right;
    // Right x shows the left position x + 4 + 20 x / width.
    const float a = 1.0f + 20.0f / static_cast<float>(width);
    const cv::Mat toLeft = (cv::Mat_<float>(2, 3) << a, 0, 4, 0, 1, 0);
    cv::warpAffine(background, right, toLeft, left.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    const cv::Mat square = Texture(width / 3, height / 3, 11);
    const int32_t x = width / 6 + 22, y = height / 3;
    square.copyTo(left(cv::Rect(x, y, square.cols, square.rows)));
    square.copyTo(right(cv::Rect(x - 22, y, square.cols, square.rows)));
    return {Nv21FromBgr(left), Nv21FromBgr(right)};
}

const Pair& SmallPair() {
    static const Pair pair = MakePair(320, 240);
    return pair;
}

// The image turned clockwise by `angle` (its chroma pairs with it).
Nv21Image Rotated(const Nv21Image& image, int32_t angle) {
    const int32_t code = angle == 90 ? cv::ROTATE_90_CLOCKWISE
                         : angle == 180 ? cv::ROTATE_180
                                        : cv::ROTATE_90_COUNTERCLOCKWISE;
    Nv21Image out;
    cv::rotate(image.luma, out.luma, code);
    const cv::Mat pairs = image.chroma.reshape(2);
    cv::Mat turned;
    cv::rotate(pairs, turned, code);
    out.chroma = turned.reshape(1);
    return out;
}

cv::Mat RotatedMap(const cv::Mat& map, int32_t angle) {
    cv::Mat out;
    if (angle == 0) return map.clone();
    cv::rotate(map, out,
               angle == 90 ? cv::ROTATE_90_CLOCKWISE : angle == 180 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
    return out;
}

struct Blob {
    std::vector<uint8_t> bytes;

    DispMapHeader Header() const {
        DispMapHeader h{};
        EXPECT_EQ(ReadDispMapHeader(bytes.data(), static_cast<int64_t>(bytes.size()), &h), 0);
        return h;
    }
    cv::Mat Map() const {
        const DispMapHeader h = Header();
        return cv::Mat(h.height, h.width, CV_8UC1, const_cast<uint8_t*>(bytes.data()) + MapBytesOffset(h.faceCount),
                       static_cast<size_t>(h.pitch))
            .clone();
    }
};

Blob ReadBlob(DcrHandle* handle) {
    int32_t size = 0;
    EXPECT_EQ(OSPDCR_GetDispMapSize(handle, &size), 0);
    Blob blob{std::vector<uint8_t>(static_cast<size_t>(size))};
    EXPECT_EQ(OSPDCR_GetDisparityMap(handle, blob.bytes.data()), 0);
    return blob;
}

class DisparityPipeline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(OSPDCR_Init(&handle_, DCR_MODE_COMPUTE), 0);
        ASSERT_EQ(OSPDCR_GetDefaultParam(&param_), 0);
    }
    void TearDown() override {
        dcr::SetThreadCreator(nullptr);
        KitbaseFailAllocation(0);
        OSPDCR_Uninit(&handle_);
    }
    int32_t Calc(const Nv21Image& left, const Nv21Image& right) {
        OSIM_OFFSCREEN l = const_cast<Nv21Image&>(left).Descriptor();
        OSIM_OFFSCREEN r = const_cast<Nv21Image&>(right).Descriptor();
        return OSPDCR_CalcDisparityMap(handle_, &l, &r, &param_);
    }
    int32_t Calc() { return Calc(SmallPair().left, SmallPair().right); }
    // One face looking up, {150, 100, 190, 150}, on the small pair.
    void UseOneFace() {
        param_.faceRects = &face_;
        param_.faceOrientations = &faceUp_;
        param_.faceCount = 1;
    }

    DcrHandle* handle_ = nullptr;
    DcrParam param_{};
    const FaceRect face_{150, 100, 190, 150};
    const int32_t faceUp_ = DCR_FACE_UP;
};

TEST_F(DisparityPipeline, MapOfTheSyntheticPairSeparatesTheSquareFromTheBackground) {
    ASSERT_EQ(Calc(), 0);
    EXPECT_EQ(handle_->mapValid, 1);
    EXPECT_NE(handle_->solver, nullptr);
    const cv::Mat map = ReadBlob(handle_).Map();
    ASSERT_EQ(map.cols, 320);
    ASSERT_EQ(map.rows, 240);
    double low = 0, high = 0;
    cv::minMaxIdx(map, &low, &high);
    EXPECT_EQ(handle_->mapMin, static_cast<int32_t>(low));
    EXPECT_EQ(handle_->mapMax, static_cast<int32_t>(high));
    // Nearer means a lower level: the square's core against the background
    // above and below it, and the slant from left to right.
    const double square = cv::mean(map(cv::Rect(90, 100, 70, 40)))[0];
    const double above = cv::mean(map(cv::Rect(90, 10, 70, 40)))[0];
    const double below = cv::mean(map(cv::Rect(90, 190, 70, 40)))[0];
    EXPECT_LT(square + 20, above) << square << " " << above;
    EXPECT_LT(square + 20, below) << square << " " << below;
    const double leftEdge = cv::mean(map(cv::Rect(10, 10, 40, 220)))[0];
    const double rightEdge = cv::mean(map(cv::Rect(270, 10, 40, 220)))[0];
    EXPECT_LT(rightEdge + 20, leftEdge) << rightEdge << " " << leftEdge;
}

TEST_F(DisparityPipeline, BadArgumentsAndStatesAreRefusedBeforeAnythingChanges) {
    Nv21Image left = SmallPair().left, right = SmallPair().right;
    OSIM_OFFSCREEN leftImage = left.Descriptor(), rightImage = right.Descriptor();
    EXPECT_EQ(OSPDCR_CalcDisparityMap(nullptr, &leftImage, &rightImage, &param_), 2);
    EXPECT_EQ(OSPDCR_CalcDisparityMap(handle_, nullptr, &rightImage, &param_), 2);
    EXPECT_EQ(OSPDCR_CalcDisparityMap(handle_, &leftImage, nullptr, &param_), 2);
    EXPECT_EQ(OSPDCR_CalcDisparityMap(handle_, &leftImage, &rightImage, nullptr), 2);

    struct Case {
        const char* what;
        void (*change)(OSIM_OFFSCREEN& left, OSIM_OFFSCREEN& right, DcrParam& param);
        int32_t code;
    };
    const Case cases[] = {
        {"left NV21, right NV12", [](auto&, auto& r, auto&) { r.format = OSIM_FMT_NV12; }, 2},
        {"not semi-planar", [](auto& l, auto& r, auto&) { l.format = r.format = OSIM_FMT_GRAY8; }, 2},
        {"both NV12", [](auto& l, auto& r, auto&) { l.format = r.format = OSIM_FMT_NV12; }, 3},
        {"field of view -1", [](auto&, auto&, auto& p) { p.fieldOfView = -1.0f; }, 2},
        {"field of view 0", [](auto&, auto&, auto& p) { p.fieldOfView = 0.0f; }, 2},
        {"field of view 180", [](auto&, auto&, auto& p) { p.fieldOfView = 180.0f; }, 2},
        {"field of view NaN", [](auto&, auto&, auto& p) { p.fieldOfView = std::nanf(""); }, 2},
        {"field of view infinite",
         [](auto&, auto&, auto& p) { p.fieldOfView = std::numeric_limits<float>::infinity(); }, 2},
        {"null luma", [](auto& l, auto&, auto&) { l.plane[0] = nullptr; }, 2},
        {"null chroma", [](auto&, auto& r, auto&) { r.plane[1] = nullptr; }, 2},
        {"width 1", [](auto& l, auto&, auto&) { l.width = 1; }, 2},
        {"height 1", [](auto&, auto& r, auto&) { r.height = 1; }, 2},
        {"pitch below the width", [](auto& l, auto&, auto&) { l.pitch[0] = l.width - 1; }, 2},
        {"chroma pitch below the width", [](auto&, auto& r, auto&) { r.pitch[1] = r.width - 2; }, 2},
        {"orientation 45", [](auto&, auto&, auto& p) { p.orientation = 45; }, 3},
        {"orientation -90", [](auto&, auto&, auto& p) { p.orientation = -90; }, 3},
    };
    for (const Case& c : cases) {
        OSIM_OFFSCREEN l2 = leftImage, r2 = rightImage;
        DcrParam p = param_;
        c.change(l2, r2, p);
        EXPECT_EQ(OSPDCR_CalcDisparityMap(handle_, &l2, &r2, &p), c.code) << c.what;
        EXPECT_EQ(handle_->mapValid, 0) << c.what;
        EXPECT_TRUE(handle_->dispMap->empty()) << c.what;
    }

    DcrHandle* refocusOnly = nullptr;
    ASSERT_EQ(OSPDCR_Init(&refocusOnly, DCR_MODE_REFOCUS), 0);
    EXPECT_EQ(OSPDCR_CalcDisparityMap(refocusOnly, &leftImage, &rightImage, &param_), 5);
    EXPECT_EQ(refocusOnly->mapValid, 0);
    OSPDCR_Uninit(&refocusOnly);
}

// The caller's pair is the upright pair turned by 360 - angle; the orientation
// turns it upright, and the map comes back in the caller's frame.
TEST_F(DisparityPipeline, TurnedPairGivesTheUprightMapTurnedBack) {
    ASSERT_EQ(Calc(), 0);
    const cv::Mat upright = ReadBlob(handle_).Map();
    for (int32_t angle : {90, 180, 270}) {
        param_.orientation = angle;
        const Nv21Image left = Rotated(SmallPair().left, 360 - angle);
        const Nv21Image right = Rotated(SmallPair().right, 360 - angle);
        ASSERT_EQ(Calc(left, right), 0) << angle;
        const cv::Mat map = ReadBlob(handle_).Map();
        const cv::Mat expected = RotatedMap(upright, 360 - angle);
        ASSERT_EQ(map.size(), expected.size()) << angle;
        EXPECT_EQ(cv::norm(map, expected, cv::NORM_INF), 0.0) << angle;
    }
}

// 720 x 1280 held turned by 270 (orientation 90): work size 360 x 640, upright
// 640 x 360, map 360 columns x 640 rows; faces come back halved.
TEST_F(DisparityPipeline, FacesAreScaledToTheMapAndComeBackInTheCallersFrame) {
    const Pair pair = MakePair(1280, 720);
    const Nv21Image left = Rotated(pair.left, 270), right = Rotated(pair.right, 270);
    const FaceRect rects[3] = {{100, 100, 200, 200}, {300, 500, 420, 661}, {-50, 1200, 30, 1300}};
    const int32_t orientations[3] = {DCR_FACE_UP, DCR_FACE_LEFT, 7};
    param_.orientation = 90;
    param_.faceRects = rects;
    param_.faceOrientations = orientations;
    param_.faceCount = 3;
    ASSERT_EQ(Calc(left, right), 0);
    const Blob blob = ReadBlob(handle_);
    const DispMapHeader h = blob.Header();
    EXPECT_EQ(h.width, 360);
    EXPECT_EQ(h.height, 640);
    ASSERT_EQ(h.faceCount, 3);
    const FaceRect halves[3] = {{50, 50, 100, 100}, {150, 250, 210, 331}, {-24, 600, 15, 650}};
    for (int32_t i = 0; i < 3; ++i) {
        int32_t orientation = 0;
        FaceRect rect{};
        ReadFaceRecord(blob.bytes.data(), i, &orientation, &rect);
        EXPECT_EQ(orientation, orientations[i]) << i;
        EXPECT_EQ(std::memcmp(&rect, &halves[i], sizeof rect), 0)
            << i << ": " << rect.left << " " << rect.top << " " << rect.right << " " << rect.bottom;
    }
}

TEST_F(DisparityPipeline, FaceCountIsCappedAndNullFacesMeanNone) {
    std::vector<FaceRect> rects(20, FaceRect{10, 10, 40, 40});
    std::vector<int32_t> orientations(20, DCR_FACE_UP);
    struct Case {
        const FaceRect* rects;
        const int32_t* orientations;
        int32_t count;
        int32_t kept;
    };
    const Case cases[] = {{rects.data(), orientations.data(), 20, 16},
                          {rects.data(), orientations.data(), -3, 0},
                          {nullptr, orientations.data(), 5, 0},
                          {rects.data(), nullptr, 5, 0}};
    for (const Case& c : cases) {
        param_.faceRects = c.rects;
        param_.faceOrientations = c.orientations;
        param_.faceCount = c.count;
        ASSERT_EQ(Calc(), 0) << c.count;
        EXPECT_EQ(handle_->faceCount, c.kept) << c.count;
        EXPECT_EQ(ReadBlob(handle_).Header().faceCount, c.kept) << c.count;
    }
}

// The closed region is what OpenCV's dilation and erosion with the same
// octagon give on the map computed without the face.
TEST_F(DisparityPipeline, FaceRegionIsClosedWithTheOctagon) {
    ASSERT_EQ(Calc(), 0);
    const cv::Mat open = ReadBlob(handle_).Map();
    UseOneFace();
    ASSERT_EQ(Calc(), 0);
    const cv::Mat closed = ReadBlob(handle_).Map();

    // Region x 130, y 50, 80 x 125; padded by 12 on every side.
    const cv::Rect region(130, 50, 80, 125), padded(118, 38, 104, 149);
    cv::Mat octagon = cv::Mat::zeros(9, 9, CV_8UC1);
    const int32_t halfWidths[9] = {0, 3, 3, 4, 4, 4, 3, 3, 0};  // rows -4 to 4
    for (int32_t r = 0; r < 9; ++r) octagon.row(r).colRange(4 - halfWidths[r], 5 + halfWidths[r]).setTo(1);
    cv::Mat work = open(padded).clone();
    for (int32_t i = 0; i < 3; ++i) cv::dilate(work, work, octagon);
    for (int32_t i = 0; i < 3; ++i) cv::erode(work, work, octagon);
    cv::Mat expected = open.clone();
    work(cv::Rect(12, 12, region.width, region.height)).copyTo(expected(region));
    EXPECT_EQ(cv::norm(closed, expected, cv::NORM_INF), 0.0);
    EXPECT_GT(cv::norm(closed, open, cv::NORM_L1), 0.0);
}

int RefuseThread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return 11; }

TEST_F(DisparityPipeline, SolverThreadThatCannotStartStillGivesAMap) {
    ASSERT_EQ(Calc(), 0);
    ASSERT_NE(handle_->solver, nullptr);
    const int64_t live = KitbaseLiveBlocks();
    dcr::SetThreadCreator(RefuseThread);
    ASSERT_EQ(Calc(), 0);
    EXPECT_EQ(handle_->solver, nullptr);
    EXPECT_EQ(handle_->mapValid, 1);
    EXPECT_EQ(ReadBlob(handle_).Map().size(), cv::Size(320, 240));
    EXPECT_EQ(KitbaseLiveBlocks(), live);
}

// Every allocation of a call in turn fails after a successful call: the call
// reports it (or gets by without the allocation), the previous map and faces
// stay, and nothing leaks.
TEST_F(DisparityPipeline, FailureAfterASuccessKeepsThePreviousMap) {
    UseOneFace();
    ASSERT_EQ(Calc(), 0);
    const Blob before = ReadBlob(handle_);
    const int64_t live = KitbaseLiveBlocks();

    // Another pair, turned and without faces, so that a committed result would show.
    const Nv21Image left = Rotated(SmallPair().left, 90), right = Rotated(SmallPair().right, 90);
    param_.orientation = 270;
    param_.faceCount = 0;
    const int64_t start = KitbaseAllocationCalls();
    ASSERT_EQ(Calc(left, right), 0);
    const int64_t allocations = KitbaseAllocationCalls() - start;
    ASSERT_GT(allocations, 0);

    param_.orientation = 0;
    param_.faceCount = 1;
    ASSERT_EQ(Calc(), 0);
    param_.orientation = 270;
    param_.faceCount = 0;
    int32_t failures = 0;
    for (int64_t n = 1; n <= allocations; ++n) {
        KitbaseFailAllocation(static_cast<int32_t>(n));
        const int32_t result = Calc(left, right);
        KitbaseFailAllocation(0);
        EXPECT_EQ(KitbaseLiveBlocks(), live) << n;
        if (result == 0) {
            // This allocation could be done without; put the first map back.
            param_.orientation = 0;
            param_.faceCount = 1;
            ASSERT_EQ(Calc(), 0);
            param_.orientation = 270;
            param_.faceCount = 0;
            continue;
        }
        ++failures;
        EXPECT_EQ(result, 4) << n;
        EXPECT_EQ(handle_->mapValid, 1);
        EXPECT_EQ(ReadBlob(handle_).bytes, before.bytes) << n;
    }
    EXPECT_GT(failures, 0);

    param_.orientation = 45;
    EXPECT_EQ(Calc(left, right), 3);
    EXPECT_EQ(ReadBlob(handle_).bytes, before.bytes);
}

// The work memory a handle keeps between calls changes no result: calls of
// other sizes and orientations in turn, one of them after a call that failed
// for want of memory, give the blob of a fresh handle.
TEST_F(DisparityPipeline, KeptWorkMemoryGivesTheMapOfAFreshHandle) {
    const Pair& small = SmallPair();
    static const Pair larger = MakePair(400, 300);
    const Nv21Image turnedLeft = Rotated(small.left, 90), turnedRight = Rotated(small.right, 90);
    struct Step {
        const Nv21Image* left;
        const Nv21Image* right;
        int32_t orientation;
        bool failFirst;  // tries that fail for want of memory go first
    };
    const Step steps[] = {{&small.left, &small.right, 0, false},
                          {&larger.left, &larger.right, 0, false},
                          {&turnedLeft, &turnedRight, 270, true},
                          {&small.left, &small.right, 0, false}};
    for (const Step& step : steps) {
        param_.orientation = step.orientation;
        if (step.failFirst) {
            // The first allocation the call cannot do without.
            int32_t failed = 0;
            for (int32_t n = 1; n <= 64 && failed == 0; ++n) {
                KitbaseFailAllocation(n);
                failed = Calc(*step.left, *step.right);
                KitbaseFailAllocation(0);
            }
            EXPECT_EQ(failed, 4);
        }
        ASSERT_EQ(Calc(*step.left, *step.right), 0);
        DcrHandle* fresh = nullptr;
        ASSERT_EQ(OSPDCR_Init(&fresh, DCR_MODE_COMPUTE), 0);
        OSIM_OFFSCREEN l = const_cast<Nv21Image&>(*step.left).Descriptor();
        OSIM_OFFSCREEN r = const_cast<Nv21Image&>(*step.right).Descriptor();
        ASSERT_EQ(OSPDCR_CalcDisparityMap(fresh, &l, &r, &param_), 0);
        EXPECT_EQ(ReadBlob(handle_).bytes, ReadBlob(fresh).bytes) << step.left->luma.size();
        OSPDCR_Uninit(&fresh);
    }
}

// A textured pair of any size whose right view is the left one moved by 4
// pixels; an odd size sits in planes of the next even size.
struct SizedImage {
    Nv21Image planes;
    int32_t width, height;

    OSIM_OFFSCREEN Descriptor() {
        OSIM_OFFSCREEN image = planes.Descriptor();
        image.width = width;
        image.height = height;
        return image;
    }
};

std::pair<SizedImage, SizedImage> SizedPair(int32_t width, int32_t height, int32_t rightWidth,
                                            int32_t rightHeight) {
    const cv::Mat scene = Texture(std::max(width, rightWidth) + 5, std::max(height, rightHeight) + 1, 5);
    auto view = [&scene](int32_t x, int32_t w, int32_t h) {
        return SizedImage{Nv21FromBgr(scene(cv::Rect(x, 0, (w + 1) & ~1, (h + 1) & ~1))), w, h};
    };
    return {view(4, width, height), view(0, rightWidth, rightHeight)};
}

// The block matcher needs both sides of the work image longer than its
// 15-pixel block. Smaller pairs are refused before any work in every
// orientation (OpenCV used to fail inside the call); the smallest that fit
// are computed. A longer side L above 1080 divides the pair by
// n = L / 1081 + 1 first.
TEST_F(DisparityPipeline, PairsTooSmallToMatchAreRefusedAndTheSmallestAreComputed) {
    struct Case {
        int32_t width, height, rightWidth, rightHeight;
        int32_t code;
        cv::Size map;  // of a computed pair
    };
    const Case cases[] = {
        {2, 2, 2, 2, 2, {}},
        {17, 11, 17, 11, 2, {}},
        {15, 16, 15, 16, 2, {}},
        {16, 15, 16, 15, 2, {}},
        {15, 600, 15, 600, 2, {}},
        {600, 15, 600, 15, 2, {}},
        {1081, 16, 1081, 16, 2, {}},  // n = 2: work 540 x 8
        {2162, 47, 2162, 47, 2, {}},  // n = 3: work 720 x 14
        {40, 40, 15, 30, 2, {}},      // the smaller image gives the work size
        {16, 16, 16, 16, 0, {16, 16}},
        {17, 17, 17, 17, 0, {16, 16}},
        {16, 1080, 16, 1080, 0, {16, 1080}},
        {2161, 32, 2161, 32, 0, {1080, 16}},
        {16, 30, 40, 40, 0, {16, 30}},
    };
    for (int32_t angle : {0, 90, 180, 270}) {
        param_.orientation = angle;
        for (const Case& c : cases) {
            auto [left, right] = SizedPair(c.width, c.height, c.rightWidth, c.rightHeight);
            OSIM_OFFSCREEN l = left.Descriptor(), r = right.Descriptor();
            const std::vector<uint8_t> before = ReadBlob(handle_).bytes;
            const int32_t valid = handle_->mapValid;
            EXPECT_EQ(OSPDCR_CalcDisparityMap(handle_, &l, &r, &param_), c.code)
                << angle << ": " << c.width << " x " << c.height;
            if (c.code != 0) {
                EXPECT_EQ(handle_->mapValid, valid);
                EXPECT_EQ(ReadBlob(handle_).bytes, before);
            } else {
                EXPECT_EQ(ReadBlob(handle_).Map().size(), c.map) << angle << ": " << c.width << " x " << c.height;
            }
        }
    }
}

// Makes every OpenCV allocation fail with the given error while installed.
class FailingMatAllocator : public cv::MatAllocator {
public:
    explicit FailingMatAllocator(int code) : code_(code), previous_(cv::Mat::getDefaultAllocator()) {
        cv::Mat::setDefaultAllocator(this);
    }
    ~FailingMatAllocator() override { cv::Mat::setDefaultAllocator(previous_); }
    cv::UMatData* allocate(int, const int*, int, void*, size_t*, cv::AccessFlag, cv::UMatUsageFlags) const override {
        CV_Error(code_, "allocation refused by the test");
    }
    bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
    void deallocate(cv::UMatData*) const override {}

private:
    int code_;
    cv::MatAllocator* previous_;
};

// OpenCV's errors inside the call become result codes, and the map of the
// last success stays.
TEST_F(DisparityPipeline, ExceptionsInsideTheCallBecomeResultCodes) {
    ASSERT_EQ(Calc(), 0);
    const Blob before = ReadBlob(handle_);
    for (auto [error, code] : {std::pair{cv::Error::StsError, 1}, std::pair{cv::Error::StsNoMem, 4}}) {
        int32_t result = 0;
        {
            const FailingMatAllocator failing(error);
            result = Calc();
        }
        EXPECT_EQ(result, code);
        EXPECT_EQ(ReadBlob(handle_).bytes, before.bytes);
    }
}

TEST(DisparityPipelineStages, FocalLengthFromTheFieldOfViewOrAUsableBlob) {
    DcrParam param;
    OSPDCR_GetDefaultParam(&param);
    // 1920 x 1080 input at 960 x 540: about 1394.79 input pixels, 697.40 work pixels.
    EXPECT_NEAR(PipelineFocalLength(param, 1920, 1080, 1920), 1394.79f, 0.01f);
    EXPECT_NEAR(PipelineFocalLength(param, 1920, 1080, 960), 697.40f, 0.01f);

    // A stored blob: the record (fx 1000, fy 1002) eight times, then mirrored.
    auto stored = [](double fx, double fy) {
        std::vector<uint8_t> blob(2048, 0);
        for (int32_t copy = 0; copy < 8; ++copy) {
            std::memcpy(&blob[256 * copy], &fx, 8);  // little-endian hosts only write it this way
            std::memcpy(&blob[256 * copy + 8], &fy, 8);
        }
        OspEncryptionCalibration(blob.data(), 2048);
        return blob;
    };
    struct Case {
        double fx, fy;
        int32_t size;
        float expected;  // at a work side of 960 for a 1920-pixel input
    };
    const Case cases[] = {
        {1000.0, 1002.0, 2048, 500.5f},
        {1000.0, 1002.0, 4096, 500.5f},  // only the first 2048 bytes are read
        {1000.0, 1002.0, 2047, 697.40f},
        {std::nan(""), 1002.0, 2048, 697.40f},
        {-1000.0, -1002.0, 2048, 697.40f},
        {std::numeric_limits<double>::infinity(), 1.0, 2048, 697.40f},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> blob = stored(c.fx, c.fy);
        blob.resize(static_cast<size_t>(std::max(c.size, 2048)));
        param.calibrationBlob = blob.data();
        param.calibrationBlobSize = c.size;
        EXPECT_NEAR(PipelineFocalLength(param, 1920, 1080, 960), c.expected, 0.01f) << c.fx << " " << c.size;
    }
}

TEST(DisparityPipelineStages, FaceClosingRegionFollowsTheOrientationAndIsClipped) {
    struct Case {
        FaceRect face;
        int32_t orientation;
        bool kept;
        ImageRect region;  // left, top, right, bottom after clipping to 400 x 300
    };
    const Case cases[] = {
        {{50, 50, 100, 100}, DCR_FACE_UP, true, {25, 0, 125, 125}},
        {{100, 100, 140, 160}, DCR_FACE_LEFT, true, {60, 70, 160, 190}},
        {{100, 100, 140, 160}, DCR_FACE_RIGHT, true, {80, 70, 180, 190}},
        {{100, 100, 140, 160}, DCR_FACE_DOWN, true, {80, 70, 160, 220}},
        {{100, 100, 140, 160}, 9, true, {60, 40, 180, 220}},
        {{380, 280, 420, 330}, DCR_FACE_UP, true, {360, 230, 400, 300}},
        {{100, 100, 100, 160}, DCR_FACE_UP, false, {}},
        {{140, 100, 100, 160}, DCR_FACE_UP, false, {}},
        {{1000, 100, 1040, 160}, DCR_FACE_UP, false, {}},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 9, true, {0, 0, 400, 300}},
    };
    for (const Case& c : cases) {
        ImageRect region{-1, -1, -1, -1};
        ASSERT_EQ(FaceClosingRegion(c.face, c.orientation, 400, 300, &region), c.kept) << c.face.left;
        if (!c.kept) continue;
        EXPECT_EQ(region.left, c.region.left) << c.face.left << " " << c.orientation;
        EXPECT_EQ(region.top, c.region.top) << c.face.left << " " << c.orientation;
        EXPECT_EQ(region.right, c.region.right) << c.face.left << " " << c.orientation;
        EXPECT_EQ(region.bottom, c.region.bottom) << c.face.left << " " << c.orientation;
    }
}

TEST(DisparityPipelineStages, RectificationBorderIsCappedAtTheLongerSide) {
    struct Case {
        double tx, ty, scale;
        int32_t margin;
    };
    const Case cases[] = {
        {0, 0, 1, 2},        // identity: the box is the image, 2 for the bilinear pair
        {-5, 0, 1, 7},       // reaches 5 pixels past the right edge
        {0, 1e7, 1, 320},    // far off: capped
        {0, 0, 1e-6, 320},   // a huge magnification of the source
    };
    for (const Case& c : cases) {
        const cv::Mat h = (cv::Mat_<double>(3, 3) << c.scale, 0, c.tx, 0, c.scale, c.ty, 0, 0, 1);
        int32_t margin = -1;
        ASSERT_EQ(RectifyBorder(h, 320, 240, &margin), 0);
        EXPECT_EQ(margin, c.margin) << c.tx << " " << c.ty << " " << c.scale;
    }
    int32_t margin = -1;
    EXPECT_EQ(RectifyBorder(cv::Mat::eye(2, 2, CV_64F), 320, 240, &margin), 2);
    EXPECT_EQ(margin, -1);
}

TEST(DisparityPipelineStages, SolverTaskReportsThroughItsRecord) {
    TaskEngine* engine = mcvParallelInit(nullptr, 2);
    ASSERT_NE(engine, nullptr);
    cv::Mat luma(48, 64, CV_8UC1), chroma(24, 32, CV_8UC2);
    cv::randu(luma, 0, 256);
    cv::randu(chroma, 0, 256);
    const cv::Mat empty;
    struct Case {
        TaskEngine* engine;
        const cv::Mat* luma;
        int32_t result;
    };
    const Case cases[] = {{engine, &luma, 0}, {nullptr, &luma, 2}, {engine, &empty, 2}};
    for (const Case& c : cases) {
        SolverTask task{0, c.engine, 0, c.luma, &chroma, nullptr};
        EXPECT_EQ(BuildGuideSolver(&task), 0);
        EXPECT_EQ(task.result, c.result);
        EXPECT_EQ(task.solver != nullptr, c.result == 0);
        DestroyBilateralSolver(task.solver);
    }
    mcvParallelUninit(engine);
}

TEST(DisparityPipelineStages, ThreadLayerRunsAndJoinsItsBody) {
    EXPECT_EQ(StartThread(nullptr, nullptr), nullptr);
    EXPECT_EQ(JoinThread(nullptr), 0);
    int32_t ran = 0;
    const ThreadHandle thread = StartThread([](void* p) { *static_cast<int32_t*>(p) = 1; return 0; }, &ran);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(JoinThread(thread), 0);
    EXPECT_EQ(ran, 1);
}

}  // namespace
