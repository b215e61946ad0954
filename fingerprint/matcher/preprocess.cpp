// preProcess: calibration from a base frame, frame checks, the envelope
// normaliser, image selection and the rating rules around RateImage.
//
// Units: raw pixels are 12-bit sensor values; the finger signal b - raw rises
// where a ridge presses on the sensor. Work matrices hold the signal plus
// kSignalBias so that it stays positive in 16 bits.
#include "preprocess.h"

#include <cstring>

#include "core_mat.h"
#include "cpl.h"
#include "fixed_math.h"
#include "image_stages.h"
#include "params.h"

namespace fpm {
namespace {

constexpr int32_t kSignalBias = 8192;
constexpr int32_t kEnvelopeRadius = 5;  // the cross of +-5 pixels (running windows of 11)
// Envelope spans in raw units. Sensor noise spans a few tens of units over a
// cross of 21 pixels; a ridge against a valley, hundreds.
constexpr int32_t kTouchSpan = 120;        // a touched pixel
constexpr int32_t kCalibrationSpan = 100;  // the calibration-data mask
constexpr int32_t kWeakSpan = 320;         // envelopes "close together"
constexpr int32_t kWeakMeanSpan = 400;     // a weak frame's touched pixels span less on average
constexpr int32_t kContrastUnit = 16;      // raw units per step of the statistic's contrast part
// Chip type 62's known dead pixel, replaced by its neighbours' mean.
constexpr int32_t kDeadPixelRow = 1;
constexpr int32_t kDeadPixelCol = 1;

inline int32_t Pixel(const uint8_t* raw, int32_t i) { return raw[2 * i] | raw[2 * i + 1] << 8; }

inline int16_t Saturate16(int64_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
inline uint16_t SaturateU16(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v)); }

bool ChecksFrames(int32_t chipType) { return chipType == 1 || chipType == 8; }

// Chip types 4, 5, 6, 7 and 62 measure energy by squared differences.
bool SquaredEnergy(int32_t chipType) {
    return chipType == 4 || chipType == 5 || chipType == 6 || chipType == 7 || chipType == 62;
}

// Upper and lower envelope: max and min over the pixel's row and column
// within +-radius (clipped at the borders).
void CrossEnvelopes(const CoreMat* s, CoreMat* high, CoreMat* low, int32_t radius) {
    const int32_t cols = s->cols;
    const int32_t rows = s->rows;
    for (int32_t y = 0; y < rows; ++y) {
        const uint16_t* row = Row16(s, y);
        uint16_t* hi = Row16(high, y);
        uint16_t* lo = Row16(low, y);
        for (int32_t x = 0; x < cols; ++x) {
            uint16_t h = 0;
            uint16_t l = 0xFFFF;
            const int32_t x0 = x - radius < 0 ? 0 : x - radius;
            const int32_t x1 = x + radius >= cols ? cols - 1 : x + radius;
            for (int32_t i = x0; i <= x1; ++i) {
                h = row[i] > h ? row[i] : h;
                l = row[i] < l ? row[i] : l;
            }
            const int32_t y0 = y - radius < 0 ? 0 : y - radius;
            const int32_t y1 = y + radius >= rows ? rows - 1 : y + radius;
            for (int32_t j = y0; j <= y1; ++j) {
                const uint16_t v = Row16(s, j)[x];
                h = v > h ? v : h;
                l = v < l ? v : l;
            }
            hi[x] = h;
            lo[x] = l;
        }
    }
}

// Smooths the envelopes: kernel 9 for chip type 1; the others take a wider
// pass first.
void SmoothEnvelopes(CoreMat* high, CoreMat* low, int32_t chipType) {
    if (chipType != 1) {
        GaussianBlur(high, high, 7);
        GaussianBlur(low, low, 7);
    }
    GaussianBlur(high, high, 9);
    GaussianBlur(low, low, 9);
}

// Stretches each pixel between its envelopes into 0 ... 255, stored inverted
// (ridges dark). Chip type 1 computes in 1/256 levels.
void Stretch(const CoreMat* s, const CoreMat* high, const CoreMat* low, int32_t chipType, uint8_t* out) {
    const int32_t cols = s->cols;
    for (int32_t y = 0; y < s->rows; ++y) {
        const uint16_t* sv = Row16(s, y);
        const uint16_t* hv = Row16(high, y);
        const uint16_t* lv = Row16(low, y);
        for (int32_t x = 0; x < cols; ++x) {
            const int64_t span = static_cast<int64_t>(hv[x]) - lv[x];
            const int64_t above = static_cast<int64_t>(sv[x]) - lv[x];
            int64_t v;
            if (span <= 0) {
                v = 255;
            } else if (above <= 0) {
                v = 0;
            } else if (chipType == 1) {
                v = (above * 65535 / span) >> 8;
            } else {
                v = above * 255 / span;
            }
            v = v > 255 ? 255 : v;
            out[y * cols + x] = static_cast<uint8_t>(255 - v);
        }
    }
}

int32_t MeanAbsDifference(const uint8_t* a, const uint8_t* b, const CoreMat* mask) {
    int64_t sum = 0;
    int64_t count = 0;
    const int32_t n = mask->cols * mask->rows;
    for (int32_t i = 0; i < n; ++i) {
        if (mask->data[i] == 0) continue;
        sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        ++count;
    }
    return count == 0 ? 0 : static_cast<int32_t>(sum / count);
}

// The frame-statistics mask: the calibration-data mask and the touched pixels.
constexpr uint8_t kCalibrationBit = 0x80;
constexpr uint8_t kTouchedBit = 0x01;

// A line of the image that stays flat across the finger: a row whose pixels
// in the calibration mask, more than half the row, all have one value.
bool HasArtefact(const uint8_t* image, const CoreMat* calMask) {
    const int32_t cols = calMask->cols;
    for (int32_t y = 0; y < calMask->rows; ++y) {
        const uint8_t* m = Row8(calMask, y);
        int32_t count = 0;
        int32_t first = -1;
        bool flat = true;
        for (int32_t x = 0; x < cols; ++x) {
            if ((m[x] & kCalibrationBit) == 0) continue;
            const int32_t v = image[y * cols + x];
            if (first < 0) first = v;
            flat = flat && v == first;
            ++count;
        }
        if (flat && 2 * count > cols) return true;
    }
    return false;
}

// The work areas of one calibrated call, released together.
struct WorkAreas {
    CoreMat* signal = nullptr;  // b - raw + bias
    CoreMat* high = nullptr;
    CoreMat* low = nullptr;
    CoreMat* smooth = nullptr;   // the smoothed signal, then image B's source
    CoreMat* calMask = nullptr;  // kCalibrationBit and kTouchedBit per pixel
    CoreMat* mask = nullptr;     // segmentation of image A
    bool Make(int32_t cols, int32_t rows) {
        signal = MatCreatNew(cols, rows, 2);
        high = signal != nullptr ? MatCreatNew(cols, rows, 2) : nullptr;
        low = high != nullptr ? MatCreatNew(cols, rows, 2) : nullptr;
        smooth = low != nullptr ? MatCreatNew(cols, rows, 2) : nullptr;
        calMask = smooth != nullptr ? MatCreatNew(cols, rows, 1) : nullptr;
        mask = calMask != nullptr ? MatCreatNew(cols, rows, 1) : nullptr;
        return mask != nullptr;
    }
    ~WorkAreas() {
        MatRelease(signal);
        MatRelease(high);
        MatRelease(low);
        MatRelease(smooth);
        MatRelease(calMask);
        MatRelease(mask);
    }
};

int32_t Calibrate(const uint8_t* raw, const ChipInfo& chip, CalibParam* calib, bool* calibrated) {
    const int32_t n = chip.rows * chip.cols;
    if (chip.chipType == 62 || chip.chipType == 63) {
        // A base frame with more than a tenth of its pixels at the ends of the
        // range is no base: the calibration is refused and the flag stays clear.
        int32_t saturated = 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t v = Pixel(raw, i);
            saturated += (v == 0 || v >= 4095) ? 1 : 0;
        }
        if (saturated * 10 > n) return kOk;
    }
    const int32_t offset = CalibrationOffset(chip.chipType, chip.pixelCancel != 0, raw, chip.rows, chip.cols);
    for (int32_t i = 0; i < n; ++i) calib->b[i] = Saturate16(static_cast<int64_t>(Pixel(raw, i)) + offset);
    if (chip.chipType == 62 && chip.rows > 2 && chip.cols > 2) {
        const int32_t i = kDeadPixelRow * chip.cols + kDeadPixelCol;
        calib->b[i] = static_cast<int16_t>(
            (calib->b[i - 1] + calib->b[i + 1] + calib->b[i - chip.cols] + calib->b[i + chip.cols]) / 4);
    }
    calib->frameNumber = 0;
    *calibrated = true;
    return kOk;
}

}  // namespace

