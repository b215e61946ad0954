/*
 * Grey-scale maximum and minimum filters built from three row steps: a horizontal run over a
 * centred span, the widening of such a run by one pixel per side, and a column-wise combination of
 * rows. The octagon filters keep a narrow and a wide run of each source row in ring buffers in the
 * band scratch, then combine 2R + 1 of these rows into each output row. Dilate3x3 combines three
 * source rows first and then runs the result horizontally. Rows and columns past the plane are
 * clamped to the edge, which leaves a maximum or minimum unchanged.
 */
#include "minmax_filter.h"

#include <algorithm>
#include <cstddef>

#include "band_dispatch.h"
#include "osim_types.h"
#include "plane_view.h"
#include "u8_vector.h"

namespace {

using u8vec::kLanes;

// Scalar reference of one output of a run: the run cut at both row ends.
template <class Op>
uint8_t RunAt(const uint8_t* in, int32_t width, int32_t half, int32_t x) {
    // Clamping the span to the row drops the missing pixels instead of counting zeros; width 10,
    // half 3, x = 1 reads in[0..4].
    const int32_t lo = std::max(x - half, 0);
    const int32_t hi = std::min(x + half, width - 1);
    uint8_t v = in[lo];
    for (int32_t i = lo + 1; i <= hi; ++i) v = Op::Apply(v, in[i]);
    return v;
}

// The first kHalf outputs stay scalar because a block load at in + x - kHalf would start before
// the row. Blocks then run while the load at in + x + kHalf still ends inside the row. With 16
// lanes, kHalf 4 and width 40: x 0..3 scalar, blocks at 4 and 20, then 36..39 scalar.
template <class Op, int32_t kHalf>
void RunFixed(const uint8_t* in, uint8_t* out, int32_t width, bool simd) {
    int32_t x = 0;
    if (simd) {
        // Blocks whose whole run lies inside the row.
        for (; x < kHalf && x < width; ++x) out[x] = RunAt<Op>(in, width, kHalf, x);
        for (; x + kLanes + kHalf <= width; x += kLanes) {
            u8vec::V v = u8vec::Load(in + x - kHalf);
            // Each shifted load folds in one more offset, so lane j ends holding the run centred
            // at x + j.
            for (int32_t i = -kHalf + 1; i <= kHalf; ++i) v = Op::Apply(v, u8vec::Load(in + x + i));
            u8vec::Store(out + x, v);
        }
    }
    for (; x < width; ++x) out[x] = RunAt<Op>(in, width, kHalf, x);
}

// Half-widths 1 to 5 take the unrolled block version; any other half-width, 0 included, uses the
// scalar reference for every pixel.
template <class Op>
void Run(const uint8_t* in, uint8_t* out, int32_t width, int32_t half, bool simd) {
    switch (half) {
        case 1: RunFixed<Op, 1>(in, out, width, simd); return;
        case 2: RunFixed<Op, 2>(in, out, width, simd); return;
        case 3: RunFixed<Op, 3>(in, out, width, simd); return;
        case 4: RunFixed<Op, 4>(in, out, width, simd); return;
        case 5: RunFixed<Op, 5>(in, out, width, simd); return;
        default:
            for (int32_t x = 0; x < width; ++x) out[x] = RunAt<Op>(in, width, half, x);
    }
}

// The run of half-width h + 1 from the run of half-width h: the union of the
// runs at x - 1 and x + 1 (the same column at the row ends, where the run is
// cut anyway).
template <class Op>
void WidenRun(const uint8_t* narrow, uint8_t* out, int32_t width, bool simd) {
    // Clamped neighbours handle the row ends: at x = 0 the runs at columns 0 and 1 together cover
    // 0 .. h + 1, which is the cut run of half-width h + 1.
    const auto at = [&](int32_t x) {
        return Op::Apply(narrow[std::max(x - 1, 0)], narrow[std::min(x + 1, width - 1)]);
    };
    int32_t x = 0;
    if (simd) {
        // Column 0 stays scalar because the block load at narrow + x - 1 needs x >= 1.
        for (; x < 1 && x < width; ++x) out[x] = at(x);
        for (; x + kLanes + 1 <= width; x += kLanes) {
            u8vec::Store(out + x, Op::Apply(u8vec::Load(narrow + x - 1), u8vec::Load(narrow + x + 1)));
        }
    }
    for (; x < width; ++x) out[x] = at(x);
}

template <class Op, int32_t kCount>
void CombineFixed(const uint8_t* const* rows, uint8_t* out, int32_t width, bool simd) {
    int32_t x = 0;
    if (simd) {
        for (; x + kLanes <= width; x += kLanes) {
            u8vec::V v = u8vec::Load(rows[0] + x);
            for (int32_t k = 1; k < kCount; ++k) v = Op::Apply(v, u8vec::Load(rows[k] + x));
            u8vec::Store(out + x, v);
        }
    }
    for (; x < width; ++x) {
        uint8_t v = rows[0][x];
        for (int32_t k = 1; k < kCount; ++k) v = Op::Apply(v, rows[k][x]);
        out[x] = v;
    }
}

// Counts other than 3, 7, 9 and 11 take the scalar loop whatever simd says; count must be at least
// 1, since rows[0] is always read.
template <class Op>
void Combine(const uint8_t* const* rows, int32_t count, uint8_t* out, int32_t width, bool simd) {
    switch (count) {
        case 3: CombineFixed<Op, 3>(rows, out, width, simd); return;
        case 7: CombineFixed<Op, 7>(rows, out, width, simd); return;
        case 9: CombineFixed<Op, 9>(rows, out, width, simd); return;
        case 11: CombineFixed<Op, 11>(rows, out, width, simd); return;
        default:
            for (int32_t x = 0; x < width; ++x) {
                uint8_t v = rows[0][x];
                for (int32_t k = 1; k < count; ++k) v = Op::Apply(v, rows[k][x]);
                out[x] = v;
            }
    }
}

// Octagon of radius R (4: 9 x 9, 3: 7 x 7). Row offsets |dy| <= 1 take the run
// of half-width R, 2 <= |dy| < R the run of half-width R - 1, |dy| = R the
// centre column only. Each source row's two runs are computed once into two
// rings of 2R + 1 rows and reused by every output row that needs them.
template <class Op, int32_t R>
struct OctagonFilter {
    static constexpr int32_t kRing = 2 * R + 1;

