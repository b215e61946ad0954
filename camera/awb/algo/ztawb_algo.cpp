// The host-facing functions: every one checks its pointers (a null handle or
// record gives 0 and changes nothing), and every one that reads or writes the
// interface state holds the handle's mutex, since the host calls setters and
// getters from threads other than the frame thread.
#include <android/log.h>
#include <cutils/properties.h>

#include <cmath>
#include <cstring>

#include "zt_awb_if.h"
#include "zt_fix.h"
#include "zt_log.h"

namespace {

// The tag for every log line of these functions.
constexpr char kTag[] = "ztawb_algo";

void Enter(const char* name) { ZtLogPrinter(&ztawb_alog_log_print)(kZtLogDebug, kTag, "[%s] Enter", name); }
void Error(const char* format, const void* p) { ZtLogPrinter(&ztawb_alog_log_print)(kZtLogError, kTag, format, p); }

// Locks on construction and unlocks at scope exit, so every return after it releases the mutex. It
// needs a non-null handle whose mutex has been initialised, which is why every caller checks h
// first.
struct Lock {
    explicit Lock(ZtAwbHandle* h) : m(&h->mutex) { pthread_mutex_lock(m); }
    ~Lock() { pthread_mutex_unlock(m); }
    pthread_mutex_t* m;
};

// Builds a zeroed command from a word and two parameter bytes and passes it to the interface. The
// callers here ignore the returned value.
uint16_t Send(ZtAwbHandle* h, uint16_t word, uint8_t p0, uint8_t p1) {
    ZtAwbCommand c{};
    c.word = word;
    c.param[0] = p0;
    c.param[1] = p1;
    return ZtAwbInterfaceSendCommand(h, &c);
}

// The matrix is copied by the size of out->ccm, so matrix must hold at least that many floats.
void CopyGains(ZtAwbGains* out, const float* gains, uint32_t ctemp, const float* matrix) {
    out->red_gain = gains[0];
    out->green_gain = gains[1];
    out->blue_gain = gains[2];
    out->color_temperature = ctemp;
    std::memcpy(out->ccm, matrix, sizeof out->ccm);
}

// The awb-gains, awb-parms and led-gains getters all come through here and read the same fields,
// so they return identical data.
int GetGains(ZtAwbHandle* h, ZtAwbGains* out, const char* name) {
    Enter(name);
    if (h == nullptr || out == nullptr) return 0;
    Lock lock(h);
    CopyGains(out, h->gains, h->ctemp, h->matrix);
    return 1;
}


// A record setter: stores a copy.
template <typename T>
int StoreRecord(ZtAwbHandle* h, const char* name, const T* record, T ZtAwbHandle::*field) {
    Enter(name);
    if (h == nullptr || record == nullptr) return 0;
    Lock lock(h);
    // The pointer to member selects the field, and the record is copied whole.
    h->*field = *record;
    return 1;
}

// A value setter: a new value is stored and `changed` runs (under the lock).
template <typename Changed>
int SetOnChange(ZtAwbHandle* h, const char* name, const int32_t* value, int32_t ZtAwbHandle::*field,
                Changed changed) {
    Enter(name);
    if (h == nullptr || value == nullptr) return 0;
    Lock lock(h);
    // Only a value that differs from the stored one is stored and acted on, so repeating a value
    // sends no command.
    if (*value != h->*field) {
        h->*field = *value;
        changed(*value);
    }
    return 1;
}

// Log2 difference (16.16) of two exposure words, formed in 64 bits.
float Offset(int32_t l0, float sensitivity) {
    // The subtraction is done in 64 bits so that the 16.16 words cannot overflow. For example, l0
    // = 10 * 65536 with a log2 term of 65536 gives d = 65536, which becomes 1.0.
    const int64_t d = static_cast<int64_t>(l0) - ZtFixLog2(ZtAwbFloatToFix(sensitivity, 1.0)) - 8 * 65536;
    return static_cast<float>(static_cast<double>(d) / 65536.0);
}

// A module's white ratios lie near the golden module's: one off by a factor
// of two or more (or not a positive number) is another sensor or a corrupt
// record, and its pre-gains would push the published gains to their limits
// or wrap them to 0. Checks the words the calibration type uses.
bool NearGolden(float v, int32_t golden) {
    // Both bounds are strict. With golden = 65536, g is 1.0, so 0.6 passes while 0.5 and 2.0 fail.
    const double g = golden / 65536.0;
    return v > 0.5 * g && v < 2.0 * g;  // false for NaN
}

// The daylight pair is always checked. Types 2 and 3 must also have their own pair near
// reference_a, and any other type passes on the daylight check alone.
bool FromAModule(const ZtAwbCalibRecord& c, const ZtAwbWrapTuning& t) {
    if (!NearGolden(c.ref_hi_rg, t.reference_daylight[0]) || !NearGolden(c.ref_hi_bg, t.reference_daylight[1])) {
        return false;
    }
    if (c.awb_type == 2) return NearGolden(c.type2_rg, t.reference_a[0]) && NearGolden(c.type2_bg, t.reference_a[1]);
    if (c.awb_type == 3) return NearGolden(c.type3_rg, t.reference_a[0]) && NearGolden(c.type3_bg, t.reference_a[1]);
    return true;
}

// The memory-colour block for this frame: the brightness in 16.16
// (truncated) and the interface's system face mode.
void UpdateMcas(ZtAwbHandle* h) {
    // bv is scaled by 65536 to 16.16, then truncated by the conversion.
    ZtMcasWrap_Update(&h->mcas, ZtAwbFloatToFix(static_cast<double>(h->bv), 65536.0),
                      ZtAwbInterfaceGetSysFaceMode(h));
}

}  // namespace

