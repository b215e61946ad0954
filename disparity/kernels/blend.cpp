/*
 * Blends 8-bit planes by a per-pixel weight and splits BGR pixels into luma and interleaved V/U,
 * using byte arithmetic and 14-bit fixed point. BlendByWeight views four cv::Mat planes, checks
 * that they share the size of a, and lets RunBands call BlendKernel on row bands, each row going
 * through BlendByWeightRow.
 */
#include "blend.h"

#include <algorithm>

#include "band_dispatch.h"
#include "osim_types.h"
#include "plane_view.h"

namespace {

struct BlendKernel {
    PlaneView a;
    PlaneView b;
    PlaneView dst;
    PlaneView weight;

    void operator()(const BandRows& band) const {
        for (int32_t y = band.first; y < band.end; ++y) BlendByWeightRow(a.Row(y), b.Row(y), weight.Row(y), dst.Row(y), a.width);
    }
};

// Fixed-point weights with 14 fraction bits: luma 0.299, 0.587, 0.114 and the
// chroma scales 0.713 (V) and 0.564 (U).
constexpr int32_t kRtoY = 4899;
constexpr int32_t kGtoY = 9617;
constexpr int32_t kBtoY = 1868;
constexpr int32_t kVScale = 11682;
constexpr int32_t kUScale = 9241;
constexpr int32_t kRound = 1 << 13;

// Scales a colour difference and centres it on 128: R - Y = 100 with kVScale gives (1168200 +
// 8192) >> 14 = 71, so 199; results outside 0..255 saturate.
uint8_t Chroma(int32_t difference, int32_t scale) {
    return static_cast<uint8_t>(std::clamp(((difference * scale + kRound) >> 14) + 128, 0, 255));
}

}  // namespace

void BlendByWeightRow(const uint8_t* a, const uint8_t* b, const uint8_t* weight, uint8_t* out, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const uint16_t w = weight[x];
        // The two weights sum to 255 and the total is shifted by 8: a = 100, b = 200, w = 128
        // gives (25600 + 12700 + 128) >> 8 = 150.
        out[x] = static_cast<uint8_t>((b[x] * w + a[x] * (255 - w) + 128) >> 8);
    }
}

int32_t BlendByWeight(BandEngines engine, int32_t bandCount, const cv::Mat& a, const cv::Mat& b,
                      const cv::Mat& weight, cv::Mat& destination) {
    BlendKernel kernel;
    if (!ViewPlane(a, &kernel.a) || !ViewPlane(b, &kernel.b) || !ViewPlane(destination, &kernel.dst) ||
        !ViewPlane(weight, &kernel.weight)) {
        return OSP_ERR_INVALID_ARG;
    }
    // Every plane is compared with a, so the kernel can use a.width for the rows of all four.
    for (const PlaneView* p : {&kernel.b, &kernel.dst, &kernel.weight}) {
        if (p->width != kernel.a.width || p->height != kernel.a.height) return OSP_ERR_INVALID_ARG;
    }
    const int32_t rows = kernel.dst.height;
    return RunBands(engine, CountedBands(bandCount, rows), rows, kernel);
}

void SplitBGR888toYVU(const uint8_t* source, int32_t sourcePitch, uint8_t* luma, int32_t lumaPitch,
                      uint8_t* chroma, int32_t chromaPitch, int32_t width, int32_t height) {
    if (source == nullptr || luma == nullptr || chroma == nullptr || width < 1 || height < 1) return;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = PlaneRow(source, y, sourcePitch);
        uint8_t* outY = PlaneRow(luma, y, lumaPitch);
        uint8_t* outVU = PlaneRow(chroma, y, chromaPitch);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t b = in[3 * x];
            const int32_t g = in[3 * x + 1];
            const int32_t r = in[3 * x + 2];
            // The three luma weights sum to 2^14, so Y stays within 0..255 without clamping; white
            // gives 255.
            const int32_t lum = (kGtoY * g + kBtoY * b + kRtoY * r + kRound) >> 14;
            outY[x] = static_cast<uint8_t>(lum);
            outVU[2 * x] = Chroma(r - lum, kVScale);
            outVU[2 * x + 1] = Chroma(b - lum, kUScale);
        }
    }
}
