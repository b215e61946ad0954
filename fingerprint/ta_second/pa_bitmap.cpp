#include "pa_bitmap.h"

#include <string.h>

#include "fp_matcher.h"
#include "le_bytes.h"
#include "pa_command.h"
#include "pa_flows.h"
#include "pa_log.h"
#include "pa_service.h"
#include "pa_transfer.h"
#include "pqw_sensor.h"
#include "ta_util.h"

namespace {

constexpr uint32_t kKindCapture = 2;
constexpr uint32_t kKindRaw = 3;
constexpr uint32_t kKindDump = 4;

// The calibration dump's fields.
constexpr uint32_t kDumpVersion = 4;
constexpr uint32_t kDumpVersionBytes = 64;
constexpr uint32_t kDumpMarkOne = 68;
constexpr uint32_t kDumpMarkTwo = 84;
constexpr uint32_t kDumpFrameNumber = 116;
constexpr uint32_t kDumpKr = 120;
constexpr uint32_t kDumpB = kDumpKr + PA_DUMP_WIDE_SLOT;
constexpr uint32_t kDumpBase = kDumpB + PA_DUMP_WIDE_SLOT;
constexpr uint32_t kDumpRaw = kDumpBase + PA_DUMP_WIDE_SLOT;
constexpr uint32_t kDumpOffsets = kDumpRaw + PA_DUMP_WIDE_SLOT;
constexpr uint32_t kDumpImageA = kDumpOffsets + PA_DUMP_WIDE_SLOT;
constexpr uint32_t kDumpImageB = kDumpImageA + PA_DUMP_NARROW_SLOT;
constexpr uint32_t kDumpSelection = kDumpImageB + PA_DUMP_NARROW_SLOT;
constexpr uint32_t kDumpTail = kDumpSelection + 4;
static_assert(kDumpTail + 36 == PA_DUMP_SIZE, "the dump's layout");

uint32_t FramePixels() {
    const pq_chip_info* chip = pq_chip();
    return static_cast<uint32_t>(chip->width) * static_cast<uint32_t>(chip->height);
}

void PutLe16Values(uint8_t* out, const uint16_t* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) pz::PutLe16(out + 2 * i, values[i]);
}

void PutLe16Values(uint8_t* out, const int16_t* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) pz::PutLe16(out + 2 * i, static_cast<uint16_t>(values[i]));
}

// The preprocessor's calibration when its arrays hold the chip's pixels and
// those fit the dump's slots; null otherwise (logged).
const CalibParam* DumpCalibration() {
    const uint32_t pixels = FramePixels();
    if (pixels * 2u > PA_DUMP_WIDE_SLOT || pixels > PA_DUMP_NARROW_SLOT) {
        PA_ERROR("PZ_TA: chip of %u pixels exceeds the dump's slots", static_cast<unsigned>(pixels));
        return nullptr;
    }
    CalibParam* calib = nullptr;
    uint32_t size = 0;
    if (preprocessor_get_CalibParam(&calib, &size) != FP_MATCHER_OK || calib == nullptr || size < 8u ||
        (size - 8u) / 8u < pixels) {
        PA_ERROR("PZ_TA: get calidata failed");
        return nullptr;
    }
    return calib;
}

// The dump into `out` (PA_DUMP_SIZE zeroed bytes): width x height values of
// each array, the rest of each slot zero.
void BuildDump(uint8_t* out, const CalibParam& calib) {
    const pa_service_state& s = pa_state;
    const pa_flow_state& f = pa_flow;
    const uint32_t pixels = FramePixels();
    pz::PutLe32(out, 1);
    char version[kDumpVersionBytes];
    pa_version_text(version, sizeof version);
    memcpy(out + kDumpVersion, version, strnlen(version, sizeof version - 1));
    memset(out + kDumpMarkOne, '1', 7);
    memset(out + kDumpMarkTwo, '2', 7);
    pz::PutI32(out + kDumpFrameNumber, calib.frameNumber);
    PutLe16Values(out + kDumpKr, calib.kr, pixels);
    PutLe16Values(out + kDumpB, calib.b, pixels);
    if (s.last_base_frame != nullptr) {
        PutLe16Values(out + kDumpBase, reinterpret_cast<const uint16_t*>(s.last_base_frame), pixels);
    }
    PutLe16Values(out + kDumpRaw, reinterpret_cast<const uint16_t*>(s.raw_frame), pixels);
    PutLe16Values(out + kDumpOffsets, calib.offsets, pixels);
    memcpy(out + kDumpImageA, calib.imageA, pixels);
    memcpy(out + kDumpImageB, calib.imageB, pixels);
    pz::PutI32(out + kDumpSelection, calib.imageSelection);
    const int32_t tail[9] = {f.result.quality,
                             f.result.coverage,
                             f.session != nullptr ? f.session->nOverlay : 0,
                             f.session != nullptr ? f.session->nPreOverlay : 0,
                             f.result.feature_id,
                             f.result.last_match_feature_id,
                             f.result.score,
                             f.result.feature_id,
                             f.result.update};
    for (uint32_t i = 0; i < 9; ++i) pz::PutI32(out + kDumpTail + 4 * i, tail[i]);
}

