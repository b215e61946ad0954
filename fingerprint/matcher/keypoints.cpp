// Scale-space keypoints: one octave of six Gaussian levels of the smoothed
// image, extrema of their five differences refined by a quadratic fit, a
// direction from a gradient histogram and a descriptor from gradient
// histograms around the point, both on the sharpened detail image.
#include "keypoints.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core_mat.h"
#include "fixed_math.h"
#include "image_stages.h"

namespace fpm {
namespace {

constexpr int32_t kLevels = 6;
// The extra smoothing of each level: kernel 0 on the smoothed image, then
// kernels 1 to 5, each level 2^(1/3) coarser than the one before.
constexpr int32_t kLevelKernels[kLevels] = {0, 1, 2, 3, 4, 5};
// The blur of level i in Q8 pixels: about 1.54 (the smoothed image's own blur
// with kernel 0's 1.2) times 2^(i/3).
constexpr int32_t kLevelSigmaQ8[kLevels] = {394, 497, 626, 789, 994, 1252};
// Smallest |difference of levels| of a keypoint, in 1/256 grey level.
constexpr int32_t kContrast = 320;
// Keypoints keep this far from the border, where repeated edges distort the levels.
constexpr int32_t kMargin = 3;
constexpr int32_t kCandidateCapacity = 600;
constexpr int32_t kOrientationBins = 36;
constexpr int32_t kTypeOneSum = 640;

// exp(-t / 64) in Q16 for t = 0 .. 1024 (t / 64 up to 16), made at compile time.
constexpr int32_t kExpSteps = 1025;
constexpr double ExpTaylor(double x) {  // e^x for 0 <= x <= 1/64
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n < 12; ++n) {
        term = term * x / n;
        sum += term;
    }
    return sum;
}
constexpr std::array<int32_t, kExpSteps> MakeExpTable() {
    std::array<int32_t, kExpSteps> table{};
    const double step = 1.0 / ExpTaylor(1.0 / 64.0);  // e^(-1/64)
    double value = 1.0;
    for (int32_t t = 0; t < kExpSteps; ++t) {
        table[static_cast<size_t>(t)] = static_cast<int32_t>(value * 65536.0 + 0.5);
        value *= step;
    }
    return table;
}
constexpr std::array<int32_t, kExpSteps> kExpTable = MakeExpTable();

struct Candidate {
    int32_t x;
    int32_t y;
    int32_t level;     // difference level 1 to 3
    int32_t strength;  // |response| in 1/256 grey level
    int32_t fx;        // refined position in 1/256 pixel
    int32_t fy;
    int32_t sigmaQ8;
};

// Stronger first; then by position, so that the order is the same everywhere.
bool Stronger(const Candidate& a, const Candidate& b) {
    if (a.strength != b.strength) return a.strength > b.strength;
    if (a.y != b.y) return a.y < b.y;
    if (a.x != b.x) return a.x < b.x;
    return a.level < b.level;
}

bool In16(int64_t v) { return v >= -32768 && v <= 32767; }

class ScaleSpace {
public:
    CoreMat* level[kLevels] = {};
    // Central-difference gradients of the sharpened detail image (0 on the
    // border): magnitude, and direction in 1/4096 radian.
    CoreMat* magnitude = nullptr;
    CoreMat* angle = nullptr;

    ~ScaleSpace() {
        for (CoreMat*& m : level) MatRelease(m);
        MatRelease(magnitude);
        MatRelease(angle);
    }

