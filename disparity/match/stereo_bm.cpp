// Block matching in the order OpenCV performs it, so that its disparities are
// the same: per stripe of rows, a sliding window of sums of absolute
// differences is moved column by column over the pre-filtered pair.
#include "stereo_bm.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <type_traits>
#include <vector>

#include "stereo_bm_kernels.h"
#include "stereo_confidence.h"

namespace ospcv {
namespace {

struct StereoBMParams {
    int preFilterType = StereoBM::PREFILTER_XSOBEL;
    int preFilterSize = 9;
    int preFilterCap = 31;
    int SADWindowSize = 21;
    int minDisparity = 0;
    int numDisparities = 0;
    int textureThreshold = 10;
    int uniquenessRatio = 15;
    int speckleRange = 0;
    int speckleWindowSize = 0;
    cv::Rect roi1, roi2;
    int disp12MaxDiff = -1;
    int dispType = CV_16S;
    int stripeCount = 0;
};

// The x-Sobel response of rows [row0, row1), clipped to +-ftzero and offset
// by ftzero. Rows are done in pairs from an even row0; the neighbours past
// the first and last row reflect, and the last row of an odd height is left
// at the offset, as OpenCV does.
void PrefilterXSobel(const cv::Mat& src, cv::Mat& dst, int ftzero, int row0, int row1) {
    const int width = src.cols, height = src.rows;
    auto clip = [ftzero](int v) { return static_cast<uint8_t>(std::min(std::max(v + ftzero, 0), 2 * ftzero)); };
    const uint8_t val0 = static_cast<uint8_t>(ftzero);
    int y = row0;
    for (; y < std::min(row1, height - 1); y += 2) {
        const uint8_t* srow1 = src.ptr<uint8_t>(y);
        const uint8_t* srow0 = y > 0 ? src.ptr<uint8_t>(y - 1) : src.ptr<uint8_t>(y + 1);
        const uint8_t* srow2 = src.ptr<uint8_t>(y + 1);
        const uint8_t* srow3 = y < height - 2 ? src.ptr<uint8_t>(y + 2) : srow1;
        uint8_t* d0 = dst.ptr<uint8_t>(y);
        uint8_t* d1 = dst.ptr<uint8_t>(y + 1);
        d0[0] = d0[width - 1] = d1[0] = d1[width - 1] = val0;
        for (int x = 1; x < width - 1; ++x) {
            const int g0 = srow0[x + 1] - srow0[x - 1], g1 = srow1[x + 1] - srow1[x - 1];
            const int g2 = srow2[x + 1] - srow2[x - 1], g3 = srow3[x + 1] - srow3[x - 1];
            d0[x] = clip(g0 + 2 * g1 + g2);
            d1[x] = clip(g1 + 2 * g2 + g3);
        }
    }
    for (; y < row1; ++y) std::memset(dst.ptr<uint8_t>(y), val0, static_cast<size_t>(width));
}

// The normalised response: the centre-weighted neighbourhood minus the window
// mean, in OpenCV's fixed point, clipped like the x-Sobel response. `vsum`
// holds the column sums with wsz2 + 1 guard entries on each side.
void PrefilterNorm(const cv::Mat& src, cv::Mat& dst, int winsize, int ftzero, std::vector<int>& buffer) {
    const int width = src.cols, height = src.rows, wsz2 = winsize / 2;
    buffer.assign(static_cast<size_t>(width + 2 * (wsz2 + 1)), 0);
    int* vsum = buffer.data() + (wsz2 + 1);
    int scaleG = winsize * winsize / 8;
    const int scaleS = (1024 + scaleG) / (scaleG * 2);
    scaleG *= scaleS;
    auto clip = [ftzero](int v) { return static_cast<uint8_t>(std::min(std::max(v + ftzero, 0), 2 * ftzero)); };

    const uint8_t* first = src.ptr<uint8_t>(0);
    for (int x = 0; x < width; ++x) vsum[x] = static_cast<uint16_t>(first[x] * (wsz2 + 2));
    for (int y = 1; y < wsz2; ++y) {
        const uint8_t* row = src.ptr<uint8_t>(std::min(y, height - 1));
        for (int x = 0; x < width; ++x) vsum[x] = static_cast<uint16_t>(vsum[x] + row[x]);
    }
    for (int y = 0; y < height; ++y) {
        const uint8_t* top = src.ptr<uint8_t>(std::max(y - wsz2 - 1, 0));
        const uint8_t* bottom = src.ptr<uint8_t>(std::min(y + wsz2, height - 1));
        const uint8_t* prev = src.ptr<uint8_t>(std::max(y - 1, 0));
        const uint8_t* curr = src.ptr<uint8_t>(y);
        const uint8_t* next = src.ptr<uint8_t>(std::min(y + 1, height - 1));
        uint8_t* out = dst.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x) vsum[x] = static_cast<uint16_t>(vsum[x] + bottom[x] - top[x]);
        for (int x = 0; x <= wsz2; ++x) {
            vsum[-x - 1] = vsum[0];
            vsum[width + x] = vsum[width - 1];
        }
        int sum = vsum[0] * (wsz2 + 1);
        for (int x = 1; x <= wsz2; ++x) sum += vsum[x];
        int val = ((curr[0] * 5 + curr[1] + prev[0] + next[0]) * scaleG - sum * scaleS) >> 10;
        out[0] = clip(val);
        int x = 1;
        for (; x < width - 1; ++x) {
            sum += vsum[x + wsz2] - vsum[x - wsz2 - 1];
            val = ((curr[x] * 4 + curr[x - 1] + curr[x + 1] + prev[x] + next[x]) * scaleG - sum * scaleS) >> 10;
            out[x] = clip(val);
        }
        sum += vsum[x + wsz2] - vsum[x - wsz2 - 1];
        val = ((curr[x] * 5 + curr[x - 1] + prev[x] + next[x]) * scaleG - sum * scaleS) >> 10;
        out[x] = clip(val);
    }
}

// Bands of rows each image's x-Sobel pre-filter is cut into.
constexpr int kPrefilterBands = 4;

// Index i pre-filters image i / bands (the left, then the right), band
// i % bands of its rows, with `bands` kPrefilterBands for the x-Sobel
// response and 1 for the normalised one, whose column sums run down the
// whole image.
class PrefilterInvoker : public cv::ParallelLoopBody {
public:
    PrefilterInvoker(const cv::Mat& left0, const cv::Mat& right0, cv::Mat& left, cv::Mat& right,
                     const StereoBMParams& params)
        : sources_{&left0, &right0}, targets_{&left, &right}, params_(params) {}