    PlaneView src;
    PlaneView dst;

    // kRing narrow rows followed by kRing wide rows, each width bytes.
    static size_t Scratch(int32_t width) { return 2u * kRing * static_cast<size_t>(width); }

    void operator()(const BandRows& band) const {
        if (band.first >= band.end) return;
        const int32_t w = src.width;
        const int32_t h = src.height;
        const int32_t base = band.first - R;  // row held by ring slot 0
        uint8_t* narrow[kRing];
        uint8_t* wide[kRing];
        for (int32_t i = 0; i < kRing; ++i) {
            narrow[i] = band.scratch + static_cast<size_t>(i) * w;
            wide[i] = band.scratch + static_cast<size_t>(kRing + i) * w;
        }
        const auto clampRow = [h](int32_t y) { return std::clamp(y, 0, h - 1); };
        // Stores source row t, clamped to the plane, in slot (t - base) % kRing. t never drops
        // below base, so the slot is never negative. The narrow run has half-width R - 1, and the
        // wide run widened from it has R.
        const auto feed = [&](int32_t t) {
            const uint8_t* row = src.Row(clampRow(t));
            const int32_t slot = (t - base) % kRing;
            RunFixed<Op, R - 1>(row, narrow[slot], w, true);
            WidenRun<Op>(narrow[slot], wide[slot], w, true);
        };
        // Primes the rings with rows first - R .. first + R - 1; each band rebuilds these itself,
        // so bands share no ring state.
        for (int32_t t = band.first - R; t < band.first + R; ++t) feed(t);
        for (int32_t c = band.first; c < band.end; ++c) {
            // Must come before the gather: it overwrites the slot of row c - R - 1, which is no
            // longer needed, and leaves rows c - R .. c + R in the ring.
            feed(c + R);
            const uint8_t* rows[kRing];
            for (int32_t dy = -R; dy <= R; ++dy) {
                const int32_t slot = (c + dy - base) % kRing;
                const int32_t a = dy < 0 ? -dy : dy;
                // For R = 4: offsets 0 and ±1 take the wide run (half-width 4), ±2 and ±3 the
                // narrow run (3), and ±4 the bare source row, giving the 57-pixel octagon.
                rows[dy + R] = a == R ? src.Row(clampRow(c + dy)) : a >= 2 ? narrow[slot] : wide[slot];
            }
            CombineFixed<Op, kRing>(rows, dst.Row(c), w, true);
        }
    }
};

template <class Op, int32_t R>
int32_t Octagon(BandEngines engine, int32_t bandCount, const cv::Mat& source, cv::Mat& destination) {
    OctagonFilter<Op, R> kernel;
    // The planes must not share memory, since a band reads source row c - R + 1 after it has
    // written output row c.
    if (!ViewPlane(source, &kernel.src) || !ViewPlane(destination, &kernel.dst) ||
        kernel.src.width != kernel.dst.width || kernel.src.height != kernel.dst.height ||
        kernel.src.data == kernel.dst.data) {
        return OSP_ERR_INVALID_ARG;
    }
    const int32_t rows = kernel.dst.height;
    // Bands are counted on output rows; each band gets Scratch(width) bytes for its two rings.
    return RunBands(engine, CountedBands(bandCount, rows), rows, kernel,
                    OctagonFilter<Op, R>::Scratch(kernel.src.width));
}

struct Dilate3x3Kernel {
    RawPlanes p;

