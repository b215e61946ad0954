/*
 * Holds the enrolment settings in the single global pa_enroll and changes them at start-up and on
 * commands. pa_enroll_counts_init must run before pa_customer_apply, because the defaults for the
 * two count limits come from the live pair it fills. pa_customer_apply checks each compiled-in
 * value against a table row in enum order and writes accepted values through an index-to-field
 * map. The command handlers read fixed little-endian offsets of the request and edit the live or
 * bitmap pair, the safety level or the pause flag.
 */
#include "pa_customer.h"

#include "fp_matcher.h"
#include "le_bytes.h"
#include "pa_log.h"
#include "pa_safety.h"

namespace {

// Ranges that end at a count the session decides.
constexpr int32_t kToMaximum = -1;      // the session's template maximum
// Index 8's range is resolved after index 7 is applied: with live.maximum 100 and a study count
// value of 0 (below its minimum 8), template_max stays 100, so the register count 20 is checked
// against 8 to 100 and accepted.
constexpr int32_t kToTemplateMax = -2;  // the template maximum just checked

struct Rule {
    const char* name;
    int32_t min;
    int32_t max;
};

// In the order of the enum; the defaults are what pa_customer_apply sets first.
constexpr Rule kRules[PA_CUSTOMER_PARAMS] = {
    {"Enroll_Restrict_Duplicate", 0, 1},  {"Enroll_Restrict_Rollback", 0, 1},
    {"Enroll_Min_Enroll_Count", 8, 10},   {"Enroll_Max_Record_Num", 2, 100},
    {"Enroll_Max_Preoverlay_Ratio", 1, 100}, {"Enroll_image_coverage", 1, 100},
    {"Enroll_image_quality", 1, 100},     {"Template_Study_Count", 8, kToMaximum},
    {"Template_Register_Count", 8, kToTemplateMax}, {"Identify_image_coverage", 1, 100},
    {"Identify_image_quality", 1, 100},
};

int32_t* Target(pa_enroll_config& c, int32_t index) {
    pa_enroll_params& p = c.params;
    int32_t* const targets[PA_CUSTOMER_PARAMS] = {
        &p.restrict_duplicate, &p.restrict_rollback,     &p.min_enroll_count, &p.max_record_num,
        &p.max_preoverlay_ratio, &p.enroll_image_coverage, &p.enroll_image_quality, &c.template_max,
        &c.enrol_count,        &c.identify_coverage,     &c.identify_quality,
    };
    // index must lie in 0 to PA_CUSTOMER_PARAMS - 1; the array's order matches kRules.
    return targets[index];
}

// 1 selects the bitmap pair; any other value, 0 included, selects the live pair.
pa_enroll_pair& Pair(uint32_t which) { return which == 1 ? pa_enroll.bitmap : pa_enroll.live; }

}  // namespace