    int32_t Build(const CoreMat* smooth, const CoreMat* detailImage) {
        level[0] = Widen(smooth);
        if (level[0] == nullptr) return kErrNoMemory;
        GaussianBlur(level[0], level[0], kLevelKernels[0]);
        for (int32_t i = 1; i < kLevels; ++i) {
            if (MatCopy(level[i - 1], &level[i]) != kOk) return kErrNoMemory;
            GaussianBlur(level[i], level[i], kLevelKernels[i]);
        }
        CoreMat* first = Widen(detailImage);
        if (first == nullptr) return kErrNoMemory;
        GaussianBlur(first, first, 0);
        CoreMat* detail = nullptr;
        const int32_t copied = MatCopy(first, &detail);
        magnitude = MatCreatNew(first->cols, first->rows, 2);
        angle = MatCreatNew(first->cols, first->rows, 2);
        if (copied != kOk || magnitude == nullptr || angle == nullptr) {
            MatRelease(first);
            MatRelease(detail);
            return kErrNoMemory;
        }
        GaussianBlur(detail, detail, 1);
        // 10 x first - 9 x second: the first level with its finer detail
        // boosted, back in grey levels.
        for (int32_t y = 0; y < first->rows; ++y) {
            const uint16_t* a = Row16(first, y);
            uint16_t* b = Row16(detail, y);
            for (int32_t x = 0; x < first->cols; ++x) {
                const int32_t v = (10 * static_cast<int32_t>(a[x]) - 9 * static_cast<int32_t>(b[x])) / 256;
                b[x] = static_cast<uint16_t>(static_cast<int16_t>(v));
            }
        }
        auto at = [&](int32_t x, int32_t y) {
            return static_cast<int32_t>(static_cast<int16_t>(Row16(detail, y)[x]));
        };
        const int32_t cols = first->cols;
        const int32_t rows = first->rows;
        for (int32_t y = 0; y < rows; ++y) {
            uint16_t* m = Row16(magnitude, y);
            auto* a = reinterpret_cast<int16_t*>(Row16(angle, y));
            for (int32_t x = 0; x < cols; ++x) {
                const int32_t gx = (x == 0 || x == cols - 1) ? 0 : at(x + 1, y) - at(x - 1, y);
                const int32_t gy = (y == 0 || y == rows - 1) ? 0 : at(x, y + 1) - at(x, y - 1);
                m[x] = static_cast<uint16_t>(IntSqrt(static_cast<uint32_t>(gx * gx + gy * gy)));
                a[x] = static_cast<int16_t>(FixedAtan2(gy, gx));
            }
        }
        MatRelease(first);
        MatRelease(detail);
        return kOk;
    }

    int32_t Dog(int32_t s, int32_t x, int32_t y) const {
        return static_cast<int32_t>(Row16(level[s + 1], y)[x]) - static_cast<int32_t>(Row16(level[s], y)[x]);
    }
    int32_t Magnitude(int32_t x, int32_t y) const { return Row16(magnitude, y)[x]; }
    int32_t Angle(int32_t x, int32_t y) const { return static_cast<int16_t>(Row16(angle, y)[x]); }
};

class Extractor {
public:
    Extractor(const ScaleSpace& space, const CoreMat* smooth, const ExtractParams& params)
        : s_(space), smooth_(smooth), p_(params), cols_(smooth->cols), rows_(smooth->rows) {}

    int32_t Run(FeaturePoint* points) {
        FindCandidates();
        int32_t refined = 0;
        for (int32_t i = 0; i < candidateCount_; ++i) {
            if (Refine(&candidates_[i])) candidates_[refined++] = candidates_[i];
        }
        std::sort(candidates_, candidates_ + refined, Stronger);
        // Emitted in rank order: once more than 160 would result, the ranking
        // keeps the first `cap`, so emission stops there.
        const int32_t limit = p_.emissionLimit < p_.cap ? p_.emissionLimit : p_.cap;
        uint8_t taken[(kMaxPixels + 7) / 8] = {};
        int32_t count = 0;
        for (int32_t i = 0; i < refined && count < limit; ++i) {
            const Candidate& c = candidates_[i];
            const int32_t px = (c.fx + 128) >> 8;
            const int32_t py = (c.fy + 128) >> 8;
            const int32_t index = py * cols_ + px;
            if ((taken[index >> 3] >> (index & 7)) & 1u) continue;
            taken[index >> 3] = static_cast<uint8_t>(taken[index >> 3] | (1u << (index & 7)));
            Emit(c, px, py, &points[count++]);
        }
        return count;
    }

private:
    void FindCandidates() {
        for (int32_t s = 1; s <= 3; ++s) {
            for (int32_t y = kMargin; y < rows_ - kMargin; ++y) {
                for (int32_t x = kMargin; x < cols_ - kMargin; ++x) {
                    const int32_t v = s_.Dog(s, x, y);
                    if (v > -kContrast && v < kContrast) continue;
                    if (!IsExtremum(s, x, y, v)) continue;
                    Keep(Candidate{x, y, s, v < 0 ? -v : v, 0, 0, 0});
                }
            }
        }
    }

