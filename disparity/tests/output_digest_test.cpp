// The library's outputs are defined to the bit: the same inputs give the same
// bytes on the 64-bit host and on the 32-bit ARM target. Each case below runs
// one function on fixed pseudo-random input and compares a digest of its
// output with the one recorded in output_digests.txt, which both builds
// check. After a deliberate change of an output, run the host test with
// OSP_WRITE_DIGESTS=<file> to write the new digests, and commit the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "box_filter.h"
#include "digest_table.h"
#include "calibration_blob.h"
#include "image_buffer.h"
#include "kitbase.h"
#include "mcv_color.h"
#include "mcv_parallel.h"
#include "median_filter.h"
#include "minmax_filter.h"
#include "numerics_svd.h"
#include "ospdcr.h"
#include "scaling.h"
#include "tone_curve.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Smooth pseudo-random content (a gradient with noise), the same everywhere.
Bytes Pattern(size_t n, uint32_t seed, int32_t width) {
    // Each byte advances a 32-bit xorshift state and adds its low five bits (0 to 31) to the
    // gradient 3x + 2y, wrapped to a byte; for example, with width kW, index kW + 1 is x = 1, y =
    // 1, so it gives 5 plus noise. A zero seed would keep the state, and so the noise, at zero.
    Bytes out(n);
    uint32_t s = seed;
    for (size_t i = 0; i < n; ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        // Position comes from the flat index as if rows were `width` bytes long; the packed colour
        // cases pass kW * 3, so there x counts bytes, not pixels.
        const uint32_t x = static_cast<uint32_t>(i % static_cast<size_t>(width));
        const uint32_t y = static_cast<uint32_t>(i / static_cast<size_t>(width));
        out[i] = static_cast<uint8_t>((x * 3 + y * 2 + (s & 31)) & 0xFF);
    }
    return out;
}

// Smoothed pseudo-random texture of w x h (no period a matcher could lock on to).
Bytes Texture(int32_t w, int32_t h, uint32_t seed) {
    // Noise comes from the high byte of a xorshift32 state; each output pixel is then the
    // truncated mean of the 3 x 3 block starting at it (x..x+2, y..y+2).
    Bytes noise(size_t(w) * h);
    uint32_t s = seed;
    for (uint8_t& b : noise) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = static_cast<uint8_t>(s >> 24);
    }
    Bytes out(noise.size());
    const size_t W = w;
    for (size_t y = 0; y < size_t(h); ++y) {
        for (size_t x = 0; x < W; ++x) {
            uint32_t sum = 0;
            for (size_t dy = 0; dy < 3; ++dy) {
                for (size_t dx = 0; dx < 3; ++dx) {
                    // Near the right and bottom edges, the neighbours are clamped to the last
                    // column and row, so that pixel is counted more than once; at x = W - 1, all
                    // three dx read column W - 1.
                    const size_t yy = std::min(size_t(h) - 1, y + dy), xx = std::min(W - 1, x + dx);
                    sum += noise[yy * W + xx];
                }
            }
            // The sum is at most 9 * 255 = 2295, so it fits easily; dividing by 9 truncates.
            out[y * W + x] = static_cast<uint8_t>(sum / 9);
        }
    }
    return out;
}

// Copies only rowBytes from each row, so the digest does not depend on row padding or on the step
// OpenCV chose; the row offset is computed as ptrdiff_t.
Bytes PlaneBytes(const uint8_t* p, int32_t rowBytes, int32_t rows, int32_t pitch) {
    Bytes out;
    for (int32_t y = 0; y < rows; ++y) out.insert(out.end(), p + ptrdiff_t{y} * pitch, p + ptrdiff_t{y} * pitch + rowBytes);
    return out;
}

OSIM_OFFSCREEN Descriptor(PixelFormat format, int32_t w, int32_t h, uint8_t* p0, int32_t pitch0,
                          uint8_t* p1 = nullptr, int32_t pitch1 = 0) {
    OSIM_OFFSCREEN d;
    // Zeroing first leaves every field not assigned below at zero.
    std::memset(&d, 0, sizeof d);
    d.format = format;
    d.width = w;
    d.height = h;
    d.plane[0] = p0;
    d.pitch[0] = pitch0;
    d.plane[1] = p1;
    d.pitch[1] = pitch1;
    return d;
}

