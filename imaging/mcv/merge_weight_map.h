// The portable form of the merge-weight computation, which the vector form of
// the exported function must equal byte for byte.
#ifndef MCV_MERGE_WEIGHT_MAP_H
#define MCV_MERGE_WEIGHT_MAP_H

#include <cstdint>

namespace mcvverify {

void CalcMergeWeightMapPortable(const int32_t* records, uint8_t* weights, int32_t count, int32_t n);

}  // namespace mcvverify

#endif