extern "C" {

// Only prepares logging under id 1. No handle is made and the return is always 0.
ZTAWB_EXPORT int ztawb_algo_init_front(void) {
    ztLogPreparePrinter(1);
    Enter("ztawb_algo_init_front");
    return 0;
}

// Reads one system property and returns 3 only for a single model string. It returns 0 for any
// other value and for a missing property, which reads as the empty default.
ZTAWB_EXPORT int ztawb_algo_checkProduct(void) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("ro.talvor.product.model", value, "");
    if (value[0] == '\0') {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[PROP]%s is not exist", "ro.talvor.product.model");
        return 0;
    }
    __android_log_print(ANDROID_LOG_ERROR, kTag, "[PROP]%s is %s", "ro.talvor.product.model", value);
    if (std::strcmp(value, "QX3905HJ8") == 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "[PROP]DETECT Carrier Mode");
        return 3;
    }
    return 0;
}

// The product index is read before out is checked, so it is logged even for a null out.
ZTAWB_EXPORT int ztawb_algo_init_rear(ZtAwbHandle** out) {
    ztLogPreparePrinter(0);
    Enter("ztawb_algo_init_rear");
    const int index = ztawb_algo_checkProduct();
    ZtLogPrinter(&ztawb_alog_log_print)(kZtLogDebug, kTag, "[%s][id:%d] Enter", "ztawb_algo_init_core", index);
    if (out == nullptr) {
        Error("invalid input %p", out);
        return 0;
    }
    ZtAwbHandle* h = static_cast<ZtAwbHandle*>(ZtAwbAlloc(sizeof(ZtAwbHandle)));
    if (h == nullptr) {
        ZtLogPrinter(&ztawb_alog_log_print)(kZtLogError, kTag, "memory alloc failed");
        *out = nullptr;
        return 0;
    }
    // Every field starts at zero before the interface's init. reset_pending = 1 makes the first
    // process call reset the interface.
    std::memset(static_cast<void*>(h), 0, sizeof *h);
    h->product_index = index;
    h->reset_pending = 1;
    // On this path the mutex is not yet initialised, so freeing the handle is the only cleanup.
    if (ZtAwbInterfaceInit(h) == 0) {
        ZtLogPrinter(&ztawb_alog_log_print)(kZtLogError, kTag, "memory alloc failed");
        ZtAwbFree(h);
        *out = nullptr;
        return 0;
    }
    ZtMcasWrap_Init(&h->mcas, index);
    // The mutex is initialised last, so a handle returned in out always has a usable lock.
    pthread_mutex_init(&h->mutex, nullptr);
    *out = h;
    return 1;
}

