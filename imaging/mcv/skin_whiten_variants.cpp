// The verification build's two skin-whitening variants: the split that a
// 16-column vector loop makes of the image, with what each side does to the
// chroma.
#include "mcv_verify_image.h"
#include "osim_types.h"
#include "skin_whiten_blocks.h"
#include "verify_portable.h"
#include "verify_rows_neon.h"

using namespace mcvskin;

namespace {

// The 16-column blocks: the whitening's chroma step, with the raise of V
// capped at 9 like that of U.
struct BlockPair {
    void operator()(uint8_t* vu, int64_t s) const {
        vu[0] = WhitenV(vu[0], s, kUCap);
        vu[1] = WhitenU(vu[1], s);
    }
};

// The columns after the blocks: U up to 127 is raised by s x (127 - U) / 256
// (at most 9); V stays as it is.
struct TailPair {
    void operator()(uint8_t* vu, int64_t s) const {
        const uint8_t u = vu[1];
        if (u <= 127) {
            vu[1] = static_cast<uint8_t>(u + std::min<int64_t>(std::max<int64_t>(Shift(s * (127 - u), 8), 0), kUCap));
        }
    }
};

bool Usable(const SkinWhitenImage* image, const uint8_t* mask, const int32_t* curve) {
    return image != nullptr && image->luma != nullptr && mask != nullptr && curve != nullptr;
}


}  // namespace

int32_t mcvverify::SkinWhitenVuvuPortable(const SkinWhitenImage* image, const uint8_t* mask, int32_t maskPitch,
                                          const int32_t* curve, int32_t strength) {
    if (!Usable(image, mask, curve)) return MCV_ERR_NULL;
    const int32_t blockPairs = (image->width & ~15) / 2;
    WhitenBlocks(*image, mask, maskPitch, curve, strength, 0, blockPairs, BlockPair{});
    WhitenBlocks(*image, mask, maskPitch, curve, strength, blockPairs, image->width / 2, TailPair{});
    return MCV_OK;
}

int32_t _SkinWhitenByMask_YUV420_VUVU_neon(const SkinWhitenImage* image, const uint8_t* mask, int32_t maskPitch,
                                           const int32_t* curve, int32_t strength) {
    if constexpr (!verifyneon::kAvailable) {
        return mcvverify::SkinWhitenVuvuPortable(image, mask, maskPitch, curve, strength);
    } else {
        if (!Usable(image, mask, curve)) return MCV_ERR_NULL;
        const int32_t w = image->width, h = image->height;
        const int32_t blockPairs = (w & ~15) / 2;
        uint8_t* plane = image->luma + ptrdiff_t{w} * h;
        for (int32_t k = 0; k < h / 2; ++k) {
            uint8_t* y0 = image->luma + ptrdiff_t{2 * k} * image->lumaPitch;
            const uint8_t* m0 = mask + ptrdiff_t{2 * k} * maskPitch;
            verifyneon::WhitenRowPair(y0, y0 + image->lumaPitch, m0, m0 + maskPitch,
                                      plane + ptrdiff_t{k} * image->chromaPitch, curve, strength, blockPairs);
        }
        WhitenBlocks(*image, mask, maskPitch, curve, strength, blockPairs, w / 2, TailPair{});
        return MCV_OK;
    }
}

int32_t _SkinWhitenByMask_YUV420_VUVU_ARMv7(const SkinWhitenImage* image, const uint8_t* mask, int32_t maskPitch,
                                            const int32_t* curve, int32_t strength) {
    if (!Usable(image, mask, curve)) return MCV_ERR_NULL;
    // The columns a 16-column loop over the mask's stride leaves over.
    const int32_t firstPair = std::max(maskPitch & ~15, 0) / 2;
    WhitenBlocks(*image, mask, maskPitch, curve, strength, firstPair, image->width / 2, WhitenPair{});
    return MCV_OK;
}
