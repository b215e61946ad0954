#include "zt_prop.h"

#include <cutils/properties.h>

#include <cstdlib>

#include "saturate_int.h"

namespace {

// The property, or the default when it is missing or empty, in a buffer of
// the system's property size.
struct PropertyText {
    char text[PROPERTY_VALUE_MAX];

    PropertyText(const char* key, const char* default_value) {
        text[0] = '\0';
        if (key == nullptr || __system_property_get(key, text) <= 0) {
            int i = 0;
            for (; default_value != nullptr && default_value[i] != '\0' && i < PROPERTY_VALUE_MAX - 1; ++i) {
                text[i] = default_value[i];
            }
            text[i] = '\0';
        }
    }
};

}  // namespace

uint8_t ZtPropGetUI08(const char* key, const char* default_value) {
    const PropertyText value(key, default_value);
    // The decimal value as the target's 32-bit atoi sees it (beyond the range
    // it saturates), then its low 8 bits.
    const long long v = std::strtoll(value.text, nullptr, 10);
    const int32_t clamped = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    return static_cast<uint8_t>(clamped & 0xFF);
}

int32_t ZtPropGetFloat(const char* key, const char* default_value) {
    const PropertyText value(key, default_value);
    double v = std::strtod(value.text, nullptr);
    // Values this large saturate the 16.16 result whatever their single
    // precision; limiting them first keeps the narrowing to float defined.
    if (v > 1e10) v = 1e10;
    if (v < -1e10) v = -1e10;
    return SaturateToInt32(static_cast<double>(static_cast<float>(v)) * 65536.0);
}

void ZtPropInit(uint8_t* switches) {
    switches[0] = ZtPropGetUI08("persist.camera.zt.file.en", "0");
    switches[1] = ZtPropGetUI08("persist.camera.zt.file.xy", "0");
    switches[2] = ZtPropGetUI08("persist.camera.zt.file.led", "0");
}
