// The service of pellorfp: start-up, the command handler with its command
// table, shutdown, and the state the commands share. The application's three
// entries (ta_entry.cpp) branch here.
//
// Request and response: byte 0 of the request is the command id, its
// parameters follow packed little-endian. The handler copies the request
// into a private buffer before it reads any field (the normal world may change
// the shared original meanwhile) and refuses a request whose fields do not lie
// inside it, or a response shorter than 2,049 bytes: word 0 = -1 and relay byte
// 0x80 where the response has room, nothing else changes. A command that relays
// a driver result stores it as one byte at response offset 2048.
#ifndef PELLORFP_PZ_SERVICE_H
#define PELLORFP_PZ_SERVICE_H

#include <stdint.h>

#include "fp_matcher.h"
#include "pq_sensor.h"

#ifdef __cplusplus
extern "C" {
#endif

// The build stamp the log shows (fixed, so that a build is reproducible).
#define PZ_BUILD_DATE "May 13 2017"
#define PZ_BUILD_TIME "17:17:17"

#define PZ_RESPONSE_MIN 2049u
#define PZ_RELAY_OFFSET 2048u
#define PZ_FRAME_BYTES 15360u
// The largest request a command reads: a whole image in one chunk of ids 30,
// 32 and 59, 13 header bytes and 7,680 image bytes (id 46 reads at most 13 +
// 6,170).
#define PZ_REQUEST_MAX (13u + 7680u)

// One finger slot (slots 1 to 5 outside, 0 to 4 inside).
typedef struct fp_enroll_record {
    uint32_t unused;
    int32_t feature_id;
    int32_t status;  // 1 free, 2 enrolled, 3 enrolment in progress; 0 before the first load
    TemplateHandle* handle;
    int32_t nUpdate;
    uint32_t secure_user_id[2];  // low word first
    uint32_t save_time[2];
} fp_enroll_record;

// The last captured image.
typedef struct bitmap_info_t {
    int32_t coverage;
    int32_t quality;
    int32_t capture_ms;
    int32_t preprocess_ms;
    int32_t enrol_ms;
    int32_t verify_ms;
    int32_t unused;
    int32_t score;
    int32_t update;
    int32_t matched_feature_id;
    int32_t duplicate_feature_id;
    int32_t enrol_progress;
    int32_t bad_pixels;
    int32_t overlay;
    int32_t pre_overlay;
} bitmap_info_t;

// The customer-defined parameters, compiled in and validated at start.
typedef struct pz_customer_parameters {
    char chip_family[16];
    uint32_t enroll_restrict_duplicate;
    uint32_t enroll_restrict_rollback;
    uint32_t overlay_rollback;  // 1: an image the overlay rule flags leaves the session again
    int32_t enroll_max_record_num;
    int32_t enroll_min_enroll_count;
    int32_t enroll_max_preoverlay_ratio;
    int32_t enroll_image_coverage;
    int32_t enroll_image_quality;
    int32_t template_study_count;
    int32_t template_register_count;
    int32_t identify_image_coverage;
    int32_t identify_image_quality;
    int32_t defect_pixel_test;  // 1: enrolment and template updates test the pixels
} pz_customer_parameters;

extern const pz_customer_parameters pz_customer;

// What start-up leaves and the commands share.
typedef struct pz_service_state {
    fp_enroll_record gFpEnrollRecords[5];
    int32_t gEnrollMaxCnt;
    uint8_t register_pause;
    int32_t active_group;
    int32_t g_enablegsc;
    int32_t current_mode;
    uint8_t pre_image;
    uint32_t g_tee_device_handle;
    int32_t enroll_params[8];
    int32_t identify_params[2];
    int32_t template_counts[2];
    SensorImage raw_image;
    SensorImage g_out_image;
    uint8_t* last_base_frame;  // with the defect-pixel test; null when its allocation failed
    uint8_t* pre_image_frame;  // the frame read ahead by id 18
    int32_t gsc_records[2][18];
    int32_t last_gsc[18];
    int32_t hbd_raw[5];
    uint16_t hbd_base;
    bitmap_info_t bitmap_info;
    int32_t g_IfUpdateCalibrationBSuccess;  // the last calibration of id 41 succeeded
    uint8_t calibration_armed;              // id 20 has been called once since loading
} pz_service_state;

extern pz_service_state pz_state;

void pz_tz_app_init(void);
int32_t pz_tz_app_cmd_handler(void* request, uint32_t request_length, void* response, uint32_t response_length);
void pz_tz_app_shutdown(void);

// Opens (phase 1) or closes (phase 0) the SPI session around a device command.
int32_t pz_check_spi_switch(int32_t id, int32_t phase);
// Whether command `id` needs the sensor.
int32_t pz_is_device_command(int32_t id);
// Points g_out_image back at the preprocessed-image buffer and the service's GSC record.
void pz_out_image_home(void);
// Reads the GSC data into a capture record and keeps its 72 bytes as the last GSC record.
int32_t pz_util_checkGsc(void);

#ifdef __cplusplus
}
#endif

#endif
