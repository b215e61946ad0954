/*
 * Runs the enrolment, recognition, deletion, template-update and calibration commands over the
 * slot records in pa_state and the session, result and sensor values in pa_flow. Enrolment
 * reserves a slot and feeds captured, preprocessed frames into an enrolment session until command
 * 7 saves the session's template as a new item and fills the slot. Recognition captures a frame,
 * may recapture weak frames, identifies it against the enrolled slots, records the auth result and
 * can send a payment or keymaster message. Calibration reads a finger-free base frame, measures
 * the sensor's defects against the previous base and initialises the preprocessor once. The
 * measured defect level then gates every later enrolment and recognition frame.
 */
#include "pa_flows.h"

#include <string.h>

#include "pa_auth.h"
#include "pa_calibration.h"
#include "pa_command.h"
#include "pa_customer.h"
#include "pa_log.h"
#include "pa_safety.h"
#include "pa_service.h"
#include "pa_storage.h"
#include "pa_template_pack.h"
#include "pa_templates.h"
#include "pqw_sensor.h"
#include "qsee/qsee_comm.h"
#include "ta_util.h"

extern "C" {
// Shared by all flows: the enrolment session, the last result record, the sensor values set at
// calibration and the matched slot.
pa_flow_state pa_flow;
}

namespace {

// Shutdown and reload call this before clearing pa_flow, so an open session is finished first.
void ReleaseSession() {
    if (pa_flow.session != nullptr) enrolFinish(pa_flow.session);
    pa_flow.session = nullptr;
}

// Compiled-in switches: the sensor check is on and the base delta query is off.
constexpr int32_t kSensorCheck = 1;
constexpr int32_t kBaseDeltaSwitch = 0;
// Defective pixels above which a frame is refused, and above which study is off.
constexpr int32_t kDefectsRefused = 400;
constexpr int32_t kDefectsNoStudy = 150;
// A recognition frame below either is weak and captured again, three times at most.
constexpr int32_t kWeakCoverage = 60;
constexpr int32_t kWeakQuality = 10;
constexpr int32_t kRetries = 3;
// Passed to pa_prepare_and_load when recognition finds the features not yet loaded.
constexpr char kMarkerRecognition[] = "/data/pellor/recg";
constexpr char kFingerName[] = "pellor";

// Enrolment answers (word 2).
enum : int32_t {
    kEnrolDuplicate = 1, kEnrolOverlay = 2, kEnrolCoverage = 4, kEnrolQuality = 5, kEnrolSensorCheck = 6,
    kEnrolReadFailed = 7, kEnrolPreprocessFailed = 8, kEnrolNoSpace = 9, kEnrolSensorDisabled = 10, kEnrolPaused = 11
};
// Recognition answers (word 6).
enum : int32_t {
    kRecogReadFailed = 1, kRecogPreprocessFailed = 2, kRecogSensorError = 4, kRecogStudyOff = 5,
    kRecogDefects = 6, kRecogWeak = 8
};

pa_service_state& S() { return pa_state; }
fp_record* Slots() { return pa_state.records; }

// Uptime elapsed since `since`, narrowed to 32 bits for the result record and the logs.
int32_t Ms(int64_t since) { return static_cast<int32_t>(ta_get_uptime() - since); }

uint32_t FramePixels() {
    const pq_chip_info* chip = pq_chip();
    return static_cast<uint32_t>(chip->width) * static_cast<uint32_t>(chip->height);
}

// A frame from the sensor into the raw buffer.
bool Capture() {
    pa_service_state& s = S();
    // Both buffers must exist: the read fills the raw buffer and preprocessing later writes the
    // preprocessed one.
    if (s.raw_frame == nullptr || s.pre_frame == nullptr) return false;
    // The descriptor is pointed at the raw buffer again before every read.
    s.frame.image = reinterpret_cast<uint16_t*>(s.raw_frame);
    return pq_read_image(&s.frame) == PQ_OK;
}

int32_t Preprocess(ImageResult* r) {
    *r = ImageResult{};
    return preprocessor(&S().raw_image, &S().pre_image, r);
}

// The raw frame preprocessed and timed; a failure is logged and answered
// with `code` in response word `word`.
bool PreprocessAnswering(const PaCommand& c, uint32_t word, int32_t code, ImageResult* r, int32_t* ms) {
    const int64_t start = ta_get_uptime();
    const int32_t rc = Preprocess(r);
    if (rc != 0) {
        PA_ERROR("preprocessor fail err:%d", static_cast<int>(rc));
        c.Word(word, code);
        return false;
    }
    *ms = Ms(start);
    return true;
}

// The sensor's defect level from a fresh finger-free base (in the raw
// buffer) against the last one. A finger frame cannot be measured this way:
// nearly every pixel deviates from the base and the derived limit would mark
// most of the finger as clustered defects.
void MeasureSensor() {
    pa_flow_state& f = pa_flow;
    // Reset first: without a previous base both stay 0, so after the first calibration enrolment
    // and recognition pass the check.
    f.sensor_check_rc = 0;
    f.sensor_level = 0;
    if (f.have_base == 0) return;
    // A copy of the raw image's descriptor with its buffer swapped, so both images share size and
    // format.
    SensorImage base = S().raw_image;
    base.buffer = S().last_base_frame;
    f.sensor_check_rc = pz_sensorCheck(&S().raw_image, &base, &f.sensor_level);
    PA_INFO("sensor check at calibration: ret %d, defect pixels %d", static_cast<int>(f.sensor_check_rc),
            static_cast<int>(f.sensor_level));
}

// The enrolled slots with their templates, in slot order (only those of
// `only` when it is not null): their handles and slot numbers.
int32_t Candidates(TemplateHandle** handles, int32_t* numbers, const bool* only) {
    int32_t count = 0;
    for (int32_t i = 0; i < PA_SLOTS; ++i) {
        const fp_record& slot = Slots()[i];
        // Only enrolled slots with a loaded template take part; numbers holds 1-based slot
        // numbers, so handles[k] belongs to slot numbers[k].
        if (slot.status != PA_SLOT_ENROLLED || slot.pTemplate == nullptr) continue;
        if (only != nullptr && !only[i]) {
            PA_INFO("registed item%d not to ask verify ", static_cast<int>(i + 1));
            continue;
        }
        handles[count] = slot.pTemplate;
        numbers[count] = i + 1;
        ++count;
    }
    return count;
}

// 0 while no session is open.
int32_t Progress() { return pa_flow.session != nullptr ? pa_flow.session->nProgress : 0; }


// ---- Enrolment ----

// The overlay rule after an accepted image: too much overlap with what the
// session holds asks for another place of the finger (word 2 = 2).
void OverlayRule(const PaCommand& c) {
    pa_flow_state& f = pa_flow;
    EnrolSession* session = f.session;
    // Windows by images used: fewer than 4 do nothing; 4 to 11 with at most 9 earlier overlay
    // answers apply the test; 12 to 19 do nothing; 20 or more reset the count.
    const int32_t used = session->nUsedNum;
    if (used < 4) return;
    if (used <= 11 && f.overlay_count <= 9) {
        if (session->nOverlay >= pa_enroll.params.max_record_num && session->nMaxNum > pa_enroll.params.min_enroll_count &&
            session->nPreOverlay > pa_enroll.params.max_preoverlay_ratio) {
            ++f.overlay_count;
            c.Word(2, kEnrolOverlay);
            // With rollback on, the image just added is taken back out of the session, but only
            // when nPreOverlay is not 0.
            if (pa_enroll.params.restrict_rollback == 1 && session->nPreOverlay != 0) enrolDeleteImage(session);
        }
    } else if (used >= 20) {
        f.overlay_count = 0;
    }
}

// Whether the frame is of a finger already enrolled (then answered).
bool Duplicate(const PaCommand& c, int32_t study) {
    TemplateHandle* handles[PA_SLOTS];
    int32_t numbers[PA_SLOTS];
    const int32_t count = Candidates(handles, numbers, nullptr);
    if (count == 0) return false;
    int32_t index = -1, score = 0, update = 0;
    ImageResult result{};
    // Threshold 0 is passed here, unlike recognition's safety-level threshold; study follows the
    // sensor level.
    identifyImage(&S().pre_image, handles, count, &index, &score, &result, &update, 0, study);
    PA_INFO("PZ_TA: Quix check candidate bmp if had registed in the %d items.result:%d", static_cast<int>(count),
            static_cast<int>(index));
    // An index outside the candidates means no enrolled finger matched.
    if (index < 0 || index >= count) return false;
    const int32_t slot = numbers[index];
    c.Word(0, Progress());
    c.Word(2, kEnrolDuplicate);
    // The answer carries the matched slot's feature id, replacing the next id set earlier.
    pa_flow.result.feature_id = Slots()[slot - 1].feature_id;
    PA_INFO("PZ_TA: Quix The bmp had registed in item,that Index = %d , score = %d,progress:%d", static_cast<int>(slot),
            static_cast<int>(score), static_cast<int>(Progress()));
    return true;
}

void EnrolStep(const PaCommand& c) {
    pa_service_state& s = S();
    pa_flow_state& f = pa_flow;
    // Words 0 to 2 are cleared so a reused response carries no earlier answer.
    for (uint32_t w = 0; w < 3; ++w) c.Word(w, 0);
    f.result = pa_result_record{};
    f.matched_slot = 0;
    PaAuthWithdraw();
    int32_t slot = -1;
    // A slot already reserved by an unfinished enrolment is continued before a free one is taken.
    for (int32_t i = 0; i < PA_SLOTS && slot < 0; ++i) {
        if (s.records[i].status == PA_SLOT_RESERVED) slot = i;
    }
    for (int32_t i = 0; i < PA_SLOTS && slot < 0; ++i) {
        if (s.records[i].status == PA_SLOT_FREE) slot = i;
    }
    if (slot < 0) {
        PA_ERROR("no space for enroll");
        c.Word(2, kEnrolNoSpace);
        return;
    }
    // It stays reserved on every early return below; CancelEnrol frees it and a successful save
    // fills it.
    s.records[slot].status = PA_SLOT_RESERVED;

    const int64_t capture_start = ta_get_uptime();
    if (!Capture()) {
        PA_ERROR("Read image fail");
        c.Word(0, Progress());
        c.Word(2, kEnrolReadFailed);
        return;
    }
    const int32_t capture_ms = Ms(capture_start);
    int32_t study = 1;
    if (kSensorCheck != 0) {
        // Values measured at the last calibration, not from this finger frame (see MeasureSensor).
        const int32_t defects = f.sensor_level;
        const int32_t rc = f.sensor_check_rc;
        if (rc != 0) {
            PA_ERROR("pz_sensorCheck() ret:%d", static_cast<int>(rc));
            c.Word(2, kEnrolSensorCheck);
            return;
        }
        if (defects > kDefectsRefused) {
            ++f.sensor_check_failures;
            // Example enrol_count 10: the sixth refused frame gives 12 > 10, answers 10 and
            // restarts the count.
            if (2 * f.sensor_check_failures > pa_enroll.enrol_count) {
                PA_ERROR("sensor check fail %dtimes and disable fp", static_cast<int>(f.sensor_check_failures));
                f.sensor_check_failures = 0;
                c.Word(2, kEnrolSensorDisabled);
            } else {
                PA_ERROR("sensor check fail");
                c.Word(2, kEnrolSensorCheck);
            }
            return;
        }
        // 151 to 400 defects still enrol but turn study off for the duplicate check.
        if (defects > kDefectsNoStudy) study = 0;
    }

    ImageResult r{};
    int32_t preprocess_ms = 0;
    if (!PreprocessAnswering(c, 2, kEnrolPreprocessFailed, &r, &preprocess_ms)) return;
    f.result.coverage = r.coverage;
    f.result.quality = r.quality;
    // Filled before the save assigns an id; a duplicate answer replaces it with the matched slot's
    // id.
    f.result.feature_id = static_cast<int32_t>(g_feature_table.next_id);
    PA_INFO("PZ_TA: register coverage/quality (%d/%d)", static_cast<int>(r.coverage), static_cast<int>(r.quality));
    if (r.coverage < pa_enroll.params.enroll_image_coverage || r.quality < pa_enroll.params.enroll_image_quality) {
        // Coverage is tested first, so a frame failing both limits answers 4.
        c.Word(2, r.coverage < pa_enroll.params.enroll_image_coverage ? kEnrolCoverage : kEnrolQuality);
        c.Word(0, Progress());
        return;
    }

    if (f.session == nullptr) {
        // The session starts on the first frame that passes the limits; nMaxNum takes enrol_count
        // narrowed to 16 bits.
        int32_t maximum = pa_enroll.template_max;
        f.session = enrolStart(&maximum);
        if (f.session == nullptr) {
            PA_ERROR("enrolStart failed");
            c.Word(2, kEnrolPreprocessFailed);
            return;
        }
        f.session->nMaxNum = static_cast<int16_t>(pa_enroll.enrol_count);
        PA_INFO("PZ_TA: ( %d ,%d/%d),progress = %d", static_cast<int>(slot + 1), f.session->nUsedNum,
                f.session->nMaxNum, static_cast<int>(f.session->nProgress));
    }
    // The compiled-in switch, not the validated record.
    if (pa_customer_defined[PA_ENROLL_RESTRICT_DUPLICATE] != 0 && Duplicate(c, study)) return;
    if (pa_enroll.register_pause != 0) {
        PA_INFO("PZ_TA: g_register_pause\n");
        c.Word(0, Progress());
        c.Word(2, kEnrolPaused);
        return;
    }
    const int64_t enrol_start = ta_get_uptime();
    ImageResult added{};
    // A failed add is only logged: times and progress are still answered, word 2 stays 0 and the
    // overlay rule is skipped.
    const int32_t rc = enrolAddImage(f.session, &s.pre_image, &added);
    if (rc != FP_MATCHER_OK) PA_ERROR("enrolAddImage fail err:%d", static_cast<int>(rc));
    f.result.capture_ms = capture_ms;
    f.result.preprocess_ms = preprocess_ms;
    f.result.match_ms = Ms(enrol_start);
    PA_INFO("PZ_TA: Time[D]: capture=%lld, preprocess;%lld, enroll:%lld", static_cast<long long>(capture_ms),
            static_cast<long long>(preprocess_ms), static_cast<long long>(f.result.match_ms));
    PA_INFO("PZ_TA: (%d/%d),progress=%d", f.session->nUsedNum, f.session->nMaxNum,
            static_cast<int>(f.session->nProgress));
    PA_INFO("PZ_TA: overlay_count = %d, nPreOverlay = %d, nOverlay = %d", static_cast<int>(f.overlay_count),
            static_cast<int>(f.session->nPreOverlay), static_cast<int>(f.session->nOverlay));
    if (rc == FP_MATCHER_OK) OverlayRule(c);
    c.Word(0, Progress());
    f.result.progress = Progress();
}

void CancelEnrol() {
    pa_flow.overlay_count = 0;
    for (int32_t i = 0; i < PA_SLOTS; ++i) {
        // Every reserved slot goes back to free before the session and its images are released.
        if (Slots()[i].status == PA_SLOT_RESERVED) Slots()[i].status = PA_SLOT_FREE;
    }
    ReleaseSession();
}

// saveRegistTemp: the reserved slot's template written as a new item and
// unpacked into the slot. The slot number, or -1 with the slot still
// reserved, the session kept and nothing of the item kept.
int64_t SaveRegistTemp(uint32_t* feature_id) {
    pa_service_state& s = S();
    int32_t slot = -1;
    for (int32_t i = 0; i < PA_SLOTS && slot < 0; ++i) {
        if (s.records[i].status == PA_SLOT_RESERVED) slot = i;
    }
    if (slot < 0) return -1;
    if (pa_flow.session == nullptr) {
        PA_ERROR("why the RESERVED item,tempe_session==NULL!\n");
        return -1;
    }
    TemplateHandle* handle = nullptr;
    if (s.work_buffer == nullptr || enrolGetTemplate(pa_flow.session, &handle) != FP_MATCHER_OK) return -1;
    // The packed template starts 4 bytes into the work buffer and may use the rest of it; a full
    // write is counted as length + 4.
    uint8_t* packed = s.work_buffer + 4;
    const int32_t length = pa_pack_template(handle, packed, PA_WORK_BUFFER_SIZE - 4u);
    if (length < 0) return -1;
    uint32_t id = 0;
    const bool written = pa_write_new_item(slot, packed, length, &id) == length + 4;
    TemplateHandle* unpacked = nullptr;
    bool loaded = false;
    if (written) {
        PA_INFO("saveRegistTemp, templateUnPack: TempSize %d max %d.", static_cast<int>(length),
                static_cast<int>(PA_PACKED_MAX));
        // The slot's template is unpacked from the bytes just written, so the slot holds what the
        // file holds.
        loaded = templateUnPack(packed, length, static_cast<int32_t>(PA_PACKED_MAX), &unpacked) == FP_MATCHER_OK;
    }
    // The template lives on in its file and the slot only.
    ta_wipe(packed, static_cast<uint32_t>(length));
    // Both failure returns come after the wipe, so the packed bytes never stay in the buffer.
    if (!written) return -1;
    if (!loaded) {
        // The item must not outlive a save that was not answered.
        remove_FeatureItem(slot);
        return -1;
    }
    fp_record& r = s.records[slot];
    r.client_id = pa_active_client_id();
    r.user_id = pa_active_group_id();
    r.feature_id = static_cast<int32_t>(id);
    r.status = PA_SLOT_ENROLLED;
    r.pTemplate = unpacked;
    r.needUpdate = 0;
    r.update_count = 0;
    ReleaseSession();
    // A failed calibration save is only logged; the slot stays enrolled.
    if (pa_save_calibration() != 0) PA_ERROR("PZ_TA:save temp, preprocessor_init save calibration failed");
    *feature_id = id;
    // The slot number is 1-based, so slot index 0 answers 1.
    return slot + 1;
}

// ---- Recognition ----

void NotifyPayment(const PaCommand& c, bool matched, int32_t feature_id) {
    // Bytes 0-3 the magic, 4-7 the match flag, 8-11 the feature id, 12-15 zero, 16-23 the uptime,
    // all little-endian.
    uint8_t record[24] = {};
    le::Put32(record, PA_AUTH_MAGIC);
    le::Put32(record + 4, matched ? 1u : 0u);
    le::Put32(record + 8, static_cast<uint32_t>(feature_id));
    le::Put64(record + 16, static_cast<uint64_t>(ta_get_uptime()));
    // The length word first holds the capacity and is lowered to the real length only on a
    // successful encapsulation; the plain fallback keeps the capacity.
    c.Word(PA_MESSAGE_LENGTH_WORD, static_cast<int32_t>(PA_MESSAGE_CAPACITY));
    memset(c.rsp + PA_MESSAGE_OFFSET, 0, PA_MESSAGE_CAPACITY);
    uint32_t length = PA_MESSAGE_CAPACITY;
    // The whole record goes, as the plain fallback has it.
    if (qsee_encapsulate_inter_app_message(PA_PAYMENT_APP, record, sizeof record, c.rsp + PA_MESSAGE_OFFSET,
                                           &length) == QSEE_SUCCESS &&
        length <= PA_MESSAGE_CAPACITY) {
        c.Word(PA_MESSAGE_LENGTH_WORD, static_cast<int32_t>(length));
        return;
    }
    // Cleared again before the plain record is copied, since the failed call was given this area
    // to write into.
    memset(c.rsp + PA_MESSAGE_OFFSET, 0, PA_MESSAGE_CAPACITY);
    memcpy(c.rsp + PA_MESSAGE_OFFSET, record, sizeof record);
}

void NotifyKeymaster(const PaCommand& c, int32_t feature_id) {
    // Without a challenge nothing is written and the response stays as Recognise left it.
    if (pa_ids.g_wechat_challenge == 0) {
        PA_ERROR("%s:%d, g_wechat_challenge hasn't been set.", "NotifyKeymaster", __LINE__);
        return;
    }
    uint8_t message[40] = {};
    // Bytes 0-3 the feature id, 4-11 the challenge, the rest zero.
    le::Put32(message, static_cast<uint32_t>(feature_id));
    le::Put64(message + 4, pa_ids.g_wechat_challenge);
    c.Word(PA_MESSAGE_LENGTH_WORD, static_cast<int32_t>(PA_MESSAGE_CAPACITY));
    uint32_t length = PA_MESSAGE_CAPACITY;
    if (qsee_encapsulate_inter_app_message(pa_auth_keymaster(), message, sizeof message, c.rsp + PA_MESSAGE_OFFSET,
                                           &length) == QSEE_SUCCESS &&
        length <= PA_MESSAGE_CAPACITY) {
        c.Word(PA_MESSAGE_LENGTH_WORD, static_cast<int32_t>(length));
        return;
    }
    // On failure 516 bytes from the message offset are zeroed while the length word keeps the
    // capacity.
    memset(c.rsp + PA_MESSAGE_OFFSET, 0, 516);
}

// Example coverage 70 with quality 9 is weak; coverage 60 with quality 10 is not.
bool Weak(const ImageResult& r) { return r.coverage < kWeakCoverage || r.quality < kWeakQuality; }

// A weak frame captured again, at most three times while it stays weak; a
// frame still weak at the end gives way to the first one. False when the
// recognition ends here (a failed retry without the first frame's copies).
bool Retry(const PaCommand& c, ImageResult* r, bool* weak_recognition) {
    pa_service_state& s = S();
    // Two bytes per pixel, for both the raw and the preprocessed copy.
    const uint32_t bytes = FramePixels() * 2u;
    auto* raw_copy = static_cast<uint8_t*>(pz_malloc(bytes));
    auto* pre_copy = static_cast<uint8_t*>(pz_malloc(bytes));
    // Without both copies the first frame cannot be brought back, which changes the outcome below.
    const bool copies = raw_copy != nullptr && pre_copy != nullptr;
    if (copies) {
        PA_INFO("backup first time images");
        memcpy(raw_copy, s.raw_frame, bytes);
        memcpy(pre_copy, s.pre_frame, bytes);
    }
    const ImageResult first = *r;
    int32_t tries = 0;
    int32_t succeeded = 0;
    bool failed = false;
    // Stops as soon as a frame is no longer weak, after three tries, or on a failure.
    while (tries < kRetries && Weak(*r)) {
        ++tries;
        PA_INFO("Read image again,coverage:%d,quality:%d", r->coverage < kWeakCoverage ? 1 : 0,
                r->quality < kWeakQuality ? 1 : 0);
        pa_flow.result = pa_result_record{};
        uint8_t status = 0;
        const bool waited = pq_read_pre_image(&status) == PQ_OK;
        if (!waited || !Capture()) {
            if (waited) {
                PA_ERROR("Read image again fail");
            } else {
                PA_ERROR("pq_read_pre_image again fail");
            }
            // A failed read zeroes the coverage and quality words; a failed preprocess keeps the
            // last ones.
            c.Word(2, 0);
            c.Word(3, 0);
            c.Word(6, kRecogReadFailed);
            failed = true;
            break;
        }
        const int32_t pre = Preprocess(r);
        if (pre != 0) {
            PA_ERROR("preprocessor fail err:%d", static_cast<int>(pre));
            c.Word(6, kRecogPreprocessFailed);
            failed = true;
            break;
        }
        ++succeeded;
        pa_flow.result.coverage = r->coverage;
        pa_flow.result.quality = r->quality;
        c.Word(2, r->coverage);
        c.Word(3, r->quality);
    }
    bool go_on = true;
    if (failed || Weak(*r)) {
        // weak_recognition ends true only when a try failed: three successful but still weak tries
        // give succeeded 3 and false, while a failure on the second try gives 1 and true.
        if (copies) {
            memcpy(s.raw_frame, raw_copy, bytes);
            memcpy(s.pre_frame, pre_copy, bytes);
            *r = first;
            pa_flow.result.coverage = r->coverage;
            pa_flow.result.quality = r->quality;
            c.Word(2, r->coverage);
            c.Word(3, r->quality);
            PA_INFO("Read image try %d times, chose the first one to match, quality %d coverage %d",
                    static_cast<int>(tries), static_cast<int>(r->quality), static_cast<int>(r->coverage));
            *weak_recognition = succeeded < kRetries;
        } else {
            // Without copies, a failure ends the recognition, while a frame that is only weak goes
            // on to matching.
            go_on = !failed;
        }
    }
    pz_free(raw_copy);
    pz_free(pre_copy);
    return go_on;
}

void Recognise(const PaCommand& c) {
    pa_flow_state& f = pa_flow;
    // Nothing of an earlier recognition may stay in a reused response.
    for (uint32_t w = 0; w < 7; ++w) c.Word(w, 0);
    f.result = pa_result_record{};
    f.matched_slot = 0;
    PaAuthWithdraw();
    // The words read below reach byte 28, the end of the notify word at offset 25.
    if (!c.Has(29)) {
        c.Word(6, kRecogReadFailed);
        return;
    }
    // Features not yet loaded (-1) are loaded before the first capture.
    if (gLoadFeatureSuccuss == -1) pa_prepare_and_load(kMarkerRecognition);

    const int64_t capture_start = ta_get_uptime();
    if (!Capture()) {
        PA_ERROR("Read image fail");
        c.Word(6, kRecogReadFailed);
        return;
    }
    f.result.capture_ms = Ms(capture_start);
    int32_t study = 1;
    if (kSensorCheck != 0) {
        const int32_t defects = f.sensor_level;
        // A failed sensor check is answered but, unlike in enrolment, does not stop the
        // recognition.
        if (f.sensor_check_rc != 0) {
            c.Word(6, kRecogSensorError);
        } else if (defects > kDefectsRefused) {
            PA_ERROR("defect pixel num too high,exit recognize");
            c.Word(6, kRecogDefects);
            return;
        } else if (defects > kDefectsNoStudy) {
            PA_ERROR("sensor check fail, disable study function");
            c.Word(6, kRecogStudyOff);
            study = 0;
        }
    }
    ImageResult r{};
    if (!PreprocessAnswering(c, 6, kRecogPreprocessFailed, &r, &f.result.preprocess_ms)) return;
    f.result.coverage = r.coverage;
    f.result.quality = r.quality;
    f.result.study = study;
    c.Word(2, r.coverage);
    c.Word(3, r.quality);
    bool weak = false;
    // Weak frames are recaptured only after command 41 has succeeded.
    if (f.calibration_updated != 0 && Weak(r) && !Retry(c, &r, &weak)) return;

    // Slots asked for: slot numbers outside 1 to 5 name none.
    const uint32_t asked = c.U32(1);
    bool only[PA_SLOTS] = {};
    const bool some = asked >= 1 && asked <= PA_SLOTS;
    // Example asked 2 with numbers 3 and 9: only slot 3 is asked for; an asked set with no valid
    // number leaves no candidates and so no match.
    for (uint32_t k = 0; some && k < asked; ++k) {
        const uint32_t number = c.U32(5 + 4 * k);
        if (number >= 1 && number <= PA_SLOTS) only[number - 1] = true;
    }
    TemplateHandle* handles[PA_SLOTS];
    int32_t numbers[PA_SLOTS];
    const int32_t count = Candidates(handles, numbers, some ? only : nullptr);
    const uint32_t notify = c.U32(25);
    int32_t index = -1, score = 0, update = 0;
    const int64_t match_start = ta_get_uptime();
    if (count > 0) {
        const int32_t level = S().safety_level;
        // The threshold comes from the current safety level.
        const int32_t threshold = pa_recognition_thresholds[level];
        PA_INFO("PZ_TA: identifyImage safe clasee level %d, threshold 0x%x\n", static_cast<int>(level),
                static_cast<unsigned>(threshold));
        // Any notification turns study off for this match.
        if (notify != PA_NOTIFY_NONE) study = 0;
        ImageResult quality{};
        identifyImage(&S().pre_image, handles, count, &index, &score, &quality, &update, threshold, study);
    }
    f.result.match_ms = Ms(match_start);
    c.Word(6, 0);
    PA_INFO("PZ_TA: result = %d , score = %d , qulity : %d/%d, update = %d", static_cast<int>(index),
            static_cast<int>(score), static_cast<int>(r.coverage), static_cast<int>(r.quality), static_cast<int>(update));
    PA_INFO("GET operation_id = %lld", static_cast<long long>(pa_ids.operation_id));
    const bool matched = index >= 0 && index < count;
    int32_t feature_id = 0;
    if (!matched) {
        pa_set_auth_result(0, 0, 0);
        // Only Retry sets weak, so word 6 answers 8 only for a recognition that went through
        // retries.
        if (weak) c.Word(6, kRecogWeak);
    } else {
        const int32_t number = numbers[index];
        fp_record& slot = Slots()[number - 1];
        feature_id = slot.feature_id;
        // Example score 300 answers 255, and -5 answers 0.
        const int32_t template_score = score < 0 ? 0 : (score > 255 ? 255 : score);
        c.Word(0, number);
        c.Word(1, template_score);
        c.Word(4, feature_id);
        c.Word(5, update);
        // Kept for command 39, which studies the template and clears the mark.
        if (update > 0) slot.needUpdate = update;
        f.result.score = template_score;
        f.result.update = update;
        f.result.feature_id = feature_id;
        f.result.last_match_feature_id = feature_id;
        // An operation id of 0 is replaced by the uptime; the id is consumed by this match.
        const uint64_t operation = pa_ids.operation_id != 0 ? pa_ids.operation_id : static_cast<uint64_t>(ta_get_uptime());
        pa_set_auth_result(1, static_cast<uint32_t>(feature_id), operation);
        pa_ids.operation_id = 0;
        f.matched_slot = number;
        PaAuthNoteRecognition(number);
    }
    // Notifications go out whether or not a finger matched; without a match the feature id is 0.
    if (notify == PA_NOTIFY_PAYMENT) NotifyPayment(c, matched, feature_id);
    if (notify == PA_NOTIFY_KEYMASTER) NotifyKeymaster(c, feature_id);
}

// ---- Deletion, update, calibration ----

void FreeSlot(fp_record& slot) {
    if (slot.pTemplate != nullptr) templateDelete(slot.pTemplate);
    // The record is reset whole, then marked free.
    slot = fp_record{};
    slot.status = PA_SLOT_FREE;
}

void Delete(const PaCommand& c) {
    c.Word(0, 0);
    pa_flow.matched_slot = 0;
    PaAuthWithdraw();
    // Every id the count names lies inside the request.
    const uint64_t n = c.Has(5) ? c.U32(1) : 0;
    if (!c.Has(5) || 5u + 4u * n > c.length) {
        PA_ERROR("PZ_TA: delete count %llu beyond the request", static_cast<unsigned long long>(n));
        c.Word(0, -1);
        return;
    }
    // Clearing everything needs at least 5 ids, all of them 0.
    bool all_zero = n >= 5;
    for (uint32_t k = 0; k < n && all_zero; ++k) all_zero = c.U32(5 + 4 * k) == 0;
    if (all_zero) {
        PA_INFO("need to clean all fingerprint");
        for (int32_t i = 0; i < PA_SLOTS; ++i) {
            if (Slots()[i].status != PA_SLOT_ENROLLED) continue;
            if (remove_FeatureItem(i) != 0) {
                PA_ERROR("PZ_TA: remove fp failed");
                c.Word(0, -1);
                continue;
            }
            FreeSlot(Slots()[i]);
        }
        pa_fpdb_clear_all();
        if (update_FeatureTable() != 0) c.Word(0, -1);
        return;
    }
    for (uint32_t k = 0; k < n; ++k) {
        const auto id = static_cast<int32_t>(c.U32(5 + 4 * k));
        int32_t found = -1;
        for (int32_t i = 0; i < PA_SLOTS; ++i) {
            const fp_record& r = Slots()[i];
            PA_INFO("[PZ_TA]fp_record:client_id=%d feature_id=%d user_id=%d needUpdate=%d pTemplate=%p status=%d",
                    static_cast<int>(r.client_id), static_cast<int>(r.feature_id), static_cast<int>(r.user_id),
                    static_cast<int>(r.needUpdate), static_cast<const void*>(r.pTemplate), static_cast<int>(r.status));
            if (found < 0 && r.status == PA_SLOT_ENROLLED && r.feature_id == id) found = i;
        }
        if (found >= 0) {
            // The fpdb entry is cleared before the file removal; a failed removal sets word 0 to
            // -1 and goes on with the next id.
            pa_fpdb_clear(static_cast<uint32_t>(id));
            if (remove_FeatureItem(found) != 0) {
                PA_ERROR("PZ_TA: Remove File Failed");
                c.Word(0, -1);
                continue;
            }
            FreeSlot(Slots()[found]);
            continue;
        }
        // An id held by no slot is still removed from the feature-id table.
        if (pa_remove_feature_id(static_cast<uint32_t>(id)) != 0) c.Word(0, -1);
        PA_INFO("PZ_TA: can not find fingerprint with feature ID: %d", static_cast<int>(id));
    }
}

// Command 39: a studied template written back at every tenth study.
int32_t UpdateTemplate(int32_t index) {
    pa_service_state& s = S();
    fp_record& slot = s.records[index];
    // Nothing to do unless a recognition left an update mark on an enrolled slot.
    if (slot.status != PA_SLOT_ENROLLED || slot.pTemplate == nullptr || slot.needUpdate == 0) return 0;
    const int64_t start = ta_get_uptime();
    ++slot.update_count;
    // Marks above 1 also stitch the template.
    if (slot.needUpdate > 1) templateUpdateStitch(slot.pTemplate);
    slot.needUpdate = 0;
    // Example: the 10th call with a mark writes the template back; calls 1 to 9 only study it in
    // memory.
    if (slot.update_count <= 9) return 0;
    slot.update_count = 0;
    if (s.work_buffer == nullptr) return -1;
    uint8_t* packed = s.work_buffer + 4;
    const int32_t length = pa_pack_template(slot.pTemplate, packed, PA_WORK_BUFFER_SIZE - 4u);
    if (length < 0) return -1;
    // Same layout as the save: the packed bytes start 4 into the work buffer and a full write
    // counts as length + 4.
    const bool rewritten = pa_rewrite_item(index, packed, length) == length + 4;
    // The template lives on in its file and the slot only.
    ta_wipe(packed, static_cast<uint32_t>(length));
    if (!rewritten) return -1;
    pa_save_calibration();
    PA_INFO("PZ_TA: Time[D]: update temp use:%lld ms\n", static_cast<long long>(ta_get_uptime() - start));
    return 0;
}

// Commands 20 and 41: the base frame read and the preprocessor calibrated
// from it, or from the calibration file when that fails.
int32_t UpdateCalibration() {
    pa_service_state& s = S();
    if (s.raw_frame == nullptr) return -1;
    s.frame.image = reinterpret_cast<uint16_t*>(s.raw_frame);
    if (pq_read_image_immediate(&s.frame, 1) != PQ_OK) {
        PA_ERROR("Read image fail");
        return -1;
    }
    const uint32_t pixels = FramePixels();
    if (pa_flow.base_delta != 0) {
        for (uint32_t i = 0; i < pixels; ++i) {
            // Example 0xFFF0 plus delta 0x20 gives 0x10010, stored as 0xFFFF.
            const uint32_t v = s.frame.image[i] + uint32_t{pa_flow.base_delta};
            s.frame.image[i] = static_cast<uint16_t>(v > 0xFFFFu ? 0xFFFFu : v);
        }
    }
    if (kSensorCheck != 0 && s.last_base_frame != nullptr) {
        // The sensor is measured against the previous base before this one overwrites it, so the
        // order of these two steps matters.
        MeasureSensor();
        memcpy(s.last_base_frame, s.raw_frame, pixels * 2u);
        pa_flow.have_base = 1;
    }
    // The preprocessor is initialised once; later calls only refresh the base and the defect
    // level.
    if (pa_flow.calibrated != 0) return 0;
    // The calibration file is loaded first; if initialisation from the fresh base fails, the
    // file's base is tried instead.
    const bool from_file = pa_load_calibration() == 0;
    const pq_chip_info* chip = pq_chip();
    BaseFrameRecord base{};
    base.height = static_cast<uint16_t>(chip->height);
    base.width = static_cast<uint16_t>(chip->width);
    base.puwData = s.frame.image;
    PA_INFO("PZ_TA:preprocessor_init");
    const int32_t rc = preprocessor_init(&base);
    if (rc == 0) {
        pa_flow.calibrated = 1;
        return 0;
    }
    PA_ERROR("PZ_TA:update base failed");
    if (from_file && pa_use_base_in_file() == 0) {
        pa_flow.calibrated = 1;
        return 0;
    }
    return rc;
}

int32_t PreUpdateCalibration(uint32_t mode) {
    const int64_t start = ta_get_uptime();
    PA_INFO("preUpdateCalibrationB entry");
    // The remembered sensor mode is restored whatever happens below.
    const int32_t remembered = pq_remembered_mode();
    pa_flow.base_delta = 0;
    if (kBaseDeltaSwitch != 0) {
        uint16_t delta = 0;
        const int32_t rc = pq_base_delta(&delta);
        if (rc == 0) {
            pa_flow.base_delta = delta;
            PA_INFO("base delta = %d", static_cast<int>(delta));
        } else {
            PA_ERROR("Get base delta err: %d", static_cast<int>(rc));
        }
    }
    if (mode == 0) {
        PA_INFO("update cali state: service start");
        // Mode 0 raises the base update signal before the mode switch; it is lowered right after.
        pq_base_update_signal(1);
    } else {
        PA_INFO("update cali state: finger up");
    }
    int32_t rc = pq_set_mode(0x58);
    pq_base_update_signal(0);
    // Calibration runs only when the mode was set.
    if (rc == 0) rc = UpdateCalibration();
    pq_set_mode(remembered);
    PA_INFO("preUpdateCalibrationB used %lld", static_cast<long long>(ta_get_uptime() - start));
    PA_INFO("preUpdateCalibrationB exit");
    return rc;
}

void Save(const PaCommand& c) {
    uint32_t id = 0;
    const int64_t start = ta_get_uptime();
    const int64_t result = PaSaveRegister(nullptr, &id);
    // The 64-bit result fills the start of the response; word 2 carries the feature id.
    le::Put64(c.rsp, static_cast<uint64_t>(result));
    c.Word(2, static_cast<int32_t>(id));
    PA_INFO("PZ_TA: Time[D]: save temp use:%lld ms\n", static_cast<long long>(ta_get_uptime() - start));
}

// Command 58's save, connected to the token side: command 7's save with the
// authenticator id it drew.
int64_t SaveWithIds(uint64_t authenticator_id, uint8_t* response) {
    uint32_t id = 0;
    // Registered with pa_auth_set_save in pa_flows_init; writes the 64-bit result at bytes 0-7 and
    // the id at bytes 8-11.
    const int64_t result = PaSaveRegister(&authenticator_id, &id);
    le::Put64(response, static_cast<uint64_t>(result));
    le::Put32(response + 8, id);
    return result;
}

void FingerName(const PaCommand& c) {
    const uint32_t number = c.Has(5) ? c.U32(1) : 0;
    const bool enrolled = number >= 1 && number <= PA_SLOTS && Slots()[number - 1].status == PA_SLOT_ENROLLED;
    c.Word(0, enrolled ? Slots()[number - 1].feature_id : 0);
    // The name and its terminator go into bytes 4 to 10, whether or not the slot is enrolled.
    memcpy(c.rsp + 4, kFingerName, sizeof kFingerName);
}

void UpdateCommand(const PaCommand& c) {
    const uint32_t number = c.Has(5) ? c.U32(1) : 0;
    if (number < 1 || number > PA_SLOTS) {
        PA_ERROR("PZ_TA: FP_REQUEST_UPDATE_TEMPLATE error index=%d\n", static_cast<int>(number));
        // Example number 0 relays -1, 6 relays 5, and 0x106 relays 5.
        c.Relay(static_cast<int32_t>(number & 0xFFu) - 1);
        return;
    }
    c.Relay(UpdateTemplate(static_cast<int32_t>(number) - 1));
}

}  // namespace

