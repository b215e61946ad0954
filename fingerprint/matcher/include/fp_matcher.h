/* The fingerprint matching library's wrapper API: the records a trusted
 * application hands it and the calls it makes. Single-threaded: the library
 * keeps its selected parameter set (and, as it grows, its calibration and
 * the probe held between identification and study) in globals. */
#ifndef FP_MATCHER_H
#define FP_MATCHER_H

#include <stdint.h>

/* The library comes in two versions built from one source: pellorfp's
 * (FPM_OLDER_VERSION 0) and the older one pellorapp carries (1); the build
 * of each hands its users the switch. */
#ifndef FPM_OLDER_VERSION
#define FPM_OLDER_VERSION 0
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the wrapper. */
#define FP_MATCHER_OK 0
#define FP_MATCHER_FAILED 128     /* the algorithm failed, not ready, or a template would not decode */
#define FP_MATCHER_BAD_PARAM 129  /* a bad argument, a null pointer or a wrong image format */
#define FP_MATCHER_NO_MEMORY 130  /* an allocation failed */
#define FP_MATCHER_NOT_LIVE 131   /* an enrolment image failed the liveness test */

/* Every image the library takes: width and height 1 to 255 (point coordinates
 * are unsigned 16-bit in 1/256 pixel), at most 19,600 pixels together. */
#define FP_MATCHER_MAX_SIDE 255
#define FP_MATCHER_MAX_PIXELS 19600

/* A frame from the sensor driver (16 bits per pixel) or a preprocessed image
 * (8 bits per pixel); the caller owns the buffer. */
typedef struct SensorImage {
    uint8_t* buffer;
    int16_t width;
    int16_t height;
    int16_t ppi;             /* logged only */
    uint8_t bits_per_pixels; /* 16 raw, 8 preprocessed */
    uint8_t channels;        /* always 1 */
    uint32_t reserved;       /* not read */
    uint32_t capacity;       /* bytes in buffer */
    uint16_t frame_count;    /* must not be 0 */
    int32_t liveValue;       /* the live value of chip type 0 and the 88 x 104 sensor */
    int32_t* pnLiveData;     /* the frame's 18-word GSC record, or null */
    uint8_t quality;         /* 0 to 100, written by the preprocessor */
    uint8_t coverage;        /* 0 to 100, written by the preprocessor */
} SensorImage;

typedef struct ImageResult {
    int32_t coverage;
    int32_t quality;
} ImageResult;

typedef struct FingerTemplate FingerTemplate;

/* Every template the wrapper hands out or takes. */
typedef struct TemplateHandle {
    FingerTemplate* pFingerTemplate;
} TemplateHandle;

typedef struct EnrolSession {
    TemplateHandle** phTemplate; /* cell holding the session's template handle */
    int16_t nMaxNum;             /* images per enrolment, 8 when created */
    int16_t nUsedNum;            /* images accepted */
    int32_t nProgress;           /* 0 to 100 */
    int32_t nPreOverlay;         /* overlaps of the last accepted image, in percent */
    int32_t nOverlay;
    int32_t reserved;
} EnrolSession;

#if !FPM_OLDER_VERSION
/* Selects compiled-in parameter set `index` (0 to 9) for the sensor: 0, or
 * 129 with the selection unchanged. The older version has no selection: its
 * parameters are fixed (chip word 0x3B1101F9, threshold select 600). */
int32_t preprocessor_select_sensor(int32_t index);
#endif

/* ---- Preprocessing, calibration, sensor check and heart-beat ---- */

/* The preprocessor's calibration: one static record of the library. Only
 * rows x cols entries of each array are used. */
typedef struct CalibParam {
    int32_t frameNumber;                   /* frames preprocessed since calibration */
    int16_t kr[FP_MATCHER_MAX_PIXELS];     /* carried with b, read by no stage */
    int16_t b[FP_MATCHER_MAX_PIXELS];      /* per-pixel base level: the finger signal is b - raw */
    int16_t offsets[FP_MATCHER_MAX_PIXELS]; /* the preprocessor's work array */
    uint8_t imageA[FP_MATCHER_MAX_PIXELS]; /* the two 8-bit work images */
    uint8_t imageB[FP_MATCHER_MAX_PIXELS];
    int32_t imageSelection; /* 1 when the last frame's image came from the second normalisation */
} CalibParam;
#define FP_CALIB_PARAM_BYTES 156808u

