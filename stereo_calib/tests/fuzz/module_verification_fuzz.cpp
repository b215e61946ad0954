// Fuzz target of MC_ModuleVerification and MC_GetRotationParam: a fuzzed
// calibration record in a stored blob, and a pair of images of fuzzed format
// and content, or of a fixed synthetic chessboard pair (so that runs reach
// the rig fit), with pass-through words fixed to the board or fuzzed. Every
// plane has exactly the size its descriptor describes. Oracles: only the
// documented codes; the caller's blob and images are only read; a call that
// gets past its checks writes the three results and leaves the blob's
// rotation for MC_GetRotationParam, a refused one writes nothing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "board_scene.h"
#include "mc_api.h"

namespace {

constexpr size_t kBlob = 2048;
constexpr size_t kRecord = 256;
constexpr size_t kRotation = 184;

constexpr int32_t kFormats[8] = {OSIM_FMT_NV21, OSIM_FMT_BGR888, OSIM_FMT_GRAY8, OSIM_FMT_NV12,
                                 OSIM_FMT_RGB888, OSIM_FMT_NV21, OSIM_FMT_BGR888, 0};

// An image of one format in one exact-size block, filled from a grey picture
// (8-bit, the image's size): luma or grey copied, chroma neutral, colour
// pixels grey.
struct Image {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    OSIM_OFFSCREEN desc{};

    Image(int32_t format, const cv::Mat& grey) {
        const int32_t w = grey.cols, h = grey.rows;
        const bool yuv = format == OSIM_FMT_NV12 || format == OSIM_FMT_NV21;
        const bool colour = format == OSIM_FMT_BGR888 || format == OSIM_FMT_RGB888;
        const int32_t pitch = colour ? 3 * w : format == OSIM_FMT_GRAY8 || yuv ? w : 4 * w;
        const int32_t chromaPitch = (w + 1) & ~1;
        const size_t luma = static_cast<size_t>(pitch) * h;
        size = luma + (yuv ? static_cast<size_t>(chromaPitch) * ((h + 1) / 2) : 0);
        bytes.reset(new uint8_t[size]);
        std::fill(bytes.get(), bytes.get() + size, 128);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t v = grey.at<uint8_t>(y, x);
                if (colour) {
                    std::fill_n(&bytes[static_cast<size_t>(y) * pitch + 3 * x], 3, v);
                } else if (pitch == w) {
                    bytes[static_cast<size_t>(y) * pitch + x] = v;
                }
            }
        }
        desc.format = format;
        desc.width = w;
        desc.height = h;
        desc.plane[0] = bytes.get();
        desc.pitch[0] = pitch;
        if (yuv) {
            desc.plane[1] = bytes.get() + luma;
            desc.pitch[1] = chromaPitch;
        }
    }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(bytes.get(), bytes.get() + size); }
};

// The chessboard pair of a 320 x 240 rig, rendered once.
const std::pair<cv::Mat, cv::Mat>& BoardPair() {
    static const std::pair<cv::Mat, cv::Mat> pair = [] {
        board_scene::Rig rig;
        rig.imageSize = cv::Size(320, 240);
        rig.camera = cv::Matx33d(300, 0, 160, 0, 300, 120, 0, 0, 1);
        const board_scene::Pose pose = board_scene::CalibrationPoses()[2];
        return std::make_pair(board_scene::RenderView(rig, pose.rotation, pose.translation, false),
                              board_scene::RenderView(rig, pose.rotation, pose.translation, true));
    }();
    return pair;
}

uint64_t BitsOf(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

constexpr uint64_t kUnwritten = 0x7FF4DEADBEEF0001u;  // a NaN nothing computes

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    // Byte 0: left format (bits 0-2), right format (bits 3-5), the chessboard
    // pair (bit 6), the board's words (bit 7) instead of bytes 4-5. Bytes
    // 1-3: width and height (up to 63) of fuzzed images, and how much wider
    // and higher the right one is. Then the plain record (256 bytes, missing
    // ones 0) and the pixels of fuzzed images.
    const uint8_t control = data[0];
    const int32_t width = data[1] % 64, height = data[2] % 64;
    const int32_t rightWidth = width + (data[3] & 3), rightHeight = height + ((data[3] >> 2) & 3);
    const int32_t word0 = (control & 128) ? board_scene::kColumns : static_cast<int8_t>(data[4]);
    const int32_t word1 = (control & 128) ? board_scene::kRows : static_cast<int8_t>(data[5]);
    data += 6;
    size -= 6;
    std::vector<uint8_t> record(kRecord, 0);
    std::copy(data, data + std::min(size, kRecord), record.begin());
    data += std::min(size, kRecord);
    size -= std::min(size, kRecord);

    cv::Mat leftGrey, rightGrey;
    if (control & 64) {
        leftGrey = BoardPair().first;
        rightGrey = BoardPair().second;
    } else {
        leftGrey.create(height, width, CV_8UC1);
        rightGrey.create(rightHeight, rightWidth, CV_8UC1);
        size_t at = 0;
        for (cv::Mat* m : {&leftGrey, &rightGrey}) {
            for (int32_t y = 0; y < m->rows; ++y) {
                for (int32_t x = 0; x < m->cols; ++x) m->at<uint8_t>(y, x) = size > 0 ? data[at++ % size] : 0;
            }
        }
    }
    Image left(kFormats[control & 7], leftGrey), right(kFormats[(control >> 3) & 7], rightGrey);
    const std::vector<uint8_t> leftBytes = left.Bytes(), rightBytes = right.Bytes();

    // The stored blob: the record eight times, mirrored.
    const std::unique_ptr<unsigned char[]> blob(new unsigned char[kBlob]);
    for (size_t i = 0; i < kBlob; ++i) blob[kBlob - 1 - i] = record[i % kRecord];
    const std::vector<uint8_t> stored(blob.get(), blob.get() + kBlob);

    void* engine = MC_CreateEngine();
    if (engine == nullptr) std::abort();
    _OspStereoImageData images{&left.desc, &right.desc, word0, word1};
    double results[3];
    for (double& r : results) std::memcpy(&r, &kUnwritten, sizeof r);
    const int32_t rc = MC_ModuleVerification(engine, &images, blob.get(), &results[0], &results[1], &results[2],
                                             nullptr);
    const bool refused = rc == 2 || rc == 4;
    if (!refused && rc != 0 && (rc < 0x4101 || rc > 0x4108)) std::abort();
    if (!std::equal(stored.begin(), stored.end(), blob.get())) std::abort();
    if (left.Bytes() != leftBytes || right.Bytes() != rightBytes) std::abort();
    for (double r : results) {
        if ((BitsOf(r) == kUnwritten) != refused) std::abort();
    }
    double rotation[3] = {-1.0, -1.0, -1.0};
    if (MC_GetRotationParam(engine, &rotation[0], &rotation[1], &rotation[2]) != 0) std::abort();
    for (int k = 0; k < 3; ++k) {
        uint64_t expected = 0;  // a fresh engine's record
        if (!refused) {
            for (size_t b = 0; b < 8; ++b) expected |= uint64_t{record[kRotation + 8 * k + b]} << (8 * b);
        }
        if (BitsOf(rotation[k]) != expected) std::abort();
    }
    MC_DestroyEngine(engine);
    return 0;
}
