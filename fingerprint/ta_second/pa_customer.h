// pellorapp's enrolment settings: the image counts of the live and bitmap
// enrolments (commands 43 and 44), the enrolment limits handed to each new
// session, the enrolment parameter record and identification thresholds from
// the compiled-in customer-defined parameters, the recognition safety level
// (command 100) and the enrolment pause (command 101).
//
// The customer-defined parameters are checked by one function over a table of
// values in a fixed order: a value outside its range keeps the default and
// logs its own message, so a build with a bad value still enrols.
#ifndef PELLORAPP_PA_CUSTOMER_H
#define PELLORAPP_PA_CUSTOMER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The parameters in the order they are checked (the two count parameters
// last but for the identification pair).
enum {
    PA_ENROLL_RESTRICT_DUPLICATE,
    PA_ENROLL_RESTRICT_ROLLBACK,
    PA_ENROLL_MIN_ENROLL_COUNT,
    PA_ENROLL_MAX_RECORD_NUM,
    PA_ENROLL_MAX_PREOVERLAY_RATIO,
    PA_ENROLL_IMAGE_COVERAGE,
    PA_ENROLL_IMAGE_QUALITY,
    PA_TEMPLATE_STUDY_COUNT,
    PA_TEMPLATE_REGISTER_COUNT,
    PA_IDENTIFY_IMAGE_COVERAGE,
    PA_IDENTIFY_IMAGE_QUALITY,
    PA_CUSTOMER_PARAMS
};

// The compiled-in values, in that order. The duplicate check of enrolment
// reads its switch from here, not from the checked record.
extern const int32_t pa_customer_defined[PA_CUSTOMER_PARAMS];

// The maximum a new session is asked for at start-up.
#define PA_REQUESTED_TEMPLATES 100
// Command 43 never sets a count below this.
#define PA_MIN_ENROLL_CNT 5

typedef struct {
    int32_t restrict_duplicate;
    int32_t restrict_rollback;
    int32_t fixed_five;  // read by no command
    int32_t min_enroll_count;
    int32_t max_record_num;
    int32_t max_preoverlay_ratio;
    int32_t enroll_image_coverage;
    int32_t enroll_image_quality;
} pa_enroll_params;

typedef struct {
    int32_t register_count;  // images needed to finish an enrolment
    int32_t study_count;
    int32_t maximum;
} pa_enroll_pair;

typedef struct {
    pa_enroll_pair live;    // command 5's enrolment
    pa_enroll_pair bitmap;  // command 30's enrolment
    int32_t enrol_count;    // the enrolment limits of a new session
    int32_t template_max;
    pa_enroll_params params;
    int32_t identify_coverage;
    int32_t identify_quality;
    uint8_t register_pause;  // g_register_pause
} pa_enroll_config;

extern pa_enroll_config pa_enroll;

// Start-up step 4: forgets every setting (the pause too), asks a session for PA_REQUESTED_TEMPLATES templates and
// takes its image count and maximum as both pairs. A session that cannot be
// had leaves every count 0 (logged).
void pa_enroll_counts_init(void);

// Start-up step 5: the record, thresholds and limits at their defaults, then
// `values` (PA_CUSTOMER_PARAMS entries in the enum's order) checked into them.
void pa_customer_apply(const int32_t* values);

// Command 43 (pair, which, value) and command 44 (pair, which): request and
// its copied length, the response.
void pa_cmd_set_enroll_cnt(const uint8_t* request, uint32_t length, uint8_t* response);
void pa_cmd_get_enroll_cnt(const uint8_t* request, uint32_t length, uint8_t* response);
// Command 100: a level 0 to 4 becomes *safety_level; anything else is refused.
void pa_cmd_set_safety_level(const uint8_t* request, uint32_t length, int32_t* safety_level);
// Command 101: the enrolment pause.
void pa_cmd_set_register_pause(const uint8_t* request, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