// Always returns 1, even for null. The mutex is destroyed first, so no other call may be running
// on h.
ZTAWB_EXPORT int ztawb_algo_deinit(ZtAwbHandle* h) {
    Enter("ztawb_algo_deinit");
    ZtLogPrinter(&ztawb_alog_log_print)(kZtLogDebug, kTag, "[%s] p_handle is %p", "ztawb_algo_deinit",
                                        static_cast<void*>(h));
    if (h != nullptr) {
        pthread_mutex_destroy(&h->mutex);
        ZtAwbInterfaceDestroy(h);
        ZtAwbFree(h);
    }
    return 1;
}

ZTAWB_EXPORT int ztawb_algo_set_parm_init_chromatix(ZtAwbHandle* h, const ZtAwbCalibRecord* rec) {
    Enter("ztawb_algo_set_parm_init_chromatix");
    if (h == nullptr || rec == nullptr) return 0;
    Lock lock(h);
    // A daylight pair of exactly 1.0, 1.0 counts as no calibration. For example, type 2 with 1.0,
    // 1.0 gives awb false and only clears awb_calib_valid.
    const bool awb = rec->awb_type > 0 && !(rec->ref_hi_rg == 1.0f && rec->ref_hi_bg == 1.0f);
    // A refused record returns before the copy, so the handle keeps its earlier calibration.
    if (awb && !FromAModule(*rec, *h->work->wrap.setup->tuning)) {
        ZtLogPrinter(&ztawb_alog_log_print)(kZtLogError, kTag, "[%s] refused: Ref Hi %f,%f type %d",
                                            "ztawb_algo_set_parm_init_chromatix", static_cast<double>(rec->ref_hi_rg),
                                            static_cast<double>(rec->ref_hi_bg), rec->awb_type);
        return 0;
    }
    // The fields below are read from the stored copy, not from the caller's record.
    h->calib = *rec;
    const ZtAwbCalibRecord& c = h->calib;
    if (!awb) {
        h->awb_calib_valid = 0;
    } else {
        h->ref_hi[0] = c.ref_hi_rg;
        h->ref_hi[1] = c.ref_hi_bg;
        // Types 2 and 3 take their own pair and type 1 reuses the daylight pair. Any other
        // positive type leaves ref_lo as it was but still marks the calibration valid.
        if (c.awb_type == 2) {
            h->ref_lo[0] = c.type2_rg;
            h->ref_lo[1] = c.type2_bg;
        } else if (c.awb_type == 3) {
            h->ref_lo[0] = c.type3_rg;
            h->ref_lo[1] = c.type3_bg;
        } else if (c.awb_type == 1) {
            h->ref_lo[0] = c.ref_hi_rg;
            h->ref_lo[1] = c.ref_hi_bg;
        }
        h->awb_calib_valid = 1;
    }
    // The LED pair goes into both led_ref and led_ref_copy. Without it, all four values are
    // zeroed.
    if (c.led_valid > 0) {
        h->led_ref[0] = h->led_ref_copy[0] = c.led_rg;
        h->led_ref[1] = h->led_ref_copy[1] = c.led_bg;
        h->led_calib_valid = 1;
    } else {
        h->led_ref[0] = h->led_ref[1] = h->led_ref_copy[0] = h->led_ref_copy[1] = 0.0f;
        h->led_calib_valid = 0;
    }
    ZtLogPrinter(&ztawb_alog_log_print)(
        kZtLogDebug, kTag, "[LED_OTP] valid=%d , OTP[Rg:bg] %f:%f RSV1[Rg:bg] %f:%f,RSV2[Rg:bg] %f:%f", c.led_valid,
        static_cast<double>(c.led_rg), static_cast<double>(c.led_bg), static_cast<double>(c.led_rsv1_rg),
        static_cast<double>(c.led_rsv1_bg), static_cast<double>(c.led_rsv2_rg), static_cast<double>(c.led_rsv2_bg));
    return 1;
}

