// Statistics of base frames and the rules that judge a new base against the
// stored one. Frames are 60 x 128; the interior is rows 2-57, columns 2-125.
#include <algorithm>

#include "calibration_base.h"
#include "ta_util.h"

namespace {

constexpr int32_t kRows = PZ_BASE_ROWS;
constexpr int32_t kCols = PZ_BASE_COLS;
constexpr int32_t kEdge = 2;
// 124 x 56 = 6,944 pixels: the count that getRawDataMean and pz_offset_frame_mean subtract ignored
// pixels from.
constexpr int32_t kInteriorPixels = (kCols - 2 * kEdge) * (kRows - 2 * kEdge);  // 124 x 56
constexpr int32_t kOffset = 4096;
// Offset pixels outside this range are saturated for the variance test and the consistency.
constexpr int32_t kUsableLow = 4146;
// These bounds match the test in pz_base_consistency (hi < 8140, lo > 4145), so the variance test
// and the consistency treat the same pixels as saturated.
constexpr int32_t kUsableHigh = 8139;
// Returned as the consistency when any 4 x 4 block mean leaves the usable range, so such a frame
// loses any comparison where the smaller consistency wins.
constexpr uint16_t kNoConsistency = 4095;

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// An offset copy in memory of the service's heap: null when there is none.
uint16_t* OffsetCopy(const uint16_t* raw) {
    // 7,680 pixels of 2 bytes each; the caller owns the copy and must release it with pz_free.
    auto* out = static_cast<uint16_t*>(pz_malloc(PZ_BASE_PIXELS * 2u));
    if (out != nullptr) pz_base_offset_copy(raw, out);
    return out;
}

// Only a full 60 x 128 frame with data passes; the statistics index with these fixed sizes.
bool Usable(const BaseFrameRecord* b) {
    return b->puwData != nullptr && b->height == kRows && b->width == kCols;
}

int32_t TemperatureDifference(const BaseFrameRecord* s, const BaseFrameRecord* n) {
    return Abs(static_cast<int32_t>(n->uwTemperature) - static_cast<int32_t>(s->uwTemperature));
}

}  // namespace