// With an odd height, the 4:2:0 chroma plane has (241 + 1) / 2 = 121 rows.
constexpr int32_t kW = 322, kH = 241;  // odd height, width not a multiple of 16

// A textured wall seen 8 pixels apart with a textured square of 240 x 180 in
// front of it seen 24 pixels apart, as an NV21 pair of 480 x 360 (one chroma
// plane for both views), and the disparity map the library computes of it.
struct Scene {
    static constexpr int32_t kWidth = 480, kHeight = 360;
    Bytes left, right, chroma, blob;
};

const Scene& SyntheticScene() {
    // Built once, on first call, then shared by both OSPDCR cases; its EXPECT checks count in
    // whichever case runs first.
    static const Scene scene = [] {
        Scene s;
        const int32_t w = Scene::kWidth, h = Scene::kHeight;
        // The wall is 64 columns wider, so the right view can read 8 columns further along without
        // running past the row.
        Bytes wall = Texture(w + 64, h, 12), square = Texture(240, 180, 13);
        // A darker wall and a brighter square: their edge guides the refinement.
        for (uint8_t& b : wall) b = static_cast<uint8_t>(b / 2);
        for (uint8_t& b : square) b = static_cast<uint8_t>(b / 2 + 128);
        s.left.resize(size_t{w} * h);
        s.right.resize(size_t{w} * h);
        s.chroma.resize(size_t{w} * h / 2);
        // S is the wall's row stride. A wall column c appears at left x = c and at right x = c -
        // 8, which is a disparity of 8.
        const size_t W = w, H = h, S = w + 64;
        for (size_t y = 0; y < H; ++y) {
            for (size_t x = 0; x < W; ++x) {
                s.left[y * W + x] = wall[y * S + x];
                s.right[y * W + x] = wall[y * S + x + 8];
            }
        }
        // The square spans rows 90 to 269, which centres it vertically, and columns 160 to 399 in
        // the left view; in the right view it sits 24 columns further left, at 136.
        for (size_t y = 0; y < 180; ++y) {
            for (size_t x = 0; x < 240; ++x) {
                s.left[(y + 90) * W + x + 160] = square[y * 240 + x];
                s.right[(y + 90) * W + x + 136] = square[y * 240 + x];
            }
        }
        // Each V/U pair gets the same value, from 112 to 148, and the pattern repeats every 37
        // pairs.
        for (size_t i = 0; i < s.chroma.size(); ++i) s.chroma[i] = static_cast<uint8_t>(112 + (i / 2 % 37));
        // The right view's descriptor gets its own copy of the chroma plane, with the same
        // content.
        Bytes chromaRight = s.chroma;
        OSIM_OFFSCREEN l = Descriptor(OSIM_FMT_NV21, w, h, s.left.data(), w, s.chroma.data(), w);
        OSIM_OFFSCREEN r = Descriptor(OSIM_FMT_NV21, w, h, s.right.data(), w, chromaRight.data(), w);
        DcrHandle* handle = nullptr;
        // The sequence is: init, default parameters, compute, query the size, size the buffer,
        // copy the map out, uninit; the size must be known before GetDisparityMap writes into
        // blob.
        EXPECT_EQ(OSPDCR_Init(&handle, DCR_MODE_COMPUTE), 0);
        DcrParam param;
        OSPDCR_GetDefaultParam(&param);
        EXPECT_EQ(OSPDCR_CalcDisparityMap(handle, &l, &r, &param), 0);
        int32_t size = 0;
        EXPECT_EQ(OSPDCR_GetDispMapSize(handle, &size), 0);
        s.blob.resize(static_cast<size_t>(size));
        EXPECT_EQ(OSPDCR_GetDisparityMap(handle, s.blob.data()), 0);
        OSPDCR_Uninit(&handle);
        // Setting OSP_WRITE_MAP to a path saves the raw map blob there.
        if (const char* path = std::getenv("OSP_WRITE_MAP")) {
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(s.blob.data()),
                                                        static_cast<std::streamsize>(s.blob.size()));
        }
        return s;
    }();
    return scene;
}

