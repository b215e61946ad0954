// The wrapper's preprocessing calls: calibration from a base frame, one frame
// into an image, the calibration record and the image log. The image that
// preProcess makes is released within each call: no block outlives a call.
#include <cstring>

#include "core_mat.h"
#include "cpl.h"
#include "library_state.h"
#include "params.h"
#include "preprocess.h"

namespace fpm {
namespace {

// A pointer in a log line: its low 32 bits.
unsigned LogAddress(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu); }

// A core failure as the wrapper reports it: 130 for memory, 128 for any
// other core error; the frame codes (10666, 20666) and -1 pass unchanged.
int32_t WrapperCode(int32_t core) {
    // kOk also passes through, so a caller must test for it before treating the value as a
    // failure.
    if (core == kErrNoMemory) return FP_MATCHER_NO_MEMORY;
    return core < -1 ? FP_MATCHER_FAILED : core;
}

}  // namespace
}  // namespace fpm

// Calibration always starts from scratch. The flag is cleared, and preProcess, seeing it false,
// derives the base level b from the frame and sets the flag itself. Success is read from that
// flag, not from the returned code. A record with no frame data leaves the library uncalibrated
// and returns -1, because result keeps its start value and WrapperCode passes -1 through.
extern "C" int32_t preprocessor_init(const BaseFrameRecord* frames) {
    using namespace fpm;
    if (frames == nullptr) return FP_MATCHER_BAD_PARAM;
    LibraryState& state = State();
    // The parameters supply the sensor size and the chip flags that every later step reads, so
    // nothing can be checked without them.
    if (!state.paramsInitialised) {
        FPM_LOGE("PPLIB param not initialized\n");
        return FP_MATCHER_FAILED;
    }
    const PplibParamSet& p = state.params;
    FPM_LOGD("PPLIB : col %d row %d, buffer 0x%x", static_cast<int>(frames->width), static_cast<int>(frames->height),
             LogAddress(frames->puwData));
    // A frame of another size would be read past its end.
    if (frames->puwData != nullptr && (frames->height != p.sensorRow || frames->width != p.sensorCol)) {
        FPM_LOGE("PPLIB : base frame %d x %d is not the sensor's %d x %d", static_cast<int>(frames->height),
                 static_cast<int>(frames->width), static_cast<int>(p.sensorRow), static_cast<int>(p.sensorCol));
        return FP_MATCHER_BAD_PARAM;
    }
    // This is cleared before preProcess runs because preProcess chooses its calibrating mode from
    // this flag. A flag left true from an earlier calibration would turn the base frame into an
    // image instead. A failed calibration also leaves preprocessor refusing frames.
    state.calibrated = false;
    FPM_LOGD("PPLIB : PELLOR_ISFLOATING %d, PELLOR_PIXEL_CANCEL %d, PELLOR_IS_COATING %d\n",
             static_cast<int>(p.isFloating), static_cast<int>(p.pixelCancel), static_cast<int>(p.isCoating));
    FPM_LOGD("PPLIB : PELLOR_THRESHOLD_SELECT_BMP %d\n", static_cast<int>(p.thresholdSelectBmp));
    FPM_LOGD("PPLIB : SENSOR_ROW %d, SENSOR_COL %d\n", static_cast<int>(p.sensorRow), static_cast<int>(p.sensorCol));
    int32_t result = -1;
    if (frames->puwData != nullptr) {
        const uint32_t chip = flagChipInfo();
        FPM_LOGD("preprocessor_init : before preProcess, flagChipInfo is %d", static_cast<int>(chip));
        CoreMat* image = nullptr;
        PreprocessResult out;
        // Each 16-bit pixel takes two bytes, so an 88 x 104 sensor gives 18304 bytes, the exact
        // length preProcess demands. The size check above ensures the frame holds that many.
        result = preProcess(&image, reinterpret_cast<const uint8_t*>(frames->puwData),
                            static_cast<uint32_t>(p.sensorRow * p.sensorCol * 2), &state.calib,
                            PreprocessArgs{chip, p.thresholdSelectBmp}, &state.calibrated, kDefaultQuality, &out);
        FPM_LOGD("preprocessor_init : return value of preProcess is %d", static_cast<int>(result));
        MatRelease(image);
    }
    const CalibParam& c = state.calib;
    FPM_LOGD("PPLIB : cali B result %d, framenum=%d, kr[256]=%d,kr[2048]=%d,b[256]=%d,b[2048]=%d,",
             static_cast<int>(result), static_cast<int>(c.frameNumber), c.kr[256], c.kr[2048], c.b[256], c.b[2048]);
    if (state.calibrated) return FP_MATCHER_OK;
    // Refused without a code of its own (chip types 62 and 63): still a failure.
    if (result == kOk) return FP_MATCHER_FAILED;
    return WrapperCode(result);
}

