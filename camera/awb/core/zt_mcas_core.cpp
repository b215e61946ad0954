// The memory-colour pass: sector tables, the lookup table of every pair, the
// band and the four-band split. The rows are in zt_mcas_row.cpp.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "zt_mcas.h"

namespace {

// (x + 128) >> 8 kept as a signed 16-bit value (the high bits drop).
int32_t Round8(int32_t x) { return static_cast<int16_t>(static_cast<uint16_t>((x + 128) >> 8)); }

// The default thread start, which uses pthread_create with default attributes; like any
// replacement, it must return 0 only when the thread really runs, because ZtMcasCore then joins
// it.
int DefaultStart(pthread_t* thread, void* (*body)(void*), void* arg) {
    return pthread_create(thread, nullptr, body, arg);
}

// Atomic, so a test can swap the start function while a pass on another thread loads it without a
// data race.
std::atomic<ZtMcasThreadStart> g_thread_start{&DefaultStart};

}  // namespace

// Reads only the first three of each row's five values; the V and U columns are rounded by Round8
// (kept to 16 bits), and each output sum is rounded to nearest by adding 1024 before the shift by
// 11.
void ZtMcasCoefficients(const int16_t* m, int16_t out[4]) {
    int32_t vcol[3];
    int32_t ucol[3];
    for (int i = 0; i < 3; ++i) {
        const int32_t m0 = m[5 * i];
        const int32_t m1 = m[5 * i + 1];
        const int32_t m2 = m[5 * i + 2];
        vcol[i] = Round8(358 * m0 - 184 * m1 - 2 * m2);
        ucol[i] = Round8(m0 - 88 * m1 + 452 * m2);
    }
    // Rows 0, 1, 2 are R, G, B.
    out[0] = static_cast<int16_t>((128 * ucol[2] - 85 * ucol[1] - 43 * ucol[0] + 1024) >> 11);
    out[1] = static_cast<int16_t>((128 * vcol[2] - 85 * vcol[1] - 43 * vcol[0] + 1024) >> 11);
    out[2] = static_cast<int16_t>((128 * ucol[0] - 107 * ucol[1] - 21 * ucol[2] + 1024) >> 11);
    out[3] = static_cast<int16_t>((128 * vcol[0] - 107 * vcol[1] - 21 * vcol[2] + 1024) >> 11);
}

void ZtMcasMakeTables(const ZtMcasParams& params, ZtMcasTables* out) {
    for (int i = 0; i < 16; ++i) out->boundary[i] = static_cast<uint8_t>(params.boundaries[i] >> 4);
    // Each sector's matrix is picked through sector_map; nothing here checks the index, which is
    // why ZtMcasCore rejects any entry of kZtMcasMatrices or more.
    for (int s = 0; s < kZtMcasSectors; ++s) ZtMcasCoefficients(params.matrices[params.sector_map[s]], out->coef[s]);
}

void ZtMcasMakeLut(const ZtMcasTables& t, uint16_t* lut) {
    // Each entry starts as its own index, so the buffer read as bytes holds every V/U pair once in
    // native byte order; the in-place vector row then turns each pair into its result, e.g. on
    // little-endian index 0x3480 is V = 0x80, U = 0x34.
    for (size_t i = 0; i < kZtMcasLutEntries; ++i) lut[i] = static_cast<uint16_t>(i);
    uint8_t* pairs = reinterpret_cast<uint8_t*>(lut);
    ZtMcasRowVector(t, pairs, pairs, kZtMcasLutEntries);
}

void ZtMcasRowLut(const uint16_t* lut, const uint8_t* src, uint8_t* dst, size_t pairs) {
    for (size_t p = 0; p < pairs; ++p) {
        uint16_t w;
        // memcpy reads the pair as a word without an unaligned or aliasing access.
        std::memcpy(&w, src + 2 * p, 2);
        std::memcpy(dst + 2 * p, &lut[w], 2);
    }
}

