// Memory-colour adjustment of NV21 images: each chroma sample is put in one of
// twenty hue sectors and moved by that sector's 2 x 2 matrix on (U, V). The
// luma plane is not touched.
//
// Three layers: the portable row function is the reference; the vector row
// function (SSE2 on x86, NEON on ARM) gives the same bytes for every input; the
// band function computes the sector tables once and runs the rows; ZtMcasCore
// checks the job and cuts the image into four bands, three on worker threads.
// A large image is run through a table of all 65536 pairs' results, made once
// by the vector row: a lookup per pair is cheaper than the sector search.
#ifndef CAMERA_AWB_ZT_MCAS_H
#define CAMERA_AWB_ZT_MCAS_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "ztawb_algo.h"
#include "ztawb_export.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr int32_t kZtMcasSectors = ZTAWB_MCAS_SECTORS;
constexpr int32_t kZtMcasMatrices = ZTAWB_MCAS_MATRICES;

// One band of the pass: width in bytes (also the chroma row stride), height
// in luma rows, the chroma rows it reads and writes, and the parameter block.
struct ZtMcasBandJob {
    int32_t width;
    int32_t height;
    const uint8_t* src;
    uint8_t* dst;
    const ZtMcasParams* params;
    // Every pair's result (ZtMcasMakeLut), set by ZtMcasCore for a large
    // image; null: the band makes its sector tables and runs the rows.
    const uint16_t* lut = nullptr;
};

// What a band computes once from the parameter block: the boundary bytes and
// the coefficients of each sector (128 = 1.0), U' = (c0 u + c1 v) >> 7,
// V' = (c2 u + c3 v) >> 7.
struct ZtMcasTables {
    uint8_t boundary[16];
    int16_t coef[kZtMcasSectors][4];
};

// The four coefficients of one 3 x 3 RGB matrix (15 values, 1024 = 1.0).
void ZtMcasCoefficients(const int16_t* matrix, int16_t out[4]);
// The tables of a parameter block whose sector map entries are all below 12.
void ZtMcasMakeTables(const ZtMcasParams& params, ZtMcasTables* out);

// One chroma row of `pairs` V/U pairs; src and dst may be the same row.
void ZtMcasRowPortable(const ZtMcasTables& t, const uint8_t* src, uint8_t* dst, size_t pairs);
// Eight pairs per step, the rest pair by pair with the portable arithmetic.
void ZtMcasRowVector(const ZtMcasTables& t, const uint8_t* src, uint8_t* dst, size_t pairs);
// True where ZtMcasRowVector has a vector body on this build.
extern const bool kZtMcasRowIsVector;

// The results of all V/U pairs, indexed by a pair's two bytes read as one
// native 16-bit word and holding its result's two bytes the same way.
constexpr size_t kZtMcasLutEntries = 65536;
// Made by the vector row over every pair, so the table holds the row's bytes.
void ZtMcasMakeLut(const ZtMcasTables& t, uint16_t* lut);
// `pairs` V/U pairs through the table; src and dst may be the same.
void ZtMcasRowLut(const uint16_t* lut, const uint8_t* src, uint8_t* dst, size_t pairs);
// ZtMcasCore uses the table from this many pairs on: making it costs about as
// much as running the rows over 65536 pairs, a lookup a third of a pair's row.
constexpr size_t kZtMcasLutMinPairs = 4 * kZtMcasLutEntries;

// Runs one band (the sector tables once, then its height / 2 chroma rows).
void ztMcasBand(const ZtMcasBandJob* job);
// Thread body: runs the band; returns null.
void* ztMcasThreadMain(void* job);

// 0 after processing; -1 (nothing written) for a null job or pointer, a width
// or height that is odd or not positive, an image of more bytes than a
// pointer difference holds, or a sector map entry above 11.
int32_t ZtMcasCore(const ZtMcasBandJob* job);

// The thread start the pass uses (pthread_create by default). Tests replace it
// to make creation fail; null puts the default back.
using ZtMcasThreadStart = int (*)(pthread_t*, void* (*)(void*), void*);
void ZtMcasSetThreadStart(ZtMcasThreadStart start);

// Eight signed 16-bit lanes.
#if defined(__ARM_NEON)
using ZtS16x8 = int16x8_t;
#elif defined(__SSE2__)
using ZtS16x8 = __m128i;
#else
struct ZtS16x8 {
    int16_t lane[8];
};
#endif

extern "C" {
// Each lane clamped to [-128, 127], still eight 16-bit lanes.
ZTAWB_EXPORT ZtS16x8 SAT_S16_S08_x8(ZtS16x8 x);
}

#endif