ZTAWB_EXPORT int ztawb_algo_set_parm_aec_parm(ZtAwbHandle* h, const ZtAwbAecRecord* rec) {
    return StoreRecord(h, "ztawb_algo_set_parm_aec_parm", rec, &ZtAwbHandle::aec);
}

ZTAWB_EXPORT int ztawb_algo_set_parm_whitebalance(ZtAwbHandle* h, const int32_t* preset) {
    // Only the low byte of the preset is sent, so 258 sends 2.
    return SetOnChange(h, "ztawb_algo_set_parm_whitebalance", preset, &ZtAwbHandle::wb_preset,
                       [h](int32_t v) { Send(h, 0x3502, 2, static_cast<uint8_t>(v)); });
}

ZTAWB_EXPORT int ztawb_algo_set_parm_bestshot(ZtAwbHandle* h, const int32_t* scene) {
    return SetOnChange(h, "ztawb_algo_set_parm_bestshot", scene, &ZtAwbHandle::scene_mode,
                       [h](int32_t v) { Send(h, 0x3502, 0, static_cast<uint8_t>(v)); });
}

ZTAWB_EXPORT int ztawb_algo_set_parm_opmode(ZtAwbHandle* h, const int32_t* mode) {
    // No command is sent: the flag makes the next process call reset the interface and recompute
    // camera_mode.
    return SetOnChange(h, "ztawb_algo_set_parm_opmode", mode, &ZtAwbHandle::opmode,
                       [h](int32_t) { h->reset_pending = 1; });
}

ZTAWB_EXPORT int ztawb_algo_set_parm_lock(ZtAwbHandle* h, const int32_t* lock_flag) {
    return SetOnChange(h, "ztawb_algo_set_parm_lock", lock_flag, &ZtAwbHandle::lock,
                       [h](int32_t v) { Send(h, 0x1503, static_cast<uint8_t>(v), 0); });
}

ZTAWB_EXPORT int ztawb_algo_set_parm_wblevel(ZtAwbHandle* h, const int32_t* level) {
    return SetOnChange(h, "ztawb_algo_set_parm_wblevel", level, &ZtAwbHandle::wb_level, [h](int32_t v) {
        // Levels -4 to 4 go as 0 to 8, 255 as itself; others are only stored.
        if (v >= -4 && v <= 4) {
            Send(h, 0x3504, static_cast<uint8_t>(v + 4), 0);
        } else if (v == 255) {
            Send(h, 0x3504, 255, 0);
        }
    });
}

ZTAWB_EXPORT int ztawb_algo_set_parm_foodmode(ZtAwbHandle* h, const int32_t* level) {
    Enter("ztawb_algo_set_parm_foodmode");
    // This writes the same wb_level field, so a food-mode level equal to the last level set by
    // either setter sends nothing.
    return ztawb_algo_set_parm_wblevel(h, level);
}

ZTAWB_EXPORT int ztawb_algo_get_parm_awb_gains(ZtAwbHandle* h, ZtAwbGains* out) {
    return GetGains(h, out, "ztawb_algo_get_parm_awb_gains");
}

ZTAWB_EXPORT int ztawb_algo_get_parm_awb_parms(ZtAwbHandle* h, ZtAwbGains* out) {
    return GetGains(h, out, "ztawb_algo_get_parm_awb_parms");
}

ZTAWB_EXPORT int ztawb_algo_get_parm_led_gains(ZtAwbHandle* h, ZtAwbGains* out) {
    return GetGains(h, out, "ztawb_algo_get_parm_led_gains");
}