    void operator()(const BandRows& band) const {
        for (int32_t y = band.first; y < band.end; ++y) {
            const uint8_t* rows[3] = {PlaneRow(p.src, std::max(y - 1, 0), p.srcPitch),
                                      PlaneRow(p.src, y, p.srcPitch),
                                      PlaneRow(p.src, std::min(y + 1, p.height - 1), p.srcPitch)};
            // A vertical maximum of three clamped rows into the scratch row, then a horizontal
            // half-width-1 maximum into the output: a separable 3 x 3 maximum.
            CombineFixed<u8vec::MaxOp, 3>(rows, band.scratch, p.width, true);
            RunFixed<u8vec::MaxOp, 1>(band.scratch, PlaneRow(p.dst, y, p.dstPitch), p.width, true);
        }
    }
};

// Calls f with the operation object of a maximum or a minimum.
template <class F>
void WithOp(bool maximum, F f) {
    // Turns the run-time flag into an operation type that the generic lambdas pick up through
    // decltype.
    if (maximum) {
        f(u8vec::MaxOp{});
    } else {
        f(u8vec::MinOp{});
    }
}

}  // namespace

void HorizontalRun(const uint8_t* in, uint8_t* out, int32_t width, int32_t half, bool maximum,
                   bool simd) {
    WithOp(maximum, [&](auto op) { Run<decltype(op)>(in, out, width, half, simd); });
}

void WidenHorizontalRun(const uint8_t* narrow, uint8_t* out, int32_t width, bool maximum, bool simd) {
    WithOp(maximum, [&](auto op) { WidenRun<decltype(op)>(narrow, out, width, simd); });
}

void CombineRows(const uint8_t* const* rows, int32_t count, uint8_t* out, int32_t width,
                 bool maximum, bool simd) {
    WithOp(maximum, [&](auto op) { Combine<decltype(op)>(rows, count, out, width, simd); });
}

int32_t MaxFilter9x9(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                     cv::Mat& destination) {
    return Octagon<u8vec::MaxOp, 4>(engine, bandCount, source, destination);
}

int32_t MinFilter9x9(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                     cv::Mat& destination) {
    return Octagon<u8vec::MinOp, 4>(engine, bandCount, source, destination);
}

int32_t MaxFilter7x7(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                     cv::Mat& destination) {
    return Octagon<u8vec::MaxOp, 3>(engine, bandCount, source, destination);
}

int32_t MinFilter7x7(BandEngines engine, int32_t bandCount, const cv::Mat& source,
                     cv::Mat& destination) {
    return Octagon<u8vec::MinOp, 3>(engine, bandCount, source, destination);
}

int32_t Dilate3x3(BandEngines engine, int32_t bandCount, const uint8_t* source, int32_t sourcePitch,
                  uint8_t* destination, int32_t destinationPitch, int32_t width, int32_t height) {
    if (source == nullptr || destination == nullptr || source == destination || width < 1 || height < 1) {
        return OSP_ERR_INVALID_ARG;
    }
    const Dilate3x3Kernel kernel{{source, sourcePitch, destination, destinationPitch, width, height}};
    // The scratch of each band holds the one row of the vertical maximum.
    return RunBands(engine, CountedBands(bandCount, height), height, kernel, static_cast<size_t>(width));
}