/* The service's base-frame record; preprocessor_init reads puwData, height
 * and width. */
typedef struct BaseFrameRecord {
    uint16_t uwTemperature;
    uint16_t height;   /* rows */
    uint16_t width;    /* columns */
    uint16_t* puwData; /* rows x columns pixels, or null */
    uint16_t uwIsPassBaseValid;
    uint16_t uwIsAdjustedSlowly;
} BaseFrameRecord;

/* Calibrates the preprocessor from a base frame (no finger on the sensor):
 * 0 calibrated; 129 null record or a frame not of the selected sensor's size;
 * 128 parameters not selected or the frame refused; 130 no memory; -1 when
 * the record has no frame (left uncalibrated); 10666 a frame out of range. */
int32_t preprocessor_init(const BaseFrameRecord* frames);
/* Turns a 16-bit raw frame into the 8-bit image (rows x cols bytes into
 * image->buffer), with quality and coverage in the image and in result. 0; 128
 * not ready; 129 bad arguments; 130 no memory; 10666 or 20666 for a frame the
 * checks refuse (no image). */
int32_t preprocessor(const SensorImage* raw, SensorImage* image, ImageResult* result);
/* Back to not calibrated, CalibParam zeroed; 0. */
int32_t preprocessor_exit(void);
/* The address of the library's CalibParam and its size; 128 for a null argument. */
int32_t preprocessor_get_CalibParam(CalibParam** out, uint32_t* size);
#if !FPM_OLDER_VERSION
/* The calibration's export form that the service stores (little-endian):
 * checksums of kr and b, kr, b, the frame number, and 32 bytes not written.
 * The checksums are CRC-32/JAMCRC over rows x cols x 2 bytes. */
#define FP_CALIDATA_LEN 78444u
#define FP_CALIDATA_KR_CRC 0u
#define FP_CALIDATA_B_CRC 4u
#define FP_CALIDATA_KR 8u
#define FP_CALIDATA_B 39208u
#define FP_CALIDATA_FRAME_NUMBER 78408u

uint32_t preprocess_get_calidata_len(void);
/* Writes the calibration's export form into record (*size at least
 * FP_CALIDATA_LEN; set to it): 0, 129 bad arguments, 128 no sensor selected. */
int32_t preprocess_save_calidata(uint8_t* record, uint32_t* size);
/* Loads kr, b and the frame number when both checksums match: 0; 128 on a
 * mismatch (nothing changed) or before a sensor is selected; 129 bad arguments. */
int32_t preprocess_load_calidata(const uint8_t* record, uint32_t size);
/* kr 0x2000, b 0, frame number 0: 0, or 128 before a sensor is selected. */
int32_t preprocess_load_calidata_init(void);
#else
/* The older version's calibration record (32,140 bytes, little-endian), the
 * contents of pellorapp's calibration file: CRC-32/JAMCRC of the first and of
 * the second array, the arrays (kr and b, 68 x 118 signed 16-bit values
 * each), the frame number, and the version text that wrote it (the library
 * version, zero-padded to 32 bytes). */
#define FP_CALIB_RECORD_LEN 32140u
#define FP_CALIB_RECORD_KR_CRC 0u
#define FP_CALIB_RECORD_B_CRC 4u
#define FP_CALIB_RECORD_KR 8u
#define FP_CALIB_RECORD_B 16056u
#define FP_CALIB_RECORD_FRAME_NUMBER 32104u
#define FP_CALIB_RECORD_VERSION 32108u
#define FP_CALIB_RECORD_VERSION_BYTES 32u

/* Always FP_CALIB_RECORD_LEN. */
uint32_t preprocessor_calib_record_size(void);
/* Fills record (length bytes, at least the record) from the preprocessor's
 * calibration: 0, or 129 for a null or short buffer. */