ZTAWB_EXPORT int ztawb_algo_get_parm_pre_led_gains(ZtAwbHandle* h, ZtAwbGains* out) {
    Enter("ztawb_algo_get_parm_pre_led_gains");
    if (h == nullptr || out == nullptr) return 0;
    Lock lock(h);
    // Reads the flash set of gains, temperature and matrix, unlike the other three getters.
    CopyGains(out, h->flash_gains, h->flash_ctemp, h->flash_matrix);
    return 1;
}

ZTAWB_EXPORT int ztawb_algo_get_version(const char** out) {
    // out must have room for three string pointers.
    if (out == nullptr) return 0;
    out[0] = "qx3905";
    out[1] = "0.1.17";
    out[2] = "first ";
    return 1;
}

ZTAWB_EXPORT int ztawb_algo_get_estimate_cct(ZtAwbHandle* h, float r, float g, float b, float* out) {
    if (h == nullptr || out == nullptr) return 0;
    Lock lock(h);
    const float t = ZtAwbInterfaceGetCTempFromWbGain(h, r, g, b);
    // A zero temperature counts as failure and leaves *out untouched.
    if (t == 0.0f) return 0;
    *out = t;
    return 1;
}

ZTAWB_EXPORT int ztawb_algo_get_estimate_ccm(ZtAwbHandle* h, float kelvin, float* ccm) {
    if (h == nullptr || ccm == nullptr) return 0;
    Lock lock(h);
    // Passes on the interface's result as it stands.
    return ZtAwbInterfaceGetCcmFromCTemp(h, ccm, kelvin);
}

ZTAWB_EXPORT int ztawb_algo_get_estimate_gains(ZtAwbHandle* h, float* r, float* g, float* b, float cct) {
    Enter("ztawb_algo_get_estimate_gains");
    if (h == nullptr || r == nullptr || g == nullptr || b == nullptr) return 0;
    Lock lock(h);
    // A refused temperature sends nothing: its number may be a preset (900 K
    // gives 0, 26,600 K the low byte 1), which would replace the host's while
    // the preset setter still takes the host's as in force.
    float gains[3];
    if (ZtAwbInterfaceGetWbGainFromCTemp(h, gains, cct) == 0) return 0;
    // (cct - 1000) / 100 + 1 truncated, as 16 bits. The numbers of the covered
    // temperatures lie beyond the preset table, so the command selects nothing
    // and a host's same preset again stays unchanged. The estimate itself does
    // not depend on the number.
    static_assert((1900 - 1000) / 100 + 1 >= kZtAwbPresetTable2 && (15000 - 1000) / 100 + 1 <= 255,
                  "an estimate's number must not select a preset");
    // For example, 5050 K gives 40.5, which truncates to 40, and adding 1 gives 41 as the sent
    // byte. The outputs are written only after the estimate succeeds.
    const int32_t i32 = ZtAwbFloatToFix((static_cast<double>(cct) - 1000.0) / 100.0, 1.0);
    const uint16_t index = static_cast<uint16_t>(static_cast<uint32_t>(i32) + 1u);
    Send(h, 0x3502, 2, static_cast<uint8_t>(index));
    *r = gains[0];
    *g = gains[1];
    *b = gains[2];
    ZtLogPrinter(&ztawb_alog_log_print)(kZtLogDebug, kTag, "[%s]cct=%f ,gains= %f %f %f",
                                        "ztawb_algo_get_estimate_gains", static_cast<double>(cct),
                                        static_cast<double>(*r), static_cast<double>(*g), static_cast<double>(*b));
    return 1;
}