// Turns one raw frame into the caller's 8-bit image under the current calibration. The rating is
// written to image and result even when preProcess refuses the frame. Pixels are copied only on
// success.
extern "C" int32_t preprocessor(const SensorImage* raw, SensorImage* image, ImageResult* result) {
    using namespace fpm;
    if (raw == nullptr || image == nullptr) {
        FPM_LOGE("bad parameter , src = %x , result = %x", LogAddress(raw), LogAddress(image));
        return FP_MATCHER_BAD_PARAM;
    }
    if (result == nullptr) return FP_MATCHER_BAD_PARAM;
    if (raw->bits_per_pixels != 16 || raw->channels != 1 || raw->frame_count == 0 || raw->buffer == nullptr ||
        image->buffer == nullptr) {
        FPM_LOGE("preprocessor: bad image format");
        return FP_MATCHER_BAD_PARAM;
    }
    LibraryState& state = State();
    if (!state.paramsInitialised) {
        FPM_LOGE("PPLIB param not initialized\n");
        return FP_MATCHER_FAILED;
    }
    // The older version's "use base in file" mode runs on the calibration
    // loaded from the service's file when no base frame calibrated it.
    bool fromFile = state.useBaseInFile == 1;
    // In file mode a local copy of the flag stands in. preProcess then runs as calibrated while
    // state.calibrated stays false, and nothing written through the pointer reaches the library
    // state.
    bool* calibrated = state.calibrated ? &state.calibrated : &fromFile;
    if (!*calibrated) {
        FPM_LOGE("preprocessor is not calibrated");
        return FP_MATCHER_FAILED;
    }
    const PplibParamSet& p = state.params;
    const uint32_t n = static_cast<uint32_t>(p.sensorRow * p.sensorCol);
    // The raw buffer needs two bytes per pixel and the image one. For n = 9152, that means at
    // least 18304 and 9152 bytes.
    if (raw->capacity < 2 * n || image->capacity < n) {
        FPM_LOGE("preprocessor: buffers too small");
        return FP_MATCHER_BAD_PARAM;
    }
    // The default goes in as preProcess's quality input and is overwritten by the rating below.
    result->quality = kDefaultQuality;
    CoreMat* out = nullptr;
    PreprocessResult rated;
    const int32_t r = preProcess(&out, raw->buffer, 2 * n, &state.calib, PreprocessArgs{flagChipInfo(), p.thresholdSelectBmp},
                                 calibrated, result->quality, &rated);
    FPM_LOGD("preprocessor: RetOfpreProcess %d, quality %d, coverage %d", static_cast<int>(r),
             static_cast<int>(rated.quality), static_cast<int>(rated.coverage));
    image->quality = static_cast<uint8_t>(rated.quality);
    image->coverage = static_cast<uint8_t>(rated.coverage);
    result->quality = rated.quality;
    result->coverage = rated.coverage;
    // A kOk result that comes without an image is treated as a failure below. Only on this path
    // are n bytes copied out of the matrix.
    if (r == kOk && out != nullptr) {
        std::memcpy(image->buffer, out->data, n);
        MatRelease(out);
        return FP_MATCHER_OK;
    }
    MatRelease(out);
    FPM_LOGE("preprocessor failed due to bad raw data\n");
    // The frame codes 10666 and 20666 reach the caller unchanged, so it can tell a refused frame
    // from a core error.
    return r == kOk ? FP_MATCHER_FAILED : WrapperCode(r);
}