bool RawRangeOk(const uint8_t* raw, int32_t rows, int32_t cols) {
    int64_t inRange = 0;
    int64_t inner = 0;
    for (int32_t y = 2; y < rows - 2; ++y) {
        for (int32_t x = 2; x < cols - 2; ++x) {
            const int32_t v = Pixel(raw, y * cols + x);
            inRange += (v >= 51 && v <= 4049) ? 1 : 0;
            ++inner;
        }
    }
    return inRange * 100 > 96 * inner;
}

int32_t CalibrationOffset(int32_t chipType, bool pixelCancel, const uint8_t* raw, int32_t rows, int32_t cols) {
    if (pixelCancel) {
        int64_t sum = 0;
        int64_t count = 0;
        for (int32_t y = 2; y < rows - 2; ++y) {
            for (int32_t x = 2; x < cols - 2; ++x) {
                sum += Pixel(raw, y * cols + x);
                ++count;
            }
        }
        return 4095 - static_cast<int32_t>(count == 0 ? 0 : sum / count);
    }
    if (chipType == 1 || chipType == 5 || chipType == 8) return 4095;
    if (chipType == 4) return 4096;
    return 0;
}

bool TakeImageB(int32_t m, int32_t m2, int32_t d, int32_t threshold, int32_t chipType) {
    const int64_t t = threshold;
    int64_t lo = 2000;
    int64_t hi = 4000;
    if (chipType == 8) {
        lo = 1800;
        hi = 3600;
    } else if (chipType == 62) {
        lo = 1600;
        hi = 3200;
    }
    if (m < threshold) return false;
    if (m < lo) return m2 < t * 205 / 256 && d < 235;
    if (m < hi) return m2 < (t * 205 + t * (m - lo) * 179 / (hi - lo)) / 256;
    if (m >= lo + hi) return true;
    return m2 < t * (m - hi) * 2 / (hi - lo) + t * 384 / 256;
}