    int Bands() const { return params_.preFilterType == StereoBM::PREFILTER_NORMALIZED_RESPONSE ? 1 : kPrefilterBands; }

    void operator()(const cv::Range& range) const override {
        std::vector<int> buffer;
        const int bands = Bands();
        for (int i = range.start; i < range.end; ++i) {
            const cv::Mat& source = *sources_[i / bands];
            cv::Mat& target = *targets_[i / bands];
            if (bands == 1) {
                PrefilterNorm(source, target, params_.preFilterSize, params_.preFilterCap, buffer);
                continue;
            }
            // Bands of whole row pairs; the last takes the odd row.
            const int band = i % bands, pairs = source.rows / 2;
            const int row0 = 2 * (band * pairs / bands);
            const int row1 = band + 1 == bands ? source.rows : 2 * ((band + 1) * pairs / bands);
            PrefilterXSobel(source, target, params_.preFilterCap, row0, row1);
        }
    }

private:
    const cv::Mat* sources_[2];
    cv::Mat* targets_[2];
    const StereoBMParams& params_;
};

// The rectangle of the left view where a full block and the whole disparity
// range fit in both images' valid regions.
cv::Rect ValidDisparityRect(cv::Rect roi1, cv::Rect roi2, int minDisparity, int numDisparities, int blockSize) {
    const int sw2 = blockSize / 2;
    const int minD = minDisparity, maxD = minDisparity + numDisparities - 1;
    const int xmin = std::max(roi1.x, roi2.x + maxD) + sw2;
    const int xmax = std::min(roi1.x + roi1.width, roi2.x + roi2.width + minD) - sw2;
    const int ymin = std::max(roi1.y, roi2.y) + sw2;
    const int ymax = std::min(roi1.y + roi1.height, roi2.y + roi2.height) - sw2;
    const cv::Rect r(xmin, ymin, xmax - xmin, ymax - ymin);
    return r.width > 0 && r.height > 0 ? r : cv::Rect();
}

// The row kernels of the search: 16-bit sums take the 8-lane versions.
struct LaneKernels {
    template <typename SumT>
    static int SlideRowSums(SumT* sad, const SumT* add, const SumT* sub, int n, int* mind) {
        if constexpr (std::is_same_v<SumT, uint16_t>) {
            return SlideRowSums16(sad, add, sub, n, mind);
        } else {
            return ospcv::SlideRowSums(sad, add, sub, n, mind);
        }
    }

