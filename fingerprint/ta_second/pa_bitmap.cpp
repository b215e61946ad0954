/*
 * Serves commands 29 to 34 over images passed through the shared data buffer. Command 29 fills the
 * buffer from the sensor frames or a calibration dump, 30 and 32 read an uploaded image from it,
 * and 31 and 34 write and remove labelled template files. Two pieces of state belong to this file.
 * One is a bitmap enrolment session, made at 30's first acceptable image and released by 31, 33 or
 * shutdown. The other is a cache of the template 32 last loaded, keyed by its index id and dropped
 * before the files under a label may change. pa_state's work buffer is borrowed to pack and load
 * templates and is wiped after each use. pa_run_bitmap_command dispatches by id.
 */
#include "pa_bitmap.h"

#include <string.h>

#include "fp_matcher.h"
#include "le_bytes.h"
#include "pa_command.h"
#include "pa_flows.h"
#include "pa_customer.h"
#include "pa_log.h"
#include "pa_service.h"
#include "pa_template_pack.h"
#include "pa_transfer.h"
#include "pqw_sensor.h"
#include "ta_util.h"

namespace {

// Command 29's kinds. Any other kind reads the last preprocessed frame.
constexpr uint32_t kKindCapture = 2;
constexpr uint32_t kKindRaw = 3;
constexpr uint32_t kKindDump = 4;

// The calibration dump's fields.
constexpr uint32_t kDumpVersion = 4;
// The version text is at most 64 bytes, from offset 4. Then come the marks at 68 and 84, the frame
// number at 116, five wide slots from 120, two narrow slots, the selection and a nine-word tail.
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
// 120 + 5 x 19008 = 95160, and adding 2 x 9504 gives kDumpSelection = 114168. kDumpTail is then
// 114172, and 114172 + 36 = 114208.
static_assert(kDumpTail + 36 == PA_DUMP_SIZE, "the dump's layout");

// What command 30 takes into the bitmap enrolment, and the size of its session.
constexpr int32_t kBitmapCoverage = 65;
constexpr int32_t kBitmapQuality = 15;
// The template count enrolStart is asked for. The session's image count is then set from the
// register count instead.
constexpr int32_t kBitmapTemplates = 50;

// The bitmap enrolment (commands 30 to 33), apart from the finger slots'
// session, and the labelled cache: the template command 32 last loaded, with
// the index id of its file. Both are this file's own.
struct BitmapState {
    // Made lazily by EnrolBitmap.
    EnrolSession* session = nullptr;
    // Owned here and freed with templateDelete in pa_bitmap_drop_cache. cached_id is 0 when there
    // is no cache.
    TemplateHandle* cached = nullptr;
    uint32_t cached_id = 0;
};
BitmapState g_bitmap;

void ReleaseBitmapSession() {
    // With no session this only leaves the pointer null.
    if (g_bitmap.session != nullptr) enrolFinish(g_bitmap.session);
    g_bitmap.session = nullptr;
}

uint32_t FramePixels() {
    const pq_chip_info* chip = pq_chip();
    // Both sides are widened before multiplying, so the product is computed in 32 bits.
    return static_cast<uint32_t>(chip->width) * static_cast<uint32_t>(chip->height);
}

void PutLe16Values(uint8_t* out, const uint16_t* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) le::Put16(out + 2 * i, values[i]);
}

// The signed overload writes the values' two's-complement bits.
void PutLe16Values(uint8_t* out, const int16_t* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) le::Put16(out + 2 * i, static_cast<uint16_t>(values[i]));
}