namespace {

// The host's face rectangles as block ranges of the statistics grid. The
// frame calls it with the mutex held; the exported form takes it.
void ConvertFaceInfo(ZtAwbHandle* h) {
    // More than 9 faces clears the count and validity. Zero faces leaves the earlier blocks in
    // place.
    const uint32_t n = h->face.face_count;
    h->face_count = static_cast<uint16_t>(n);
    if (n > 9) {
        h->face_valid = 0;
        h->face_count = 0;
        return;
    }
    if (n == 0) {
        h->face_valid = 0;
        return;
    }
    h->face_valid = 1;
    const float W = static_cast<float>(h->crop.frame_width);
    const float H = static_cast<float>(h->crop.frame_height);
    // A zero frame size leaves the blocks as they were.
    if (h->crop.frame_width == 0 || h->crop.frame_height == 0) return;
    const float rows = h->rows, columns = h->columns;
    for (int i = 0; i < ZTAWB_MAX_FACES; ++i) {
        const ZtAwbFaceRect& f = h->face.faces[i];
        const float top = f.top, left = f.left;
        // Top and left are rounded to the nearest block, while bottom and right are floored. For
        // example, with a 3000-pixel height and 54 rows, top 1000 gives 18, and a 500-pixel face
        // ends at 1500 / 3000 * 54 = 27.
        h->face_blocks[i][0] = static_cast<uint32_t>(std::floor(top / H * rows + 0.5f));
        h->face_blocks[i][1] = static_cast<uint32_t>(std::floor(left / W * columns + 0.5f));
        h->face_blocks[i][2] = static_cast<uint32_t>(std::floor((top + f.height) / H * rows));
        h->face_blocks[i][3] = static_cast<uint32_t>(std::floor((left + f.width) / W * columns));
    }
}

}  // namespace

ZTAWB_EXPORT void ztawb_algo_convert_face_info(ZtAwbHandle* h) {
    if (h == nullptr) return;
    Lock lock(h);
    // Faces are converted under the lock, because the setter that stores them can run on another
    // thread.
    ConvertFaceInfo(h);
}

ZTAWB_EXPORT int ztawb_algo_process(ZtAwbHandle* h, const ZtAwbStats* stats, ZtAwbResult* out) {
    Enter("ztawb_algo_process");
    if (h == nullptr || stats == nullptr || out == nullptr) return 0;
    // Every plane and table below holds 72 x 54 blocks.
    if (stats->columns > 72 || stats->rows > 54) return 0;
    Lock lock(h);
    // Runs on the first frame and after an opmode change. Opmode 3 gives camera mode 1, 4 gives 2,
    // and any other gives 0.
    if (h->reset_pending == 1) {
        h->reset_pending = 0;
        h->camera_mode = h->opmode == 3 ? 1 : h->opmode == 4 ? 2 : 0;
        ZtAwbInterfaceReset(h);
    }
    const ZtAwbAecRecord& a = h->aec;
    // The order of the checks matters. Opmode 4 wins, then an estimate with status 2 or 4, then
    // any other estimate, then status 1. bv is taken only in opmode 4 without LED mode 3, or when
    // no estimate is running.
    if (h->opmode == 4) {
        if (a.led_mode == 3) {
            h->flash_state = 4;
        } else {
            h->flash_state = 0;
            h->bv = a.bv;
        }
        h->flash_sensitivity[0] = h->flash_sensitivity[1] = h->flash_sensitivity[2] = 0.0f;
    } else if (a.led_estimation == 1 && (a.led_status == 2 || a.led_status == 4)) {
        h->flash_state = 1;
        h->flash_sensitivity[0] = a.flash_sensitivity_off;
        h->flash_sensitivity[1] = a.flash_sensitivity_low;
        h->flash_sensitivity[2] = a.flash_sensitivity_high;
        // The product is formed in unsigned 32 bits, so any wrap is defined, and is then read as
        // signed.
        const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(a.exposure_factor1) *
                                                     static_cast<uint32_t>(a.exposure_factor2));
        const int32_t l0 = ZtFixLog2(product);
        for (int k = 0; k < 3; ++k) h->exposure_offset[k] = Offset(l0, h->flash_sensitivity[k]);
    } else if (a.led_estimation == 1) {
        h->flash_state = 5;
    } else if (a.led_status == 1) {
        h->flash_state = 2;
    } else {
        h->flash_state = 0;
        h->flash_sensitivity[0] = h->flash_sensitivity[1] = h->flash_sensitivity[2] = 0.0f;
        if (a.led_estimation == 0) h->bv = a.bv;
    }
    // This overrides every state chosen above, testing only the low byte of led_mode.
    if (h->product_index == 1 && (a.led_mode & 0xFF) == 3) h->flash_state = 3;
    uint32_t word;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(stats) + 21824, 4);
    ZT_AWB_PRINT("[ZT_STATS]LED mode:%d LED sts:%d LED est:%d Flash_state:%d Stats:%d ", a.led_mode, a.led_status,
                 a.led_estimation, h->flash_state, static_cast<int>(word));
    h->columns = stats->columns;
    h->rows = stats->rows;
    h->half_width = static_cast<uint16_t>(stats->region_width / 2);
    h->half_height = static_cast<uint16_t>(stats->region_height / 2);
    // The four planes go into the handle's own buffer, ZTAWB_STATS_BLOCKS apart, so the interface
    // reads a copy that does not depend on the host's buffer.
    std::memcpy(h->stats_copy, stats->red, sizeof stats->red);
    std::memcpy(h->stats_copy + ZTAWB_STATS_BLOCKS, stats->green, sizeof stats->green);
    std::memcpy(h->stats_copy + 2 * ZTAWB_STATS_BLOCKS, stats->blue, sizeof stats->blue);
    std::memcpy(h->stats_copy + 3 * ZTAWB_STATS_BLOCKS, stats->count, sizeof stats->count);
    h->stats = h->stats_copy;
    ConvertFaceInfo(h);
    ZtAwbInterfaceMain(h);
    // The gains are published only after the interface has run on this frame's statistics and
    // faces.
    CopyGains(&out->gains, h->gains, h->ctemp, h->matrix);
    out->log_address = h->log_address;
    out->log_size = h->log_size;
    ZT_AWB_PRINT("[Exif log]size=%d,Addr=%p", h->log_size, static_cast<const void*>(h->log_address));
    // The memory-colour block is updated after the main run, with the bv chosen for this frame.
    UpdateMcas(h);
    return 1;
}

