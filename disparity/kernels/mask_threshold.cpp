#include "mask_threshold.h"

#include "band_dispatch.h"
#include "osim_types.h"
#include "plane_view.h"

namespace {

struct BinarizeKernel {
    uint8_t* plane;
    int32_t width;
    int32_t pitch;

    void operator()(const BandRows& band) const {
        for (int32_t y = band.first; y < band.end; ++y) {
            uint8_t* row = PlaneRow(plane, y, pitch);
            for (int32_t x = 0; x < width; ++x) row[x] = row[x] != 0 ? 255 : 0;
        }
    }
};

struct ThresholdKernel {
    PlaneView src;
    PlaneView dst;
    uint8_t below;  // source bytes below this are marked
    bool all;       // threshold above 255: every byte is marked

    void operator()(const BandRows& band) const {
        for (int32_t y = band.first; y < band.end; ++y) {
            const uint8_t* in = src.Row(y);
            uint8_t* out = dst.Row(y);
            for (int32_t x = 0; x < src.width; ++x) out[x] = all || in[x] < below ? 255 : 0;
        }
    }
};

}  // namespace

int32_t BinarizeMask(BandEngines engine, int32_t bandCount, uint8_t* plane, int32_t width,
                     int32_t height, int32_t pitch) {
    if (plane == nullptr || width < 1 || height < 1) return OSP_ERR_INVALID_ARG;
    const BinarizeKernel kernel{plane, width, pitch};
    return RunBands(engine, CountedBands(bandCount, height), height, kernel);
}

int32_t ThresholdBelowMask(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                           cv::Mat& destination, int32_t threshold) {
    ThresholdKernel kernel{};
    if (!ViewPlane(source, &kernel.src) || !ViewPlane(destination, &kernel.dst) ||
        kernel.src.width != kernel.dst.width || kernel.src.height != kernel.dst.height) {
        return OSP_ERR_INVALID_ARG;
    }
    kernel.below = static_cast<uint8_t>(threshold < 0 ? 0 : threshold > 255 ? 255 : threshold);
    kernel.all = threshold > 255;
    const int32_t rows = kernel.src.height;
    return RunBands(engine, CountedBands(bandCount, rows), rows, kernel);
}