extern "C" {

const int32_t pa_customer_defined[PA_CUSTOMER_PARAMS] = {1, 1, 8, 75, 75, 65, 15, 0, 20, 65, 15};

pa_enroll_config pa_enroll;

void pa_enroll_counts_init(void) {
    pa_enroll = pa_enroll_config{};
    int32_t maximum = PA_REQUESTED_TEMPLATES;
    EnrolSession* session = enrolStart(&maximum);
    if (session == nullptr) {
        PA_ERROR("enrolStart failed, enrolment counts left at 0");
    } else {
        // The session's nMaxNum becomes the register count, and the maximum enrolStart wrote back
        // becomes both the study count and the cap.
        pa_enroll.live = pa_enroll_pair{session->nMaxNum, maximum, maximum};
        enrolFinish(session);
    }
    pa_enroll.bitmap = pa_enroll.live;
    PA_INFO("register_cnt = %d, study_cnt = %d.", static_cast<int>(pa_enroll.live.register_count),
            static_cast<int>(pa_enroll.live.study_count));
}

void pa_customer_apply(const int32_t* values) {
    pa_enroll_config& c = pa_enroll;
    c.params = pa_enroll_params{0, 1, 5, 8, 85, 70, 65, 15};
    c.identify_coverage = 65;
    c.identify_quality = 15;
    c.enrol_count = c.live.register_count;
    c.template_max = c.live.maximum;
    for (int32_t i = 0; i < PA_CUSTOMER_PARAMS; ++i) {
        const Rule& rule = kRules[i];
        const int32_t max = rule.max == kToMaximum ? c.live.maximum
                            : rule.max == kToTemplateMax ? c.template_max
                                                         : rule.max;
        if (values[i] >= rule.min && values[i] <= max) {
            *Target(c, i) = values[i];
        } else {
            PA_INFO("Customer define value invaild,%s used default value!", rule.name);
        }
    }
}

void pa_cmd_set_enroll_cnt(const uint8_t* request, uint32_t length, uint8_t* response) {
    // Request bytes 1, 5 and 9 hold the pair, the kind and the value, so 13 bytes are needed; only
    // a short request writes -1 to the response.
    if (length < 13) {
        le::PutI32(response, -1);
        return;
    }
    pa_enroll_pair& pair = Pair(le::Get32(request + 1));
    const bool register_count = le::Get32(request + 5) == 1;
    int32_t value = le::GetI32(request + 9);
    // The cap is applied last, so it wins: with a maximum of 0 from a failed session, a value of 7
    // becomes 5 and then 0.
    if (value < PA_MIN_ENROLL_CNT) value = PA_MIN_ENROLL_CNT;
    if (value > pair.maximum) value = pair.maximum;
    PA_INFO("PZ_TA: FP_REQUEST_SET_ENROLL_CNT cnt = %d\n", static_cast<int>(value));
    if (register_count) {
        if (value > pair.study_count) {
            PA_INFO("register count is greater than study count.");
            value = pair.study_count;
        }
        pair.register_count = value;
        return;
    }
    pair.study_count = value;
    // Lowering the study count to or below the register count pulls the register count down with
    // it, keeping register at or below study.
    if (value <= pair.register_count) {
        PA_INFO("register count is smaller than study count.");
        pair.register_count = value;
    }
}

void pa_cmd_get_enroll_cnt(const uint8_t* request, uint32_t length, uint8_t* response) {
    if (length < 9) {
        le::PutI32(response, -1);
        return;
    }
    const pa_enroll_pair& pair = Pair(le::Get32(request + 1));
    le::PutI32(response, le::Get32(request + 5) == 1 ? pair.register_count : pair.study_count);
}

void pa_cmd_set_safety_level(const uint8_t* request, uint32_t length, int32_t* safety_level) {
    if (length < 2) {
        PA_ERROR("PZ_TA: SET_RECOG_SCORE_THRESHOLD without its level");
        return;
    }
    // A single unsigned byte, so only the upper bound needs checking.
    const int32_t level = request[1];
    if (level >= PA_SAFETY_LEVELS) {
        PA_ERROR("PZ_TA: SET_RECOG_SCORE_THRESHOLD invaild:%d!", static_cast<int>(level));
        return;
    }
    *safety_level = level;
    PA_INFO("PZ_TA: SET_RECOG_SCORE_THRESHOLD :%d!", static_cast<int>(level));
}

void pa_cmd_set_register_pause(const uint8_t* request, uint32_t length) {
    if (length < 2) {
        PA_ERROR("PZ_TA: FP_REQUEST_SET_REGIDTER_PAUSE without its byte");
        return;
    }
    pa_enroll.register_pause = request[1] != 0 ? 1 : 0;
    if (pa_enroll.register_pause != 0) {
        PA_INFO("PZ_TA: FP_REQUEST_SET_REGIDTER_PAUSE enable :%d!", static_cast<int>(request[1]));
    } else {
        PA_INFO("PZ_TA: FP_REQUEST_SET_REGIDTER_PAUSE disable:%d!", static_cast<int>(request[1]));
    }
}

}  // extern "C"
