// Recognition and study on any template the decoder takes, with one of the
// template's own impressions as the probe (so that matches, links and
// learning are reached). Input: byte 0 picks the impression, byte 1 the
// strictness mode, the rest is the packed template (its header's payload
// length and CRC-32 rewritten to fit). Oracle: recognition gives one of its
// codes, the study 0 and a count of 0 to 4, the studied template packs into
// bytes that unpack and repack identically, and the heap holds afterwards
// what it held before.
#include <cstdint>
#include <vector>

#include "finger_template.h"
#include "fp_matcher.h"
#include "qsee/qsee_test.h"
#include "recognition.h"
#include "registration.h"
#include "template_fuzzing.h"

namespace {

using fpm_fuzz::Check;

constexpr int32_t kModes[] = {0, 1, 2, 3, 256, 257};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12 || size > (1u << 20)) return 0;
    std::vector<uint8_t> stream(data + 2, data + size);
    fpm_fuzz::FitHeader(&stream);
    const int64_t before = qsee_test::Heap().live_blocks;
    TemplateHandle* handle = fpm_fuzz::Unpack(stream);
    if (handle == nullptr) {
        qsee_test::ClearLog();
        return 0;
    }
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
    fpm_fuzz::CheckRepacksAndDelete(handle);
    Check(qsee_test::Heap().live_blocks == before);
    // The log stand-in keeps every line: drop them, or each run looks like a leak.
    qsee_test::ClearLog();
    return 0;
}