// The preprocessor's calibration when its arrays hold the chip's pixels and
// those fit the dump's slots; null otherwise (logged).
const CalibParam* DumpCalibration() {
    const uint32_t pixels = FramePixels();
    // A wide slot holds 16-bit values, so 19008 bytes fit 9504 pixels, and the narrow slot holds
    // 9504 8-bit pixels. Both bounds therefore meet at 9504 pixels: a 96 x 96 chip (9216) fits, a
    // 100 x 100 chip does not.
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
    // The first word is always 1.
    le::Put32(out, 1);
    char version[kDumpVersionBytes];
    pa_version_text(version, sizeof version);
    // Up to 63 bytes of text without the terminator. The zeroed buffer supplies the end.
    memcpy(out + kDumpVersion, version, strnlen(version, sizeof version - 1));
    memset(out + kDumpMarkOne, '1', 7);
    memset(out + kDumpMarkTwo, '2', 7);
    le::PutI32(out + kDumpFrameNumber, calib.frameNumber);
    PutLe16Values(out + kDumpKr, calib.kr, pixels);
    PutLe16Values(out + kDumpB, calib.b, pixels);
    // Without a base frame its slot stays zero.
    if (s.last_base_frame != nullptr) {
        PutLe16Values(out + kDumpBase, reinterpret_cast<const uint16_t*>(s.last_base_frame), pixels);
    }
    PutLe16Values(out + kDumpRaw, reinterpret_cast<const uint16_t*>(s.raw_frame), pixels);
    PutLe16Values(out + kDumpOffsets, calib.offsets, pixels);
    memcpy(out + kDumpImageA, calib.imageA, pixels);
    memcpy(out + kDumpImageB, calib.imageB, pixels);
    le::PutI32(out + kDumpSelection, calib.imageSelection);
    // The session's overlay counts are 0 when no enrolment session exists.
    const int32_t tail[9] = {f.result.quality,
                             f.result.coverage,
                             f.session != nullptr ? f.session->nOverlay : 0,
                             f.session != nullptr ? f.session->nPreOverlay : 0,
                             f.result.feature_id,
                             f.result.last_match_feature_id,
                             f.result.score,
                             f.result.feature_id,
                             f.result.update};
    for (uint32_t i = 0; i < 9; ++i) le::PutI32(out + kDumpTail + 4 * i, tail[i]);
}

// Kind 2's frame: captured and preprocessed into the service's frames, its
// values in the result record. False (logged) when either step fails.
bool CaptureFrame() {
    pa_service_state& s = pa_state;
    const int64_t start = ta_get_uptime();
    // The capture writes into raw_frame through the frame record's image pointer.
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
    // Both timings come from uptime differences taken around each step.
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
    // Result words 1 to 12. Word 0 is left for the status.
    for (uint32_t i = 0; i < 12; ++i) c.Word(1 + i, words[i]);
}

// Command 29.
void GetBitmap(const PaCommand& c) {
    const pa_service_state& s = pa_state;
    // -1 is written first, so every early return answers "refused".
    c.Word(0, -1);
    // Nothing happens without the request's kind or either frame.
    if (!c.Has(5) || s.raw_frame == nullptr || s.pre_frame == nullptr) return;
    const uint32_t kind = c.U32(1);
    const uint32_t pixels = FramePixels();
    // Kind 2 captures, then takes the last-frame branch, because it matches neither the raw kind
    // nor the dump.
    if (kind == kKindCapture && !CaptureFrame()) return;
    const CalibParam* calib = nullptr;
    if (kind == kKindDump && (calib = DumpCalibration()) == nullptr) return;
    // The dump has a fixed size; every other kind gets pixels x 2 bytes. The 8-bit frame uses only
    // half of that: 9216 pixels allocate 18432 bytes and fill 9216.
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
        // Only the last-frame kinds report the result record.
        ResultWords(c);
    }
    c.Word(0, 0);
}

// The transferred image as an 8-bit record over the data buffer, when the
// buffer holds a whole upload of width x height bytes (a record of its own:
// nothing keeps pointing into the buffer once it goes).
bool TransferredImage(SensorImage* image) {
    const pa_transfer_record& t = pa_transfer;
    if (t.buffer == nullptr) {
        PA_ERROR("PZ_TA:data buffer is null.");
        return false;
    }
    // An upload in progress (offset not rewound) would bring the zeros after
    // its last chunk.
    const uint32_t pixels = FramePixels();
    // The length must equal the pixel count exactly, the capacity must cover it, and the offset
    // must be 0.
    if (t.length != pixels || t.capacity < pixels || t.offset != 0) {
        PA_ERROR("PZ_TA:Transmit bitmap fail.");
        return false;
    }
    SensorImage raw{};
    // pa_frame_images fills both records; only the 8-bit one is kept.
    pa_frame_images(nullptr, t.buffer, &raw, image);
    return true;
}