// Rates a caller's tightly packed 8-bit image with no coverage cap and no quality bonus. Because
// no foreground is passed, RateImage segments the image itself at threshold 120.
extern "C" int32_t rateImage(SensorImage* image, ImageResult* result) {
    using namespace fpm;
    if (image == nullptr || result == nullptr || image->buffer == nullptr || image->bits_per_pixels != 8 ||
        image->channels != 1 || image->frame_count == 0 || !ImageSizeOk(image->width, image->height) ||
        image->capacity < static_cast<uint32_t>(image->width * image->height)) {
        FPM_LOGE("rateImage: bad image");
        return FP_MATCHER_BAD_PARAM;
    }
    const int32_t cols = image->width;
    const int32_t rows = image->height;
    // The rating reads the image by rows of its own step: a matrix of our own.
    CoreMat* mat = MatCreatNew(cols, rows, 1);
    if (mat == nullptr) return FP_MATCHER_NO_MEMORY;
    // Source rows lie cols bytes apart in the caller's buffer, while Row8 gives each destination
    // row by the matrix's own layout.
    for (int32_t y = 0; y < rows; ++y) std::memcpy(Row8(mat, y), image->buffer + y * cols, static_cast<size_t>(cols));
    int32_t quality = 0;
    int32_t coverage = 0;
    const int32_t r = RateImage(mat, 0, 0, &quality, &coverage);
    MatRelease(mat);
    // An image that is rejected or cannot be allocated leaves both image and result untouched.
    if (r != kOk) return WrapperCode(r);
    image->quality = static_cast<uint8_t>(quality);
    image->coverage = static_cast<uint8_t>(coverage);
    result->quality = quality;
    result->coverage = coverage;
    return FP_MATCHER_OK;
}

// After this, preprocessor refuses frames until preprocessor_init calibrates again or file mode is
// set once more.
extern "C" int32_t preprocessor_exit(void) {
    using namespace fpm;
    State().calibrated = false;
    State().useBaseInFile = 0;
    std::memset(&State().calib, 0, sizeof(CalibParam));
    return FP_MATCHER_OK;
}

// Hands out the library's own calibration record rather than a copy, so its contents change with
// the next preprocessor_init or preprocessor_exit. Null arguments give the generic failure, not
// the bad-parameter code.
extern "C" int32_t preprocessor_get_CalibParam(CalibParam** out, uint32_t* size) {
    if (out == nullptr || size == nullptr) {
        FPM_LOGE("%s param is error", "preprocessor_get_CalibParam");
        return FP_MATCHER_FAILED;
    }
    *out = &fpm::State().calib;
    *size = FP_CALIB_PARAM_BYTES;
    return FP_MATCHER_OK;
}

// Logs only the format fields, never the pixels. A null image logs nothing.
extern "C" void printImage(const SensorImage* image) {
    if (image == nullptr) return;
    FPM_LOGD("printImage: formate width %d", static_cast<int>(image->width));
    FPM_LOGD("printImage: formate height %d", static_cast<int>(image->height));
    FPM_LOGD("printImage: formate ppi %d", static_cast<int>(image->ppi));
    FPM_LOGD("printImage: formate bits_per_pixels %d", static_cast<int>(image->bits_per_pixels));
    FPM_LOGD("printImage: formate channels %d", static_cast<int>(image->channels));
    FPM_LOGD("printImage: formate capacity %u", static_cast<unsigned>(image->capacity));
    FPM_LOGD("printImage: formate frame_count %d", static_cast<int>(image->frame_count));
}