extern "C" {

// The raw values must stay at or below 61,439, or the added 4,096 wraps in 16 bits.
void pz_base_offset_copy(const uint16_t* raw, uint16_t* out) {
    for (int32_t i = 0; i < PZ_BASE_PIXELS; ++i) out[i] = static_cast<uint16_t>(raw[i] + kOffset);
    for (int32_t x = 0; x < kCols; ++x) {
        out[x] = out[kCols + x];
        out[(kRows - 1) * kCols + x] = out[(kRows - 2) * kCols + x];
    }
    // Columns are copied after rows, so a corner takes the value already copied into its row:
    // out[0] becomes out[1], which now holds raw[129] + 4,096.
    for (int32_t y = 0; y < kRows; ++y) {
        out[y * kCols] = out[y * kCols + 1];
        out[y * kCols + kCols - 1] = out[y * kCols + kCols - 2];
    }
}

// Works on a raw frame with no offset; 0 and 4,095 count as stuck pixels and are left out of both
// the sum and the divisor.
int32_t getRawDataMean(const uint16_t* raw) {
    int32_t sum = 0;
    int32_t zeros = 0;
    int32_t fulls = 0;
    for (int32_t y = kEdge; y < kRows - kEdge; ++y) {
        for (int32_t x = kEdge; x < kCols - kEdge; ++x) {
            const int32_t v = raw[y * kCols + x];
            if (v == 0) {
                ++zeros;
            } else if (v == 4095) {
                ++fulls;
            } else {
                sum += v;
            }
        }
    }
    TA_INFO("getRawDataMean", "[%-20s]+++ Ignored RawData Count = %d (num0 = %d , num4095 = %d)", zeros + fulls, zeros,
            fulls);
    const int32_t used = kInteriorPixels - zeros - fulls;
    // A frame with no usable pixel has no mean: 0, not a division by zero.
    return used > 0 ? sum / used : 0;
}

// Subtracts the offset again, so the mean is on the raw scale; a pixel counts only when its raw
// value is 1 to 4,094.
uint16_t pz_offset_frame_mean(const uint16_t* frame) {
    int32_t sum = 0;
    int32_t ignored = 0;
    for (int32_t y = kEdge; y < kRows - kEdge; ++y) {
        for (int32_t x = kEdge; x < kCols - kEdge; ++x) {
            const int32_t v = static_cast<int32_t>(frame[y * kCols + x]) - kOffset;
            if (v < 1 || v > 4094) {
                ++ignored;
            } else {
                sum += v;
            }
        }
    }
    const int32_t used = kInteriorPixels - ignored;
    return static_cast<uint16_t>(used > 0 ? sum / used : 0);
}

uint16_t pz_base_consistency(const uint16_t* frame) {
    int32_t lo = 0x7FFFFFFF;
    int32_t hi = -1;
    // Blocks start at rows 2, 6 … 54 and columns 2, 6 … 122, giving 14 x 31 blocks that tile the
    // interior exactly.
    for (int32_t y = kEdge; y <= kRows - kEdge - 4; y += 4) {
        for (int32_t x = kEdge; x <= kCols - kEdge - 4; x += 4) {
            int32_t sum = 0;
            for (int32_t dy = 0; dy < 4; ++dy) {
                for (int32_t dx = 0; dx < 4; ++dx) sum += frame[(y + dy) * kCols + x + dx];
            }
            const int32_t mean = sum / 16;
            lo = std::min(lo, mean);
            hi = std::max(hi, mean);
        }
    }
    // The range is returned only when every block mean lies in 4,146..8,139; for example, block
    // means of 5,000 to 5,300 give 300.
    if (hi < 8140 && lo > 4145) return static_cast<uint16_t>(hi - lo);
    return kNoConsistency;
}

uint16_t pz_row_consistency(const uint16_t* a, const uint16_t* b) {
    struct Row {
        int32_t difference;
        int32_t range_a;
    };
    // Edge rows 0, 1, 58 and 59 stay zero, so they sort among the smallest differences.
    Row rows[kRows] = {};
    for (int32_t y = kEdge; y < kRows - kEdge; ++y) {
        int32_t a_lo = 0xFFFF, a_hi = 0, b_lo = 0xFFFF, b_hi = 0;
        for (int32_t x = kEdge; x < kCols - kEdge; ++x) {
            a_lo = std::min<int32_t>(a_lo, a[y * kCols + x]);
            a_hi = std::max<int32_t>(a_hi, a[y * kCols + x]);
            b_lo = std::min<int32_t>(b_lo, b[y * kCols + x]);
            b_hi = std::max<int32_t>(b_hi, b[y * kCols + x]);
        }
        rows[y] = {Abs((b_hi - b_lo) - (a_hi - a_lo)), a_hi - a_lo};
    }
    // Rows with equal differences keep their order, so the result is one value.
    std::stable_sort(rows, rows + kRows, [](const Row& l, const Row& r) { return l.difference < r.difference; });
    int32_t sum = 0;
    // Sorted positions 54 to 58 skip the single largest difference at 59; if A's ranges there are
    // 100, 120, 140, 160 and 180, the result is 140.
    for (int32_t k = 54; k <= 58; ++k) sum += rows[k].range_a;
    return static_cast<uint16_t>(sum / 5);
}

// Returns -1 on a null argument or a failed allocation, and leaves the outputs unchanged. The mean
// is on the raw scale, but the consistency is taken on the offset copy.
int32_t getRawDataMeanAndConsistency(const BaseFrameRecord* newBase, uint16_t* mean, uint16_t* consistency) {
    if (newBase == nullptr || newBase->puwData == nullptr || mean == nullptr || consistency == nullptr) return -1;
    uint16_t* copy = OffsetCopy(newBase->puwData);
    if (copy == nullptr) return -1;
    *mean = pz_offset_frame_mean(copy);
    *consistency = pz_base_consistency(copy);
    pz_free(copy);
    TA_INFO("getRawDataMeanAndConsistency", "[%-20s]uwRawDataMean = %d,uwRawDataConsistency = %d", *mean,
            *consistency);
    return 0;
}

// Returns 0 on null frames or non-positive sizes, and 100 when no pixel differs by more than 300.
int32_t IsValidByReverseWrite(const uint16_t* r, const uint16_t* s, int32_t height, int32_t width) {
    const int32_t n = height * width;
    if (r == nullptr || s == nullptr || height <= 0 || width <= 0) return 0;
    int32_t count = 0;
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = Abs(static_cast<int32_t>(r[i]) - s[i]);
        if (d > 300) {
            ++count;
            sum += d;
        }
    }
    int32_t area = 100;
    if (count > 0) {
        // The smallest large difference is 301, so the threshold is at least 60. For example,
        // large differences of 400 and 600 give a threshold of 100.
        const int32_t t = sum / count / 5;
        int32_t below = 0;
        for (int32_t i = 0; i < n; ++i) below += Abs(static_cast<int32_t>(r[i]) - s[i]) < t ? 1 : 0;
        // Counts every pixel, edges included, and truncates: 6,000 pixels below the threshold out
        // of 7,680 gives 78.
        area = 100 * below / n;
    }
    TA_INFO("IsValidByReverseWrite", "[%-20s]ValidArea  = %d", area);
    return area;
}