    template <typename SumT>
    static bool HasRival(const SumT* sad, int n, int mind, int thresh) {
        if constexpr (std::is_same_v<SumT, uint16_t>) {
            return HasRival16(sad, n, mind, thresh);
        } else {
            return ospcv::HasRival(sad, n, mind, thresh);
        }
    }
};

#if defined(STEREO_BM_WIDE)
// The sixteen-lane kernels (16-bit sums only).
struct WideKernels {
    static int SlideRowSums(uint16_t* sad, const uint16_t* add, const uint16_t* sub, int n, int* mind) {
        return SlideRowSumsWide(sad, add, sub, n, mind);
    }
    static bool HasRival(const uint16_t* sad, int n, int mind, int thresh) { return HasRivalWide(sad, n, mind, thresh); }
};
#endif

// The correspondence search over rows [row0, row1) of the pre-filtered pair.
// Up to wsz/2 + 1 rows above and below the stripe are read so that its sums
// are those of the whole image; past the image the outermost row repeats.
// SumT is uint16_t when the sums cannot exceed 16 bits, else int32_t.
// Kernels holds the row kernels for SumT.
template <typename SumT, typename Kernels = LaneKernels>
void FindCorrespondence(const cv::Mat& left, const cv::Mat& right, cv::Mat& disp, cv::Mat* cost,
                        const StereoBMParams& params, int row0, int row1, std::vector<uint8_t>& work) {
    const int wsz = params.SADWindowSize, wsz2 = wsz / 2;
    const int dy0 = std::min(row0, wsz2 + 1), dy1 = std::min(left.rows - row1, wsz2 + 1);
    const int ndisp = params.numDisparities, mindisp = params.minDisparity;
    const int lofs = std::max(ndisp - 1 + mindisp, 0), rofs = -std::min(ndisp - 1 + mindisp, 0);
    const int width = left.cols, height = row1 - row0;
    const int width1 = width - rofs - ndisp + 1;
    const int ftzero = params.preFilterCap;
    const int textureThreshold = params.textureThreshold, uniquenessRatio = params.uniquenessRatio;
    const int16_t filtered = static_cast<int16_t>((mindisp - 1) * StereoMatcher::DISP_SCALE);
    const int bandRows = height + dy0 + dy1;
    const size_t cstep = static_cast<size_t>(bandRows) * ndisp;

    // The stripe's work area, kept by the matcher between calls: texture
    // sums, row sums, window sums, then the ring of wsz + 1 columns of
    // absolute differences.
    const size_t htextCount = static_cast<size_t>(height + 2 * wsz2 + 2);
    const size_t sadCount = static_cast<size_t>(ndisp) + 2;
    work.resize(htextCount * sizeof(int) + (cstep + sadCount) * sizeof(SumT) + static_cast<size_t>(wsz + 1) * cstep);
    int* htextBuf = reinterpret_cast<int*>(work.data());
    SumT* hsadBuf = reinterpret_cast<SumT*>(htextBuf + htextCount);
    SumT* sad = hsadBuf + cstep + 1;  // sad[-1] and sad[ndisp] serve the interpolation
    uint8_t* cbuf0 = reinterpret_cast<uint8_t*>(sad + ndisp + 1);
    std::fill(htextBuf, htextBuf + htextCount, 0);
    std::fill(hsadBuf, hsadBuf + cstep, SumT{0});
    int* htext = htextBuf + wsz2 + 1;  // rows -wsz2-1 to height+wsz2
    SumT* hsad0 = hsadBuf + static_cast<size_t>(dy0) * ndisp;  // row y at hsad0 + y * ndisp
    std::vector<const uint8_t*> lrows(static_cast<size_t>(bandRows)), rrows(static_cast<size_t>(bandRows));
    for (int i = 0; i < bandRows; ++i) {
        lrows[static_cast<size_t>(i)] = left.ptr<uint8_t>(row0 - dy0 + i);
        rrows[static_cast<size_t>(i)] = right.ptr<uint8_t>(row0 - dy0 + i);
    }
    uint8_t tab[256];
    for (int v = 0; v < 256; ++v) tab[v] = static_cast<uint8_t>(std::abs(v - ftzero));

    auto leftColumn = [&](int x) { return lofs + std::min(std::max(x, -lofs), width - 1 - lofs); };
    auto rightColumn = [&](int x) { return rofs + std::min(std::max(x, -rofs), width - ndisp - rofs); };

    // The first wsz columns of the window.
    for (int x = -wsz2 - 1; x < wsz2; ++x) {
        uint8_t* cbuf = cbuf0 + static_cast<size_t>(x + wsz2 + 1) * cstep;
        const int lx = leftColumn(x), rx = rightColumn(x);
        for (int i = 0; i < bandRows; ++i, cbuf += ndisp) {
            const int lval = lrows[static_cast<size_t>(i)][lx];
            const uint8_t* r = rrows[static_cast<size_t>(i)] + rx;
            SumT* hsad = hsadBuf + static_cast<size_t>(i) * ndisp;
            for (int d = 0; d < ndisp; ++d) {
                const int diff = std::abs(lval - r[d]);
                cbuf[d] = static_cast<uint8_t>(diff);
                hsad[d] = static_cast<SumT>(hsad[d] + diff);
            }
            htext[i - dy0] += tab[lval];
        }
    }

    for (int y = row0; y < row1; ++y) {
        int16_t* out = disp.ptr<int16_t>(y);
        for (int x = 0; x < lofs; ++x) out[x] = filtered;
        for (int x = lofs + width1; x < width; ++x) out[x] = filtered;
    }

    // With a positive minimum disparity lofs + width1 passes the row's end;
    // those columns do not exist and are not matched (OpenCV writes them into
    // the next row).
    const int matchedColumns = std::min(width1, width - lofs);
    for (int x = 0; x < matchedColumns; ++x) {
        const int x0 = x - wsz2 - 1, x1 = x + wsz2;
        const uint8_t* cbufSub = cbuf0 + static_cast<size_t>((x0 + wsz2 + 1) % (wsz + 1)) * cstep;
        uint8_t* cbuf = cbuf0 + static_cast<size_t>((x1 + wsz2 + 1) % (wsz + 1)) * cstep;
        const int lxSub = leftColumn(x0), lx = leftColumn(x1), rx = rightColumn(x1);

        for (int i = 0; i < bandRows; ++i, cbuf += ndisp, cbufSub += ndisp) {
            const uint8_t* lrow = lrows[static_cast<size_t>(i)];
            const uint8_t lval = lrow[lx];
            SlideColumnSums(hsadBuf + static_cast<size_t>(i) * ndisp, cbuf, cbufSub,
                            rrows[static_cast<size_t>(i)] + rx, lval, ndisp);
            htext[i - dy0] += tab[lval] - tab[lrow[lxSub]];
        }

        // Texture rows past the band repeat its outermost rows.
        for (int y = dy1; y <= wsz2; ++y) htext[height + y] = htext[height + dy1 - 1];
        for (int y = -wsz2 - 1; y < -dy0; ++y) htext[y] = htext[-dy0];

        // The window of row -1: the band's first row stands in for the rows above it.
        const SumT* firstRow = hsad0 - static_cast<ptrdiff_t>(dy0) * ndisp;
        for (int d = 0; d < ndisp; ++d) sad[d] = static_cast<SumT>(firstRow[d] * (wsz2 + 2 - dy0));
        for (int y = 1 - dy0; y < wsz2; ++y) {
            const SumT* hsad = hsad0 + static_cast<ptrdiff_t>(y) * ndisp;
            for (int d = 0; d < ndisp; ++d) sad[d] = static_cast<SumT>(sad[d] + hsad[d]);
        }
        int tsum = 0;
        for (int y = -wsz2 - 1; y < wsz2; ++y) tsum += htext[y];

        int16_t* dcol = disp.ptr<int16_t>(row0) + lofs + x;
        const size_t dstep = disp.step[0] / sizeof(int16_t);
        int16_t* ccol = cost != nullptr ? cost->ptr<int16_t>(row0) + lofs + x : nullptr;
        const size_t cstepOut = cost != nullptr ? cost->step[0] / sizeof(int16_t) : 0;

        for (int y = 0; y < height; ++y) {
            const SumT* hadd = hsad0 + static_cast<ptrdiff_t>(std::min(y + wsz2, height + dy1 - 1)) * ndisp;
            const SumT* hsub = hsad0 + static_cast<ptrdiff_t>(std::max(y - wsz2 - 1, -dy0)) * ndisp;
            int mind;
            const int minsad = Kernels::SlideRowSums(sad, hadd, hsub, ndisp, &mind);  // first minimum wins ties
            tsum += htext[y + wsz2] - htext[y - wsz2 - 1];
            int16_t& result = dcol[static_cast<size_t>(y) * dstep];
            if (tsum < textureThreshold) {
                result = filtered;
                continue;
            }
            if (uniquenessRatio > 0 &&
                Kernels::HasRival(sad, ndisp, mind, minsad + (minsad * uniquenessRatio / 100))) {
                result = filtered;
                continue;
            }
            // Parabola-like interpolation between the two neighbours of the minimum.
            sad[-1] = sad[1];
            sad[ndisp] = sad[ndisp - 2];
            const int p = sad[mind + 1], n = sad[mind - 1];
            const int denom = p + n - 2 * sad[mind] + std::abs(p - n);
            const int fraction = denom != 0 ? (p - n) * 256 / denom : 0;
            result = static_cast<int16_t>(((ndisp - mind - 1 + mindisp) * 256 + fraction + 15) >> 4);
            if (ccol != nullptr) ccol[static_cast<size_t>(y) * cstepOut] = static_cast<int16_t>(sad[mind]);
        }
    }
}

#if defined(STEREO_BM_WIDE)
// The 16-bit search compiled for AVX2 as a whole, its column loop included;
// only where HasWideKernels().
__attribute__((target("avx2"), flatten)) void FindCorrespondenceWide(const cv::Mat& left, const cv::Mat& right,
                                                                    cv::Mat& disp, cv::Mat* cost,
                                                                    const StereoBMParams& params, int row0, int row1,
                                                                    std::vector<uint8_t>& work) {
    FindCorrespondence<uint16_t, WideKernels>(left, right, disp, cost, params, row0, row1, work);
}
#endif

// The rows [first, end) of one of nstripes stripes over `rows` rows.
struct StripeRows {
    int first, end;
};

StripeRows RowsOfStripe(int stripe, int nstripes, int rows) {
    return {static_cast<int>(std::min<int64_t>(int64_t{stripe} * rows / nstripes, rows)),
            static_cast<int>(std::min<int64_t>(int64_t{stripe + 1} * rows / nstripes, rows))};
}

// Each stripe zeroes its rows of the confidence, matches them, grades them
// and, with the speckle filter on, labels their regions.
class FindStereoCorrespInvoker : public cv::ParallelLoopBody {
public:
    FindStereoCorrespInvoker(const cv::Mat& left, const cv::Mat& right, cv::Mat& disp, cv::Mat& cost,
                             cv::Mat& confidence, const StereoBMParams& params, int nstripes,
                             cv::Rect validDisparityRect, bool useShorts, std::vector<std::vector<uint8_t>>* stripeWork,
                             const SpeckleRegions* speckles)
        : left_(left), right_(right), disp_(disp), cost_(cost), confidence_(confidence), params_(params),
          nstripes_(nstripes), validRect_(validDisparityRect), useShorts_(useShorts), stripeWork_(stripeWork),
          speckles_(speckles) {}