    bool IsExtremum(int32_t s, int32_t x, int32_t y, int32_t v) const {
        for (int32_t ds = -1; ds <= 1; ++ds) {
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    if (ds == 0 && dy == 0 && dx == 0) continue;
                    const int32_t n = s_.Dog(s + ds, x + dx, y + dy);
                    if (v > 0 ? n >= v : n <= v) return false;
                }
            }
        }
        return true;
    }

    // Keeps the strongest candidates when there are more than the array holds.
    void Keep(const Candidate& c) {
        if (candidateCount_ < kCandidateCapacity) {
            candidates_[candidateCount_++] = c;
            return;
        }
        int32_t weakest = 0;
        for (int32_t i = 1; i < kCandidateCapacity; ++i) {
            if (Stronger(candidates_[weakest], candidates_[i])) weakest = i;
        }
        if (Stronger(c, candidates_[weakest])) candidates_[weakest] = c;
    }

    // Quadratic fit over position and scale: false drops the candidate.
    bool Refine(Candidate* c) const {
        const int32_t x = c->x;
        const int32_t y = c->y;
        const int32_t s = c->level;
        auto d = [&](int32_t ds, int32_t dx, int32_t dy) {
            return static_cast<int64_t>(s_.Dog(s + ds, x + dx, y + dy));
        };
        const int64_t v = d(0, 0, 0);
        // First derivatives doubled, mixed ones quadrupled: all exact integers.
        const int64_t gx = d(0, 1, 0) - d(0, -1, 0);
        const int64_t gy = d(0, 0, 1) - d(0, 0, -1);
        const int64_t gs = d(1, 0, 0) - d(-1, 0, 0);
        const int64_t hxx = d(0, 1, 0) + d(0, -1, 0) - 2 * v;
        const int64_t hyy = d(0, 0, 1) + d(0, 0, -1) - 2 * v;
        const int64_t hss = d(1, 0, 0) + d(-1, 0, 0) - 2 * v;
        const int64_t hxy = d(0, 1, 1) - d(0, 1, -1) - d(0, -1, 1) + d(0, -1, -1);
        const int64_t hxs = d(1, 1, 0) - d(1, -1, 0) - d(-1, 1, 0) + d(-1, -1, 0);
        const int64_t hys = d(1, 0, 1) - d(1, 0, -1) - d(-1, 0, 1) + d(-1, 0, -1);
        for (int64_t value : {gx, gy, gs, hxx, hyy, hss, hxy, hxs, hys}) {
            if (!In16(value)) return false;
        }
        // 2 x 2 curvature times 16: its determinant must be at least 1, and an
        // edge (one curvature much larger) fails trace^2 < limit x det.
        const int64_t det16 = 16 * hxx * hyy - hxy * hxy;
        if (det16 < 16) return false;
        const int64_t trace = hxx + hyy;
        if (16 * trace * trace >= static_cast<int64_t>(p_.curvatureLimit) * det16) return false;
        // Solve 4H o = -2g (the same o as H o = -g) by Cramer's rule.
        const int64_t a[3][3] = {{4 * hxx, hxy, hxs}, {hxy, 4 * hyy, hys}, {hxs, hys, 4 * hss}};
        const int64_t b[3] = {-2 * gx, -2 * gy, -2 * gs};
        auto det3 = [](const int64_t m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                   m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        const int64_t det = det3(a);
        if (det == 0) return false;
        int64_t offset[3];
        for (int32_t i = 0; i < 3; ++i) {
            int64_t m[3][3];
            for (int32_t r = 0; r < 3; ++r) {
                for (int32_t k = 0; k < 3; ++k) m[r][k] = k == i ? b[r] : a[r][k];
            }
            const int64_t n = det3(m);
            // The offset in 1/256; beyond one pixel or level the fit is not trusted.
            const int64_t limit = (det < 0 ? -det : det);
            if ((n < 0 ? -n : n) > limit) return false;
            offset[i] = n * 256 / det;
        }
        const int64_t response = v + (gx * offset[0] + gy * offset[1] + gs * offset[2]) / 1024;
        const int64_t strength = response < 0 ? -response : response;
        if (strength < kContrast) return false;
        c->strength = static_cast<int32_t>(strength);
        const int64_t maxX = static_cast<int64_t>(cols_ - 1) * 256;
        const int64_t maxY = static_cast<int64_t>(rows_ - 1) * 256;
        int64_t fx = x * 256 + offset[0];
        int64_t fy = y * 256 + offset[1];
        c->fx = static_cast<int32_t>(fx < 0 ? 0 : (fx > maxX ? maxX : fx));
        c->fy = static_cast<int32_t>(fy < 0 ? 0 : (fy > maxY ? maxY : fy));
        // Blur between this level's and the next one's.
        const int64_t os = offset[2];
        const int64_t lo = kLevelSigmaQ8[s];
        const int64_t hi = os >= 0 ? kLevelSigmaQ8[s + 1] : kLevelSigmaQ8[s - 1];
        c->sigmaQ8 = static_cast<int32_t>(lo + (hi - lo) * (os < 0 ? -os : os) / 256);
        return true;
    }

    // The pixels within `radius` of (px, py) that have a gradient (not on the border).
    struct Window {
        int32_t x0, y0, x1, y1;
    };
    Window WindowAround(int32_t px, int32_t py, int32_t radius) const {
        return {std::max(1, px - radius), std::max(1, py - radius), std::min(cols_ - 2, px + radius),
                std::min(rows_ - 2, py + radius)};
    }

    // The peak of a 36-bin histogram of gradient directions, weighted by a
    // Gaussian of 1.5 x the point's blur within 4.5 x it; 1/4096 radian.
    int32_t Direction(int32_t px, int32_t py, int32_t sigmaQ8) const {
        const int64_t sigmaW = sigmaQ8 * 3 / 2;
        const int32_t radius = (sigmaQ8 * 9 / 2 + 128) >> 8;
        // exp(-d2 / (2 sigmaW^2)) is kExpTable[(d2 * scale) >> 16].
        const int64_t scale = (int64_t{64} << 32) / (2 * sigmaW * sigmaW);
        int64_t histogram[kOrientationBins] = {};
        const Window w = WindowAround(px, py, radius);
        for (int32_t y = w.y0; y <= w.y1; ++y) {
            for (int32_t x = w.x0; x <= w.x1; ++x) {
                const int32_t d2 = (x - px) * (x - px) + (y - py) * (y - py);
                if (d2 > radius * radius) continue;
                const int32_t magnitude = s_.Magnitude(x, y);
                if (magnitude == 0) continue;
                int32_t angle = s_.Angle(x, y);
                if (angle < 0) angle += kFullTurn;
                const int64_t t = (d2 * scale) >> 16;
                if (t >= kExpSteps) continue;
                const auto bin = static_cast<int32_t>((static_cast<int64_t>(angle) * kOrientationBins) / kFullTurn);
                const int64_t weight = kExpTable[static_cast<size_t>(t)];
                histogram[bin % kOrientationBins] += static_cast<int64_t>(magnitude) * weight;
            }
        }
        // Smooth the circular histogram with (1 4 6 4 1).
        int64_t smooth[kOrientationBins];
        for (int32_t b = 0; b < kOrientationBins; ++b) {
            auto h = [&](int32_t i) { return histogram[(i + kOrientationBins) % kOrientationBins]; };
            smooth[b] = h(b - 2) + 4 * h(b - 1) + 6 * h(b) + 4 * h(b + 1) + h(b + 2);
        }
        int32_t peak = 0;
        for (int32_t b = 1; b < kOrientationBins; ++b) {
            if (smooth[b] > smooth[peak]) peak = b;
        }
        // Parabola through the peak and its neighbours: offset in 1/256 bin.
        const int64_t left = smooth[(peak + kOrientationBins - 1) % kOrientationBins];
        const int64_t right = smooth[(peak + 1) % kOrientationBins];
        const int64_t centre = smooth[peak];
        const int64_t curve = left - 2 * centre + right;
        const int64_t offset = curve == 0 ? 0 : (left - right) * 128 / curve;
        int64_t angle = ((peak * 256 + 128 + offset) * kFullTurn) / (kOrientationBins * 256);
        angle = (angle % kFullTurn + kFullTurn) % kFullTurn;
        if (angle > kHalfTurn) angle -= kFullTurn;
        return static_cast<int32_t>(angle);
    }

    // 4 x 4 cells of 2.5 x the blur, 8 direction bins relative to the point's
    // direction, trilinear, weighted by a Gaussian of 1.4 cells. Cells of 3 x
    // the blur, or a Gaussian of 2 cells, reach further than small windows
    // and skin distortion allow: fewer pairs of one finger came out nearest.
    void Values(int32_t px, int32_t py, int32_t sigmaQ8, int32_t direction, uint16_t out[kDescriptorValues]) const {
        int32_t cosine;
        int32_t sine;
        FixedCosSin(direction, &cosine, &sine);
        const int64_t cellQ8 = 5 * static_cast<int64_t>(sigmaQ8) / 2;
        const int32_t radius = static_cast<int32_t>((cellQ8 * 354 / 100 + 255) >> 8);  // 2.5 x sqrt 2 cells
        // Multipliers instead of divisions per sample: Q8 offsets to Q8 cell
        // units, squared Q8 distances to steps of the exponential table
        // (exp(-d^2 / (4 cell^2)), a Gaussian of sqrt 2 cells), direction
        // units to 1/256 of a 45-degree bin.
        const auto toCell = static_cast<int32_t>((int64_t{256} << 16) / cellQ8);
        const int64_t toSteps = (int64_t{64} << 32) / (4 * cellQ8 * cellQ8);
        constexpr int64_t kToBin = (int64_t{8 * 256} << 16) / kFullTurn;
        int64_t bins[kDescriptorValues] = {};
        const Window w = WindowAround(px, py, radius);
        for (int32_t y = w.y0; y <= w.y1; ++y) {
            for (int32_t x = w.x0; x <= w.x1; ++x) {
                const int32_t magnitude = s_.Magnitude(x, y);
                if (magnitude == 0) continue;
                // Offsets turned into the point's frame, in Q8 pixels, and in cells
                // (centres at 0.5 .. 3.5 less a half, Q8).
                const int32_t dx = x - px;
                const int32_t dy = y - py;
                const int32_t rx = (cosine * dx + sine * dy) >> 6;
                const int32_t ry = (cosine * dy - sine * dx) >> 6;
                const int32_t cx = ((rx * toCell) >> 16) + 384;
                const int32_t cy = ((ry * toCell) >> 16) + 384;
                if (cx <= -256 || cx >= 1024 || cy <= -256 || cy >= 1024) continue;
                const int64_t t = ((static_cast<int64_t>(rx) * rx + static_cast<int64_t>(ry) * ry) * toSteps) >> 32;
                if (t >= kExpSteps) continue;
                int32_t angle = s_.Angle(x, y) - direction;
                if (angle < 0) angle += kFullTurn;
                if (angle < 0) angle += kFullTurn;
                if (angle >= kFullTurn) angle -= kFullTurn;
                const auto co = static_cast<int32_t>((angle * kToBin) >> 16);
                const int64_t value = (static_cast<int64_t>(magnitude) * kExpTable[static_cast<size_t>(t)]) >> 8;
                const int32_t cellX0 = cx >> 8;
                const int32_t cellY0 = cy >> 8;
                const int32_t o0 = co >> 8;
                const int64_t fx = cx & 255;
                const int64_t fy = cy & 255;
                const int64_t fo = co & 255;
                for (int32_t iy = 0; iy < 2; ++iy) {
                    const int32_t cellY = cellY0 + iy;
                    if (cellY < 0 || cellY > 3) continue;
                    const int64_t wy = value * (iy == 0 ? 256 - fy : fy);
                    for (int32_t ix = 0; ix < 2; ++ix) {
                        const int32_t cellX = cellX0 + ix;
                        if (cellX < 0 || cellX > 3) continue;
                        const int64_t wxy = wy * (ix == 0 ? 256 - fx : fx);
                        int64_t* cell = bins + (cellY * 4 + cellX) * 8;
                        cell[o0 & 7] += wxy * (256 - fo);
                        cell[(o0 + 1) & 7] += wxy * fo;
                    }
                }
            }
        }
        // Q8 x Q24 down to Q2 gradient units.
        uint32_t v[kDescriptorValues];
        for (int32_t i = 0; i < kDescriptorValues; ++i) {
            const int64_t q = bins[i] >> 30;
            v[i] = static_cast<uint32_t>(q > kValueLimit ? kValueLimit : q);
        }
        RootValues(v, out);
    }

    void Emit(const Candidate& c, int32_t px, int32_t py, FeaturePoint* point) const {
        auto s = [&](int32_t x, int32_t y) {
            x = x < 0 ? 0 : (x >= cols_ ? cols_ - 1 : x);
            y = y < 0 ? 0 : (y >= rows_ ? rows_ - 1 : y);
            return static_cast<int32_t>(Row8(smooth_, y)[x]);
        };
        const int32_t brightness = s(px, py) + s(px - 1, py) + s(px + 1, py) + s(px, py - 1) + s(px, py + 1);
        const int32_t direction = Direction(px, py, c.sigmaQ8);
        // Across a ridge the gradients point both ways, so the histogram's peak
        // flips by half a turn between impressions of one finger; the
        // descriptor is taken against the direction folded into a half turn,
        // so that it stays the same when the peak flips.
        const int32_t folded =
            direction < 0 ? direction + kHalfTurn : (direction >= kHalfTurn ? direction - kHalfTurn : direction);
        uint16_t values[kDescriptorValues];
        Values(px, py, c.sigmaQ8, folded, values);
        point->type = brightness >= kTypeOneSum ? 1 : 0;
        // Multiples of 16 and of 256: exactly what the packed template keeps.
        point->coordA = static_cast<uint16_t>((c.fx + 8) & ~15);
        point->coordB = static_cast<uint16_t>((c.fy + 8) & ~15);
        const int32_t rounded = direction >= 0 ? ((direction + 128) >> 8) << 8 : -(((-direction + 128) >> 8) << 8);
        point->direction = static_cast<int16_t>(rounded);
        point->ranking = -c.strength;
        DescriptorFromValues(values, p_.medianBits, p_.medianStride, point->descriptor);
    }

    const ScaleSpace& s_;
    const CoreMat* smooth_;
    const ExtractParams& p_;
    const int32_t cols_;
    const int32_t rows_;
    Candidate candidates_[kCandidateCapacity];
    int32_t candidateCount_ = 0;
};

}  // namespace

int32_t ExtractPoints(const CoreMat* detail, const CoreMat* smooth, FeaturePoint* points, int32_t* count,
                      const ExtractParams& params) {
    if (detail == nullptr || smooth == nullptr || points == nullptr || count == nullptr) return kErrNull;
    if (detail->elemCode != 1 || smooth->elemCode != 1 || detail->cols != smooth->cols ||
        detail->rows != smooth->rows || !ImageSizeOk(smooth->cols, smooth->rows) || params.cap < 0) {
        return kErrNull;
    }
    *count = 0;
    ScaleSpace space;
    const int32_t built = space.Build(smooth, detail);
    if (built != kOk) return built;
    Extractor extractor(space, smooth, params);
    *count = extractor.Run(points);
    return kOk;
}

}  // namespace fpm