int32_t IsValidByVar(const uint16_t* r, const uint16_t* s, int32_t height, int32_t width, uint16_t* varMax,
                     uint16_t* varAvg) {
    const char* name = "IsValidByVar";
    // The static buffers below hold one full frame, so frames larger than 60 x 128 are refused; at
    // least 12 rows and columns are needed for one 8 x 8 block inside the edge.
    if (r == nullptr || s == nullptr || height < 2 * kEdge + 8 || width < 2 * kEdge + 8 ||
        height * width > PZ_BASE_PIXELS) {
        return 0;
    }
    auto usable = [](int32_t v) { return v >= kUsableLow && v <= kUsableHigh; };
    int32_t saturated = 0;
    // Deviations from the row means of usable pixels; 0 elsewhere.
    static int32_t dev_r[PZ_BASE_PIXELS];
    static int32_t dev_s[PZ_BASE_PIXELS];
    // Cleared on each call because the buffers persist, and pixels that are skipped must read as a
    // deviation of 0.
    std::fill(dev_r, dev_r + PZ_BASE_PIXELS, 0);
    std::fill(dev_s, dev_s + PZ_BASE_PIXELS, 0);
    // A pixel counts toward the row mean only when it is usable in both frames; any other interior
    // pixel counts as saturated.
    for (int32_t y = kEdge; y < height - kEdge; ++y) {
        int32_t sum_r = 0, sum_s = 0, n = 0;
        for (int32_t x = kEdge; x < width - kEdge; ++x) {
            const int32_t i = y * width + x;
            if (usable(r[i]) && usable(s[i])) {
                sum_r += r[i];
                sum_s += s[i];
                ++n;
            } else {
                ++saturated;
            }
        }
        const int32_t mean_r = n > 0 ? sum_r / n : 0;
        const int32_t mean_s = n > 0 ? sum_s / n : 0;
        for (int32_t x = kEdge; x < width - kEdge; ++x) {
            const int32_t i = y * width + x;
            if (usable(r[i]) && usable(s[i])) {
                dev_r[i] = r[i] - mean_r;
                dev_s[i] = s[i] - mean_s;
            }
        }
    }
    // For 60 x 128 this gives 58 and 122: 7 x 15 blocks starting at row and column 2, so columns
    // 122 to 125 fall outside every block.
    const int32_t row_end = (height - kEdge) - ((height - 4) % 8);
    const int32_t col_end = (width - kEdge) - ((width - 4) % 8);
    uint32_t max_v = 0;
    uint32_t sum_v = 0;
    int32_t blocks = 0;
    for (int32_t y = kEdge; y < row_end; y += 8) {
        for (int32_t x = kEdge; x < col_end; x += 8) {
            int32_t values[64];
            for (int32_t k = 0; k < 64; ++k) {
                const int32_t i = (y + k / 8) * width + x + k % 8;
                values[k] = Abs(dev_r[i] - dev_s[i]);
            }
            std::sort(values, values + 64);
            int64_t sum = 0;
            // Drops the two smallest and three largest of the 64 values and sums the 59 between
            // them, then divides by 60.
            for (int32_t k = 2; k <= 60; ++k) sum += values[k];
            const int64_t m = sum / 60;
            int64_t square = 0;
            for (int32_t k = 2; k <= 60; ++k) square += (values[k] - m) * (values[k] - m);
            // Held at the top of 16 bits: a wrapped huge variance could pass.
            const auto v = static_cast<uint32_t>(std::min<int64_t>(square / 60, 65535));
            max_v = std::max(max_v, v);
            sum_v += v;
            ++blocks;
        }
    }
    const auto max16 = static_cast<uint16_t>(max_v);
    const auto avg16 = static_cast<uint16_t>(blocks > 0 ? sum_v / static_cast<uint32_t>(blocks) : 0);
    if (varMax != nullptr) *varMax = max16;
    if (varAvg != nullptr) *varAvg = avg16;
    int32_t result = 0;
    // For 60 x 128 the limit is 384 saturated pixels; beyond it the test fails whatever the
    // variances are, though varMax and varAvg are still written.
    if (saturated > height * width / 20) {
        TA_INFO(name, "[%-20s]uwSaturationCount = %d", saturated);
    } else {
        TA_INFO(name, "[%-20s]uwVarMax = %d, uwVarAvg  = %d", max16, avg16);
        // Passes only with a mean block variance of at most 200 and a largest block variance of at
        // most 800.
        result = avg16 < 201 && max16 < 801 ? 1 : 0;
    }
    TA_INFO(name, "[%-20s]The return RetVale = %d", result);
    return result;
}

