/* The fingerprint matching library's wrapper API: the records a trusted
 * application hands it and the calls it makes. Single-threaded: the library
 * keeps its selected parameter set (and, as it grows, its calibration and
 * the probe held between identification and study) in globals. */
#ifndef FP_MATCHER_H
#define FP_MATCHER_H

#include <stdint.h>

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

/* Selects compiled-in parameter set `index` (0 to 9) for the sensor: 0, or
 * 129 with the selection unchanged. */
int32_t preprocessor_select_sensor(int32_t index);

/* ---- Enrolment and templates ---- */

/* The library's heap: blocks filled with 0, null when the heap has none. */
void* pz_Malloc(uint32_t size);
void pz_Free(void* block);
void* pz_Memset(void* p, int32_t value, uint32_t n);
void* pz_Memcpy(void* dst, const void* src, uint32_t n);

/* A session for one enrolment, with an empty template for at most *nMaxTemp
 * impressions (the chip type's cap at most; written back). Null when no
 * parameter set is selected, nMaxTemp is null or memory runs out. */
EnrolSession* enrolStartEx(int32_t* nMaxTemp);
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
/* A new handle with the template packed in data[0 .. length - 1]. 0; 128 when
 * the bytes are not a template (or memory runs out while decoding); 129 for
 * null or empty arguments; 130. */
int32_t templateUnPack(const uint8_t* data, int32_t length, TemplateHandle** out);
/* Refreshes the template's pixel masks and stitch areas. 0; 129 for a null
 * handle or template; 130 with the template unchanged. */
int32_t templateUpdateStitch(TemplateHandle* handle);
/* Releases the template and its handle. */
void templateDelete(TemplateHandle* handle);
/* The algorithm version text, NUL-terminated, into buffer (64 bytes). 0, 128
 * or 129. */
int32_t getAlgorithmVersion(char* buffer);
#define FP_MATCHER_VERSION_BYTES 64

#ifdef __cplusplus
}
#endif

#endif