// Command 30.
void EnrolBitmap(const PaCommand& c) {
    SensorImage image{};
    ImageResult rated{};
    // A refused image returns here, before pa_transfer_release, so the data buffer stays.
    if (!TransferredImage(&image) || rateImage(&image, &rated) != FP_MATCHER_OK) {
        c.Word(0, -1);
        return;
    }
    EnrolSession*& session = g_bitmap.session;
    // An image below coverage 65 or quality 15 is rated and reported but not enrolled, and it does
    // not create a session.
    if (rated.coverage < kBitmapCoverage) {
        PA_INFO("iamge coverage is too small.");
    } else if (rated.quality < kBitmapQuality) {
        PA_INFO("iamge quality is too low.");
    } else {
        if (session == nullptr) {
            int32_t templates = kBitmapTemplates;
            session = enrolStart(&templates);
            if (session == nullptr) {
                PA_ERROR("enrolStart failed");
                c.Word(0, -1);
                return;
            }
            // The register count overrides the template count given to enrolStart.
            session->nMaxNum = static_cast<int16_t>(pa_enroll.bitmap.register_count);
        }
        ImageResult added{};
        // rc is only logged. The answer reports the session's state whatever rc was.
        const int32_t rc = enrolAddImage(session, &image, &added);
        PA_INFO("PZ_TA: (%d/%d),progress = %d, coverage = %d, quality = %d, result = %d", session->nUsedNum,
                session->nMaxNum, static_cast<int>(session->nProgress), static_cast<int>(rated.coverage),
                static_cast<int>(rated.quality), static_cast<int>(rc));
    }
    c.Word(0, session != nullptr ? session->nProgress : 0);
    c.Word(1, rated.coverage);
    c.Word(2, rated.quality);
    c.Word(3, session != nullptr ? session->nOverlay : 0);
    // Every image that was rated is consumed here, enrolled or not.
    pa_transfer_release();
}

// Command 31.
void SaveBitmapTemplate(const PaCommand& c) {
    char label[PA_TPL_LABEL_SIZE];
    pa_request_label(c.req, c.length, 1, label);
    PA_INFO("PZ_TA:lable = %s.", label);
    if (g_bitmap.session == nullptr) {
        PA_ERROR("FP_REQUEST_REG_SAVE:tempe_session==NULL!\n");
        c.Word(0, -1);
        return;
    }
    // The label's files may be replaced, so the cache goes before they change.
    pa_bitmap_drop_cache();
    uint8_t* packed = pa_state.work_buffer;
    TemplateHandle* handle = nullptr;
    int32_t length = -1;
    // A null work buffer or a failed template leaves length at -1, and no file is touched.
    if (packed != nullptr && enrolGetTemplate(g_bitmap.session, &handle) == FP_MATCHER_OK) {
        length = pa_pack_template(handle, packed, PA_WORK_BUFFER_SIZE);
    }
    uint32_t index_id = 0;
    bool saved = false;
    if (length > 0) {
        saved = save_TemplateToFile(label, packed, length, &index_id) == 0;
        // The labelled template lives on in its file only.
        ta_wipe(packed, static_cast<uint32_t>(length));
        // The label's record may name a file that was cut or never written.
        if (!saved) delete_all(label);
    }
    if (!saved) PA_ERROR("save template to file fail.");
    c.Word(0, saved ? 0 : -1);
    // The session is released whether or not the save worked, so a failed save needs a new
    // enrolment.
    ReleaseBitmapSession();
}

// The label's template: the cached one when it came from the same file
// ("PZ_TA:the same template."), else loaded from its file into the cache.
TemplateHandle* LabelledTemplate(uint32_t index_id) {
    BitmapState& b = g_bitmap;
    // A cache hit is decided by the index id alone.
    if (b.cached != nullptr && b.cached_id == index_id) {
        PA_INFO("PZ_TA:the same template.");
        return b.cached;
    }
    // Otherwise the old cache is freed before loading, so a failed load leaves no cache.
    pa_bitmap_drop_cache();
    uint8_t* buffer = pa_state.work_buffer;
    if (buffer == nullptr) return nullptr;
    // At most PA_PACKED_MAX bytes are loaded into the work buffer.
    const int32_t length = load_TemplateFromFile(index_id, buffer, static_cast<int32_t>(PA_PACKED_MAX));
    TemplateHandle* handle = nullptr;
    const bool loaded =
        length > 0 && templateUnPack(buffer, length, static_cast<int32_t>(PA_PACKED_MAX), &handle) == FP_MATCHER_OK;
    // The labelled template lives on in the cache only.
    if (length > 0) ta_wipe(buffer, static_cast<uint32_t>(length));
    if (!loaded) return nullptr;
    b.cached = handle;
    b.cached_id = index_id;
    return handle;
}