// Returns 1 when the new base is judged valid or the stored base is empty, 0 when it is invalid,
// and 2 on a null, wrongly sized or unallocatable frame. The stored base is already offset, so
// only the new one is copied.
int32_t IsBaseValid(const BaseFrameRecord* oldBase, const BaseFrameRecord* newBase) {
    const char* name = "IsBaseValid";
    if (oldBase == nullptr || newBase == nullptr) return 2;
    if (oldBase->height * oldBase->width == 0) return 1;
    if (!Usable(oldBase) || !Usable(newBase)) return 2;
    uint16_t* r = OffsetCopy(newBase->puwData);
    if (r == nullptr) return 2;
    const uint16_t* s = oldBase->puwData;
    pz_calibration_state& st = pz_calib;
    // Both tests are run before the branch, though a branch may use only the variance result.
    const int32_t area = IsValidByReverseWrite(r, s, kRows, kCols);
    const int32_t var = IsValidByVar(r, s, kRows, kCols, nullptr, nullptr);
    pz_free(r);
    const int32_t dt = TemperatureDifference(oldBase, newBase);
    bool valid = false;
    // With a change under 2 degrees and no DAC adjustment, the new base must also leave at least
    // 80 per cent of pixels close to the stored base.
    if (dt < 2) {
        TA_INFO(name, "[%-20s]The temprature diff is below 2, gbMicroAdjustDac = %d, IsAdjustedSlowly = %d",
                st.gbMicroAdjustDac, oldBase->uwIsAdjustedSlowly);
        if (st.gbMicroAdjustDac != 0 || oldBase->uwIsAdjustedSlowly != 0) {
            pz_calibration_info("-- IsValidByVar --", "-- gbMicroAdjustDac = true --");
            TA_INFO(name, "[%-20s]Use Var method to justify the base valid");
            valid = var == 1;
        } else {
            TA_INFO(name, "[%-20s]Use Var and ValidArea methods to justify the base valid");
            valid = var == 1 && area >= 80;
        }
    } else {
        TA_INFO(name, "[%-20s]The temprature diff is above 2, pBase_Temp = %d, pRawData_Temp = %d, VarRetVale = %d",
                oldBase->uwTemperature, newBase->uwTemperature, var);
        valid = var == 1;
    }
    int32_t result = 0;
    // A pass resets all three counters that ChooseValidBase reads; a failure only raises
    // BaseInvalidNumber, which ChooseValidBase forces to a new base at 16.
    if (valid) {
        st.BaseInvalidNumber = 0;
        st.ChooseDefaultBaseCnt = 0;
        st.selectOldCount = 0;
        result = 1;
    } else {
        ++st.BaseInvalidNumber;
        TA_INFO(name, "[%-20s]The continues invalid times BaseInvalidNumber = %d", st.BaseInvalidNumber);
    }
    TA_INFO(name, "[%-20s]The return RetVale = %d", result);
    return result;
}