    void operator()(const cv::Range& range) const override {
        for (int i = range.start; i < range.end; ++i) {
            const StripeRows stripe = RowsOfStripe(i, nstripes_, left_.rows);
            confidence_.rowRange(stripe.first, stripe.end).setTo(0);
            Match(i, stripe);
            if (speckles_ != nullptr) {
                speckles_->LabelRows(disp_, stripe.first, stripe.end,
                                     (params_.minDisparity - 1) * StereoMatcher::DISP_SCALE, params_.speckleRange);
            }
        }
    }

private:
    void Match(int index, StripeRows stripe) const {
        const int cols = left_.cols;
        const int stripeRow0 = stripe.first, stripeRow1 = stripe.end;
        const int16_t filtered = static_cast<int16_t>((params_.minDisparity - 1) * StereoMatcher::DISP_SCALE);

        const cv::Rect roi = validRect_ & cv::Rect(0, stripeRow0, cols, stripeRow1 - stripeRow0);
        if (roi.height == 0 || roi.width == 0) {
            // Nothing of the stripe can be matched; its rows are still written.
            disp_.rowRange(stripeRow0, stripeRow1).setTo(filtered);
            return;
        }
        const int row0 = roi.y, row1 = roi.y + roi.height;
        disp_.rowRange(stripeRow0, row0).setTo(filtered);
        disp_.rowRange(row1, stripeRow1).setTo(filtered);

        const bool check = params_.disp12MaxDiff >= 0;
        cv::Mat* cost = check ? &cost_ : nullptr;
        std::vector<uint8_t>& work = (*stripeWork_)[static_cast<size_t>(index)];
        if (useShorts_) {
#if defined(STEREO_BM_WIDE)
            if (HasWideKernels()) {
                FindCorrespondenceWide(left_, right_, disp_, cost, params_, row0, row1, work);
            } else {
                FindCorrespondence<uint16_t>(left_, right_, disp_, cost, params_, row0, row1, work);
            }
#else
            FindCorrespondence<uint16_t>(left_, right_, disp_, cost, params_, row0, row1, work);
#endif
        } else {
            FindCorrespondence<int32_t>(left_, right_, disp_, cost, params_, row0, row1, work);
        }

        // The check sees the disparities before the columns outside the valid
        // rectangle are cleared.
        if (check) {
            std::vector<int32_t> scratch(static_cast<size_t>(cols) * 2);
            for (int y = row0; y < row1; ++y) {
                ConsistencyConfidence(disp_.ptr<int16_t>(y), cost_.ptr<int16_t>(y), confidence_.ptr<int32_t>(y),
                                      cols, params_.minDisparity, params_.numDisparities, params_.disp12MaxDiff,
                                      scratch.data(), scratch.data() + cols);
            }
        }
        cv::Mat rowsOfRoi = disp_.rowRange(row0, row1);
        rowsOfRoi.colRange(0, roi.x).setTo(filtered);
        rowsOfRoi.colRange(roi.x + roi.width, cols).setTo(filtered);
    }

