// The memory-colour wrap: the parameter block of each handle, chosen and
// blended per statistics frame from the tuning set's four blocks by scene
// brightness, with the face block's skin matrices while a face is present;
// and the pass over a whole NV21 image with a block.
#ifndef CAMERA_AWB_ZT_MCAS_WRAP_H
#define CAMERA_AWB_ZT_MCAS_WRAP_H

#include <cstdint>

#include "zt_awb_setup.h"

struct ZtMcasWrap {
    int32_t product_index;
    int32_t bv;           // 16.16, of the last update
    int32_t ratio;        // 16.16, of the last blend
    int32_t face_mode;    // of the last update
    const ZtMcasSetup* setup;
    ZtMcasParams params;  // the current block
};

// Binds the wrap to the memory-colour tuning of the selected set (the setup
// is not chosen again later) and starts from the dark block.
void ZtMcasWrap_Init(ZtMcasWrap* wrap, int32_t product_index);
// One statistics frame: BV in 16.16 and the system face mode.
void ZtMcasWrap_Update(ZtMcasWrap* wrap, int32_t bv, int32_t face_mode);
// The pass over a whole NV21 image (height in luma rows); ZtMcasCore's result.
int32_t ZtMcasWrap_Main(const ZtMcasParams* params, uint8_t* dst, const uint8_t* src, int32_t width, int32_t height);

#endif
