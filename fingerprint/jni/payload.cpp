#include "payload.h"

#include <cstring>

namespace fpjni {

int32_t WordAt(const void* bytes, size_t size, size_t offset) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    uint32_t word = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (in != nullptr && offset < size && i < size - offset) {
            word |= static_cast<uint32_t>(in[offset + i]) << (8 * i);
        }
    }
    int32_t value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

namespace {

// Length of the well-formed sequence at `p` (which is not the terminator), or
// 0 with `*bad` set to the length of the ill-formed part to replace.
size_t SequenceAt(const unsigned char* p, size_t* bad) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    size_t trail;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead == 0xC0) {  // only C0 80, the VM's form of U+0000
        trail = 1;
        high = 0x80;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
    } else if (lead == 0xE0) {  // no overlong three-byte forms
        trail = 2;
        low = 0xA0;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        trail = 2;
    } else {  // a stray continuation byte, C1, or a four-byte lead
        *bad = 1;
        return 0;
    }
    // The terminator is never a continuation byte, so this stops at it.
    size_t i = 1;
    for (; i <= trail; ++i) {
        if (p[i] < low || p[i] > high) break;
        low = 0x80;
        high = 0xBF;
    }
    if (i > trail) return trail + 1;
    *bad = i;
    return 0;
}

}  // namespace

bool IsModifiedUtf8(const char* text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t bad = 0;
    while (*p != 0) {
        const size_t n = SequenceAt(p, &bad);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

std::string ToModifiedUtf8(const char* text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t bad = 0;
    while (*p != 0) {
        const size_t n = SequenceAt(p, &bad);
        if (n != 0) {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        } else {
            out.append(kReplacement, 3);
            p += bad;
        }
    }
    return out;
}

}  // namespace fpjni
