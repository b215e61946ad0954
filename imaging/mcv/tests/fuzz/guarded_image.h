// Test images for the colour-converter fuzz targets: the planes of a test
// image (tests/color_test_images.h), each copied into a buffer of its own with
// guard bytes before and after it. Under AddressSanitizer the guards are
// poisoned, so any touch stops the run where it happens; elsewhere (the ARM
// replay) they hold a pattern that Intact() checks.
#ifndef MCV_TESTS_FUZZ_GUARDED_IMAGE_H
#define MCV_TESTS_FUZZ_GUARDED_IMAGE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "osim_types.h"
#include "tests/color_test_images.h"

#if defined(__SANITIZE_ADDRESS__)
#define MCV_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MCV_FUZZ_ASAN 1
#endif
#endif
#if defined(MCV_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace colorfuzz {

using Bytes = std::vector<uint8_t>;

class GuardedImage {
public:
    static constexpr size_t kGuard = 64;  // a multiple of the sanitizer's 8-byte granule
    static constexpr uint8_t kPattern = 0xA7;

    // The planes of `img` and a descriptor over the copies: plane k of the
    // copy for plane k, and a pointer into one of img's planes (a contiguous
    // block's chroma) to the same place in its copy.
    explicit GuardedImage(const colortest::Image& img) : d(img.d) {
        for (const Bytes& p : img.planes) {
            buffers_.emplace_back(kGuard + p.size() + kGuard, kPattern);
            if (!p.empty()) std::memcpy(buffers_.back().data() + kGuard, p.data(), p.size());
            sizes_.push_back(p.size());
        }
        for (size_t i = 0; i < 4; ++i) {
            uint8_t*& plane = d.plane[i];
            if (i < img.planes.size() && img.d.plane[i] == img.planes[i].data()) {
                plane = Inner(i);  // an empty plane gets a place of its own too
                continue;
            }
            const uintptr_t at = reinterpret_cast<uintptr_t>(plane);
            for (size_t k = 0; k < img.planes.size() && plane != nullptr; ++k) {
                const uintptr_t start = reinterpret_cast<uintptr_t>(img.planes[k].data());
                if (at >= start && at <= start + img.planes[k].size()) {
                    plane = Inner(k) + (at - start);
                    break;
                }
            }
        }
        Poison(true);
    }
    ~GuardedImage() { Poison(false); }
    GuardedImage(const GuardedImage&) = delete;
    GuardedImage& operator=(const GuardedImage&) = delete;

    // The bytes of every plane, guards left out.
    std::vector<Bytes> Planes() const {
        std::vector<Bytes> out;
        for (size_t k = 0; k < buffers_.size(); ++k) {
            const uint8_t* p = buffers_[k].data() + kGuard;
            out.emplace_back(p, p + sizes_[k]);
        }
        return out;
    }

    // Every guard byte as it was put there.
    bool Intact() const {
#if defined(MCV_FUZZ_ASAN)
        return true;  // a touched guard has stopped the run already
#else
        for (size_t k = 0; k < buffers_.size(); ++k) {
            const Bytes& b = buffers_[k];
            for (size_t i = 0; i < kGuard; ++i) {
                if (b[i] != kPattern || b[kGuard + sizes_[k] + i] != kPattern) return false;
            }
        }
        return true;
#endif
    }

    OSIM_OFFSCREEN d;

private:
    uint8_t* Inner(size_t k) { return buffers_[k].data() + kGuard; }
    void Poison(bool on) {
#if defined(MCV_FUZZ_ASAN)
        for (size_t k = 0; k < buffers_.size(); ++k) {
            uint8_t* b = buffers_[k].data();
            if (on) {
                ASAN_POISON_MEMORY_REGION(b, kGuard);
                ASAN_POISON_MEMORY_REGION(b + kGuard + sizes_[k], kGuard);
            } else {
                ASAN_UNPOISON_MEMORY_REGION(b, buffers_[k].size());
            }
        }
#else
        (void)on;
#endif
    }

    std::vector<Bytes> buffers_;
    std::vector<size_t> sizes_;
};

// Reads the fuzzer's bytes front to back; zeros once they run out.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | U8();
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace colorfuzz

#endif
