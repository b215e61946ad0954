/*
 * Keeps each wrap's memory-colour block in step with scene brightness and hands it to the image
 * pass. Init binds the setup and starts from block 0. Update compares BV with four thresholds
 * p[0..3]: it copies block 0, 1 or 2, or blends between neighbours, then overlays block 3's skin
 * matrices when a face is present. Main passes any block straight to ZtMcasCore.
 */
#include "zt_mcas_wrap.h"

#include <cstring>

#include "zt_ais_setup.h"
#include "zt_fix.h"
#include "zt_mcas.h"

namespace {

constexpr int kMatrixValues = kZtMcasMatrices * 15;
// Matrices 2 to 5: the skin sectors the face block replaces.
constexpr int kFaceFirst = 2;
constexpr int kFaceCount = 4;

// The current block := `low` with its matrices blended toward `high` by r
// (16.16): Mac2(r, high, 1 - r, low), each kept to its low 16 bits.
void Blend(ZtMcasWrap* w, const ZtMcasParams& low, const ZtMcasParams& high, int32_t r) {
    // Copying low first keeps its non-matrix fields; only the matrices are overwritten below.
    w->params = low;
    const int32_t rest = ZtFixSub(kZtFixOne, r);
    const int16_t* a = &high.matrices[0][0];
    const int16_t* b = &low.matrices[0][0];
    int16_t* out = &w->params.matrices[0][0];
    for (int i = 0; i < kMatrixValues; ++i) {
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(ZtFixMac2(r, a[i], rest, b[i]))));
    }
    w->ratio = r;
}

// 1.0 - (top - bv) / (top - bottom), 16.16.
int32_t Ratio(int32_t bv, int32_t bottom, int32_t top) {
    // Example: bottom 2.0, top 4.0, bv 3.0 gives 1.0 - 1.0/2.0 = 0.5; at bv == top the ratio is
    // 1.0, so Blend yields high.
    return ZtFixSub(kZtFixOne, ZtFixDiv(ZtFixSub(top, bv), ZtFixSub(top, bottom)));
}

}  // namespace

void ZtMcasWrap_Init(ZtMcasWrap* w, int32_t product_index) {
    w->product_index = product_index;
    w->setup = ZtAis_GetMcasSetupProduct(product_index);
    w->bv = 0;
    w->ratio = 0;
    w->face_mode = 0;
    if (w->setup != nullptr && w->setup->block_count >= kZtMcasBlocks) w->params = w->setup->blocks[0];
}

void ZtMcasWrap_Update(ZtMcasWrap* w, int32_t bv, int32_t face_mode) {
    w->bv = bv;
    w->face_mode = face_mode;
    const ZtMcasSetup* s = w->setup;
    // Without all blocks, bv and face mode are still recorded but params keeps its last value.
    if (s == nullptr || s->block_count < kZtMcasBlocks) return;
    const ZtMcasParams* block = s->blocks;
    const int32_t* p = s->bv->bv;
    if (bv > p[3]) {
        w->params = block[2];
    } else if (bv > p[2]) {
        Blend(w, block[1], block[2], Ratio(bv, p[2], p[3]));
    } else if (bv > p[1]) {
        w->params = block[1];
    } else if (bv < p[0]) {
        w->params = block[0];
    } else if (s->bv->interpolate == 1) {
        Blend(w, block[0], block[1], Ratio(bv, p[0], p[1]));
    }
    // The overlay runs after the brightness choice, so matrices 2-5 come from block 3 whatever the
    // BV.
    if (face_mode >= 1) {
        std::memcpy(w->params.matrices[kFaceFirst], block[3].matrices[kFaceFirst], sizeof(int16_t) * 15 * kFaceCount);
    }
}

int32_t ZtMcasWrap_Main(const ZtMcasParams* params, uint8_t* dst, const uint8_t* src, int32_t width, int32_t height) {
    const ZtMcasBandJob job{width, height, src, dst, params};
    return ZtMcasCore(&job);
}
