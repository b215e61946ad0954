// The refocus render's bytes over many sizes, every pair of image formats and
// a range of blur levels, pinned by digests (render_digests.txt) that both
// the 64-bit host and the 32-bit ARM build check. Each line covers one size
// and one format pair: a handle renders a scene at every level in turn, with
// the focus on the near subject and on the background, and the digest runs
// over all the results. The speed work on the renderer keeps every byte: after
// a deliberate change of the output, run the host test with
// OSP_WRITE_RENDER_DIGESTS=<file> and commit the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../refocus/tests/refocus_test_util.h"
#include "digest_table.h"
#include "disp_map_blob.h"
#include "ospdcr.h"

namespace {

struct Size {
    int32_t width, height;
};

// A textured scene: gradients with noise, a bright disc (highlights)
// and coloured chroma; the same bytes on every target.
void Paint(TestImage& image) {
    const int32_t w = image.desc.width, h = image.desc.height;
    cv::Mat bgr(h, w, CV_8UC3);
    uint32_t s = 0x9E3779B9u ^ static_cast<uint32_t>(w * 131 + h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            const int32_t base = (x * 5 + y * 3) % 200;
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(base + (s & 31)),
                                                static_cast<uint8_t>(255 - base - ((s >> 8) & 31)),
                                                static_cast<uint8_t>((x * 7) % 256));
        }
    }
    cv::circle(bgr, cv::Point(w / 3, h / 3), std::max(2, h / 10), cv::Scalar(255, 255, 255), -1);
    const bool semiPlanar = image.yuv();
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = image.desc.plane[0] + size_t(y) * image.desc.pitch[0];
        for (int32_t x = 0; x < w; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            if (!semiPlanar) {
                const bool rgb = image.desc.format == OSIM_FMT_RGB888;
                row[3 * x] = rgb ? p[2] : p[0];
                row[3 * x + 1] = p[1];
                row[3 * x + 2] = rgb ? p[0] : p[2];
            } else {
                row[x] = static_cast<uint8_t>((p[0] + 2 * p[1] + p[2]) / 4);
            }
        }
    }
    if (!semiPlanar) return;
    for (int32_t y = 0; y < (h + 1) / 2; ++y) {
        uint8_t* row = image.desc.plane[1] + size_t(y) * image.desc.pitch[1];
        for (int32_t x = 0; x < (w + 1) / 2; ++x) {
            row[2 * x] = static_cast<uint8_t>(96 + (x * 3 + y) % 64);
            row[2 * x + 1] = static_cast<uint8_t>(160 - (x + y * 5) % 64);
        }
    }
}

// A quarter-size map: a background receding upwards, a near ellipse, a
// middle-distance block with ragged edges, so that levels vary within groups
// of pixels and between neighbouring groups.
std::vector<uint8_t> MapBlob(const Size& size) {
    cv::Mat map(std::max(4, size.height / 4), std::max(4, size.width / 4), CV_8UC1);
    for (int32_t y = 0; y < map.rows; ++y) map.row(y).setTo(30 + 110 * y / map.rows);
    cv::ellipse(map, cv::Point(map.cols / 2, map.rows * 3 / 5), cv::Size(map.cols / 6 + 1, map.rows / 4 + 1), 0, 0,
                360, cv::Scalar(210), -1);
    for (int32_t y = map.rows / 5; y < map.rows / 2; ++y) {
        for (int32_t x = map.cols * 2 / 3 + (y % 3); x < map.cols; ++x) map.at<uint8_t>(y, x) = static_cast<uint8_t>(150 + (x % 7));
    }
    std::vector<uint8_t> blob(static_cast<size_t>(DispMapBlobSize(map, 0)));
    WriteDispMapBlob(map, 0, nullptr, nullptr, blob.data());
    return blob;
}

constexpr PixelFormat kFormats[4] = {OSIM_FMT_NV21, OSIM_FMT_NV12, OSIM_FMT_BGR888, OSIM_FMT_RGB888};
constexpr int32_t kLevels[6] = {1, 10, 35, 50, 75, 100};

const char* FormatName(PixelFormat f) {
    switch (f) {
        case OSIM_FMT_NV21: return "NV21";
        case OSIM_FMT_NV12: return "NV12";
        case OSIM_FMT_BGR888: return "BGR";
        default: return "RGB";
    }
}

// Every level rendered on one handle, focused on the ellipse, then on the background.
uint64_t RenderAll(const Size& size, PixelFormat from, PixelFormat to) {
    const std::vector<uint8_t> blob = MapBlob(size);
    TestImage source(from, size.width, size.height);
    Paint(source);
    DcrHandle* handle = nullptr;
    EXPECT_EQ(OSPDCR_Init(&handle, DCR_MODE_REFOCUS), 0);
    uint64_t h = 0xcbf29ce484222325ull;
    for (const int32_t level : kLevels) {
        const bool near = level % 2 == 1;
        const RefocusParam param{size.width / 2, near ? size.height * 3 / 5 : size.height / 10, level};
        TestImage result(to, size.width, size.height);
        EXPECT_EQ(OSPDCR_DoRefocus(handle, blob.data(), static_cast<int32_t>(blob.size()), &source.desc, &param,
                                   &result.desc),
                  0)
            << size.width << "x" << size.height << " level " << level;
        const std::vector<uint8_t> pixels = result.Pixels();
        h = Fnv1a(pixels.data(), pixels.size(), h);
    }
    OSPDCR_Uninit(&handle);
    return h;
}

TEST(RenderDigests, EverySizeFormatPairAndLevelMatchesItsDigest) {
    // Even and odd sizes, sizes whose half is not a multiple of four or
    // eight, and one large enough for every band to hold many rows.
    const Size small[] = {{64, 48}, {66, 50}, {130, 98}, {161, 121}};
    const Size large[] = {{322, 242}, {641, 479}, {1280, 720}};
    std::vector<std::pair<Size, std::pair<PixelFormat, PixelFormat>>> cases;
    for (const Size& s : small) {
        for (PixelFormat from : kFormats) {
            for (PixelFormat to : kFormats) cases.push_back({s, {from, to}});
        }
    }
    for (const Size& s : large) {
        for (const auto& pair : {std::make_pair(OSIM_FMT_NV21, OSIM_FMT_NV21), std::make_pair(OSIM_FMT_NV12, OSIM_FMT_BGR888),
                                 std::make_pair(OSIM_FMT_BGR888, OSIM_FMT_NV12), std::make_pair(OSIM_FMT_RGB888, OSIM_FMT_RGB888)}) {
            cases.push_back({s, pair});
        }
    }
    std::vector<std::pair<std::string, uint64_t>> actual;
    for (const auto& [size, pair] : cases) {
        char name[64];
        std::snprintf(name, sizeof name, "%dx%d %s>%s", size.width, size.height, FormatName(pair.first),
                      FormatName(pair.second));
        actual.emplace_back(name, RenderAll(size, pair.first, pair.second));
    }
    ExpectRecordedDigests(actual, OSP_RENDER_DIGEST_FILE,
                          "Digests (FNV-1a, 64 bits) of refocus renders: size, source and result format, all levels.",
                          "OSP_WRITE_RENDER_DIGESTS");
}

}  // namespace
