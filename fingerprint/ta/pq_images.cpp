#include "pq_images.h"

namespace {

// Pair p, byte i: a pattern no two pairs share at any offset (the pair's
// number sits in the top two bits of every byte).
constexpr pq_image_pair MakePair(uint32_t p) {
    pq_image_pair pair{};
    for (uint32_t i = 0; i < PQ_FW_LEN; ++i) pair.fw[i] = static_cast<uint8_t>(p << 6 | ((i * 7u + (i >> 6)) & 0x3Fu));
    for (uint32_t i = 0; i < PQ_CFG_LEN; ++i) pair.cfg[i] = static_cast<uint8_t>(p << 6 | ((i * 5u + 1u) & 0x3Fu));
    return pair;
}

}  // namespace

extern "C" {
constexpr pq_image_pair pq_placeholder_images[4] = {MakePair(0), MakePair(1), MakePair(2), MakePair(3)};
}
