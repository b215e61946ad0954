// The packed liveness value of a frame, from its GSC record.
#ifndef FPM_GSC_H
#define FPM_GSC_H

#include <cstdint>

namespace fpm {

constexpr int32_t kGscWords = 18;

// `record`: 18 words (untouched count, 8 untouched samples, HBD version word,
// HBD ADC base, touch count, 5 touch samples, GSC base), or null (gives 0).
int32_t GscValue(const int32_t* record);

}  // namespace fpm

#endif