// Command 32.
void VerifyBitmap(const PaCommand& c) {
    char label[PA_TPL_LABEL_SIZE];
    pa_request_label(c.req, c.length, 1, label);
    PA_INFO("PZ_TA:verify lable = %s.", label);
    // Words 0 to 5 are zeroed, then word 0 is -1 until identification finishes.
    for (uint32_t i = 0; i < 6; ++i) c.Word(i, 0);
    c.Word(0, -1);
    // The probe's own rating: the quality words and the study go by it.
    SensorImage image{};
    ImageResult rated{};
    if (!TransferredImage(&image) || rateImage(&image, &rated) != FP_MATCHER_OK) return;
    const TemplateIndexRecord* record = Seek(label);
    if (record == nullptr) {
        PA_ERROR("PZ_TA:template not find.");
        return;
    }
    TemplateHandle* stored = LabelledTemplate(record->index_id);
    if (stored == nullptr) {
        PA_ERROR("PZ_TA:load template error.");
        return;
    }
    int32_t index = -1;
    int32_t score = 0;
    int32_t update = 0;
    ImageResult quality{};
    const int64_t start = ta_get_uptime();
    // One candidate, the cached template. The cache's copy may be changed by study.
    const int32_t rc = identifyImage(&image, &stored, 1, &index, &score, &quality, &update, 0, 1);
    if (rc != FP_MATCHER_OK) {
        // No feature or no memory: no match, nothing learnt.
        index = -1;
        score = 0;
        update = 0;
        // The quality words fall back to the probe's own rating.
        quality = rated;
    }
    // An update flag above 1 re-stitches the cached copy in memory only; its file is not
    // rewritten.
    if (update > 1) templateUpdateStitch(stored);
    const int32_t elapsed = static_cast<int32_t>(ta_get_uptime() - start);
    PA_INFO("PZ_TA: result = %d , score = %d , qulity : %d/%d, update = %d", static_cast<int>(index),
            static_cast<int>(score), static_cast<int>(quality.coverage), static_cast<int>(quality.quality),
            static_cast<int>(update));
    const int32_t words[6] = {index, score, update, quality.coverage, quality.quality, elapsed};
    for (uint32_t i = 0; i < 6; ++i) c.Word(i, words[i]);
    // Reached only after identification, so the earlier refusals keep the data buffer.
    pa_transfer_release();
}

// Command 33.
void CancelBitmapEnrol(const PaCommand& c) {
    PA_INFO("PZ_TA: FP_REQUEST_REG_FROM_BMP_CANCEL");
    ReleaseBitmapSession();
    c.Word(0, 0);
}

// Command 34.
void DeleteLabelled(const PaCommand& c) {
    char label[PA_TPL_LABEL_SIZE];
    pa_request_label(c.req, c.length, 1, label);
    PA_INFO("PZ_TA:lable = %s.", label);
    pa_bitmap_drop_cache();
    // delete_all's count of removed templates: 0 or a negative value answers -1.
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
    // The bytes after `at`. With length 10 and at 1 that is 9, so the scan stops there even
    // without a terminator. A length of `at` or less gives 0 and an empty label.
    const uint32_t room = length > at ? length - at : 0;
    // n is at most the smaller of room and PA_TPL_LABEL_MAX.
    const size_t n = strnlen(reinterpret_cast<const char*>(request + at), room < PA_TPL_LABEL_MAX ? room : PA_TPL_LABEL_MAX);
    memcpy(label, request + at, n);
    label[n] = '\0';
}

void pa_bitmap_drop_cache(void) {
    if (g_bitmap.cached != nullptr) templateDelete(g_bitmap.cached);
    g_bitmap.cached = nullptr;
    // The id is reset too, so no later lookup can hit a freed handle.
    g_bitmap.cached_id = 0;
}

void pa_bitmap_shutdown(void) {
    // The session is released first, then the cache.
    ReleaseBitmapSession();
    pa_bitmap_drop_cache();
}

}  // extern "C"

// Returns false for any id outside 29 to 34 and leaves the command untouched.
bool pa_run_bitmap_command(int32_t id, const PaCommand& c) {
    switch (id) {
        case 29: GetBitmap(c); return true;
        case 30: EnrolBitmap(c); return true;
        case 31: SaveBitmapTemplate(c); return true;
        case 32: VerifyBitmap(c); return true;
        case 33: CancelBitmapEnrol(c); return true;
        case 34: DeleteLabelled(c); return true;
        default: return false;
    }
}
