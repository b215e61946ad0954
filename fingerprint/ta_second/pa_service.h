// The service of pellorapp: start-up, the command handler and shutdown. The
// application's three entries (../ta_common/ta_entry.cpp, shared with pellorfp) branch here.
//
// Request and response: byte 0 of the request is the command id, the
// parameters follow packed little-endian from byte 1. The handler copies the
// request into a private buffer before reading any field (the normal world
// may change the original meanwhile), and a command only writes the
// response: what it checks or logs it keeps in its own memory. A response
// shorter than 2,049 bytes gets nothing and the handler gives -1; a field
// beyond the request gives the command's failure value and changes nothing.
// A relay command stores the driver's one-byte result at response byte 2048.
#ifndef PELLORAPP_PA_SERVICE_H
#define PELLORAPP_PA_SERVICE_H

#include <stdint.h>

#include "fp_matcher.h"
#include "pqw_sensor.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PA_RESPONSE_MIN 2049u
#define PA_RELAY_OFFSET 2048u
// The largest request the private copy keeps.
#define PA_REQUEST_MAX 16384u
#define PA_RAW_READ_MAX 2048u

#define PA_SLOTS 5
// One packed template with its CRC word.
#define PA_WORK_BUFFER_SIZE 0x40004u

enum { PA_SLOT_FREE = 1, PA_SLOT_ENROLLED = 2, PA_SLOT_RESERVED = 3 };

// A finger slot (1 to 5 as the normal world numbers them). pTemplate is the
// matching library's, held while the slot is enrolled and deleted with it.
typedef struct fp_record {
    int32_t client_id;
    int32_t user_id;
    int32_t feature_id;
    int32_t status;
    TemplateHandle* pTemplate;
    int32_t needUpdate;
    int32_t update_count;  // studies since the slot was last saved
} fp_record;

typedef struct pa_service_state {
    uint8_t* raw_frame;        // width x height 16-bit pixels
    uint8_t* pre_frame;        // the preprocessed frame, same size
    uint8_t* last_base_frame;  // with the sensor check
    uint8_t* work_buffer;      // PA_WORK_BUFFER_SIZE bytes
    SensorImage raw_image;
    SensorImage pre_image;
    pq_frame frame;
    int32_t safety_level;
    fp_record records[PA_SLOTS];
} pa_service_state;

extern pa_service_state pa_state;
// The load state of the stored templates: -1 never tried, 0 loaded, any other
// value the failure of the last storage preparation (retried by the next command).
extern int32_t gLoadFeatureSuccuss;

void pz_tz_app_init(void);
int32_t pz_tz_app_cmd_handler(void* request, uint32_t request_length, void* response, uint32_t response_length);
void pz_tz_app_shutdown(void);

// The records of a raw frame (16-bit pixels, capacity width x height x 2) and
// of its preprocessed image (8-bit, width x height) of the active chip.
void pa_frame_images(uint8_t* raw, uint8_t* pre, SensorImage* raw_image, SensorImage* pre_image);

// The version text of command 42 (at most size - 1 characters and a zero).
void pa_version_text(char* out, uint32_t size);

// Whether command `id` opens the secure SPI session.
int32_t pa_opens_spi(int32_t id);

#ifdef __cplusplus
}
#endif

#endif