ZTAWB_EXPORT int ztawb_algo_set_fd_roi(ZtAwbHandle* h, const ZtAwbFaceRecord* rec) {
    return StoreRecord(h, "ztawb_algo_set_fd_roi", rec, &ZtAwbHandle::face);
}

ZTAWB_EXPORT int ztawb_algo_set_crop_info(ZtAwbHandle* h, const ZtAwbCropRecord* rec) {
    return StoreRecord(h, "ztawb_algo_set_crop_info", rec, &ZtAwbHandle::crop);
}

ZTAWB_EXPORT int ztawb_algo_set_ui_frame_dim(ZtAwbHandle* h, uint32_t width, uint32_t height) {
    Enter("ztawb_algo_set_ui_frame_dim");
    if (h == nullptr) return 0;
    Lock lock(h);
    h->ui_frame_dim[0] = width;
    h->ui_frame_dim[1] = height;
    return 1;
}

ZTAWB_EXPORT int ztawb_algo_get_mcas_data(ZtAwbHandle* h, ZtMcasParams* out) {
    Enter("ztawb_algo_get_mcas_data");
    if (h == nullptr || out == nullptr) return 0;
    Lock lock(h);
    *out = h->mcas.params;
    return 1;
}

ZTAWB_EXPORT int ztawb_algo_image_process(ZtMcasImage* m) {
    // The host may call it before any handle exists: its lines go out under
    // the rear camera's id.
    ztLogPreparePrinter(0);
    Enter("ztawb_algo_image_process");
    if (m == nullptr) return 0;
    // The image is processed in place. The function returns 1 only when the wrapper returns 0.
    return ZtMcasWrap_Main(&m->params, m->image, m->image, m->width, m->height) == 0 ? 1 : 0;
}

}  // extern "C"