    const cv::Mat& left_;
    const cv::Mat& right_;
    cv::Mat& disp_;
    cv::Mat& cost_;
    cv::Mat& confidence_;
    const StereoBMParams& params_;
    int nstripes_;
    cv::Rect validRect_;
    bool useShorts_;
    std::vector<std::vector<uint8_t>>* stripeWork_;  // one work area per stripe index
    const SpeckleRegions* speckles_;                 // null: the speckle filter is off
};

// Clears the speckles of each stripe, the stripes as labelled.
class ClearSpecklesInvoker : public cv::ParallelLoopBody {
public:
    ClearSpecklesInvoker(const SpeckleRegions& speckles, cv::Mat& disp, cv::Mat& confidence, int newValue,
                         int maxSpeckleSize, int nstripes)
        : speckles_(speckles), disp_(disp), confidence_(confidence), newValue_(newValue),
          maxSpeckleSize_(maxSpeckleSize), nstripes_(nstripes) {}

    void operator()(const cv::Range& range) const override {
        for (int i = range.start; i < range.end; ++i) {
            const StripeRows stripe = RowsOfStripe(i, nstripes_, disp_.rows);
            speckles_.ClearRows(disp_, confidence_, stripe.first, stripe.end, newValue_, maxSpeckleSize_);
        }
    }

private:
    const SpeckleRegions& speckles_;
    cv::Mat& disp_;
    cv::Mat& confidence_;
    int newValue_, maxSpeckleSize_, nstripes_;
};

// The stripes of one loop, taken one at a time by whichever thread asks next.
struct ClaimedStripes {
    const cv::ParallelLoopBody* body;
    int start, count;
    std::atomic<int> next;
    std::exception_ptr* errors;  // one per stripe