// Returns SEL_BASE to keep the stored base and SEL_RAWDATA to take the new one; bad input or a
// failed allocation takes the new one.
int32_t CompareByRawDiff(const uint16_t* newFrame, const uint16_t* oldFrame, int32_t height, int32_t width) {
    // Signed 32-bit throughout: a 16-bit unsigned form turns every negative
    // difference into a large positive one and cannot tell which base is better.
    if (newFrame == nullptr || oldFrame == nullptr || height < 3 || width < 3) return SEL_RAWDATA;
    const int32_t n = height * width;
    // One allocation holds the raw difference and, right after it, the smoothed copy; the border
    // of the smoothed copy keeps the raw difference.
    auto* d = static_cast<int32_t*>(pz_malloc(static_cast<uint32_t>(n) * 8u));
    if (d == nullptr) return SEL_RAWDATA;
    int32_t* smooth = d + n;
    for (int32_t i = 0; i < n; ++i) {
        d[i] = static_cast<int32_t>(newFrame[i]) - oldFrame[i];
        smooth[i] = d[i];
    }
    for (int32_t y = 1; y < height - 1; ++y) {
        for (int32_t x = 1; x < width - 1; ++x) {
            const int32_t* p = d + y * width + x;
            const int32_t sum = p[-width - 1] + 2 * p[-width] + p[-width + 1] + 2 * p[-1] + 4 * p[0] + 2 * p[1] +
                                p[width - 1] + 2 * p[width] + p[width + 1];
            // (sum + 8) >> 4, rounding down for negative sums as well.
            const int32_t t = sum + 8;
            // For example, a sum of -24 gives t = -16 and -1, while -25 gives t = -17 and -2.
            smooth[y * width + x] = t >= 0 ? t / 16 : -((-t + 15) / 16);
        }
    }
    int32_t new_count = 0, curr_count = 0;
    int32_t new_sum = 0, curr_sum = 0;
    for (int32_t y = 1; y < height - 1; ++y) {
        for (int32_t x = 1; x < width - 1; ++x) {
            const int32_t i = y * width + x;
            const int32_t a = Abs(smooth[i]);
            if (a <= 300) continue;
            // The side is chosen by comparing the frames at that pixel, not by the sign of the
            // smoothed value; where they are equal, the pixel counts for the stored base.
            if (oldFrame[i] < newFrame[i]) {
                new_sum += a;
                ++new_count;
            } else {
                curr_sum += a;
                ++curr_count;
            }
        }
    }
    pz_free(d);
    TA_INFO("CompareByRawDiff", "[%-20s]uNumNewBig = %d, uNumCurrBig= %d, nSumNewBig = %d, nSumCurrBig = %d", new_count,
            curr_count, new_sum, curr_sum);
    const int32_t new_avg = new_count > 0 ? new_sum / new_count : 0;
    const int32_t curr_avg = curr_count > 0 ? curr_sum / curr_count : 0;
    // The stored base is kept only when its large differences average more than 10 and more than
    // the new base's: averages of 400 for new and 500 for stored give SEL_BASE.
    return new_avg < curr_avg && curr_avg > 10 ? SEL_BASE : SEL_RAWDATA;
}