int32_t preprocessor_get_calib_record(uint8_t* record, uint32_t length);
/* Loads both arrays and the frame number from a record of this version whose
 * checksums hold: 0; 129 for a null or short buffer; 128 for a record of
 * another version or a checksum mismatch (nothing changed). */
int32_t preprocessor_check_load_calib_record(const uint8_t* record, uint32_t length);
/* kr 0x2000, b 0, frame number 0: 0. */
int32_t preprocessor_load_calib_record_init(void);
/* The "use base in file" mode: 1 has the preprocessor run on the calibration
 * loaded from the file when no base frame calibrated it, 0 ends that. 0. */
int32_t preprocessor_set_use_base_in_file(int32_t flag);
#endif
/* Rates an 8-bit image the preprocessor did not make (a transferred one) as
 * the preprocessor rates the image it makes for a chip type without frame
 * checks (pellorapp's 63; chip types 1 and 8 also weigh the frame and the
 * calibration): quality and coverage 0 to 100 into result and into the
 * image's own fields. 0; 129 for a null argument, another format, a size
 * outside the limits or a buffer smaller than width x height; 130 when memory
 * runs out. Nothing is written on failure. */
int32_t rateImage(SensorImage* image, ImageResult* result);
/* Logs the image record's fields. */
void printImage(const SensorImage* image);

/* The sensor's broken level: defective pixels in clusters, from a raw frame
 * and the last base frame (both 16-bit, no finger). 0; 128 when it cannot be
 * measured or no sensor is selected; 129 bad arguments. */
int32_t pz_sensorCheck(const SensorImage* raw, const SensorImage* lastBase, int32_t* level);

/* One batch of heart-beat detection. */
typedef struct HbdResult {
    uint8_t rate;        /* beats per minute, the last estimate between updates */
    uint8_t confidence;
    uint8_t reserved0[2];
    int32_t samples[5];  /* filtered samples, zeros while warming up */
    uint8_t beat;        /* 1 when a beat was detected in this batch */
    uint8_t reserved1[3];
} HbdResult;

#if !FPM_OLDER_VERSION
/* The older version has no heart-beat detection. */
void InitialHBAlgorithmBuffer(void);
/* samples: five words whose low 16 bits are readings taken at 50 per second. */
void HeartBeatAlgorithm(const int32_t* samples, HbdResult* result);
#endif

/* ---- Enrolment and templates ---- */

/* The library's heap: blocks filled with 0, null when the heap has none. */
void* pz_Malloc(uint32_t size);
void pz_Free(void* block);
void* pz_Memset(void* p, int32_t value, uint32_t n);
void* pz_Memcpy(void* dst, const void* src, uint32_t n);

#if !FPM_OLDER_VERSION
/* A session for one enrolment, with an empty template for at most *nMaxTemp
 * impressions (the chip type's cap at most; written back). Null when no
 * parameter set is selected, nMaxTemp is null or memory runs out. */
EnrolSession* enrolStartEx(int32_t* nMaxTemp);
#else
/* The older version's session: nMaxNum 20 and a template of pellorapp's
 * sensor (chip word FP_MATCHER_OLDER_CHIP_WORD) for at most *count
 * impressions; a count of 51 or more is lowered to 50 in *count first. Null
 * when count is null or memory runs out. */
#define FP_MATCHER_OLDER_CHIP_WORD 0x3B1101F9u
#define FP_MATCHER_OLDER_SESSION_IMAGES 20
EnrolSession* enrolStart(int32_t* count);
#endif
/* Offers one 8-bit image (the template's sensor size); an image offered once
 * nUsedNum reached nMaxNum is not used. 0, 128 (not registered), 129, 130 or
 * 131 (liveness); on any failure the template is as it was. */