    void Run() {
        for (int i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            try {
                (*body)(cv::Range(start + i, start + i + 1));
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    }
};

void RunClaimedStripes(void* arg) { static_cast<ClaimedStripes*>(arg)->Run(); }

// Tasks one loop queues, over all its engines.
constexpr int32_t kMaxClaimTasks = 32;

class StereoBMImpl final : public StereoBM {
public:
    StereoBMImpl(const BandEngines& engines, int numDisparities, int blockSize) : engines_(engines) {
        params_.numDisparities = numDisparities;
        params_.SADWindowSize = blockSize;
    }

    void compute(cv::InputArray leftArr, cv::InputArray rightArr, cv::OutputArray dispArr,
                 cv::OutputArray confArr) override {
        const int dtype = dispArr.fixedType() ? dispArr.type() : params_.dispType;
        const int ctype = confArr.fixedType() ? confArr.type() : CV_32S;
        const cv::Size size = leftArr.size();
        CheckArguments(leftArr, rightArr, dtype, size);

        const cv::Mat left0 = leftArr.getMat(), right0 = rightArr.getMat();
        dispArr.create(size, dtype);
        confArr.create(size, ctype);
        cv::Mat disp0 = dispArr.getMat(), conf0 = confArr.getMat();
        cv::Mat& disp = dtype == CV_16S ? disp0 : dispBuf_;
        cv::Mat& conf = ctype == CV_32S ? conf0 : confBuf_;
        disp.create(size, CV_16S);
        conf.create(size, CV_32S);

        const int16_t filtered = static_cast<int16_t>((params_.minDisparity - 1) * DISP_SCALE);
        const int ndisp = params_.numDisparities, mindisp = params_.minDisparity;
        const int width = size.width, height = size.height;
        const int lofs = std::max(ndisp - 1 + mindisp, 0), rofs = -std::min(ndisp - 1 + mindisp, 0);
        const int width1 = width - rofs - ndisp + 1;
        if (lofs >= width || rofs >= width || width1 < 1) {
            disp.setTo(filtered);
            conf.setTo(0);
        } else {
            preFiltered0_.create(size, CV_8U);
            preFiltered1_.create(size, CV_8U);
            cost_.create(size, CV_16S);
            const PrefilterInvoker prefilter(left0, right0, preFiltered0_, preFiltered1_, params_);
            RunLoop(cv::Range(0, 2 * prefilter.Bands()), prefilter);

            // 16-bit sums stay below 32768 (21 x 21 x 62); the 8-lane kernels index in 16 bits.
            const bool useShorts = params_.preFilterCap < 32 && params_.SADWindowSize < 22 && ndisp < 32760;
            const double maxStripeSize = std::max(2000000.0 / (static_cast<double>(width) * ndisp),
                                                  (params_.SADWindowSize - 1) * 10.0);
            const int nstripes = params_.stripeCount > 0 ? std::min(params_.stripeCount, height)
                                 : height < maxStripeSize ? 1
                                                          : static_cast<int>(std::ceil(height / maxStripeSize));
            if (stripeWork_.size() < static_cast<size_t>(nstripes)) stripeWork_.resize(static_cast<size_t>(nstripes));
            const cv::Rect full(0, 0, width, height);
            const cv::Rect valid =
                ValidDisparityRect(params_.roi1.empty() ? full : params_.roi1, params_.roi2.empty() ? full : params_.roi2,
                                   mindisp, ndisp, params_.SADWindowSize);
            // The speckle filter labels each stripe as it is matched; its
            // regions are joined across the stripes' seams, then cleared.
            std::optional<SpeckleRegions> regions;
            if (params_.speckleRange >= 0 && params_.speckleWindowSize > 0) regions.emplace(speckleBuf_, width, height);
            RunLoop(cv::Range(0, nstripes),
                    FindStereoCorrespInvoker(preFiltered0_, preFiltered1_, disp, cost_, conf, params_, nstripes,
                                             valid, useShorts, &stripeWork_, regions ? &*regions : nullptr));
            if (regions) {
                for (int i = 1; i < nstripes; ++i) {
                    const int seam = RowsOfStripe(i, nstripes, height).first;
                    if (seam > RowsOfStripe(i - 1, nstripes, height).first && seam < height) {
                        regions->JoinAt(disp, seam, params_.speckleRange);
                    }
                }
                RunLoop(cv::Range(0, nstripes), ClearSpecklesInvoker(*regions, disp, conf, filtered,
                                                                     params_.speckleWindowSize, nstripes));
            }
        }
        if (disp.data != disp0.data) disp.convertTo(disp0, disp0.type(), 1.0 / DISP_SCALE);
        if (conf.data != conf0.data) conf.convertTo(conf0, conf0.type());
    }

    int getMinDisparity() const override { return params_.minDisparity; }
    void setMinDisparity(int v) override { params_.minDisparity = v; }
    int getNumDisparities() const override { return params_.numDisparities; }
    void setNumDisparities(int v) override { params_.numDisparities = v; }
    int getBlockSize() const override { return params_.SADWindowSize; }
    void setBlockSize(int v) override { params_.SADWindowSize = v; }
    int getSpeckleWindowSize() const override { return params_.speckleWindowSize; }
    void setSpeckleWindowSize(int v) override { params_.speckleWindowSize = v; }
    int getSpeckleRange() const override { return params_.speckleRange; }
    void setSpeckleRange(int v) override { params_.speckleRange = v; }
    int getDisp12MaxDiff() const override { return params_.disp12MaxDiff; }
    void setDisp12MaxDiff(int v) override { params_.disp12MaxDiff = v; }
    int getPreFilterType() const override { return params_.preFilterType; }
    void setPreFilterType(int v) override { params_.preFilterType = v; }
    int getPreFilterSize() const override { return params_.preFilterSize; }
    void setPreFilterSize(int v) override { params_.preFilterSize = v; }
    int getPreFilterCap() const override { return params_.preFilterCap; }
    void setPreFilterCap(int v) override { params_.preFilterCap = v; }
    int getTextureThreshold() const override { return params_.textureThreshold; }
    void setTextureThreshold(int v) override { params_.textureThreshold = v; }
    int getUniquenessRatio() const override { return params_.uniquenessRatio; }
    void setUniquenessRatio(int v) override { params_.uniquenessRatio = v; }
    int getSmallerBlockSize() const override { return 0; }
    void setSmallerBlockSize(int) override {}
    cv::Rect getROI1() const override { return params_.roi1; }
    void setROI1(cv::Rect v) override { params_.roi1 = v; }
    cv::Rect getROI2() const override { return params_.roi2; }
    void setROI2(cv::Rect v) override { params_.roi2 = v; }
    int getStripeCount() const override { return params_.stripeCount; }
    void setStripeCount(int v) override { params_.stripeCount = std::max(v, 0); }

    cv::String getDefaultName() const override { return "StereoMatcher.BM"; }

private:
    void CheckArguments(cv::InputArray left, cv::InputArray right, int dtype, cv::Size size) const {
        if (left.size() != right.size()) CV_Error(cv::Error::StsUnmatchedSizes, "All the images must have the same size");
        if (left.type() != CV_8UC1 || right.type() != CV_8UC1) {
            CV_Error(cv::Error::StsUnsupportedFormat, "Both input images must have CV_8UC1");
        }
        if (dtype != CV_16SC1 && dtype != CV_32FC1) {
            CV_Error(cv::Error::StsUnsupportedFormat, "Disparity image must have CV_16SC1 or CV_32FC1 format");
        }
        if (params_.preFilterType != PREFILTER_NORMALIZED_RESPONSE && params_.preFilterType != PREFILTER_XSOBEL) {
            CV_Error(cv::Error::StsOutOfRange, "preFilterType must be = CV_STEREO_BM_NORMALIZED_RESPONSE");
        }
        if (params_.preFilterSize < 5 || params_.preFilterSize > 255 || params_.preFilterSize % 2 == 0) {
            CV_Error(cv::Error::StsOutOfRange, "preFilterSize must be odd and be within 5..255");
        }
        if (params_.preFilterCap < 1 || params_.preFilterCap > 63) {
            CV_Error(cv::Error::StsOutOfRange, "preFilterCap must be within 1..63");
        }
        if (params_.SADWindowSize < 5 || params_.SADWindowSize > 255 || params_.SADWindowSize % 2 == 0 ||
            params_.SADWindowSize >= std::min(size.width, size.height)) {
            CV_Error(cv::Error::StsOutOfRange,
                     "SADWindowSize must be odd, be within 5..255 and be not larger than image width or height");
        }
        if (params_.numDisparities <= 0 || params_.numDisparities % 16 != 0) {
            CV_Error(cv::Error::StsOutOfRange, "numDisparities must be positive and divisble by 16");
        }
        if (params_.textureThreshold < 0) CV_Error(cv::Error::StsOutOfRange, "texture threshold must be non-negative");
        if (params_.uniquenessRatio < 0) CV_Error(cv::Error::StsOutOfRange, "uniqueness ratio must be non-negative");
    }

    // Each index of `range` is a stripe. With engines, their workers and the
    // calling thread each take the next stripe not yet taken until none is
    // left, so a worker that starts late takes fewer; without one, OpenCV's
    // own pool runs them. A stripe's exception is rethrown here once every
    // stripe has ended.
    void RunLoop(const cv::Range& range, const cv::ParallelLoopBody& body) const {
        if (engines_.Count() == 0) {
            cv::parallel_for_(range, body, range.size());
            return;
        }
        std::vector<std::exception_ptr> errors(static_cast<size_t>(range.size()));
        ClaimedStripes stripes{&body, range.start, range.size(), {0}, errors.data()};
        // No more tasks than stripes the calling thread leaves to others.
        TaskEngine* engineOf[kMaxClaimTasks];
        int32_t ids[kMaxClaimTasks];
        int32_t tasks = 0;
        for (int32_t e = 0; e < engines_.Count(); ++e) {
            const int32_t workers = static_cast<int32_t>(mcvParallelEngineCores(engines_[e]));
            for (int32_t w = 0; w < workers && tasks < std::min(range.size() - 1, kMaxClaimTasks); ++w) {
                ids[tasks] = mcvAddTask(engines_[e], RunClaimedStripes, &stripes);
                engineOf[tasks] = engines_[e];
                if (ids[tasks] >= 0) ++tasks;  // a refused task leaves its stripes to the others
            }
        }
        stripes.Run();
        for (int32_t i = 0; i < tasks; ++i) mcvWaitTask(engineOf[i], ids[i]);
        for (const std::exception_ptr& error : errors) {
            if (error) std::rethrow_exception(error);
        }
    }

    BandEngines engines_;
    StereoBMParams params_;
    cv::Mat preFiltered0_, preFiltered1_, cost_, dispBuf_, confBuf_, speckleBuf_;
    std::vector<std::vector<uint8_t>> stripeWork_;
};

}  // namespace

cv::Ptr<StereoBM> StereoBM::create(const BandEngines& engines, int numDisparities, int blockSize) {
    return cv::makePtr<StereoBMImpl>(engines, numDisparities, blockSize);
}

}  // namespace ospcv