int32_t AdjustQuality(int32_t chipType, int32_t quality, int32_t statistic, bool artefact, bool weak) {
    int32_t q = quality;
    if (chipType == 8) {
        const int32_t contrast = statistic % 1000;
        if (contrast < 20) q = q * contrast / 20;
        if (artefact && q > 0) q = 3;
    }
    if (weak) {
        if (chipType == 1 && q >= 4 && q <= 34) q = 1;
        if (chipType == 8 && q >= 4 && q <= 24) q = 1;
    }
    return q;
}

int32_t preProcess(CoreMat** image, const uint8_t* raw, uint32_t length, CalibParam* calib,
                   const PreprocessArgs& args, bool* calibrated, int32_t quality, PreprocessResult* out) {
    if (image == nullptr || raw == nullptr || calib == nullptr || calibrated == nullptr || out == nullptr) {
        return kErrNull;
    }
    const ChipInfo chip = DecodeChipInfo(args.chipInfo);
    const int32_t rows = chip.rows;
    const int32_t cols = chip.cols;
    if (!ImageSizeOk(cols, rows) || length != static_cast<uint32_t>(rows * cols * 2)) return kErrNull;
    const int32_t n = rows * cols;
    std::memset(calib->imageA, 0, static_cast<size_t>(n));
    std::memset(calib->imageB, 0, static_cast<size_t>(n));
    const int32_t qualityDefault = quality > 100 ? kDefaultQuality : quality;
    *out = PreprocessResult{};

    if (ChecksFrames(chip.chipType) && !RawRangeOk(raw, rows, cols)) return kRawRangeRefused;
    if (!*calibrated) return Calibrate(raw, chip, calib, calibrated);

    WorkAreas work;
    if (!work.Make(cols, rows)) return kErrNoMemory;
    if (*image != nullptr && ((*image)->cols != cols || (*image)->rows != rows || (*image)->elemCode != 1)) {
        MatFree(image);
    }
    if (*image == nullptr) {
        *image = MatCreatNew(cols, rows, 1);
        if (*image == nullptr) return kErrNoMemory;
    }

    // The signal, with chip type 62's dead pixel replaced by its neighbours' mean.
    for (int32_t y = 0; y < rows; ++y) {
        uint16_t* s = Row16(work.signal, y);
        for (int32_t x = 0; x < cols; ++x) {
            const int32_t i = y * cols + x;
            s[x] = SaturateU16(static_cast<int64_t>(calib->b[i]) - Pixel(raw, i) + kSignalBias);
        }
    }
    if (chip.chipType == 62 && rows > 2 && cols > 2) {
        uint16_t* s = Row16(work.signal, kDeadPixelRow);
        s[kDeadPixelCol] = static_cast<uint16_t>((s[kDeadPixelCol - 1] + s[kDeadPixelCol + 1] +
                                                  Row16(work.signal, kDeadPixelRow - 1)[kDeadPixelCol] +
                                                  Row16(work.signal, kDeadPixelRow + 1)[kDeadPixelCol]) /
                                                 4);
    }

    // Frame statistics: a pixel is touched where its signal spans ridge and
    // valley within the cross around it.
    CrossEnvelopes(work.signal, work.high, work.low, kEnvelopeRadius);
    int32_t touched = 0;
    int32_t close = 0;
    int64_t touchedSpan = 0;
    int32_t rowTouched[kMaxSide] = {};
    int64_t untouchedLevel = 0;
    for (int32_t y = 0; y < rows; ++y) {
        const uint16_t* h = Row16(work.high, y);
        const uint16_t* l = Row16(work.low, y);
        uint8_t* cm = Row8(work.calMask, y);
        for (int32_t x = 0; x < cols; ++x) {
            const int32_t span = h[x] - l[x];
            cm[x] = span > kCalibrationSpan ? kCalibrationBit : 0;
            if (span >= kTouchSpan) {
                ++touched;
                ++rowTouched[y];
                touchedSpan += span;
                cm[x] = static_cast<uint8_t>(cm[x] | kTouchedBit);
            } else {
                untouchedLevel += Row16(work.signal, y)[x];
            }
            close += span < kWeakSpan ? 1 : 0;
        }
    }
    const int32_t meanSpan = touched == 0 ? 0 : static_cast<int32_t>(touchedSpan / touched);

    if (ChecksFrames(chip.chipType)) {
        // (a) too little of the frame touched.
        bool refused = touched * 5 < n;
        // (b) too few rows with the contrast of ridges.
        const int64_t minDeviation = chip.chipType == 8 ? 70 : 60;
        int32_t contrastRows = 0;
        for (int32_t y = 0; y < rows; ++y) {
            int64_t sum = 0;
            for (int32_t x = 0; x < cols; ++x) sum += static_cast<int64_t>(calib->b[y * cols + x]) - Pixel(raw, y * cols + x);
            const int64_t mean = (sum + cols / 2) / cols;
            uint64_t squares = 0;
            for (int32_t x = 0; x < cols; ++x) {
                const int64_t d = static_cast<int64_t>(calib->b[y * cols + x]) - Pixel(raw, y * cols + x) - mean;
                squares += static_cast<uint64_t>(d * d);
            }
            const uint64_t deviation = IntSqrt64((squares + static_cast<uint64_t>(cols / 2)) / static_cast<uint64_t>(cols));
            contrastRows += static_cast<int64_t>(deviation) > minDeviation ? 1 : 0;
        }
        refused = refused || contrastRows < rows / 4;
        // (c) a ragged touch: the touched count jumps between many rows and
        // many rows are mostly untouched.
        int32_t jumps = 0;
        int32_t sparseRows = 0;
        for (int32_t y = 0; y < rows; ++y) {
            if (y > 0) {
                const int32_t change = rowTouched[y] - rowTouched[y - 1];
                jumps += (change > 8 || change < -8) ? 1 : 0;
            }
            sparseRows += rowTouched[y] < cols / 2 ? 1 : 0;
        }
        refused = refused || (jumps > rows / 4 && sparseRows > rows / 6);
        if (refused) return kFrameRefused;
    }

    const int32_t contrast = meanSpan / kContrastUnit > 999 ? 999 : meanSpan / kContrastUnit;
    const int32_t statistic = touched * 1000 + contrast;
    const bool weak = close * 5 > n && meanSpan < kWeakMeanSpan;

    // The work array: the smoothed signal, which image B normalises.
    std::memcpy(work.smooth->data, work.signal->data, static_cast<size_t>(work.signal->size));
    GaussianBlur(work.smooth, work.smooth, 9);
    for (int32_t y = 0; y < rows; ++y) {
        const uint16_t* s = Row16(work.smooth, y);
        for (int32_t x = 0; x < cols; ++x) calib->offsets[y * cols + x] = Saturate16(static_cast<int64_t>(s[x]) - kSignalBias);
    }

    SmoothEnvelopes(work.high, work.low, chip.chipType);
    Stretch(work.signal, work.high, work.low, chip.chipType, calib->imageA);
    std::memcpy((*image)->data, calib->imageA, static_cast<size_t>(n));
    const int32_t segmented = SegmentFinger(*image, work.mask, true, 100, 255);
    if (segmented < 0) return segmented;

    // Image selection.
    bool takeB = false;
    if (chip.chipType == 8 || !weak) {
        const int32_t m = ImageEnergy(calib->imageA, work.mask, SquaredEnergy(chip.chipType));
        if (m >= args.thresholdSelect) {
            for (int32_t y = 0; y < rows; ++y) {
                uint16_t* s = Row16(work.smooth, y);
                for (int32_t x = 0; x < cols; ++x) {
                    s[x] = SaturateU16(static_cast<int64_t>(calib->offsets[y * cols + x]) + kSignalBias);
                }
            }
            CrossEnvelopes(work.smooth, work.high, work.low, kEnvelopeRadius);
            SmoothEnvelopes(work.high, work.low, chip.chipType);
            Stretch(work.smooth, work.high, work.low, chip.chipType, calib->imageB);
            const int32_t m2 = ImageEnergy(calib->imageB, work.mask, SquaredEnergy(chip.chipType));
            const int32_t d = MeanAbsDifference(calib->imageA, calib->imageB, work.mask);
            takeB = TakeImageB(m, m2, d, args.thresholdSelect, chip.chipType);
        }
    }
    calib->imageSelection = takeB ? 1 : 0;
    const uint8_t* chosen = takeB ? calib->imageB : calib->imageA;
    std::memcpy((*image)->data, chosen, static_cast<size_t>(n));

    // Rating.
    int32_t q = 0;
    int32_t c = 0;
    bool rated = false;
    if (ChecksFrames(chip.chipType)) {
        // Foreground the image shows where the signal has no ridges: noise
        // stretched into texture. Too much of it rates the image poor.
        const int32_t foreground = SegmentFinger(*image, work.mask, true, 120, 255);
        if (foreground < 0) return foreground;
        int32_t imageOnly = 0;
        int32_t both = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (work.mask->data[i] == 0) continue;
            if ((work.calMask->data[i] & kCalibrationBit) != 0) {
                ++both;
            } else {
                ++imageOnly;
            }
        }
        if (static_cast<int64_t>(imageOnly) * 100 > static_cast<int64_t>(qualityDefault) * n) {
            const int32_t agreement = foreground == 0 ? 0 : both * 100 / foreground;
            const int32_t limit = (chip.chipType == 1 && chip.pixelCancel != 0) ? 25 : 20;
            if (agreement < limit) {
                q = 4;
                c = foreground * 100 / n;
                rated = true;
            }
        }
        if (!rated) {
            const int32_t r = RateImage(*image, statistic / 1000, chip.chipType, &q, &c, work.mask);
            if (r != kOk) return r;
        }
    } else {
        const int32_t r = RateImage(*image, 0, 0, &q, &c);
        if (r != kOk) return r;
    }
    const bool artefact = chip.chipType == 8 && HasArtefact(chosen, work.calMask);
    out->quality = AdjustQuality(chip.chipType, q, statistic, artefact, weak);
    out->coverage = c;
    out->statistic = statistic;
    // Automatic calibration, last, once nothing can fail: where no finger is,
    // move b one unit a frame towards the untouched pixels' common level, so
    // that slow drift of a pixel's base does not turn into texture.
    if (touched < n) {
        const int64_t level = untouchedLevel / (n - touched);
        for (int32_t i = 0; i < n; ++i) {
            if ((work.calMask->data[i] & kTouchedBit) != 0) continue;
            const int64_t d = static_cast<int64_t>(Row16(work.signal, i / cols)[i % cols]) - level;
            if (d > 2) calib->b[i] = Saturate16(static_cast<int64_t>(calib->b[i]) - 1);
            if (d < -2) calib->b[i] = Saturate16(static_cast<int64_t>(calib->b[i]) + 1);
        }
    }
    calib->frameNumber = static_cast<int32_t>(static_cast<uint32_t>(calib->frameNumber) + 1u);
    return kOk;
}

}  // namespace fpm
