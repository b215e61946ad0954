// Enrolment, recognition, study and the finger slots (their storage glue is
// pz_slot_store.cpp).
#include "pz_flows.h"

#include <cstring>
#include <initializer_list>

#include "calibration_base.h"
#include "le_bytes.h"
#include "pq_sensor.h"
#include "pz_bitmap.h"
#include "pz_pay.h"
#include "pz_service.h"
#include "pz_storage.h"
#include "ta_util.h"

// The enrolment session in progress, or null when none is open. EnsureSession creates it on the
// first enrolment image and reuses it for the images after; CancelRegister and pz_flows_release
// finish it and set it back to null.
EnrolSession* tempe_session = nullptr;
// Set to -1 by pz_flows_start and pz_flows_release; no other code in this file reads or writes it.
int32_t gLoadFeatureSuccuss = -1;
// Zero-based slot matched by the latest successful recognition, or -1. Only pz_tz_recognize sets
// it, on a match. Recognize, each identification, deletion, template update, start and release
// clear it, so NotifyPayment and UpdateTemplate act only on a match that is still current.
int32_t pz_last_matched_slot = -1;

namespace {

const char kHandler[] = "pz_tz_app_cmd_handler";
constexpr uint32_t kFrameBytes = PZ_FRAME_BYTES;
// Defect-pixel count limits: the test passes when one DAC direction yields fewer bad pixels than
// the limit. Enrolment uses 400 and template update uses the stricter 150.
constexpr int32_t kEnrolThreshold = 400;
constexpr int32_t kUpdateThreshold = 150;
constexpr uint16_t kRegTcode = 0x088E;
// The sensor mode pz_tz_defect_pixel_test switches to before stepping the DAC.
constexpr int32_t kDefectMode = 0x56;
// A preprocessor return code that the flows report as kFingerLeft rather than kPreprocessFailed.
constexpr int32_t kTooFast = 0x50BA;
// The value of status byte 1 that marks a pending finger-up event; resampling is held back while
// it is set.
constexpr uint8_t kEventFingerUp = 0xB0;

// Counts how many times the overlay rule has fired in the current session. pz_overlay_rule_fires
// stops firing once this reaches 10, and a new session resets it.
int32_t g_overlay_count = 0;
// The last recognition's raw frame, which the template update tests.
uint8_t g_recognition_copy[kFrameBytes];
// The defect-pixel test's base frame.
uint8_t g_base_frame[kFrameBytes];

// Result codes. Enrolment writes them at out+8 and recognition at out+24; 0 there means no step
// stopped the flow.
enum Code : int32_t {
    kRecognised = 1,
    kNoMatch = 2,
    kPreprocessFailed = 5,
    kDefectPixels = 6,
    kNoGsc = 9,
    kNoFrame = 10,
    kNotLiving = 11,
    kDuplicate = 12,
    kOverlay = 13,
    kCoverage = 15,
    kQuality = 16,
    kNoSlot = 17,
    kNoSession = 18,
    kPaused = 19,
    kNothingEnrolled = 21,
    kFingerLeft = 22,
    kEmptyFrame = 23
};

using le::GetI32;
using le::PutI32;

// The PZ_SLOTS enrolment records. Requests and responses name slot i as number i+1.
fp_enroll_record* Slots() { return pz_state.gFpEnrollRecords; }

// Releases the template and nulls the handle, so calling it again on the same slot does nothing.
void FreeTemplate(fp_enroll_record& slot) {
    if (slot.handle != nullptr) templateDelete(slot.handle);
    slot.handle = nullptr;
}

// ---- Shared steps: 1 when the flow goes on, 0 when it stops (code set) ----

int32_t EnsureSession(int32_t& code) {
    // Later images of the same enrolment keep adding to the one open session.
    if (tempe_session != nullptr) return 1;
    int32_t count = 50;
    // enrolStartEx takes the count by address.
    EnrolSession* session = enrolStartEx(&count);
    if (session == nullptr) {
        code = kNoSession;
        return 0;
    }
    session->nProgress = 0;
    // The session's image limit comes from the configured gEnrollMaxCnt.
    session->nMaxNum = static_cast<int16_t>(pz_state.gEnrollMaxCnt);
    g_overlay_count = 0;
    tempe_session = session;
    return 1;
}

// Returns 1 when pq_read_gsc returns 0. On failure it sets kNoGsc and the record's contents are
// not used.
int32_t pz_tz_try_read_gsc_data(int32_t& code, pq_gsc_record& record) {
    if (pq_read_gsc(&record) == 0) return 1;
    TA_INFO("pz_tz_try_read_gsc_data", "[%-20s]Recognize FAILED!");
    code = kNoGsc;
    return 0;
}

// Clears the frame first, so anything pq_read_image leaves unwritten reads as zero. Returns
// pq_read_image's own code, 0 meaning success.
int32_t pz_util_getImage() {
    ta_memset(pz_state.raw_image.buffer, 0, static_cast<int32_t>(kFrameBytes));
    return pq_read_image(&pz_state.raw_image);
}

int32_t pz_tz_try_read_image_data(int32_t& code) {
    const char* name = "pz_tz_try_read_image_data";
    pz_service_state& s = pz_state;
    TA_INFO(name, "[%-20s]Try read image.");
    const int64_t start = ta_get_uptime();
    // A frame kept from earlier is used once instead of sampling; clearing pre_image below makes
    // the next call sample afresh.
    if (s.pre_image == 0) {
        pq_start_sampling();
        if (pz_util_getImage() != 0) {
            TA_ERROR(name, "[%-20s]read image fail.");
            code = kNoFrame;
            return 0;
        }
    } else {
        TA_INFO(name, "[%-20s]Copy Image use before Image.");
        ta_memcpy(s.raw_image.buffer, s.pre_image_frame, static_cast<int32_t>(kFrameBytes));
        s.pre_image = 0;
    }
    // The capture time covers either path, so a reused frame shows the time of the copy.
    s.bitmap_info.capture_ms = static_cast<int32_t>(ta_get_uptime() - start);
    return 1;
}

// Checks the interior of the frame, rows 2 to 57 and columns 2 to 125, for an empty sensor. A
// frame is empty only when both tests agree: a low mean and many zero pixels. A dark frame with
// few zeros still passes.
int32_t pz_tz_check_rawdata(int32_t& code) {
    const char* name = "pz_tz_check_rawdata";
    TA_INFO(name, "[%-20s]pz_tz_check_rawdata.");
    const uint8_t* frame = pz_state.raw_image.buffer;
    int64_t sum = 0;
    int32_t zeros = 0;
    for (int32_t row = 2; row <= 57; ++row) {
        for (int32_t col = 2; col <= 125; ++col) {
            // Each pixel is a little-endian 16-bit value at index row * PQ_FRAME_COLS + col, so
            // the byte offset doubles that index.
            const uint16_t v = le::Get16(frame + 2 * (row * PQ_FRAME_COLS + col));
            sum += v;
            zeros += v == 0 ? 1 : 0;
        }
    }
    // 56 rows times 124 columns gives 6944 pixels. The check compares the sum against 700 * 6944 =
    // 4,860,800 instead of dividing, which avoids rounding. For example, a mean of 650 gives
    // 4,513,600, which counts as low.
    constexpr int32_t kPixels = 56 * 124;
    TA_INFO(name, "[%-20s]Rawdata Check : agv = %d , zero_count = %d", static_cast<int32_t>(sum / kPixels), zeros);
    // A mean below 700 and more than 300 zero pixels: nothing lay on the sensor.
    if (sum < 700 * kPixels && zeros > 300) {
        code = kEmptyFrame;
        return 0;
    }
    return 1;
}

// Going by the branches, a nonzero flag means the finger is still on the sensor, and 0 means it
// has left.
int32_t pz_tz_check_is_fingerprint_up(int32_t& code) {
    uint8_t finger = 0;
    if (pq_check_fingerup(&finger) != 0) {
        // The finger's state is unknown: the sensor could not be read.
        code = kNoFrame;
        return 0;
    }
    TA_INFO("pz_tz_check_is_fingerprint_up", "[%-20s]isFingerUp = %d", finger);
    if (finger == 0) {
        code = kFingerLeft;
        return 0;
    }
    return 1;
}

// Points the images at the capture (and its GSC data) and preprocesses: 0 or the library's code.
int32_t pz_util_preProcessor(const pq_gsc_record& record, ImageResult& pair) {
    const char* name = "pz_util_preProcessor";
    pz_service_state& s = pz_state;
    TA_INFO(name, "[%-20s]PZ_TA: pz_util_preProcessor()");
    pz_out_image_home();
    ta_memset(s.g_out_image.buffer, 0, static_cast<int32_t>(kFrameBytes));
    // The live data is attached only when GSC is both enabled and supported by the sensor.
    // Otherwise both images carry null, which the preprocessor receives as is.
    if (s.g_enablegsc == 1 && pq_sensor_config.gsc_supported != 0) {
        s.raw_image.pnLiveData = s.gsc_records[0];
        s.g_out_image.pnLiveData = s.gsc_records[1];
        // Both records start from the same 72 bytes of the GSC reading, copied from untouch_count
        // onward.
        ta_memcpy(s.gsc_records[0], &record.untouch_count, 72);
        ta_memcpy(s.gsc_records[1], &record.untouch_count, 72);
    } else {
        s.raw_image.pnLiveData = nullptr;
        s.g_out_image.pnLiveData = nullptr;
    }
    const int64_t start = ta_get_uptime();
    const int32_t rc = preprocessor(&s.raw_image, &s.g_out_image, &pair);
    // Only a successful run updates preprocess_ms. A failed one leaves the earlier value, or 0
    // after the flow reset bitmap_info.
    if (rc == 0) s.bitmap_info.preprocess_ms = static_cast<int32_t>(ta_get_uptime() - start);
    return rc;
}

int32_t pz_tz_rawdata_preprocessor(int32_t& code, const pq_gsc_record& record, ImageResult& pair) {
    const char* name = "pz_tz_rawdata_preprocessor";
    TA_INFO(name, "[%-20s]rawdata preprocessor.");
    printBaseUpdateLog();
    const int32_t rc = pz_util_preProcessor(record, pair);
    if (rc == 0) return 1;
    TA_INFO(name, "[%-20s]preProcessor fail. ret = %d", rc);
    code = kPreprocessFailed;
    // A kTooFast return is reported as kFingerLeft instead of the generic preprocessing failure.
    if (rc == kTooFast) {
        TA_INFO(name, "[%-20s]too fast");
        code = kFingerLeft;
    }
    return 0;
}

// Minimum coverage and quality come from enroll_params[6] and [7]. Both values are stored in
// bitmap_info before the checks, so the log shows them even on rejection. Example: coverage 55
// against a minimum of 60 gives kCoverage, and quality is not checked.
int32_t pz_tz_check_qulity_for_register(int32_t& code, const ImageResult& pair) {
    const char* name = "pz_tz_check_qulity_for_register";
    const int32_t* p = pz_state.enroll_params;
    TA_INFO(name, "[%-20s]Check qulity  [%d/%d]", pair.coverage, pair.quality);
    TA_INFO(name, "[%-20s]Check stategy [%d/%d]", p[6], p[7]);
    pz_state.bitmap_info.coverage = pair.coverage;
    pz_state.bitmap_info.quality = pair.quality;
    if (static_cast<uint32_t>(pair.coverage) < static_cast<uint32_t>(p[6])) {
        code = kCoverage;
        return 0;
    }
    if (static_cast<uint32_t>(pair.quality) < static_cast<uint32_t>(p[7])) {
        code = kQuality;
        return 0;
    }
    return 1;
}

// The enrolled slots in slot order: their templates and slot numbers.
int32_t Candidates(TemplateHandle** handles, int32_t* numbers) {
    // Only enrolled slots that hold a template count. Both arrays need room for PZ_SLOTS entries,
    // and numbers[] holds 1-based slot numbers in slot order.
    int32_t count = 0;
    for (int32_t i = 0; i < PZ_SLOTS; ++i) {
        const fp_enroll_record& slot = Slots()[i];
        TA_INFO("pz_tz_recognize", "[%-20s]gFpEnrollRecords[%d].status = %d", i, slot.status);
        if (slot.status == PZ_SLOT_ENROLLED && slot.handle != nullptr) {
            handles[count] = slot.handle;
            numbers[count] = i + 1;
            ++count;
        }
    }
    return count;
}

int32_t pz_tz_check_duplicate(int32_t& code) {
    const char* name = "pz_tz_check_duplicate";
    TemplateHandle* handles[PZ_SLOTS];
    int32_t numbers[PZ_SLOTS];
    const int32_t count = Candidates(handles, numbers);
    // With nothing enrolled, no image can be a duplicate.
    if (count == 0) return 1;
    int32_t index = -1;
    int32_t ratio = 0;
    ImageResult pair{};
    const int64_t start = ta_get_uptime();
    pz_last_matched_slot = -1;
    // Only the index output is used. It starts at -1, so an image counts as a duplicate only when
    // identifyImage sets an index inside the candidate list.
    identifyImage(&pz_state.g_out_image, handles, count, &index, &ratio, &pair, 0, 0);
    TA_INFO(name, "[%-20s]PZ_TA: Duplicate check the %d items.result:%d", count, index);
    pz_state.bitmap_info.verify_ms = static_cast<int32_t>(ta_get_uptime() - start);
    if (index >= 0 && index < count) {
        code = kDuplicate;
        // The candidate index maps back to its 1-based slot number, then to that slot's feature
        // id, which is reported as the duplicate.
        pz_state.bitmap_info.duplicate_feature_id = Slots()[numbers[index] - 1].feature_id;
        return 0;
    }
    pz_state.bitmap_info.duplicate_feature_id = 0;
    return 1;
}

void pz_tz_register_add_image(int32_t& code, ImageResult& pair) {
    const char* name = "pz_tz_register_add_image";
    pz_service_state& s = pz_state;
    EnrolSession* session = tempe_session;
    TA_INFO(name, "[%-20s]register add image.");
    const int64_t start = ta_get_uptime();
    // The timing and session figures below are copied whatever enrolAddImage returns, so the log
    // shows them for rejected images too.
    const int32_t rc = enrolAddImage(session, &s.g_out_image, &pair);
    s.bitmap_info.enrol_ms = static_cast<int32_t>(ta_get_uptime() - start);
    s.bitmap_info.pre_overlay = session->nPreOverlay;
    s.bitmap_info.overlay = session->nOverlay;
    s.bitmap_info.enrol_progress = session->nProgress;
    TA_INFO(name, "[%-20s](%d/%d),progress = %d nOverlay = %d nPreOverlay = %d", session->nUsedNum, session->nMaxNum,
            session->nProgress, session->nOverlay, session->nPreOverlay);
    if (rc == FP_MATCHER_NOT_LIVE) {
        TA_INFO(name, "[%-20s]register is not living body!");
        code = kNotLiving;
        return;
    }
    // Only an image the session took can be judged and taken back out.
    if (rc != FP_MATCHER_OK) return;
    // When the overlay rule fires, the image is reported as kOverlay and the per-session count
    // grows. With overlay_rollback set, the image is also taken back out and progress drops to the
    // session's new value.
    if (pz_overlay_rule_fires(session, g_overlay_count) == 1) {
        code = kOverlay;
        ++g_overlay_count;
        if (pz_customer.overlay_rollback == 1) {
            enrolDeleteImage(session);
            s.bitmap_info.enrol_progress = session->nProgress;
        }
    }
}

// Logs the capture and quality figures, then the enrolment figures for id 5 or the recognition
// figures for id 10.
void PrintBitmapInfo(int32_t id) {
    const char* name = "pz_tz_print_bitmapinfo";
    const bitmap_info_t& b = pz_state.bitmap_info;
    TA_INFO(name, "[%-20s]Capture Time : %d ms", b.capture_ms);
    TA_INFO(name, "[%-20s] PrePro Time : %d ms", b.preprocess_ms);
    TA_INFO(name, "[%-20s] Verify Time : %d ms", b.verify_ms);
    TA_INFO(name, "[%-20s]    Coverage : %d", b.coverage);
    TA_INFO(name, "[%-20s]     Quality : %d", b.quality);
    TA_INFO(name, "[%-20s]bad_pixel_num: %d", b.bad_pixels);
    if (id == 5) {
        TA_INFO(name, "[%-20s] Enroll Time : %d", b.enrol_ms);
        TA_INFO(name, "[%-20s]     Overlay : %d", b.overlay);
        TA_INFO(name, "[%-20s]  Preoverlay : %d", b.pre_overlay);
        TA_INFO(name, "[%-20s]Duplicate ID : %d", b.duplicate_feature_id);
        TA_INFO(name, "[%-20s]    Pregress : %d", b.enrol_progress);
    } else if (id == 10) {
        TA_INFO(name, "[%-20s]       Score : %d", b.score);
        TA_INFO(name, "[%-20s]      Update : %d", b.update);
        TA_INFO(name, "[%-20s]   featureID : %d", b.matched_feature_id);
    }
}

// Starts sampling again unless the finger-up event is pending.
void ResampleUnlessFingerUp() {
    // Reads the ten status bytes; only byte 1 is inspected.
    uint8_t status[10] = {0};
    pq_get_status(status);
    if (status[1] != kEventFingerUp) pq_start_sampling();
}

// Starts sampling when the finger has already left (status byte 5 bit 0 clear).
void ResampleIfFingerLeft() {
    uint8_t status[10] = {0};
    pq_get_status(status);
    if ((status[5] & 1u) == 0) {
        TA_INFO("pz_tz_defect_pixel_test", "[%-20s]Finger has alreay up , start_sampling");
        pq_start_sampling();
    }
}

// Writes in[i] + delta to out[i], truncated to 16 bits. For example, 1000 with delta -53 gives
// 947, and 10 with delta -53 wraps to 65493. The logs read eight entries from each array.
void pz_tz_update_DAC(uint16_t* out, const uint16_t* in, int32_t count, int32_t delta) {
    const char* name = "pz_tz_update_DAC";
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(in[i] + delta);
    TA_INFO(name, "[%-20s]DACDelta = %d", delta);
    TA_INFO(name, "[%-20s]OFT-DAC: %d , %d , %d , %d , %d ,%d , %d , %d ", out[0], out[1], out[2], out[3], out[4],
            out[5], out[6], out[7]);
    TA_INFO(name, "[%-20s]PRE-DAC: %d , %d , %d , %d , %d ,%d , %d , %d ", in[0], in[1], in[2], in[3], in[4], in[5],
            in[6], in[7]);
}

// One enrolment image (id 5).
void RegisterImage(uint8_t* out) {
    // Response layout: word 0 holds session progress and word 8 the result code. Both are zeroed
    // first, so an early stop reports progress 0 unless a session already exists.
    const char* name = "FP_REQUEST_REGIDTER";
    pz_service_state& s = pz_state;
    s.bitmap_info = bitmap_info_t{};
    pq_gsc_record record{};
    int32_t code = 0;
    PutI32(out + 8, 0);
    PutI32(out, 0);
    TA_INFO(name, "[%-20s]FP_REQUEST_REGIDTER : g_enablegsc = %d", s.g_enablegsc);
    ImageResult pair{};
    // The steps run in this order, and each runs only if all earlier ones passed: session, GSC
    // read, image, raw check, finger present, free slot, pause, defect test, preprocessing,
    // quality, optional duplicate check, then adding the image.
    bool go = EnsureSession(code) == 1;
    if (go) {
        PutI32(out, tempe_session->nProgress);
        TA_INFO(name, "[%-20s]pq_config.sensor.supportGsc= %d", pq_sensor_config.gsc_supported);
        // The GSC reading is needed only on sensors that support it; otherwise the record stays
        // zeroed.
        if (pq_sensor_config.gsc_supported != 0) go = pz_tz_try_read_gsc_data(code, record) == 1;
    }
    go = go && pz_tz_try_read_image_data(code) == 1 && pz_tz_check_rawdata(code) == 1 &&
         pz_tz_check_is_fingerprint_up(code) == 1;
    if (go) {
        TA_INFO(name, "[%-20s]Register : check template index.");
        // getEnrollIndex reserves a slot the first time and returns the same reserved slot for
        // later images, so the check is repeated for every image.
        if (getEnrollIndex() < 0) {
            TA_ERROR(name, "[%-20s]Register : No More Space.");
            code = kNoSlot;
            go = false;
        }
    }
    if (go) {
        TA_INFO(name, "[%-20s]Register : check has paused.");
        if (s.register_pause != 0) {
            TA_INFO(name, "[%-20s]Register : paused.");
            code = kPaused;
            go = false;
        }
    }
    if (go) {
        TA_INFO(name, "[%-20s]Customer_Define_Sensor_Defect_Pixel_Test= %d", pz_customer.defect_pixel_test);
        if (pz_customer.defect_pixel_test == 1) {
            const int32_t passed = pz_tz_defect_pixel_test(&s.raw_image, kEnrolThreshold);
            // Sampling restarts when the finger has left, whatever the test's verdict.
            ResampleIfFingerLeft();
            if (passed == 0) {
                code = kDefectPixels;
                go = false;
            }
        }
    }
    go = go && pz_tz_rawdata_preprocessor(code, record, pair) == 1;
    if (go) {
        TA_INFO(name, "[%-20s]Register:coverage/quality (%d/%d)", pair.coverage, pair.quality);
        go = pz_tz_check_qulity_for_register(code, pair) == 1;
    }
    // The duplicate check runs only when enroll_params[0] is 1.
    if (go && s.enroll_params[0] == 1) go = pz_tz_check_duplicate(code) == 1;
    if (go) {
        pz_tz_register_add_image(code, pair);
        // Progress is read again after the add. An overlay rollback may have lowered it, and code
        // may now be kNotLiving or kOverlay.
        PutI32(out, tempe_session->nProgress);
        PrintBitmapInfo(5);
    }
    // The code is written last, on every path, so it reflects the step that stopped the flow, or
    // 0.
    PutI32(out + 8, code);
}

void CancelRegister() {
    const char* name = "FP_REQUEST_CANCEL_REGIDTER";
    TA_INFO(name, "[%-20s]PZ_TA: FP_REQUEST_CANCEL_REGIDTER");
    // Cancelling ends the session and returns every slot that is not enrolled to free, including
    // the slot getEnrollIndex reserved.
    if (tempe_session != nullptr) enrolFinish(tempe_session);
    tempe_session = nullptr;
    for (int32_t i = 0; i < PZ_SLOTS; ++i) {
        fp_enroll_record& slot = Slots()[i];
        if (slot.status == PZ_SLOT_ENROLLED) {
            TA_INFO(name, "[%-20s]Has Enrolled Index (Set FPALGO_FEATURE_USED) = %d", i);
        } else {
            TA_INFO(name, "[%-20s]Cancel_Register SET EMPTY (i) = %d", i);
            slot.status = PZ_SLOT_FREE;
        }
    }
}

void SaveRegister(const uint8_t* in, uint8_t* out) {
    const char* name = "FP_REQUEST_SAVEREGISTER";
    TA_INFO(name, "[%-20s]PZ_TA: FP_REQUEST_SAVEREGISTER");
    const int64_t start = ta_get_uptime();
    // Request bytes 1 to 8 hold the 64-bit secure user id as two little-endian halves, low half
    // first.
    const uint32_t low = le::Get32(in + 1);
    const uint32_t high = le::Get32(in + 5);
    int32_t feature_id = 0;
    int64_t time = 0;
    const int32_t rc = saveRegistTemp(low, high, &feature_id, &time);
    // Response: word 0 holds saveRegistTemp's result, word 4 the feature id, and words 8 and 12
    // the low and high halves of the 64-bit time.
    PutI32(out, rc);
    PutI32(out + 4, feature_id);
    le::Put32(out + 8, static_cast<uint32_t>(static_cast<uint64_t>(time)));
    le::Put32(out + 12, static_cast<uint32_t>(static_cast<uint64_t>(time) >> 32));
    const long long secure_id = static_cast<long long>(static_cast<uint64_t>(high) << 32 | low);
    TA_INFO(name, "[%-20s]%lld secure_user_id = %d", secure_id, static_cast<int32_t>(low));
    TA_INFO(name, "[%-20s]ret = %d %lld %d", rc, static_cast<long long>(time), feature_id);
    if (rc >= 0) {
        TA_INFO(name, "[%-20s]PZ_TA: Save Template succuss! ret = %d", rc);
    } else {
        TA_INFO(name, "[%-20s]PZ_TA: Save failed!");
    }
    TA_INFO(name, "[%-20s]PZ_TA: Time[D]: save temp use:%lld ms", static_cast<long long>(ta_get_uptime() - start));
}

// One identification: 1 when a retry makes sense (code 2), else 0.
int32_t pz_tz_recognize(SensorImage* image, uint8_t* out, ImageResult& pair, int32_t& code) {
    // Response words 0, 4 and 16 are cleared first, so every outcome except a match leaves them at
    // zero.
    const char* name = "pz_tz_recognize";
    pz_service_state& s = pz_state;
    PutI32(out, 0);
    PutI32(out + 4, 0);
    PutI32(out + 16, 0);
    TemplateHandle* handles[PZ_SLOTS];
    int32_t numbers[PZ_SLOTS];
    const int32_t count = Candidates(handles, numbers);
    if (count == 0) {
        TA_INFO(name, "[%-20s]No template.");
        code = kNothingEnrolled;
        return 0;
    }
    int32_t index = -1;
    int32_t score = 0;
    const int64_t start = ta_get_uptime();
    pz_last_matched_slot = -1;
    // The image is matched against all enrolled templates at once. index picks the candidate, and
    // score packs the liveness and match results that pz_split_score separates.
    const int32_t rc = identifyImage(image, handles, count, &index, &score, &pair, 0, 1);
    s.bitmap_info.verify_ms = static_cast<int32_t>(ta_get_uptime() - start);
    s.bitmap_info.coverage = pair.coverage;
    s.bitmap_info.quality = pair.quality;
    s.bitmap_info.score = score;
    s.bitmap_info.update = 0;
    s.bitmap_info.matched_feature_id = 0;
    TA_INFO(name, "[%-20s]IdentifyImage return = %d", rc);
    if (rc != FP_MATCHER_OK) {
        // No identification took place (no feature in the image, no memory):
        // no liveness verdict either, the attempt may be retried.
        code = kNoMatch;
        return 1;
    }
    int32_t liveness = 0;
    // Example: a score of 0x1234 gives liveness 0x12 and result 0x34.
    const int32_t result = pz_split_score(score, &liveness);
    TA_INFO(name, "[%-20s]PZ_TA: score unpack: livebody_result = %d , templete_result = %d", liveness, result);
    // A failed liveness verdict ends the flow without a retry, even if the template matched.
    if (liveness == 0) {
        TA_INFO(name, "[%-20s][GSC] verify pz_util_checkGsc failed!");
        code = kNotLiving;
        return 0;
    }
    // A non-positive match result, or an index outside the candidate list, is treated as a miss
    // and may be retried.
    if (result < 1 || index < 0 || index >= count) {
        TA_INFO(name, "[%-20s]FAIL CAN RETRY!");
        code = kNoMatch;
        return 1;
    }
    const int32_t slot = numbers[index] - 1;
    // Word 0 gets the 1-based slot number, word 16 that slot's feature id, and word 4 only the low
    // byte of the score.
    PutI32(out, numbers[index]);
    PutI32(out + 16, Slots()[slot].feature_id);
    PutI32(out + 4, static_cast<int32_t>(static_cast<uint32_t>(score) & 0xFFu));
    TA_INFO(name, "[%-20s]PZ_TA: Recognise sucess: verifyIndex = %d , verifyScore = %d", index, score & 0xFF);
    code = kRecognised;
    s.bitmap_info.matched_feature_id = Slots()[slot].feature_id;
    // Recording the match lets NotifyPayment and UpdateTemplate act on this slot.
    pz_last_matched_slot = slot;
    return 0;
}

// Captures again for a better image; the first frames come back when no
// attempt gave one. Skipped when the copies cannot be allocated.
void pz_tz_try_capture_more_good_image(const pq_gsc_record& record, ImageResult& pair, int32_t tries) {
    // Copies of both frames are taken first, so the frames that came in can be restored if no
    // retry is better.
    const char* name = "pz_tz_try_capture_more_good_image";
    pz_service_state& s = pz_state;
    auto* raw = static_cast<uint8_t*>(pz_malloc(kFrameBytes));
    auto* image = static_cast<uint8_t*>(pz_malloc(kFrameBytes));
    if (raw == nullptr || image == nullptr) {
        TA_ERROR(name, "[%-20s]no memory for the image copies, step skipped");
        pz_free(raw);
        pz_free(image);
        return;
    }
    ta_memcpy(raw, s.raw_image.buffer, static_cast<int32_t>(kFrameBytes));
    ta_memcpy(image, s.g_out_image.buffer, static_cast<int32_t>(kFrameBytes));
    bool better = false;
    // The attempts stop at the first accepted image, at tries, or at the first failed read.
    for (int32_t attempt = 0; attempt < tries && !better; ++attempt) {
        ResampleUnlessFingerUp();
        if (pz_util_getImage() != 0) break;
        ImageResult next{};
        pz_util_preProcessor(record, next);
        TA_INFO(name, "[%-20s]try good image : quality = %d ,coverage = %d", next.quality, next.coverage);
        // The bounds mean coverage of at least 60 and quality of at least 10, the same bar
        // Recognize uses to decide whether this step is needed.
        if (next.coverage > 59 && next.quality > 9) {
            // Only an accepted attempt replaces the caller's figures. The frame buffers then
            // already hold that attempt.
            pair = next;
            better = true;
        }
    }
    if (!better) {
        // With no accepted attempt, the frames seen before this step are put back, matching the
        // caller's unchanged figures.
        ta_memcpy(s.raw_image.buffer, raw, static_cast<int32_t>(kFrameBytes));
        ta_memcpy(s.g_out_image.buffer, image, static_cast<int32_t>(kFrameBytes));
    }
    pz_free(raw);
    pz_free(image);
}

// The payment side hears of every recognition that got as far as an
// identification. A request too short to carry the payment fields names no
// payment (bytes past the request are not read). The record comes from what
// the flow decided, never from the response: that lies in normal-world
// memory, which the caller may have rewritten meanwhile.
void NotifyPayment(const uint8_t* in, uint32_t in_length, uint8_t* out, int32_t code) {
    // A match counts only if the slot recorded by pz_tz_recognize is still in range and still
    // enrolled now.
    const int32_t slot = pz_last_matched_slot;
    const bool matched = code == kRecognised && slot >= 0 && slot < PZ_SLOTS &&
                         Slots()[slot].status == PZ_SLOT_ENROLLED;
    pay_recognition_record record{};
    // The payment type sits in request bytes 29 to 32, so a request of 33 bytes or more is needed
    // to read it.
    record.pay_type = in_length >= 33 ? GetI32(in + 29) : 0;
    record.result = matched ? 1 : 0;
    record.finger_id = matched ? Slots()[slot].feature_id : 0;
    record.verify_score = matched ? static_cast<int32_t>(static_cast<uint32_t>(pz_state.bitmap_info.score) & 0xFFu) : 0;
    record.verify_index = 0;
    record.pay_data = in + 33;
    // The payload area starts at out+160 and holds up to 511 bytes. Its length goes at out+156,
    // written before the call and again with the length pay_finger_recognized returns.
    uint32_t length = 511;
    PutI32(out + 156, static_cast<int32_t>(length));
    pay_finger_recognized(&record, out + 160, &length);
    PutI32(out + 156, static_cast<int32_t>(length));
}

// Recognition with retries (id 10).
void Recognize(const uint8_t* in, uint32_t in_length, uint8_t* out) {
    const char* name = "FP_REQUEST_RECOGNIZE";
    pz_service_state& s = pz_state;
    pq_gsc_record record{};
    ImageResult pair{};
    // Retry count: a request value from 1 to 10 is used as is; anything else, such as 0 or 12,
    // becomes 3.
    const int32_t asked = GetI32(in + 1);
    const int32_t tries = asked >= 1 && asked <= 10 ? asked : 3;
    TA_INFO(name, "[%-20s]FP_REQUEST_RECOGNIZE retry %d  time = %d %d", GetI32(in + 5), asked, tries);
    // However this attempt ends, even before an identification, the match
    // before it no longer stands: it signs no token and teaches no template.
    pz_last_matched_slot = -1;
    pay_withdraw_recognition();
    int32_t code = 0;
    // Response bytes 0 to 19 are cleared, and word 24 is cleared until the final code is written.
    ta_memset(out, 0, 20);
    PutI32(out + 24, 0);
    pz_tz_try_load_templates();
    s.bitmap_info = bitmap_info_t{};
    ta_memset(s.raw_image.buffer, 0, static_cast<int32_t>(kFrameBytes));
    pz_out_image_home();
    ta_memset(s.g_out_image.buffer, 0, static_cast<int32_t>(kFrameBytes));
    bool go = true;
    if (pq_sensor_config.gsc_supported != 0) go = pz_tz_try_read_gsc_data(code, record) == 1;
    go = go && pz_tz_try_read_image_data(code) == 1 && pz_tz_check_rawdata(code) == 1;
    if (go) {
        // The raw frame is kept for UpdateTemplate's defect test before preprocessing rewrites the
        // working images.
        ta_memcpy(g_recognition_copy, s.raw_image.buffer, static_cast<int32_t>(kFrameBytes));
        pz_dump_keep_frame(s.raw_image.buffer);
        go = pz_tz_rawdata_preprocessor(code, record, pair) == 1;
    }
    // A stop before identification writes only the code. No payment notice is sent in that case.
    if (!go) {
        PutI32(out + 24, code);
        return;
    }
    uint8_t finger = 0;
    // The flag starts at 0, so unless pq_check_fingerup reports a finger, there is no extra
    // capture and no retry. A failed recognition then reports kFingerLeft.
    pq_check_fingerup(&finger);
    TA_INFO(name, "[%-20s]isFingerUp = %d", finger);
    pz_dump_keep_calibration();
    TA_INFO(name, "[%-20s]TIME_LOG:coverage = %d , quality = %d", pair.coverage, pair.quality);
    // A better image is sought only when the calibration update succeeded, the finger is still
    // there, and the first image is under coverage 60 or quality 10.
    if (s.g_IfUpdateCalibrationBSuccess != 0 && finger != 0 && (pair.coverage < 60 || pair.quality < 10)) {
        pz_tz_try_capture_more_good_image(record, pair, 3);
        // When the extra capture was accepted, the kept copy and the dumps are taken again from
        // the new frame.
        if (pair.coverage > 59 && pair.quality > 9) {
            ta_memcpy(g_recognition_copy, s.raw_image.buffer, static_cast<int32_t>(kFrameBytes));
            pz_dump_keep_frame(s.raw_image.buffer);
            pz_dump_keep_calibration();
            TA_INFO(name, "[%-20s]QSEE_DUMP: used more good image.");
        }
    }
    // The first image's figures are kept; a failed recognition reports them rather than those of
    // the last retry.
    const ImageResult first = pair;
    save_bmp_when_retry = 0;
    TA_INFO(name, "[%-20s]TIME_LOG:recognize begin");
    int32_t retry = pz_tz_recognize(&s.g_out_image, out, pair, code);
    // Example: with tries 3, there is one attempt here and up to two more in the loop, and each is
    // made only while the previous one asked for a retry.
    int32_t left = tries - 1;
    bool captured = true;
    while (retry == 1 && finger != 0 && left > 0) {
        TA_INFO(name, "[%-20s]verify fail retry .tryTimes = %d", left);
        --left;
        ResampleUnlessFingerUp();
        // A failed capture or preprocessing ends the retries. The code from the previous miss
        // stands, so the failure branch below reports the first image's figures.
        if (pz_util_getImage() != 0 || pz_util_preProcessor(record, pair) != 0) {
            captured = false;
            break;
        }
        TA_INFO(name, "[%-20s]TIME_LOG:retry recognize : quality = %d ,coverage = %d", pair.quality, pair.coverage);
        retry = pz_tz_recognize(&s.g_out_image, out, pair, code);
    }
    if (captured) {
        PutI32(out + 8, pair.coverage);
        PutI32(out + 12, pair.quality);
    }
    TA_INFO(name, "[%-20s]TTT.TTT tryTimes = %d", left);
    // Any outcome except a match reports the first image's coverage and quality and sets
    // save_bmp_when_retry.
    if (code != kRecognised) {
        s.bitmap_info.coverage = first.coverage;
        s.bitmap_info.quality = first.quality;
        PutI32(out + 8, first.coverage);
        PutI32(out + 12, first.quality);
        save_bmp_when_retry = 1;
        // A finger that was already gone turns any failure into kFingerLeft.
        if (finger == 0) code = kFingerLeft;
        TA_INFO(name, "[%-20s]QSEE_DUMP:recognize failed. = %d", 1);
    }
    TA_INFO(name, "[%-20s]QSEE_DUMP:save_bmp_when_retry = %d", save_bmp_when_retry);
    PutI32(out + 24, code);
    PrintBitmapInfo(10);
    // Every recognition that got past preprocessing notifies the payment side, whether it matched
    // or not.
    NotifyPayment(in, in_length, out, code);
}

// Delete fingers (id 12): word 0 = 0, or -1 when a file stayed.
void DeleteFingers(const uint8_t* in, uint8_t* out) {
    const char* name = "FP_REQUEST_DEL_FP_TEMPLATES";
    // The request holds the count at byte 1 and then that many 4-byte feature ids from byte 5.
    const int32_t n = GetI32(in + 1);
    PutI32(out, 0);
    TA_INFO(name, "[%-20s]delete num: %d", n);
    // Everything is wiped only when more than four ids are given and all of them are zero. For
    // example, five zeros clears every enrolled slot, while three zeros is handled id by id.
    bool all_zero = n > 4;
    for (int32_t i = 0; i < n && all_zero; ++i) all_zero = GetI32(in + 5 + 4 * i) == 0;
    pz_last_matched_slot = -1;
    if (all_zero) {
        TA_INFO(name, "[%-20s]need to clean all fingerprint");
        for (int32_t i = 0; i < PZ_SLOTS; ++i) {
            if (Slots()[i].status != PZ_SLOT_ENROLLED) continue;
            TA_INFO(name, "[%-20s]clean fp %d", i + 1);
            // A failed removal marks the response with -1, but the index record is still deleted
            // and the loop goes on.
            if (remove_FeatureItem(i) != 0) {
                TA_ERROR(name, "[%-20s]PZ_TA: remove fp failed");
                PutI32(out, -1);
            }
            DeleteReferIndexRecord(i + 1);
        }
        return;
    }
    for (int32_t k = 0; k < n; ++k) {
        const int32_t id = GetI32(in + 5 + 4 * k);
        int32_t slot = -1;
        // The first enrolled slot that carries the id is chosen; ids with no match are logged and
        // skipped.
        for (int32_t i = 0; i < PZ_SLOTS && slot < 0; ++i) {
            if (Slots()[i].status == PZ_SLOT_ENROLLED && Slots()[i].feature_id == id) slot = i;
        }
        TA_INFO("get_index_by_feature_id", "[%-20s]PZ_TA: get index by feature_id: %d", slot);
        TA_INFO(name, "[%-20s]need delete fp %d,%d", id, slot);
        if (slot < 0) {
            TA_ERROR(name, "[%-20s]PZ_TA: can not find fingerprint with feature ID: %d", id);
            continue;
        }
        if (remove_FeatureItem(slot) != 0) {
            TA_ERROR(name, "[%-20s]PZ_TA: Remove File Failed");
            PutI32(out, -1);
        }
        DeleteReferIndexRecord(slot + 1);
    }
}

// The count goes in word 0 and the 1-based slot numbers from word 1. count is incremented first,
// so the first number lands at out+4.
void ListFingers(uint8_t* out) {
    pz_tz_try_load_templates();
    TA_INFO("FP_REQUEST_GET_FP_TEMPLATESLIST", "[%-20s]PZ_TA: FP_REQUEST_GET_FP_TEMPLATESLIST");
    int32_t count = 0;
    for (int32_t i = 0; i < PZ_SLOTS; ++i) {
        if (Slots()[i].status != PZ_SLOT_ENROLLED) continue;
        ++count;
        PutI32(out + 4 * count, i + 1);
    }
    PutI32(out, count);
}

// Template study and update (id 39): only the slot the last recognition
// matched learns and is written; the calibration is saved in any case.
void UpdateTemplate(const uint8_t* in, uint8_t* out) {
    const char* name = "FP_REQUEST_UPDATE_TEMPLATE";
    pz_service_state& s = pz_state;
    const int64_t start = ta_get_uptime();
    const int32_t k = GetI32(in + 1);
    // Computing k-1 through unsigned arithmetic avoids signed overflow. For example, k = 0 gives
    // slot -1.
    const int32_t slot = static_cast<int32_t>(static_cast<uint32_t>(k) - 1u);
    TA_INFO(name, "[%-20s]PZ_TA: FP_REQUEST_UPDATE_TEMPLATE  index=%d", slot);
    if (k < 1 || k > PZ_SLOTS) {
        // An out-of-range request answers only with the low byte of slot. For example, k = 0 gives
        // 0xFF.
        out[PZ_RELAY_OFFSET] = static_cast<uint8_t>(slot & 0xFF);
        TA_INFO(name, "[%-20s]PZ_TA: FP_REQUEST_UPDATE_TEMPLATE error index=%d", slot);
        return;
    }
    if (pz_customer.defect_pixel_test == 1) {
        // The test runs on the frame recognition kept, with the raw image's other fields, not on
        // whatever the working buffer now holds.
        SensorImage copy = s.raw_image;
        copy.buffer = g_recognition_copy;
        copy.capacity = kFrameBytes;
        const int32_t passed = pz_tz_defect_pixel_test(&copy, kUpdateThreshold);
        ResampleIfFingerLeft();
        // On a failed test there is no study and no save, and out is left as it was.
        if (passed == 0) {
            TA_INFO(name, "[%-20s]Recognize Piexl Fail.Don't update template.");
            return;
        }
    }
    int32_t result = 0;
    // Only the slot of the still-current match learns and has its template written.
    if (slot == pz_last_matched_slot && s.gFpEnrollRecords[slot].status == PZ_SLOT_ENROLLED) {
        pz_templateStudy(&s.gFpEnrollRecords[slot].nUpdate);
        TA_INFO(name, "[%-20s]UPDATE = %d", s.gFpEnrollRecords[slot].nUpdate);
        result = updateRegistTemp(slot);
    } else {
        // Another slot learns nothing; the probe the library holds is let go.
        TA_INFO(name, "[%-20s]slot %d was not the last match (%d): not studied", slot, pz_last_matched_slot);
        pz_templateStudy(nullptr);
        result = saveCaliParam();
    }
    // The match is used for one update at most.
    pz_last_matched_slot = -1;
    out[PZ_RELAY_OFFSET] = static_cast<uint8_t>(result & 0xFF);
    TA_INFO(name, "[%-20s]PZ_TA: Time[D]: update temp use:%lld ms", static_cast<long long>(ta_get_uptime() - start));
}

// Id 109: the used table entries in slot order, 24 bytes each from byte 8.
void LoadAllData(uint8_t* out) {
    // Each entry is slot (0-based here, unlike ListFingers), feature id, the two halves of the
    // secure user id, then the two halves of the save time. The count goes in word 0.
    pz_tz_try_load_templates();
    int32_t count = 0;
    for (int32_t i = 0; i < PZ_SLOTS; ++i) {
        const FeatureTableEntry& e = g_feature_table.entries[i];
        if (e.used == 0) continue;
        uint8_t* p = out + 8 + 24 * count;
        PutI32(p, i);
        PutI32(p + 4, e.feature_id);
        le::Put32(p + 8, e.secure_user_id[0]);
        le::Put32(p + 12, e.secure_user_id[1]);
        le::Put32(p + 16, e.save_time[0]);
        le::Put32(p + 20, e.save_time[1]);
        ++count;
    }
    PutI32(out, count);
}

}  // namespace