// Kind 2's frame: captured and preprocessed into the service's frames, its
// values in the result record. False (logged) when either step fails.
bool CaptureFrame() {
    pa_service_state& s = pa_state;
    const int64_t start = ta_get_uptime();
    s.frame.image = reinterpret_cast<uint16_t*>(s.raw_frame);
    if (pq_read_image(&s.frame) != PQ_OK) {
        PA_ERROR("Read image fail");
        return false;
    }
    const int64_t captured = ta_get_uptime();
    ImageResult r{};
    const int32_t rc = preprocessor(&s.raw_image, &s.pre_image, &r);
    if (rc != 0) {
        PA_ERROR("preprocessor fail err:%d", static_cast<int>(rc));
        return false;
    }
    pa_result_record& result = pa_flow.result;
    result.coverage = r.coverage;
    result.quality = r.quality;
    result.capture_ms = static_cast<int32_t>(captured - start);
    result.preprocess_ms = static_cast<int32_t>(ta_get_uptime() - captured);
    PA_INFO("coverage:%d, quality:%d.", static_cast<int>(r.coverage), static_cast<int>(r.quality));
    PA_INFO("capture = %d , preprocess = %d", static_cast<int>(result.capture_ms),
            static_cast<int>(result.preprocess_ms));
    return true;
}

void ResultWords(const PaCommand& c) {
    const pa_result_record& r = pa_flow.result;
    const int32_t words[12] = {r.coverage, r.quality, r.capture_ms,  r.preprocess_ms, r.match_ms,
                               r.reserved, r.study,   r.score,       r.update,        r.feature_id,
                               r.last_match_feature_id, r.progress};
    for (uint32_t i = 0; i < 12; ++i) c.Word(1 + i, words[i]);
}

// Command 29.
void GetBitmap(const PaCommand& c) {
    const pa_service_state& s = pa_state;
    c.Word(0, -1);
    if (!c.Has(5) || s.raw_frame == nullptr || s.pre_frame == nullptr) return;
    const uint32_t kind = c.U32(1);
    const uint32_t pixels = FramePixels();
    if (kind == kKindCapture && !CaptureFrame()) return;
    const CalibParam* calib = nullptr;
    if (kind == kKindDump && (calib = DumpCalibration()) == nullptr) return;
    if (pa_transfer_replace(kind == kKindDump ? PA_DUMP_SIZE : pixels * 2u) != 0) return;
    pa_transfer_record& t = pa_transfer;
    if (kind == kKindRaw) {
        PutLe16Values(t.buffer, reinterpret_cast<const uint16_t*>(s.raw_frame), pixels);
        t.length = pixels * 2u;
    } else if (kind == kKindDump) {
        BuildDump(t.buffer, *calib);
        t.length = PA_DUMP_SIZE;
    } else {
        PA_INFO("PZ_TA: read bitmap from out_image_buffer.");
        memcpy(t.buffer, s.pre_frame, pixels);
        t.length = pixels;
        ResultWords(c);
    }
    c.Word(0, 0);
}

// Command 34.
void DeleteLabelled(const PaCommand& c) {
    char label[PA_TPL_LABEL_SIZE];
    pa_request_label(c.req, c.length, 1, label);
    PA_INFO("PZ_TA:lable = %s.", label);
    if (delete_all(label) <= 0) {
        PA_ERROR("Delete bitmap template fail.");
        c.Word(0, -1);
        return;
    }
    c.Word(0, 0);
}

}  // namespace

extern "C" {

void pa_request_label(const uint8_t* request, uint32_t length, uint32_t at, char label[PA_TPL_LABEL_SIZE]) {
    const uint32_t room = length > at ? length - at : 0;
    const size_t n = strnlen(reinterpret_cast<const char*>(request + at), room < PA_TPL_LABEL_MAX ? room : PA_TPL_LABEL_MAX);
    memcpy(label, request + at, n);
    label[n] = '\0';
}

}  // extern "C"

bool pa_run_bitmap_command(int32_t id, const PaCommand& c) {
    switch (id) {
        case 29: GetBitmap(c); return true;
        case 34: DeleteLabelled(c); return true;
        default: return false;
    }
}
