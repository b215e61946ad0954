// Recognition and study on any template the decoder takes, with one of the
// template's own impressions as the probe (so that matches, links and
// learning are reached). Input: byte 0 picks the impression, byte 1 the
// strictness mode, the rest is the packed template (its header's payload
// length and CRC-32 rewritten to fit). Oracle: recognition gives one of its
// codes, the study 0 and a count of 0 to 4, the studied template packs into
// bytes that unpack and repack identically, and the heap holds afterwards
// what it held before.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "finger_template.h"
#include "fp_matcher.h"
#include "qsee/qsee_test.h"
#include "recognition.h"
#include "registration.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

TemplateHandle* Unpack(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return nullptr;
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    TemplateHandle* handle = nullptr;
    const int32_t result = templateUnPack(copy.get(), static_cast<int32_t>(bytes.size()), &handle);
    Check(result == FP_MATCHER_OK || result == FP_MATCHER_FAILED);
    return handle;
}

std::vector<uint8_t> Pack(TemplateHandle* handle) {
    const int32_t size = templateGetPackedSize(handle);
    Check(size > 0);
    const std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(size)]);
    Check(templatePack(handle, out.get()) == FP_MATCHER_OK);
    return std::vector<uint8_t>(out.get(), out.get() + size);
}

constexpr int32_t kModes[] = {0, 1, 2, 3, 256, 257};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12 || size > (1u << 20)) return 0;
    std::vector<uint8_t> stream(data + 2, data + size);
    const uint32_t n = static_cast<uint32_t>(stream.size() - 10);
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, stream.data() + 10, n));
    for (int i = 0; i < 4; ++i) {
        stream[1 + i] = static_cast<uint8_t>(crc >> (8 * i));
        stream[6 + i] = static_cast<uint8_t>(n >> (8 * i));
    }
    const int64_t before = qsee_test::Heap().live_blocks;
    TemplateHandle* handle = Unpack(stream);
    if (handle == nullptr) return 0;
    FingerTemplate* t = handle->pFingerTemplate;
    if (t->curTempNum > 0) {
        const int32_t slot = data[0] % t->curTempNum;
        FingerFeature* probe = fpm::CopyFeature(t->pFeature[slot], t->maxPoints);
        Check(probe != nullptr);
        probe->quality = 60;
        probe->coverage = 100;
        fpm::StudyRecord study;
        int32_t r = 0;
        const int32_t live = 0;
        const int32_t code = fpm::fingerFeatureRecognition(&r, probe, t, kModes[data[1] % 6], 1, &study, &live);
        Check(code == fpm::kOk || code == fpm::kErrNoPoint || code == fpm::kErrLiveness);
        if (code == fpm::kOk) {
            int32_t out[2] = {-9, -9};
            Check(fpm::studyFingerTemplate(t, probe, &study, out, 1) == fpm::kOk);
            Check(out[0] >= 0 && out[0] <= 4 && (out[0] == 0) == (out[1] == -1));
        }
        fpm::FreeFeature(probe);
    }
    const std::vector<uint8_t> once = Pack(handle);
    templateDelete(handle);
    TemplateHandle* again = Unpack(once);
    Check(again != nullptr);
    Check(Pack(again) == once);
    templateDelete(again);
    Check(qsee_test::Heap().live_blocks == before);
    return 0;
}
