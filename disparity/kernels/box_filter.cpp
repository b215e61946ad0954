#include "box_filter.h"

#include <algorithm>
#include <cstddef>

#include "band_dispatch.h"
#include "osim_types.h"
#include "plane_view.h"

namespace {

constexpr int32_t kBoxBands = 16;
constexpr uint32_t kWeightOne = 1u << 22;  // k for a window of one pixel
constexpr uint32_t kHalf = 1u << 21;       // rounds the 22-bit product half up

// Each band keeps the column sums V of its current window (2r + 1 rows, rows
// outside the plane replaced by the edge row) and slides them down one row
// per output row. For a row, P holds the prefix sums of V extended by r copies
// of its first and last column (P[0] = 0), and the window sum of column x is
// P[x + 2r + 1] - P[x]. Sums are exact (P in wrapping unsigned arithmetic,
// whose differences stay exact), so their order does not change a result.
struct BoxKernel {
    RawPlanes planes;
    int32_t radius;
    uint32_t weight;

    static size_t Scratch(int32_t width, int32_t radius) {
        return sizeof(uint32_t) * (2 * static_cast<size_t>(width) + 2 * static_cast<size_t>(radius) + 1);
    }

    const uint8_t* SourceRow(int32_t y) const {
        return PlaneRow(planes.src, std::clamp(y, 0, planes.height - 1), planes.srcPitch);
    }

    void operator()(const BandRows& band) const {
        if (band.first >= band.end) return;
        const int32_t w = planes.width;
        const int32_t r = radius;
        uint32_t* columns = reinterpret_cast<uint32_t*>(band.scratch);
        uint32_t* prefix = columns + w;  // w + 2r + 1 entries

        std::fill(columns, columns + w, 0u);
        for (int32_t t = band.first - r; t <= band.first + r; ++t) {
            const uint8_t* row = SourceRow(t);
            for (int32_t x = 0; x < w; ++x) columns[x] += row[x];
        }
        const int32_t span = 2 * r + 1;
        for (int32_t y = band.first;; ++y) {
            uint32_t p = 0;
            prefix[0] = 0;
            for (int32_t j = 1; j <= r; ++j) prefix[j] = p += columns[0];
            for (int32_t x = 0; x < w; ++x) prefix[r + 1 + x] = p += columns[x];
            for (int32_t j = 0; j < r; ++j) prefix[r + 1 + w + j] = p += columns[w - 1];
            uint8_t* out = PlaneRow(planes.dst, y, planes.dstPitch);
            for (int32_t x = 0; x < w; ++x) {
                out[x] = static_cast<uint8_t>(((prefix[x + span] - prefix[x]) * weight + kHalf) >> 22);
            }
            if (y + 1 >= band.end) break;
            const uint8_t* add = SourceRow(y + r + 1);
            const uint8_t* remove = SourceRow(y - r);
            for (int32_t x = 0; x < w; ++x) columns[x] += static_cast<uint32_t>(add[x]) - remove[x];
        }
    }
};

}  // namespace

int32_t BoxMeanFilter(TaskEngine* engine, const uint8_t* source, int32_t width, int32_t height,
                      int32_t sourcePitch, uint8_t* destination, int32_t destinationPitch,
                      int32_t radius) {
    if (source == nullptr || destination == nullptr || source == destination || width < 1 ||
        height < 1 || radius < 0 || radius > kBoxMaxRadius) {
        return OSP_ERR_INVALID_ARG;
    }
    const uint32_t side = 2u * static_cast<uint32_t>(radius) + 1u;
    const BoxKernel kernel{{source, sourcePitch, destination, destinationPitch, width, height},
                           radius,
                           kWeightOne / (side * side)};
    return RunBands(engine, FixedBands(kBoxBands, height), height, kernel, BoxKernel::Scratch(width, radius));
}