extern "C" {

// The magnitude is taken in unsigned arithmetic, so even INT32_MIN is handled. Bits 8 to 15 give
// the liveness result, and the low byte gives the match result with the score's sign. For example,
// -4660 (that is, -0x1234) gives liveness 18 and result -52.
int32_t pz_split_score(int32_t score, int32_t* liveness) {
    const uint32_t magnitude = score < 0 ? 0u - static_cast<uint32_t>(score) : static_cast<uint32_t>(score);
    *liveness = static_cast<int32_t>((magnitude >> 8) & 0xFFu);
    return score > 0 ? static_cast<int32_t>(magnitude & 0xFFu) : -static_cast<int32_t>(magnitude & 0xFFu);
}

// The rule fires only on the 4th to 11th image and while it has fired fewer than 10 times. It also
// needs nOverlay of at least enroll_params[4], the image count under enroll_params[3], and
// nPreOverlay above enroll_params[5].
int32_t pz_overlay_rule_fires(const EnrolSession* session, int32_t overlay_count) {
    const int32_t* p = pz_state.enroll_params;
    const int32_t used = session->nUsedNum;
    return used > 3 && used < 12 && overlay_count < 10 && session->nOverlay >= p[4] && used < p[3] &&
                   session->nPreOverlay > p[5]
               ? 1
               : 0;
}

// An already reserved slot is returned first, so all images of one enrolment share a slot.
// Otherwise the first free slot is reserved. The result is -1 when every slot is enrolled.
int32_t getEnrollIndex(void) {
    for (int32_t i = 0; i < PZ_SLOTS; ++i) {
        TA_INFO("getEnrollIndex", "[%-20s]gFpEnrollRecords[%d].status = %d", i, Slots()[i].status);
        if (Slots()[i].status == PZ_SLOT_RESERVED) return i;
    }
    for (int32_t i = 0; i < PZ_SLOTS; ++i) {
        if (Slots()[i].status == PZ_SLOT_FREE) {
            Slots()[i].status = PZ_SLOT_RESERVED;
            return i;
        }
    }
    return -1;
}

// Returns 1 to pass and 0 to fail. A zero tcode fails at once, before the mode or DAC is touched.
int32_t pz_tz_defect_pixel_test(const SensorImage* raw, int32_t threshold) {
    const char* name = "pz_tz_defect_pixel_test";
    pz_service_state& s = pz_state;
    uint16_t tcode = 0;
    pq_read_reg(kRegTcode, &tcode);
    TA_INFO(name, "[%-20s]tcode = %d", tcode);
    if (tcode == 0) {
        TA_INFO(name, "[%-20s]Read tcode error !");
        return 0;
    }
    // Integer step size: for example, a tcode of 10 gives 1600 / 30 = 53, and a tcode of 1 gives
    // 533.
    const int32_t delta = 1600 / (3 * tcode);
    uint16_t old_dac[8] = {0};
    pq_set_mode(kDefectMode);
    pq_read_DAC(old_dac);
    // The base frame takes the raw image's fields but uses its own buffer and no live data.
    SensorImage base = *raw;
    base.buffer = g_base_frame;
    base.capacity = kFrameBytes;
    base.pnLiveData = nullptr;
    // Both directions of the DAC step: a pixel that moves with neither is defective.
    for (int32_t sign : {1, -1}) {
        uint16_t dac[8];
        pz_tz_update_DAC(dac, old_dac, 8, sign * delta);
        pq_write_DAC(dac);
        pq_start_sampling();
        ta_memset(g_base_frame, 0, static_cast<int32_t>(kFrameBytes));
        if (pq_read_imageofBaseWithMode(&base, s.current_mode) != 0) {
            TA_INFO(name, "[%-20s]Read BASE fail.");
            pq_write_DAC(old_dac);
            pq_set_mode(s.current_mode);
            return 1;
        }
        TA_INFO(name, "[%-20s]BASE(+Delta):%d,%d,%d,%d", g_base_frame[0], g_base_frame[10], g_base_frame[100],
                g_base_frame[1000]);
        int32_t count = 0;
        pz_sensorCheck(raw, &base, &count);
        // Only the +delta pass is recorded as bad_pixels.
        if (sign == 1) s.bitmap_info.bad_pixels = count;
        TA_INFO(name, "[%-20s]defectPixelNUm = %d", count);
        // The first direction under the limit passes. The -delta pass runs only when +delta did
        // not.
        if (count < threshold) {
            pq_write_DAC(old_dac);
            return 1;
        }
    }
    // Both directions reached the limit, so the test fails after the original DAC is restored.
    pq_write_DAC(old_dac);
    return 0;
}

// Byte length a delete request must have: 5 header bytes plus 4 per id. For example, 3 ids need 17
// bytes. A count of 0 or less needs just the header, and a count that cannot fit PZ_REQUEST_MAX
// gives 0.
uint32_t pz_delete_request_bytes(const uint8_t* in) {
    const int32_t n = GetI32(in + 1);
    if (n <= 0) return 5;
    // More ids than any request holds.
    if (n > static_cast<int32_t>((PZ_REQUEST_MAX - 5u) / 4u)) return 0;
    return 5u + 4u * static_cast<uint32_t>(n);
}

// Clears all per-flow state before loading templates and the index table.
void pz_flows_start(void) {
    tempe_session = nullptr;
    g_overlay_count = 0;
    gLoadFeatureSuccuss = -1;
    pz_last_matched_slot = -1;
    pz_state.active_group = 0;
    pz_tz_try_load_templates();
    load_TemplateIndexTable();
}

// Finishes any open session, frees every slot's template, and lets go of the study probe before
// storage is released.
void pz_flows_release(void) {
    if (tempe_session != nullptr) enrolFinish(tempe_session);
    tempe_session = nullptr;
    for (int32_t i = 0; i < PZ_SLOTS; ++i) FreeTemplate(Slots()[i]);
    pz_templateStudy(nullptr);
    pz_storage_release();
    gLoadFeatureSuccuss = -1;
    pz_last_matched_slot = -1;
}

// Ids not listed are ignored and leave out untouched.
void pz_flow_command(int32_t id, const uint8_t* in, uint32_t in_length, uint8_t* out) {
    switch (id) {
        case 5: RegisterImage(out); return;
        case 6: CancelRegister(); return;
        case 7: SaveRegister(in, out); return;
        case 10: Recognize(in, in_length, out); return;
        case 12: DeleteFingers(in, out); return;
        case 13: ListFingers(out); return;
        case 39: UpdateTemplate(in, out); return;
        case 61: {
            // The group id is request bytes 1 to 4.
            const int32_t group = GetI32(in + 1);
            TA_INFO(kHandler, "[%-20s]FP_REQUEST_SET_ACTIVE_GROUP : groupID = %d", group);
            set_active_group_id(group);
            return;
        }
        case 109: LoadAllData(out); return;
        default: return;
    }
}

}  // extern "C"