extern "C" {

void pa_flows_init(void) {
    pa_flow = pa_flow_state{};
    // The token side's save reaches PaSaveRegister through SaveWithIds.
    pa_auth_set_save(SaveWithIds);
}

void pa_flows_shutdown(void) {
    // The session is finished before the state that holds it is cleared.
    ReleaseSession();
    pa_flow = pa_flow_state{};
}

int64_t PaSaveRegister(const uint64_t* authenticator_id, uint32_t* feature_id) {
    uint32_t id = 0;
    pa_flow.matched_slot = 0;
    PaAuthWithdraw();
    uint64_t authenticator = 0;
    if (authenticator_id != nullptr) {
        authenticator = *authenticator_id;
    } else {
        // Without an id given, the authenticator of the last used entry in table order is taken,
        // or 0 when none is used.
        for (const FpdbEntry& e : g_fpdata.entries) {
            if (e.finger_id != 0) authenticator = e.authenticator_id;
        }
    }
    const uint32_t next = g_feature_table.next_id;
    // The entry is set under the id the save will use; a failed save clears it and rewrites the
    // feature table.
    pa_fpdb_set(next, pa_ids.secure_user_id, authenticator);
    const int64_t result = SaveRegistTemp(&id);
    if (result < 0) {
        pa_fpdb_clear(next);
        update_FeatureTable();
        PA_ERROR("PZ_TA: Save failed!");
    } else {
        PA_INFO("PZ_TA: Save Template succuss! ret = %d", static_cast<int>(result));
        pa_save_calibration();
    }
    // Written even on failure, when it is 0.
    if (feature_id != nullptr) *feature_id = id;
    return result;
}

int32_t pa_last_matched_slot(void) { return pa_flow.matched_slot; }

void pa_flows_reload(void) {
    ReleaseSession();
    pa_flow.result = pa_result_record{};
    pa_flow.matched_slot = 0;
    PaAuthWithdraw();
}


}  // extern "C"

// Answers false for ids not handled here.
bool pa_run_flow_command(int32_t id, const PaCommand& c) {
    switch (id) {
        case 5: EnrolStep(c); return true;
        case 6: CancelEnrol(); return true;
        case 7: Save(c); return true;
        case 8: FingerName(c); return true;
        case 10: Recognise(c); return true;
        case 12: Delete(c); return true;
        case 20: {
            c.Relay(UpdateCalibration());
            // The calibration's answer is the relay: word 0 says the sensor check is on.
            if (kSensorCheck != 0) c.Word(0, -1);
            return true;
        }
        case 39: UpdateCommand(c); return true;
        case 41: {
            // Word 1 gives the mode; a request that fails Has(5) answers -1 and, like any failure,
            // turns off the weak-frame retries in Recognise.
            const int32_t rc = c.Has(5) ? PreUpdateCalibration(c.U32(1)) : -1;
            c.Word(0, rc);
            pa_flow.calibration_updated = rc == 0 ? 1 : 0;
            return true;
        }
        default: return false;
    }
}
