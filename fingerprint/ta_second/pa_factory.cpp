/*
 * Runs factory sensor tests one step per call: pa_cmd_factory zeroes the response, takes the step
 * from request bytes 1 to 4 and routes it through pq_mp_test. Step 0 creates, or zeroes for reuse,
 * the shared pa_mp context holding a stack of base frames, a stack of performance frames, a
 * working raw frame, a preprocessed frame and per-image results. Steps 2 and 8 each add one frame
 * to their stack; steps 3, 4 and 6 need at least one performance capture (state 2) and judge the
 * stored frames; step 7 frees the context. Steps 12 and 13 enter the aging mode and return to the
 * mode recorded on entry.
 */
#include "pa_factory.h"

#include <cstring>

#include "le_bytes.h"
#include "pa_log.h"
#include "pa_service.h"
#include "flat_field_stats.h"
#include "pqw_sensor.h"
#include "ta_util.h"

namespace {

constexpr int32_t kModeImage = 0;
constexpr int32_t kModeAging = 0x56;
constexpr int32_t kModeBase = 0x58;
// A capture slower than this is logged as an error but the frame is still used.
constexpr int64_t kSlowCaptureMs = 300;
constexpr int32_t kMinQuality = 15;
constexpr int32_t kFirstJudged = 5;  // images 5 to N - 1 are judged
constexpr uint32_t kConfigWaitMs = 100;
// The open/short test counts pixels whose frame difference lies more than this from the mean
// difference; up to kMaxOutliers of them still pass.
constexpr int32_t kOutlierMargin = 400;
constexpr int32_t kMaxOutliers = 25;
constexpr int32_t kSceneTemplates = 50;
// The flat test's pass marks.
constexpr int32_t kFlatMinAvgDiff = 800;
constexpr uint32_t kFlatMaxBad = 35;
constexpr uint32_t kFlatMaxSmall = 10;
constexpr uint32_t kFlatMaxBig = 5;

// The mode that was in force when step 12 ran, restored by step 13.
int32_t g_aging_mode = 0;

void Put(uint8_t* response, uint32_t at, int32_t v) { le::PutI32(response + at, v); }

uint32_t Pixels() {
    const pq_chip_info* chip = pq_chip();
    return static_cast<uint32_t>(chip->width) * static_cast<uint32_t>(chip->height);
}

// Frame k of a stack begins k * Pixels() elements in: on a 100 by 100 chip, frame 3 starts at
// element 30000.
uint16_t* Frame(uint16_t* stack, int32_t k) { return stack + static_cast<size_t>(k) * Pixels(); }

// Truncated toward zero, saturating, NaN as 0.
int32_t Truncate(double v) {
    // Only NaN compares unequal to itself.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Reads an immediate frame in mode 0 into `image`: the driver's result.
int32_t ReadFrame(uint16_t* image) {
    pq_frame frame{};
    frame.image = image;
    return pq_read_image_immediate(&frame, 0);
}

void FreeContext(pa_mp_context* c) {
    if (c == nullptr) return;
    pz_free(c->base_frames);
    pz_free(c->raw_frames);
    pz_free(c->raw);
    pz_free(c->pre);
    pz_free(c);
}

int32_t Init() {
    // An out-of-range configured count falls back to PA_MP_IMAGES_MAX.
    const int32_t n = pa_mp_image_num(PA_MP_TEST_IMAGE_NUM);
    PA_INFO("pq_mp_init:Mp_Test_Image_Num: %d", static_cast<int>(n));
    const uint32_t pixels = Pixels();
    // The blocks are sized for PA_MP_IMAGES_MAX frames, not for n, so a later step 0 reuses them
    // whatever count it reads.
    if (pa_mp == nullptr) {
        auto* c = static_cast<pa_mp_context*>(pz_malloc(sizeof(pa_mp_context)));
        if (c == nullptr) {
            PA_ERROR("pq_mp_init:pz_malloc failed.");
            return -1;
        }
        *c = pa_mp_context{};
        // Two stacks of 16-bit frames, one 16-bit working frame and one byte per pixel for the
        // preprocessed image.
        const uint32_t sizes[4] = {PA_MP_IMAGES_MAX * pixels * 2u, PA_MP_IMAGES_MAX * pixels * 2u, pixels * 2u,
                                   pixels};
        void* blocks[4] = {};
        for (int32_t i = 0; i < 4; ++i) {
            blocks[i] = pz_malloc(sizes[i]);
            // All four are attempted and each failure logged before the single check below
            // releases the context.
            if (blocks[i] == nullptr) PA_ERROR("pq_mp_init:pz_malloc failed %d.", static_cast<int>(i));
        }
        c->base_frames = static_cast<uint16_t*>(blocks[0]);
        c->raw_frames = static_cast<uint16_t*>(blocks[1]);
        c->raw = static_cast<uint16_t*>(blocks[2]);
        c->pre = static_cast<uint8_t*>(blocks[3]);
        if (c->base_frames == nullptr || c->raw_frames == nullptr || c->raw == nullptr || c->pre == nullptr) {
            FreeContext(c);
            return -1;
        }
        pa_mp = c;
    }
    pa_mp_context& c = *pa_mp;
    // A reset starts from zeroed stacks as a new context does.
    std::memset(c.base_frames, 0, PA_MP_IMAGES_MAX * pixels * 2u);
    std::memset(c.raw_frames, 0, PA_MP_IMAGES_MAX * pixels * 2u);
    std::memset(c.raw, 0, pixels * 2u);
    std::memset(c.pre, 0, pixels);
    std::memset(c.results, 0, sizeof c.results);
    c.image_num = n;
    // State 1 means initialised with no capture yet; both stack counters restart at 0.
    c.state = 1;
    c.base_count = 0;
    c.perf_count = 0;
    // Fills raw_image and pre_image from the two buffers; Performance and Reprocess write into
    // c.raw and then hand these images to preprocessor.
    pa_frame_images(reinterpret_cast<uint8_t*>(c.raw), c.pre, &c.raw_image, &c.pre_image);
    return 0;
}

int32_t FirmwareCheck(uint8_t* response) {
    uint8_t version[16] = {};
    const int32_t rc = pq_fw_version(version);
    // On a driver error the version is not copied and the response is left untouched.
    if (rc != 0) return rc;
    std::memcpy(response + PA_MP_FW_VERSION, version, sizeof version);
    Put(response, PA_MP_FW_OK, 1);
    return 0;
}

int32_t Performance(uint8_t* response) {
    if (pa_mp == nullptr) {
        PA_ERROR("pq_mp_performance:not init.");
        return -1;
    }
    pa_mp_context& c = *pa_mp;
    if (c.state < 1) {
        PA_ERROR("pq_mp_performance: status error %d.", static_cast<int>(c.state));
        return -1;
    }
    // perf_count fills slots 0 to image_num - 1 in order; a full stack refuses further captures.
    if (c.perf_count >= c.image_num) {
        PA_ERROR("pq_mp_performance:buff is full.");
        return -1;
    }
    const int32_t k = c.perf_count;
    // The current mode is restored on both exits after the switch to image mode.
    const int32_t mode = pq_remembered_mode();
    pq_set_mode(kModeImage);
    const int64_t t0 = ta_get_uptime();
    if (ReadFrame(c.raw) != 0) {
        PA_ERROR("pq_mp_performance: pq_read_image[%d] fail", static_cast<int>(k));
        pq_set_mode(mode);
        return -1;
    }
    // Only the read is timed; preprocessing is timed separately below.
    const int64_t capture = ta_get_uptime() - t0;
    if (capture > kSlowCaptureMs) {
        PA_ERROR("pq_mp_performance: pq_read_image timeout %dms", static_cast<int>(capture));
    } else {
        PA_INFO("pq_mp_performance: pq_read_image time %dms", static_cast<int>(capture));
    }
    const int64_t t1 = ta_get_uptime();
    const int32_t rc = preprocessor(&c.raw_image, &c.pre_image, &c.results[k]);
    const int64_t preprocess = ta_get_uptime() - t1;
    pq_set_mode(mode);
    // A frame the preprocessor refuses (a flat object) is kept all the same
    // for the flat test, with quality and coverage 0.
    if (rc != 0) {
        PA_ERROR("pq_mp_performance: preprocessor fail");
        c.results[k] = ImageResult{};
    }
    // The raw frame is kept in slot k whatever the preprocessor returned, and the slot is consumed
    // even on failure.
    std::memcpy(Frame(c.raw_frames, k), c.raw, Pixels() * 2u);
    // Each response array holds one 4-byte entry per image: image 3 writes at offset 12 of each.
    const auto at = static_cast<uint32_t>(4 * k);
    Put(response, PA_MP_CAPTURE_MS + at, static_cast<int32_t>(capture));
    Put(response, PA_MP_QUALITY + at, c.results[k].quality);
    Put(response, PA_MP_COVERAGE + at, c.results[k].coverage);
    Put(response, PA_MP_PREPROCESS_MS + at, static_cast<int32_t>(preprocess));
    // State 2 unlocks steps 3, 4 and 6.
    c.state = 2;
    ++c.perf_count;
    return rc == 0 ? 0 : -1;
}

// The context in state 2 (a performance capture taken), or null after the
// step's message.
pa_mp_context* Captured(const char* not_init, const char* status_error) {
    if (pa_mp == nullptr) {
        PA_ERROR("%s", not_init);
        return nullptr;
    }
    if (pa_mp->state < 2) {
        PA_ERROR("%s %d.", status_error, static_cast<int>(pa_mp->state));
        return nullptr;
    }
    return pa_mp;
}

int32_t ImageQuality(uint8_t* response) {
    pa_mp_context* c = Captured("pq_mp_image_quality:not init.", "pq_mp_image_quality: status error");
    if (c == nullptr) return -1;
    // Images from kFirstJudged on are judged from the stored results, with response entries
    // counted from 0 at image 5; a slot never captured still holds the zeroed result from step 0
    // and so fails. The first quality below kMinQuality writes flag 0 and stops, still returning
    // 0.
    for (int32_t k = kFirstJudged; k < c->image_num; ++k) {
        const ImageResult& r = c->results[k];
        const auto at = static_cast<uint32_t>(4 * (k - kFirstJudged));
        Put(response, PA_MP_QUALITY + at, r.quality);
        Put(response, PA_MP_COVERAGE + at, r.coverage);
        PA_INFO("image_quality[%d]: %d.", static_cast<int>(k), static_cast<int>(r.quality));
        if (r.quality < kMinQuality) {
            Put(response, PA_MP_QUALITY_OK, 0);
            return 0;
        }
    }
    Put(response, PA_MP_QUALITY_OK, 1);
    return 0;
}

// Performance image k preprocessed again into the context's image.
int32_t Reprocess(pa_mp_context& c, int32_t k, ImageResult* result) {
    // This overwrites c.raw, the last captured raw frame, with the stored one.
    std::memcpy(c.raw, Frame(c.raw_frames, k), Pixels() * 2u);
    return preprocessor(&c.raw_image, &c.pre_image, result);
}

int32_t SceneTest(uint8_t* response) {
    pa_mp_context* context = Captured("pq_mp_sceneTest:not init.", "pq_mp_sceneTest: status error");
    if (context == nullptr) return -1;
    pa_mp_context& c = *context;
    const int64_t start = ta_get_uptime();
    // enrolStart receives the maximum by address and may change it.
    int32_t max_templates = kSceneTemplates;
    EnrolSession* session = enrolStart(&max_templates);
    if (session == nullptr) {
        PA_ERROR("pq_mp_sceneTest: Init session fail");
        return -1;
    }
    int32_t result = 0;
    TemplateHandle* tmpl = nullptr;
    // Every judged image must preprocess with quality at least kMinQuality and be accepted by the
    // session, or the test fails and stops enrolling.
    for (int32_t k = kFirstJudged; k < c.image_num && result == 0; ++k) {
        ImageResult r{};
        if (Reprocess(c, k, &r) != 0 || r.quality < kMinQuality) {
            PA_ERROR("pq_mp_sceneTest: quality unqualified");
            result = -1;
        } else if (enrolAddImage(session, &c.pre_image, &r) != 0) {
            PA_ERROR("pq_mp_sceneTest: enrolAddImage error");
            result = -1;
        }
    }
    if (result == 0 && enrolGetTemplate(session, &tmpl) != 0) {
        PA_ERROR("pq_mp_sceneTest: enrolGetTemplate error");
        result = -1;
    }
    // Each judged image is matched against the one template: the first match writes the scene flag
    // 1 and ends the loop, a reprocess failure just skips that image, and no match at all leaves
    // the flag 0 with result 0.
    for (int32_t k = kFirstJudged; k < c.image_num && result == 0; ++k) {
        ImageResult r{};
        int32_t index = -1;
        int32_t score = 0;
        if (Reprocess(c, k, &r) != 0) {
            PA_ERROR("pq_mp_sceneTest: Verify faile");
            continue;
        }
        TemplateHandle* candidates[1] = {tmpl};
        int32_t update = 0;
        // Nothing learns here: study flag 0.
        const int32_t rc = identifyImage(&c.pre_image, candidates, 1, &index, &score, &r, &update, 0, 0);
        if (rc != 0) {
            PA_ERROR("pq_mp_sceneTest: Verify opt error");
            result = -1;
        } else if (index >= 0) {
            Put(response, PA_MP_SCENE_OK, 1);
            break;
        } else {
            PA_INFO("pq_mp_sceneTest: Verify faile");
        }
    }
    // The session is finished on every path that started it.
    enrolFinish(session);
    // The elapsed time is written on failure as well.
    Put(response, PA_MP_SCENE_MS, static_cast<int32_t>(ta_get_uptime() - start));
    return result;
}

int32_t DefectDetection(uint8_t* response) {
    const uint32_t pixels = Pixels();
    auto* a = static_cast<uint16_t*>(pz_malloc(pixels * 2u));
    auto* b = static_cast<uint16_t*>(pz_malloc(pixels * 2u));
    int32_t result = -1;
    uint8_t answer = 0;
    if (a == nullptr || b == nullptr) {
        PA_ERROR("pq_mp_defect_detection: pz_malloc failed.");
    } else {
        pq_set_mode(kModeAging);
        // Configuration 1 precedes frame a and configuration 2 frame b, each followed by a 100 ms
        // wait; the answer byte is not read.
        pq_cfg_download(1, &answer);
        ta_delay(kConfigWaitMs);
        if (ReadFrame(a) != 0) {
            PA_ERROR("pq_mp_defect_detection: pq_read_image_a fail.");
        } else {
            pq_cfg_download(2, &answer);
            ta_delay(kConfigWaitMs);
            if (ReadFrame(b) != 0) {
                PA_ERROR("pq_mp_defect_detection: pq_read_image_b fail.");
            } else {
                result = pa_mp_open_short(a, b, pixels);
            }
        }
        // Every exit after the first configuration gives the sensor back its own.
        pq_cfg_download(0, &answer);
        ta_delay(kConfigWaitMs);
        pq_set_mode(kModeImage);
    }
    pz_free(a);
    pz_free(b);
    // Result 0 (no outliers) and 1 (at most kMaxOutliers) both pass; -1 covers allocation, read
    // and threshold failures alike.
    if (result == 0 || result == 1) {
        Put(response, PA_MP_DEFECT_OK, 1);
        return 0;
    }
    return -1;
}

int32_t FlatInputTest(uint8_t* response) {
    pa_mp_context* context = Captured("pq_mp_FlatInputTest:not init.", "pq_mp_FlatInputTest: status error");
    if (context == nullptr) return -1;
    pa_mp_context& c = *context;
    constexpr int32_t kListed = 5;
    auto* bases = static_cast<const uint16_t**>(pz_malloc(kListed * sizeof(uint16_t*)));
    auto* flats = static_cast<const uint16_t**>(pz_malloc(kListed * sizeof(uint16_t*)));
    if (bases == nullptr || flats == nullptr) {
        PA_ERROR("pq_mp_FlatInputTest:pz_malloc failed %d.", static_cast<int>(kListed));
        pz_free(bases);
        pz_free(flats);
        return -1;
    }
    // The lists take the last five frames of each stack: with image_num 20, frames 15 to 19 of the
    // base stack from step 8 and of the performance stack from step 2.
    const int32_t first = c.image_num - kListed;
    for (int32_t i = 0; i < kListed; ++i) {
        PA_INFO("copy data start %d frame", static_cast<int>(first + i));
        bases[i] = Frame(c.base_frames, first + i);
        flats[i] = Frame(c.raw_frames, first + i);
    }
    const int32_t count = c.image_num - kListed;
    PA_INFO("PiexlTest total %d frame, st frame %d", static_cast<int>(count), static_cast<int>(first));
    const pq_chip_info* chip = pq_chip();
    const PiexlTestInput input{bases, flats, count, count};
    const PiexlTestSize size{chip->height, chip->width};
    PiexlTestOutput out{};
    const int32_t rc = PiexlTest(&input, &out, &size);
    pz_free(bases);
    pz_free(flats);
    if (rc != 0) {
        PA_ERROR("pq_mp_FlatInputTest: piexl test err %d", static_cast<int>(rc));
        // On failure the pass flag and every byte from the flat average difference to the end of
        // the response are cleared, and the test's own code is returned.
        std::memset(response + PA_MP_FLAT_OK, 0, 4);
        std::memset(response + PA_MP_FLAT_AVG_DIFF, 0, PA_MP_RESPONSE_BYTES - PA_MP_FLAT_AVG_DIFF);
        return rc;
    }
    PA_INFO("m_avgDiffVal:%d\n, m_badPixelNum:%d\n, m_localsmallbadpixelNum:%d\n, m_localbigbadpixelNum:%d\n, "
            "m_isBadLine:%d\n.",
            static_cast<int>(out.m_avgDiffVal), static_cast<int>(out.m_badPixelNum),
            static_cast<int>(out.m_localsmallbadpixelNum), static_cast<int>(out.m_localbigbadpixelNum),
            static_cast<int>(out.m_isBadLine));
    PA_INFO("m_noise:%d, m_allTiltAngle*1000:%d, m_blockTiltAngleMax*1000:%d.", static_cast<int>(Truncate(out.m_noise)),
            static_cast<int>(Truncate(static_cast<double>(out.m_allTiltAngle * 1000.0f))),
            static_cast<int>(Truncate(static_cast<double>(out.m_blockTiltAngleMax * 1000.0f))));
    // The average difference is written as 16 bits, the pixel counts as 32.
    le::Put16(response + PA_MP_FLAT_AVG_DIFF, out.m_avgDiffVal);
    le::Put32(response + PA_MP_FLAT_BAD, out.m_badPixelNum);
    le::Put32(response + PA_MP_FLAT_SMALL, out.m_localsmallbadpixelNum);
    le::Put32(response + PA_MP_FLAT_BIG, out.m_localbigbadpixelNum);
    // All four marks must hold: an average difference of exactly 800 fails, while 35 bad, 10 small
    // and 5 big pixels still pass.
    const bool pass = out.m_avgDiffVal > kFlatMinAvgDiff && out.m_badPixelNum <= kFlatMaxBad &&
                      out.m_localsmallbadpixelNum <= kFlatMaxSmall && out.m_localbigbadpixelNum <= kFlatMaxBig;
    Put(response, PA_MP_FLAT_OK, pass ? 1 : 0);
    if (!pass) PA_ERROR("pq_mp_FlatInputTest: piexl test fail");
    return 0;
}

int32_t CaptureBase() {
    if (pa_mp == nullptr) {
        PA_ERROR("pq_mp_caputre_base_image:not init.");
        return -1;
    }
    pa_mp_context& c = *pa_mp;
    if (c.base_count >= c.image_num) {
        PA_ERROR("pq_mp_caputre_base_image:buff is full.");
        return -1;
    }
    // The mode in force is restored after the base read, whether or not it succeeded.
    const int32_t mode = pq_remembered_mode();
    // Raised only: the next start-up calibration lowers it.
    pq_base_update_signal(1);
    pq_set_mode(kModeBase);
    const int32_t rc = ReadFrame(Frame(c.base_frames, c.base_count));
    pq_set_mode(mode);
    if (rc != 0) {
        PA_ERROR("pq_mp_caputre_base_image:pq_read_image_a fail.");
        return -1;
    }
    // The count advances only on a successful read, so a failed capture is retried into the same
    // slot.
    ++c.base_count;
    return 0;
}

int32_t ImageNum(uint8_t* response) {
    if (pa_mp == nullptr) {
        PA_ERROR("pq_mp_GetTestImageNum:not init.");
        return -1;
    }
    Put(response, PA_MP_IMAGE_NUM, pa_mp->image_num);
    return 0;
}

int32_t Configuration(int32_t kind) {
    uint8_t answer = 0;
    // The sensor answer byte is not read; each download is followed by the 100 ms wait.
    const int32_t rc = pq_cfg_download(kind, &answer);
    ta_delay(kConfigWaitMs);
    return rc;
}

}  // namespace

extern "C" {

pa_mp_context* pa_mp = nullptr;

int32_t pa_mp_image_num(int32_t configured) {
    // For example a configured count above PA_MP_IMAGES_MAX yields PA_MP_IMAGES_MAX with an error
    // logged.
    if (configured >= PA_MP_IMAGES_MIN && configured <= PA_MP_IMAGES_MAX) return configured;
    PA_ERROR("pq_mp_init:Mp_Test_Image_Num is invalid.");
    return PA_MP_IMAGES_MAX;
}

void pa_mp_release(void) {
    FreeContext(pa_mp);
    // Clearing the pointer makes the next step 0 allocate anew, and steps 2, 3, 4, 6, 8 and 9
    // report not init until then.
    pa_mp = nullptr;
}

int32_t pa_mp_open_short(const uint16_t* a, const uint16_t* b, uint32_t n) {
    if (n == 0) return 0;
    uint64_t sum = 0;
    // Each absolute difference is at most 65535, so the 64-bit sum cannot overflow for any 32-bit
    // pixel count.
    for (uint32_t i = 0; i < n; ++i) sum += static_cast<uint32_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    const auto mean = static_cast<int32_t>(sum / n);
    // The band is the mean plus or minus kOutlierMargin, floored at 0: mean 1000 gives 600 to
    // 1400, mean 300 gives 0 to 700.
    const int32_t low = mean > kOutlierMargin ? mean - kOutlierMargin : 0;
    const int32_t high = mean + kOutlierMargin;
    int32_t outliers = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        if (d < low || d > high) {
            PA_INFO("pixeDiff[%d] = 0x%0x", static_cast<int>(i), static_cast<unsigned>(d));
            ++outliers;
        }
    }
    PA_INFO("m_pixelOpenShortNum = 0x%x", static_cast<unsigned>(outliers));
    PA_INFO("pixelSum = 0x%x", static_cast<unsigned>(sum));
    PA_INFO("pixelAvg = 0x%x", static_cast<unsigned>(mean));
    // 0 when no pixel lies outside the band, 1 for 1 to kMaxOutliers outliers, otherwise -1.
    if (outliers == 0) return 0;
    if (outliers <= kMaxOutliers) return 1;
    PA_ERROR("open short test no pass");
    return -1;
}

int32_t pq_mp_test(uint8_t* response, int32_t step) {
    PA_INFO("pq_mp_test: Step %d.", static_cast<int>(step));
    // Steps 10 and 11 download configurations 3 and 4; an unknown step returns -1.
    switch (step) {
        case 0: return Init();
        case 1: return FirmwareCheck(response);
        case 2: return Performance(response);
        case 3: return ImageQuality(response);
        case 4: return SceneTest(response);
        case 5: return DefectDetection(response);
        case 6: return FlatInputTest(response);
        case 7: pa_mp_release(); return 0;
        case 8: return CaptureBase();
        case 9: return ImageNum(response);
        case 10: return Configuration(3);
        case 11: return Configuration(4);
        case 12:
            g_aging_mode = pq_remembered_mode();
            PA_ERROR("pq_mp_test, aging test start: get first mode %d.", static_cast<int>(g_aging_mode));
            return pq_set_mode(kModeAging);
        case 13:
            // Step 13 changes nothing and returns 0 unless the remembered mode is still the aging
            // mode.
            if (pq_remembered_mode() != kModeAging) return 0;
            PA_ERROR("pq_mp_test, aging test stop: set back to last mode.");
            return pq_set_mode(g_aging_mode);
        default:
            PA_ERROR("pq_mp_test: unknow case.");
            return -1;
    }
}

void pa_cmd_factory(const uint8_t* request, uint32_t length, uint8_t* response) {
    // Every step's fields start at zero, and a request shorter than 5 bytes gives -1 without
    // running a step.
    std::memset(response, 0, PA_MP_RESPONSE_BYTES);
    const int32_t rc = length < 5 ? -1 : pq_mp_test(response, le::GetI32(request + 1));
    // Only the low byte of the step's result is relayed: -1 reads as 0xFF.
    response[2048] = static_cast<uint8_t>(rc & 0xFF);
}

}  // extern "C"