void ztMcasBand(const ZtMcasBandJob* job) {
    if (job->lut != nullptr) {
        // The band's chroma rows are contiguous: one run.
        const size_t pairs = static_cast<size_t>(job->width / 2) * static_cast<size_t>(job->height / 2);
        ZtMcasRowLut(job->lut, job->src, job->dst, pairs);
        return;
    }
    ZtMcasTables t;
    ZtMcasMakeTables(*job->params, &t);
    // The tables are made before this check, so a band with no chroma rows still makes them.
    if (job->height < 2) return;
    const size_t width = static_cast<size_t>(job->width);
    const size_t rows = static_cast<size_t>(job->height / 2);
    for (size_t j = 0; j < rows; ++j) ZtMcasRowVector(t, job->src + j * width, job->dst + j * width, width / 2);
}

void* ztMcasThreadMain(void* job) {
    ztMcasBand(static_cast<const ZtMcasBandJob*>(job));
    return nullptr;
}

void ZtMcasSetThreadStart(ZtMcasThreadStart start) { g_thread_start.store(start ? start : &DefaultStart); }

int32_t ZtMcasCore(const ZtMcasBandJob* job) {
    if (job == nullptr || job->src == nullptr || job->dst == nullptr || job->params == nullptr) return -1;
    const int32_t w = job->width;
    const int32_t h = job->height;
    if (w <= 0 || h <= 0 || w % 2 != 0 || h % 2 != 0) return -1;
    // On the 32-bit target w h 3 / 2 bytes could wrap the offsets below.
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) / 2 * 3 > static_cast<uint64_t>(PTRDIFF_MAX)) return -1;
    for (uint8_t m : job->params->sector_map) {
        if (m >= kZtMcasMatrices) return -1;  // would read past the twelve matrices
    }
    const size_t width = static_cast<size_t>(w);
    const size_t chroma = width * static_cast<size_t>(h);
    // Even band height in luma rows; e.g. h = 100 gives d = 24, so bands 0 to 2 have 12 chroma
    // rows each and band 3 has 24 + 2 * (50 % 4) = 28 luma rows, 14 chroma rows, covering all 50.
    const int32_t d = h / 8 * 2;
    const size_t band_bytes = static_cast<size_t>(d) * width;
    const size_t offset[4] = {0, band_bytes / 2, band_bytes, band_bytes + band_bytes / 2};
    // The image has w h / 4 pairs. Without memory for the table the bands
    // make their own sector tables.
    std::unique_ptr<uint16_t[]> lut;
    // chroma / 4 is the pair count; a 1024 x 1024 image has 262144 pairs, just enough.
    if (chroma / 4 >= kZtMcasLutMinPairs) {
        lut.reset(new (std::nothrow) uint16_t[kZtMcasLutEntries]);
        if (lut) {
            ZtMcasTables t;
            ZtMcasMakeTables(*job->params, &t);
            ZtMcasMakeLut(t, lut.get());
        }
    }
    ZtMcasBandJob bands[4];
    for (int i = 0; i < 4; ++i) {
        bands[i] = {w, d, job->src + chroma + offset[i], job->dst + chroma + offset[i], job->params, lut.get()};
    }
    bands[3].height = d + 2 * ((h / 2) % 4);

    // A band whose worker cannot be started runs here, so every band is done.
    const ZtMcasThreadStart start = g_thread_start.load();
    pthread_t threads[3];
    bool started[3] = {false, false, false};
    // Band 0 never goes to a worker; only starts that return 0 are joined later.
    for (int i = 0; i < 3; ++i) started[i] = start(&threads[i], &ztMcasThreadMain, &bands[i + 1]) == 0;
    ztMcasBand(&bands[0]);
    for (int i = 0; i < 3; ++i) {
        if (!started[i]) ztMcasBand(&bands[i + 1]);
    }
    for (int i = 0; i < 3; ++i) {
        // The bands array and the table stay alive on this frame until every started worker is
        // joined.
        if (started[i]) pthread_join(threads[i], nullptr);
    }
    return 0;
}

ZtS16x8 SAT_S16_S08_x8(ZtS16x8 x) {
#if defined(__ARM_NEON)
    return vmaxq_s16(vminq_s16(x, vdupq_n_s16(127)), vdupq_n_s16(-128));
#elif defined(__SSE2__)
    return _mm_max_epi16(_mm_min_epi16(x, _mm_set1_epi16(127)), _mm_set1_epi16(-128));
#else
    for (int16_t& lane : x.lane) lane = static_cast<int16_t>(Clamp8(lane));
    return x;
#endif
}