int32_t enrolAddImage(EnrolSession* session, SensorImage* image, ImageResult* result);
/* Removes the last accepted image's impression. 0, or 129. */
int32_t enrolDeleteImage(EnrolSession* session);
/* The session's template handle (still the session's). 0, or 129. */
int32_t enrolGetTemplate(EnrolSession* session, TemplateHandle** out);
/* Releases the session and its template. 0, or 129 for null. */
int32_t enrolFinish(EnrolSession* session);

/* Packs the template into dst, which holds templateGetPackedSize bytes. 0,
 * 128 or 129. */
int32_t templatePack(TemplateHandle* handle, uint8_t* dst);
/* The packed length; 0 for a null handle or template. */
int32_t templateGetPackedSize(TemplateHandle* handle);
#if FPM_OLDER_VERSION
/* The older version's size estimate of the packed template: its size
 * without the anchor's pair records + 36 x stitchCount + 44; 0 for null. It
 * undercounts a template with more than (36 x stitchCount + 44) / 45 pair
 * records: pack into templateGetPackedSize bytes. */
int32_t getPpackFpTemplateSize(TemplateHandle* handle);
#endif
/* A new handle with the template packed in data[0 .. length - 1], its stitch
 * refreshed. 0; 128 when the bytes are not a template (or memory runs out
 * while decoding); 129 for null or empty arguments; 130. */
#if !FPM_OLDER_VERSION
int32_t templateUnPack(const uint8_t* data, int32_t length, TemplateHandle** out);
#else
/* The older version also takes the caller's buffer size: a length above
 * maximum is refused with 129. */
int32_t templateUnPack(const uint8_t* data, int32_t length, int32_t maximum, TemplateHandle** out);
#endif
/* Refreshes the template's pixel masks and stitch areas. 0; 129 for a null
 * handle or template; 130 with the template unchanged. */
int32_t templateUpdateStitch(TemplateHandle* handle);
/* Releases the template and its handle. */
void templateDelete(TemplateHandle* handle);
/* ---- Identification and study ---- */
/* Identifies an 8-bit image of the first candidate's sensor against
 * candidates[0 .. count - 1] in order: 0 with *index the first that matched
 * and *ratio its recognition result r (template result: r's low byte with its
 * sign; liveness level: (|r| & 0xFFFF) >> 8), or *index -1 and *ratio the last
 * r. mode: strictness (0 the service's; 1, 2, 3 stricter; 256 and above
 * looser); studyFlag 0 stops at the first matching impression, 1 records every
 * match for the study. 129 for bad arguments or a null candidate, 128 when the
 * image yields no feature, 130 when memory runs out (nothing held). The probe
 * is held for pz_templateStudy. */
#if !FPM_OLDER_VERSION
int32_t identifyImage(SensorImage* image, TemplateHandle** candidates, int32_t count, int32_t* index,
                      int32_t* ratio, ImageResult* result, int32_t mode, int32_t studyFlag);
/* Lets the template the last identification matched learn its probe, and
 * releases the probe. *nUpdate: 0 nothing learnt, 1 appended, 2 to 4 an
 * impression replaced. 0; 129 for null (the probe still released); 130 when
 * memory runs out (nothing learnt). */
int32_t pz_templateStudy(int32_t* nUpdate);
#else
/* The older version studies in the same call: as above with the threshold as
 * the mode and *score the matched r; with studyFlag 1 the matched template
 * learns the probe and *update says what it learnt (0 nothing, 1 appended,
 * 2 to 4 an impression replaced: the template's stitch then wants
 * templateUpdateStitch). studyFlag other than 0 or 1 is refused with 129. A
 * study that runs out of memory leaves the template as it was and *update 0;
 * the match stands. Nothing is held after the call. */
int32_t identifyImage(SensorImage* image, TemplateHandle** candidates, int32_t count, int32_t* index,
                      int32_t* score, ImageResult* result, int32_t* update, int32_t threshold,
                      int32_t studyFlag);
#endif
/* The algorithm version text, NUL-terminated, into buffer (64 bytes). 0, 128
 * or 129. */
int32_t getAlgorithmVersion(char* buffer);
#define FP_MATCHER_VERSION_BYTES 64

#ifdef __cplusplus
}
#endif

#endif