// Returns SEL_BASE, SEL_RAWDATA or BASE_ERR; the early returns leave every counter untouched. An
// empty stored base always yields the new one.
int32_t ChooseValidBase(const BaseFrameRecord* oldBase, const BaseFrameRecord* newBase) {
    const char* name = "ChooseValidBase";
    if (oldBase == nullptr || newBase == nullptr) return BASE_ERR;
    if (oldBase->height * oldBase->width == 0 || oldBase->puwData == nullptr) return SEL_RAWDATA;
    if (!Usable(oldBase) || !Usable(newBase)) return BASE_ERR;
    uint16_t* r = OffsetCopy(newBase->puwData);
    if (r == nullptr) return BASE_ERR;
    const uint16_t* s = oldBase->puwData;
    pz_calibration_state& st = pz_calib;
    // Both means are on the raw scale, because each frame carries the offset and
    // pz_offset_frame_mean removes it.
    const int32_t mean_s = pz_offset_frame_mean(s);
    const int32_t mean_n = pz_offset_frame_mean(r);
    TA_INFO(name, "[%-20s]BASE CHOOSE: uwBaseMean = %d,uwRawDataMean = %d", mean_s, mean_n);
    const int32_t cons_s = pz_base_consistency(s);
    const int32_t cons_r = pz_base_consistency(r);
    TA_INFO(name, "[%-20s]BASE CHOOSE: uwBaseConsistency = %d,uwRawDataConsistency = %d", cons_s, cons_r);
    // Each row score takes the frame's own row ranges at the rows where the two frames differ
    // most.
    const int32_t row_s = pz_row_consistency(s, r);
    const int32_t row_r = pz_row_consistency(r, s);
    TA_INFO(name, "[%-20s]BASE CHOOSE: uwBaseRowConsistency = %d,uwRawDataRowConsistency = %d", row_s, row_r);
    const int32_t dt = TemperatureDifference(oldBase, newBase);
    const bool old_valid = oldBase->uwIsPassBaseValid != 0;
    int32_t result = SEL_RAWDATA;
    auto keep_old = [&]() {
        TA_INFO(name, "[%-20s]BASE CHOOSE: The old base is valid, use OLD_BASE, ChooseDefaultBaseCnt = %d",
                st.ChooseDefaultBaseCnt);
        ++st.ChooseDefaultBaseCnt;
        return SEL_BASE;
    };
    auto by_rows = [&]() {
        TA_INFO(name, "[%-20s]BASE CHOOSE: Use RowConsistency method, BaseRowConsist = %d, RawRowConsist = %d", row_s,
                row_r);
        return row_r <= row_s ? SEL_RAWDATA : SEL_BASE;
    };
    // This is the normal branch: a temperature change under 2 degrees and neither kind of DAC
    // adjustment.
    if (dt < 2 && st.gbMicroAdjustDac == 0 && oldBase->uwIsAdjustedSlowly == 0) {
        TA_INFO(name, "[%-20s]BASE CHOOSE: Temprature noraml branch");
        // A stored base that passed validity is kept for at most three calls in a row; on the
        // fourth the counter resets and the measures decide.
        if (old_valid && st.ChooseDefaultBaseCnt < 3) {
            result = keep_old();
        } else {
            st.ChooseDefaultBaseCnt = 0;
            // Where the means differ by 151 or more, the frame with the higher mean wins; on row
            // consistency and consistency, the smaller value wins.
            if (Abs(mean_n - mean_s) >= 151) {
                TA_INFO(name, "[%-20s]BASE CHOOSE: Use BaseMean method, uwBaseMean = %d, uwRawDataMean = %d", mean_s,
                        mean_n);
                result = mean_s > mean_n ? SEL_BASE : SEL_RAWDATA;
            } else if (Abs(row_r - row_s) > 150) {
                result = by_rows();
            } else if (Abs(cons_s - cons_r) >= 101) {
                TA_INFO(name, "[%-20s]BASE CHOOSE: Use Consistency method, BaseConsist = %d, RawDataConsist = %d",
                        cons_s, cons_r);
                result = cons_s < cons_r ? SEL_BASE : SEL_RAWDATA;
            } else {
                result = CompareByRawDiff(r, s, kRows, kCols);
                TA_INFO(name, "[%-20s]BASE CHOOSE: Use Rawdata diff method, RetVale = %d", result);
            }
        }
    } else {
        TA_INFO(name, "[%-20s]BASE CHOOSE: Temprature abnormal branch");
        if (old_valid && st.ChooseDefaultBaseCnt <= 2) {
            result = keep_old();
        } else {
            st.ChooseDefaultBaseCnt = 0;
            if (Abs(row_r - row_s) >= 151) {
                result = by_rows();
            } else if (Abs(cons_s - cons_r) >= 101) {
                TA_INFO(name, "[%-20s]BASE CHOOSE: Use Consistency method, BaseConsist = %d, RawDataConsist = %d",
                        cons_s, cons_r);
                result = cons_r <= cons_s ? SEL_RAWDATA : SEL_BASE;
            } else if (dt >= 2) {
                if (Abs(mean_n - mean_s) < 101) {
                    TA_INFO(name, "[%-20s]BASE CHOOSE: Use default method, select RAWDATA");
                    result = SEL_RAWDATA;
                } else {
                    result = mean_n < mean_s ? SEL_BASE : SEL_RAWDATA;
                }
            } else {
                // This is reached only with a change under 2 degrees but an adjusted DAC or a
                // slowly adjusted base.
                TA_INFO(name, "[%-20s]BASE CHOOSE: DAC has changed, use OLD_BASE");
                result = SEL_BASE;
            }
        }
    }
    pz_free(r);
    // selectOldCount counts consecutive choices of the stored base and resets on any choice of the
    // new one.
    if (result == SEL_BASE) {
        ++st.selectOldCount;
    } else {
        st.selectOldCount = 0;
    }
    // Sixteen invalid judgements in a row, or a sixth consecutive keep of the stored base, force
    // the new base. The invalid count takes precedence and clears both counters.
    if (st.BaseInvalidNumber >= 16) {
        TA_INFO(name, "[%-20s]BASE CHOOSE: The invalid times exceed BASE_INVALID_MAX(15), select RAWDATA");
        st.BaseInvalidNumber = 0;
        st.selectOldCount = 0;
        result = SEL_RAWDATA;
    } else if (st.selectOldCount >= 6) {
        TA_INFO(name, "[%-20s]BASE CHOOSE: The invalid times exceed SEL_OLD_BASE_MAX(5), select RAWDATA");
        st.selectOldCount = 0;
        result = SEL_RAWDATA;
    }
    TA_INFO(name, "[%-20s]The return RetVale = %d", result);
    return result;
}

}  // extern "C"