struct Engine {
    // Each case that needs a task engine makes its own and releases it when it leaves scope.
    TaskEngine* e = mcvParallelInit(nullptr, 4);
    ~Engine() { mcvParallelUninit(e); }
};

// A std::map keeps the cases sorted by name, so they run and are written in byte order: upper-case
// names before the lower-case mcvColor ones, and "OSPDCR_CalcDisparityMap" before
// "OSPDCR_DoRefocus".
std::map<std::string, std::function<Bytes()>> Cases() {
    std::map<std::string, std::function<Bytes()>> cases;
    cases["mcvColorNV21toBGR888u8"] = [] {
        Bytes y = Pattern(size_t{kW} * kH, 1, kW), vu = Pattern(size_t{kW} * ((kH + 1) / 2), 2, kW);
        Bytes bgr(size_t{kW} * 3 * kH);
        const OSIM_OFFSCREEN s = Descriptor(OSIM_FMT_NV21, kW, kH, y.data(), kW, vu.data(), kW);
        OSIM_OFFSCREEN d = Descriptor(OSIM_FMT_BGR888, kW, kH, bgr.data(), kW * 3);
        EXPECT_EQ(mcvColorNV21toBGR888u8(&s, &d), 0);
        return bgr;
    };
    cases["mcvColorBGR888toNV21u8"] = [] {
        Bytes bgr = Pattern(size_t{kW} * 3 * kH, 3, kW * 3);
        Bytes y(size_t{kW} * kH), vu(size_t{kW} * ((kH + 1) / 2));
        const OSIM_OFFSCREEN s = Descriptor(OSIM_FMT_BGR888, kW, kH, bgr.data(), kW * 3);
        OSIM_OFFSCREEN d = Descriptor(OSIM_FMT_NV21, kW, kH, y.data(), kW, vu.data(), kW);
        EXPECT_EQ(mcvColorBGR888toNV21u8(&s, &d), 0);
        // The VU plane is appended after luma, so one digest covers both planes.
        y.insert(y.end(), vu.begin(), vu.end());
        return y;
    };
    cases["mcvColorRGB888toYUYVu8"] = [] {
        Bytes rgb = Pattern(size_t{kW} * 3 * kH, 4, kW * 3);
        Bytes yuyv(size_t{kW} * 2 * kH);
        const OSIM_OFFSCREEN s = Descriptor(OSIM_FMT_RGB888, kW, kH, rgb.data(), kW * 3);
        OSIM_OFFSCREEN d = Descriptor(OSIM_FMT_YUYV, kW, kH, yuyv.data(), kW * 2);
        EXPECT_EQ(mcvColorRGB888toYUYVu8(&s, &d), 0);
        return yuyv;
    };
    cases["BoxMeanFilter r3"] = [] {
        Engine engine;
        Bytes src = Pattern(size_t{kW} * kH, 5, kW), dst(size_t{kW} * kH);
        EXPECT_EQ(BoxMeanFilter(engine.e, src.data(), kW, dst.data(), kW, kW, kH, 3), 0);
        return dst;
    };
    for (const int32_t window : {3, 5, 7, 9}) {
        // The window is captured by value, giving one case per size: "MedianFilter w3" up to
        // "MedianFilter w9".
        cases["MedianFilter w" + std::to_string(window)] = [window] {
            Engine engine;
            Bytes src = Pattern(size_t{kW} * kH, 6, kW), dst(size_t{kW} * kH);
            EXPECT_EQ(MedianFilter(engine.e, 8, src.data(), kW, dst.data(), kW, kW, kH, window), 0);
            return dst;
        };
    }
    cases["MaxFilter9x9"] = [] {
        Engine engine;
        Bytes src = Pattern(size_t{kW} * kH, 7, kW);
        cv::Mat s(kH, kW, CV_8UC1, src.data()), d(kH, kW, CV_8UC1);
        EXPECT_EQ(MaxFilter9x9(engine.e, 8, s, d), 0);
        // A freshly allocated Mat may have a step wider than kW; PlaneBytes drops the excess.
        return PlaneBytes(d.data, kW, kH, static_cast<int32_t>(d.step[0]));
    };
    cases["Upscale2xPlane"] = [] {
        Engine engine;
        // The output is doubled in both directions, 644 x 482, so it is 4 * kW * kH bytes.
        Bytes src = Pattern(size_t{kW} * kH, 8, kW), dst(size_t{4} * kW * kH);
        std::vector<int16_t> scratch(size_t{32} * 2 * kW);
        Upscale2xPlane(engine.e, 8, src.data(), kW, kW, kH, dst.data(), 2 * kW, 2 * kW, 2 * kH, scratch.data());
        return dst;
    };
    cases["ResizeBilinearU8"] = [] {
        Engine engine;
        Bytes src = Pattern(size_t{kW} * kH, 9, kW);
        cv::Mat s(kH, kW, CV_8UC1, src.data()), d(181, 241, CV_8UC1);
        ResizeTables tables{};
        // BuildResizeTables allocates tables.block for a 241 x 181 target; it is released after
        // the resize.
        EXPECT_EQ(BuildResizeTables(nullptr, kW, kH, 1, 241, 181, 8, &tables), 0);
        ResizeBilinearU8(engine.e, 8, s, d, &tables);
        MMemFree(nullptr, tables.block);
        return PlaneBytes(d.data, 241, 181, static_cast<int32_t>(d.step[0]));
    };
    cases["BuildLogToneLut"] = [] {
        Bytes curve(256);
        BuildLogToneLut(1.7, 0.9, curve.data());
        Bytes more(256);
        BuildGammaLut(0.6f, more.data());
        // Both tables, 256 bytes each, go into one 512-byte output.
        curve.insert(curve.end(), more.begin(), more.end());
        return curve;
    };
    cases["SvdDecomposition 9x9"] = [] {
        ospNumerics::Matrix a(9, 9);
        Bytes noise = Pattern(81, 10, 9);
        for (int32_t r = 0; r < 9; ++r) {
            // This maps bytes 0 to 255 to about -3.46 to 3.45; for example, 0 gives -128 / 37.
            for (int32_t c = 0; c < 9; ++c) a(r, c) = (noise[r * 9 + c] - 128) / 37.0;
        }
        const ospNumerics::SvdDecomposition svd(a);
        Bytes out;
        // The raw bytes of each double in U, then V, are hashed: 81 values each, 1296 bytes in
        // all. Any difference in the last bit changes the digest.
        for (const ospNumerics::Matrix* m : {&svd.U, &svd.V}) {
            for (int32_t r = 0; r < 9; ++r) {
                for (int32_t c = 0; c < 9; ++c) {
                    const double v = (*m)(r, c);
                    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
                    out.insert(out.end(), b, b + sizeof v);
                }
            }
        }
        return out;
    };
    cases["OSPDCR_FlipDisparityMap"] = [] {
        // A 37 x 23 map with pitch 40 and two faces, flipped both ways.
        const int32_t w = 37, h = 23, pitch = 40, faces = 2;
        // The blob layout is a 16-byte header of four int32 (width, height, pitch, faces), then 20
        // bytes per face record, then pitch * h map bytes: 16 + 40 + 920 = 976 bytes.
        const int32_t header[4] = {w, h, pitch, faces};
        const int32_t records[faces][5] = {{1, 2, 3, 20, 15}, {4, 30, 0, 36, 22}};
        Bytes blob(16 + 20 * faces);
        std::memcpy(blob.data(), header, sizeof header);  // the host is little-endian, as the blob
        std::memcpy(blob.data() + 16, records, sizeof records);
        const Bytes map = Pattern(size_t{pitch} * h, 11, pitch);
        blob.insert(blob.end(), map.begin(), map.end());
        DcrHandle* handle = nullptr;
        EXPECT_EQ(OSPDCR_Init(&handle, DCR_MODE_REFOCUS), 0);
        const int32_t size = static_cast<int32_t>(blob.size());
        // Both flips work in place on the same blob, one after the other, so the result reflects
        // both.
        EXPECT_EQ(OSPDCR_FlipDisparityMap(handle, blob.data(), size, DCR_FLIP_HORIZONTAL), 0);
        EXPECT_EQ(OSPDCR_FlipDisparityMap(handle, blob.data(), size, DCR_FLIP_VERTICAL), 0);
        OSPDCR_Uninit(&handle);
        return blob;
    };
    cases["OspEncryptionCalibration"] = [] {
        // The blob holds 8 copies of a 256-byte block, each 32 doubles (i - 11) * 37.25, from
        // -409.75 at i = 0 through 0 at i = 11; the call works on it in place.
        Bytes blob(2048);
        for (int32_t copy = 0; copy < 8; ++copy) {
            for (int32_t i = 0; i < 32; ++i) {
                const double v = (i - 11) * 37.25;
                std::memcpy(blob.data() + copy * 256 + i * 8, &v, sizeof v);
            }
        }
        EXPECT_EQ(OspEncryptionCalibration(blob.data(), 2048), 0);
        return blob;
    };
    // The same scene object computed once by SyntheticScene; this case only hands back its blob.
    cases["OSPDCR_CalcDisparityMap"] = [] { return SyntheticScene().blob; };
    cases["OSPDCR_DoRefocus"] = [] {
        // The left view refocused from the scene's map by a refocus-only
        // handle: on the square, then on the wall.
        const Scene& scene = SyntheticScene();
        // The source planes point at copies of the scene's left luma and chroma, not at the shared
        // scene.
        Bytes luma = scene.left, chroma = scene.chroma;
        const OSIM_OFFSCREEN source = Descriptor(OSIM_FMT_NV21, Scene::kWidth, Scene::kHeight, luma.data(),
                                                 Scene::kWidth, chroma.data(), Scene::kWidth);
        DcrHandle* handle = nullptr;
        EXPECT_EQ(OSPDCR_Init(&handle, DCR_MODE_REFOCUS), 0);
        Bytes out;
        // The point (280, 180) lies on the square (left-view columns 160 to 399, rows 90 to 269),
        // and (40, 40) lies on the wall; the third field differs, 60 and 100. Both renders use the
        // same handle.
        for (const RefocusParam param : {RefocusParam{280, 180, 60}, RefocusParam{40, 40, 100}}) {
            Bytes y(luma.size()), vu(chroma.size());
            OSIM_OFFSCREEN d = Descriptor(OSIM_FMT_NV21, Scene::kWidth, Scene::kHeight, y.data(), Scene::kWidth,
                                          vu.data(), Scene::kWidth);
            EXPECT_EQ(OSPDCR_DoRefocus(handle, scene.blob.data(), static_cast<int32_t>(scene.blob.size()), &source,
                                       &param, &d),
                      0);
            // Besides the digest, the rendered luma must differ from the source luma.
            EXPECT_NE(y, luma) << "the render must blur, not copy";
            // Each render adds its luma, then its VU plane, in parameter order.
            out.insert(out.end(), y.begin(), y.end());
            out.insert(out.end(), vu.begin(), vu.end());
        }
        OSPDCR_Uninit(&handle);
        return out;
    };
    return cases;
}

TEST(OutputDigests, EveryOutputMatchesTheRecordedDigest) {
    std::vector<std::pair<std::string, uint64_t>> actual;
    for (const auto& [name, run] : Cases()) {
        // Cases run one at a time, in name order; the shared scene is built during the first of
        // them that asks for it.
        const Bytes bytes = run();
        actual.emplace_back(name, Fnv1a(bytes.data(), bytes.size()));
    }
    // OSP_DIGEST_FILE names the recorded table; OSP_WRITE_DIGESTS, when set, gets the fresh one.
    ExpectRecordedDigests(actual, OSP_DIGEST_FILE,
                          "Digests (FNV-1a, 64 bits) of outputs that must be the same on every target.",
                          "OSP_WRITE_DIGESTS");
}

}  // namespace
