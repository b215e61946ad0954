// The factory test steps. Frames are read with the driver, judged here and
// dumped as CSV text and BMP pictures under the storage root.
#include "factory_steps.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "le_bytes.h"
#include "pixel_consistency.h"
#include "pq_sensor.h"
#include "pz_root_files.h"
#include "pz_service.h"
#include "ta_util.h"

namespace {

// Frames are 60 rows of 128 columns, 7680 pixels in all. Raw frames store each pixel as two
// little-endian bytes, which Pixel reads.
constexpr int32_t kRows = 60;
constexpr int32_t kCols = 128;
constexpr int32_t kPixels = kRows * kCols;
// The two driver modes that SetMode switches between. Raw captures for base images, defect,
// consistency and aging run in the debug mode; performance and scene captures run in the image
// mode.
constexpr int32_t kModeImage = 0;
constexpr int32_t kModeDebug = 0x56;
// A performance capture that takes more than 300 ms reports capture speed 0. For example, 300 ms
// still gives 1 and 301 ms gives 0.
constexpr int32_t kSlowCaptureMs = 300;
// A quality below 15 fails both the image quality step and the one-stop step. A coverage below 65
// fails only the one-stop step.
constexpr int32_t kMinQuality = 15;
constexpr int32_t kMinCoverage = 65;
constexpr int64_t kOneStopLimitMs = 501;  // the whole one-stop run, capture to verification
// The per-pixel rise is taken as a signed 16-bit difference, so a pixel whose value drops also
// falls below this level.
constexpr int32_t kDefectLevel = 320;    // a healthy pixel rises more under the DAC step
constexpr int32_t kMaxDefects = 35;      // the message still says 25, as the tools expect
// The consistency step passes when the mean of the 30 largest inner pixels minus the mean of the
// 30 smallest is at most this.
constexpr int32_t kMaxSpread = 2700;
constexpr int32_t kExtremes = 30;
// Registers read and written by the defect detection. Only the low byte of the tcode register is
// used, as the divisor of the DAC step.
constexpr uint16_t kRegTcode = 0x088E;
constexpr uint16_t kRegDac12Bit9 = 0x089C;
constexpr uint16_t kRegDac3Bit9 = 0x08A6;
constexpr uint16_t kRegChecksum = 0x093E;
// Each of these six registers packs two 8-bit DAC values, one in the low byte and one in the high
// byte. Their ninth bits live in the two bit9 registers. kDacLogs is indexed in step with this
// table.
constexpr uint16_t kDacRegs[6] = {0x0898, 0x089A, 0x089E, 0x08A0, 0x08A2, 0x08A4};
const char* const kDacLogs[6] = {"[%-20s]cur_dac1: 0x%04x", "[%-20s]cur_dac2: 0x%04x", "[%-20s]cur_dac3: 0x%04x",
                                 "[%-20s]cur_dac4: 0x%04x", "[%-20s]cur_dac5: 0x%04x", "[%-20s]cur_dac6: 0x%04x"};

// The mode the aging steps saved.
int32_t g_aging_mode = 0;

// Stores v as 32 little-endian bits at byte offset `at` of the record. Negative values go in as
// two's complement, so -1 becomes four 0xFF bytes.
void Put(uint8_t* record, uint32_t at, int32_t v) { le::Put32(record + at, static_cast<uint32_t>(v)); }

// Keeps pz_state.current_mode in step with the driver, so later steps can read the mode and
// restore it.
void SetMode(int32_t mode) {
    pz_state.current_mode = mode;
    pq_set_mode(mode);
}

// Root + the formatted name.
void DumpPath(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// vsnprintf truncates a long name to fit PZ_PATH_MAX. When pz_root_path fails, the caller gets an
// empty path rather than leftover bytes.
void DumpPath(char* out, const char* format, ...) {
    char name[PZ_PATH_MAX];
    va_list args;
    va_start(args, format);
    std::vsnprintf(name, sizeof name, format, args);
    va_end(args);
    if (pz_root_path(out, name) != 0) out[0] = '\0';
}

// Pixel i sits at byte offset 2*i. For example, the bytes 0x34 0x12 give 0x1234.
uint16_t Pixel(const uint8_t* frame, int32_t i) { return le::Get16(frame + 2 * i); }

// Converts a whole raw frame into host-order values, the form that pz_write_csv and
// Pixel_GetConsistency take.
void ToPixels(const uint8_t* frame, uint16_t* out) {
    for (int32_t i = 0; i < kPixels; ++i) out[i] = Pixel(frame, i);
}

// The static buffer keeps 7680 values off the stack. Because every call shares it, calls must not
// overlap.
int32_t DumpCsv(const char* path, const uint8_t* frame) {
    static uint16_t values[kPixels];
    ToPixels(frame, values);
    return pz_write_csv(path, values, kRows, kCols);
}

// Describes a 16-bit single-channel 128x60 frame over `buffer`. The buffer must hold
// PQ_MP_RAW_BYTES. The defect step also lays this over pre_work.
SensorImage RawImage(uint8_t* buffer) {
    SensorImage image{};
    image.buffer = buffer;
    image.width = kCols;
    image.height = kRows;
    image.bits_per_pixels = 16;
    image.channels = 1;
    image.capacity = PQ_MP_RAW_BYTES;
    image.frame_count = 1;
    return image;
}

void LogPixels(const char* name, const char* format, const uint8_t* frame) {
    // Logs the 20 pixels 3000 to 3019, which are row 23, columns 56 to 75 (3000 = 23*128 + 56).
    for (int32_t i = 3000; i < 3020; ++i) TA_INFO(name, format, i, Pixel(frame, i));
}

void ClearWorkFrames(pq_mp_test_area& t) {
    // Both buffers are cleared for PQ_MP_RAW_BYTES, including pre_work, which the defect step also
    // fills as a 16-bit frame.
    ta_memset(t.raw_work, 0, PQ_MP_RAW_BYTES);
    ta_memset(t.pre_work, 0, PQ_MP_RAW_BYTES);
}

// The test area, or null with `message` logged when step 0 has not made it.
pq_mp_test_area* TestArea(const char* name, const char* message) {
    if (pMpTestData == nullptr) TA_INFO(name, message);
    return pMpTestData;
}

// Milliseconds since `mark`, which moves on to now.
int32_t Lap(int64_t& mark) {
    const int64_t now = ta_get_uptime();
    // Successive laps split the elapsed time without gaps. For example, a mark of 1000 and a now
    // of 1250 give 250, and the mark moves to 1250.
    const auto elapsed = static_cast<int32_t>(now - mark);
    mark = now;
    return elapsed;
}

// The template of a one-image enrolment of the preprocessed work frame, for
// the one-stop and scene tests. Null after the logged failure (the session
// finished); `ms` takes the enrolment and template times since `mark`.
EnrolSession* EnrolWorkFrame(const char* name, pq_mp_test_area& t, TemplateHandle** tmpl, int32_t ms[2],
                             int64_t& mark) {
    int32_t max_templates = 50;
    // enrolStartEx takes the limit by pointer; nothing here reads it back afterwards.
    EnrolSession* session = enrolStartEx(&max_templates);
    if (session == nullptr) {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: Init session fail");
        return nullptr;
    }
    ImageResult result{};
    // On every failure the session is finished before null is returned, so callers never need to
    // finish it themselves.
    if (enrolAddImage(session, &t.pre_image, &result) != 0) {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: enrolAddImage error");
        enrolFinish(session);
        return nullptr;
    }
    // This first lap covers session start and adding the image. The second lap covers fetching the
    // template.
    ms[0] = Lap(mark);
    if (enrolGetTemplate(session, tmpl) != 0) {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: enrolGetTemplate error");
        enrolFinish(session);
        return nullptr;
    }
    ms[1] = Lap(mark);
    // The session must go to IdentifyAndFinish, which finishes it. tmpl is used only while the
    // session lives.
    return session;
}

// Identifies the preprocessed work frame against the session's template and
// finishes the session: false after the logged failure. The probe the
// identification holds for a study goes at once (nothing learns here, and the
// template it matched goes with the session).
bool IdentifyAndFinish(const char* name, pq_mp_test_area& t, EnrolSession* session, TemplateHandle* tmpl,
                       int32_t* index, int32_t* ratio) {
    // There is a single candidate. Callers treat a negative index as no match.
    TemplateHandle* candidates[1] = {tmpl};
    // results[0] is given as the result slot, the same slot preprocessing filled. The one-stop
    // step reads its quality and coverage afterwards.
    const int32_t rc = identifyImage(&t.pre_image, candidates, 1, index, ratio, &t.results[0], 0, 0);
    pz_templateStudy(nullptr);
    enrolFinish(session);
    // rc is checked only after the session is finished, so the failure path still releases it.
    if (rc != 0) {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: Verify opt error");
        return false;
    }
    return true;
}

void pq_mp_init() {
    const char* name = "pq_mp_init";
    // The area is allocated and zeroed only once. A repeated step 0 keeps the counts and stored
    // frames and resets only the state and the two descriptors.
    if (pMpTestData == nullptr) {
        pMpTestData = static_cast<pq_mp_test_area*>(pz_malloc(sizeof(pq_mp_test_area)));
        if (pMpTestData == nullptr) {
            TA_ERROR(name, "[%-20s]pq_mp_init:qsee_malloc failed.");
            return;
        }
        ta_memset(pMpTestData, 0, static_cast<int32_t>(sizeof(pq_mp_test_area)));
    }
    pq_mp_test_area& t = *pMpTestData;
    // State 1 allows the performance step, which raises it to 2. The image quality and flat input
    // steps require 2.
    t.state = 1;
    t.raw_image = RawImage(t.raw_work);
    t.pre_image = SensorImage{};
    t.pre_image.buffer = t.pre_work;
    t.pre_image.width = kCols;
    t.pre_image.height = kRows;
    // The preprocessed image is 8 bits per pixel in a PQ_MP_PRE_BYTES buffer, unlike the 16-bit
    // raw work frame.
    t.pre_image.bits_per_pixels = 8;
    t.pre_image.channels = 1;
    t.pre_image.capacity = PQ_MP_PRE_BYTES;
    t.pre_image.frame_count = 1;
}

// The open/short test's DAC step on the six registers of two 8-bit values;
// the registers it changes, in the order they are written back.
struct DacStep {
    uint16_t saved[9];  // 0x0898, 0x089A, 0x089E, 0x08A0, 0x08A2, 0x08A4, 0x089C, 0x08A6, 0x093E
    // Set just before the first register write, so paths refused earlier restore nothing. saved is
    // read only when this is true.
    bool changed = false;
};

void RestoreDac(const DacStep& step) {
    static const uint16_t kOrder[9] = {0x0898, 0x089A, 0x089E, 0x08A0, 0x08A2, 0x08A4,
                                       kRegDac12Bit9, kRegDac3Bit9, kRegChecksum};
    // Writes all nine saved values back. The checksum goes last, after the eight registers it
    // covers, as in RaiseDac.
    for (int32_t i = 0; i < 9; ++i) pq_write_reg(kOrder[i], step.saved[i]);
}

// Raises the twelve 9-bit values by delta, keeping the checksum, and saves
// what it overwrites.
void RaiseDac(const char* name, DacStep& step, uint16_t delta) {
    uint16_t bit12 = 0;
    uint16_t bit3 = 0;
    pq_read_reg(kRegDac12Bit9, &bit12);
    TA_INFO(name, "[%-20s]DAC12_bit9::::::::: 0x%04x", static_cast<uint32_t>(bit12 >> 8));
    pq_read_reg(kRegDac3Bit9, &bit3);
    TA_INFO(name, "[%-20s]DAC3_bit9::::::::: 0x%04x", static_cast<uint32_t>(bit3 & 0xFFu));
    // Gathers the twelve ninth bits: bits 0 to 7 from the high byte of DAC12_bit9 and bits 8 to 11
    // from the low nibble of DAC3_bit9. For example, 0xA500 and 0x0003 give 0x3A5.
    const uint32_t bits = static_cast<uint32_t>(bit12 >> 8) | (bit3 & 0x0Fu) << 8;
    uint32_t new_bits = 0;
    uint16_t written[6];
    for (int32_t i = 0; i < 6; ++i) {
        pq_read_reg(kDacRegs[i], &step.saved[i]);
        const uint16_t w = step.saved[i];
        TA_INFO(name, kDacLogs[i], static_cast<uint32_t>(w));
        // Value 2i is the low byte and value 2i+1 the high byte, each widened with its ninth bit
        // before delta is added. For example, w = 0x10F0 with ninth bits 1 and 0 and delta 8 gives
        // lo 0x1F8 and hi 0x018. The written word is 0x18F8 and the new ninth bits are 1 and 0.
        const uint32_t lo = ((w & 0xFFu) | ((bits >> (2 * i)) & 1u) << 8) + delta;
        const uint32_t hi = ((w >> 8u) | ((bits >> (2 * i + 1)) & 1u) << 8) + delta;
        // Only bit 8 of each sum is kept as the new ninth bit; anything above it is dropped.
        new_bits |= ((lo >> 8) & 1u) << (2 * i) | ((hi >> 8) & 1u) << (2 * i + 1);
        written[i] = static_cast<uint16_t>((hi & 0xFFu) << 8 | (lo & 0xFFu));
    }
    // The original bit9 registers are kept for RestoreDac alongside the six DAC words.
    step.saved[6] = bit12;
    step.saved[7] = bit3;
    // new12 keeps the low byte of DAC12_bit9. new3 keeps the upper twelve bits of DAC3_bit9, and
    // new_bits >> 8 fits its low nibble because only twelve bits are ever set.
    const auto new12 = static_cast<uint16_t>((bit12 & 0x00FFu) | (new_bits & 0xFFu) << 8);
    const auto new3 = static_cast<uint16_t>((bit3 & 0xFFF0u) | (new_bits >> 8));
    TA_INFO(name, "[%-20s]----------------------------------->>>>>>>>");
    // Marked before any write, so a restore covers every register touched from here on.
    step.changed = true;
    // Write order: the first four DAC words, the DAC12_bit9 register, the last two words, the
    // DAC3_bit9 register, and finally the checksum.
    for (int32_t i = 0; i < 4; ++i) pq_write_reg(kDacRegs[i], written[i]);
    TA_INFO(name, "[%-20s]-----------------((write new DAC12_bit9))------------------");
    pq_write_reg(kRegDac12Bit9, new12);
    for (int32_t i = 4; i < 6; ++i) pq_write_reg(kDacRegs[i], written[i]);
    TA_INFO(name, "[%-20s]high_8: 0x%04x", static_cast<uint32_t>(bit3 >> 8));
    TA_INFO(name, "[%-20s]-----------------((write new DAC3_bit9))------------------");
    pq_write_reg(kRegDac3Bit9, new3);
    TA_INFO(name, "[%-20s]-----------------------------------");
    TA_INFO(name, "[%-20s]-----------------write new CheckSum------------------");
    pq_read_reg(kRegChecksum, &step.saved[8]);
    TA_INFO(name, "[%-20s]cur_checkSum = %d", step.saved[8]);
    // The sum of the eight registers and the checksum stays as it was.
    uint16_t sum = step.saved[8];
    // All arithmetic is modulo 65536. For example, an old checksum of 0x1000 with one word going
    // from 0x10F0 to 0x18F8 (a rise of 0x808) gives 0x07F8.
    for (int32_t i = 0; i < 6; ++i) sum = static_cast<uint16_t>(sum + step.saved[i] - written[i]);
    sum = static_cast<uint16_t>(sum + bit12 - new12 + bit3 - new3);
    TA_INFO(name, "[%-20s]newCheckSum = %d", sum);
    pq_write_reg(kRegChecksum, sum);
}

}  // namespace

extern "C" {

// The one test area that every step shares. It is null before step 0 and again after step 7.
pq_mp_test_area* pMpTestData = nullptr;

void pq_mp_release(void) {
    // The pointer is nulled so later steps report "not init" until step 0 runs again.
    pz_free(pMpTestData);
    pMpTestData = nullptr;
}

// Captures a debug-mode raw frame into the next free base slot; the record argument is not used.
// It returns -1 only when the area is missing or all PQ_MP_FRAMES slots are taken.
int32_t pq_mp_CaptureBaseImgae(uint8_t*) {
    const char* name = "pq_mp_CaptureBaseImgae";
    if (pMpTestData == nullptr) return -1;
    pq_mp_test_area& t = *pMpTestData;
    if (t.base_count >= PQ_MP_FRAMES) {
        TA_INFO(name, "[%-20s]pq_mp_caputre_base_image:buff is full.");
        return -1;
    }
    const int32_t saved = pz_state.current_mode;
    SetMode(kModeDebug);
    SensorImage image = RawImage(t.base_frames[t.base_count]);
    if (pq_read_image_kb(&image) == 0) {
        ++t.base_count;
        pq_start_sampling();
        SetMode(saved);
    } else {
        TA_INFO(name, "[%-20s]pq_mp_caputre_base_image:pq_read_image_a fail.");
    }
    return 0;
}

int32_t pq_mp_performance(uint8_t* record) {
    const char* name = "pq_mp_performance";
    // The state must be at least 1, so step 0 has to come first.
    if (pMpTestData == nullptr || pMpTestData->state < 1) {
        TA_INFO(name, "[%-20s]pq_mp_performance: status error %d.", pMpTestData ? pMpTestData->state : 0);
        return -1;
    }
    pq_mp_test_area& t = *pMpTestData;
    if (t.run_count >= PQ_MP_FRAMES) {
        TA_INFO(name, "[%-20s]pq_mp_performance:buff is full.");
        return -1;
    }
    // Each run fills slot run_count, so at most PQ_MP_FRAMES runs fit until the area is released.
    const int32_t run = t.run_count;
    const int32_t saved = pz_state.current_mode;
    // The mode saved here is restored on every exit after the switch.
    if (saved != kModeImage) SetMode(kModeImage);
    ClearWorkFrames(t);
    const int64_t t0 = ta_get_uptime();
    if (pq_read_image_kb(&t.raw_image) != 0) {
        TA_INFO(name, "[%-20s]pq_mp_performance: pq_read_image[%d] fail", run);
        SetMode(saved);
        return -1;
    }
    // The timing covers only pq_read_image_kb, not the dumps or preprocessing.
    const int64_t elapsed = ta_get_uptime() - t0;
    TA_INFO(name, "[%-20s]t1-t0= %lld", static_cast<long long>(elapsed));
    t.capture_ms[run] = static_cast<int32_t>(elapsed);
    if (elapsed > kSlowCaptureMs) {
        TA_INFO(name, "[%-20s]pq_mp_2nd_test: pq_read_image timeout %d", static_cast<int32_t>(elapsed));
    } else {
        TA_INFO(name, "[%-20s]pq_mp_performance: pq_read_image time %lldms", static_cast<long long>(elapsed));
    }
    char path[PZ_PATH_MAX];
    DumpPath(path, "performance%d.csv", run);
    // The raw CSV is written before preprocessing, so it exists even when preprocessing fails.
    DumpCsv(path, t.raw_work);
    // results[run] receives this run's quality and coverage, which the image quality step reads
    // later.
    if (preprocessor(&t.raw_image, &t.pre_image, &t.results[run]) != 0) {
        TA_INFO(name, "[%-20s]pq_mp_performance: preprocessor fail");
        SetMode(saved);
        return -1;
    }
    SetMode(saved);
    DumpPath(path, "performance%d.bmp", run);
    pz_write_bmp(path, t.pre_work, kCols, kRows);
    // The per-run copies outlive the work frames; the flat input step reads raw_frames.
    ta_memcpy(t.pre_frames[run], t.pre_work, PQ_MP_PRE_BYTES);
    ta_memcpy(t.raw_frames[run], t.raw_work, PQ_MP_RAW_BYTES);
    t.state = 2;
    ++t.run_count;
    // Each successful run overwrites this field, so the record holds the last run's verdict.
    Put(record, PQ_MP_CAPTURE_SPEED, elapsed <= kSlowCaptureMs ? 1 : 0);
    return 0;
}

int32_t pq_mp_image_quality(uint8_t* record) {
    const char* name = "pq_mp_image_quality";
    if (pMpTestData == nullptr) {
        ta_log(TA_LOG_ERROR, TA_LOG_TAG, "[%-20s]pq_mp_image_quality:not init.", name);
        return -1;
    }
    const pq_mp_test_area& t = *pMpTestData;
    if (t.state < 2) {
        ta_log(TA_LOG_ERROR, TA_LOG_TAG, "[%-20s]pq_mp_image_quality: status error %d.", name, t.state);
        return -1;
    }
    // Every one of the PQ_MP_FRAMES slots is judged, not only those filled so far. Coverage is
    // recorded but not judged here.
    for (int32_t i = 0; i < PQ_MP_FRAMES; ++i) {
        TA_INFO(name, "[%-20s]image_quality[%d]: %d.", i, t.results[i].quality);
        Put(record, PQ_MP_QUALITIES + 4u * static_cast<uint32_t>(i), t.results[i].quality);
        Put(record, PQ_MP_COVERAGES + 4u * static_cast<uint32_t>(i), t.results[i].coverage);
        // The first slot below 15 ends the loop, so later slots' values are not written. The
        // function returns 0 for both pass and fail; the verdict lives only in the record.
        if (t.results[i].quality < kMinQuality) {
            Put(record, PQ_MP_QUALITY_OK, 0);
            TA_INFO(name, "[%-20s]-------quality==0--------");
            return 0;
        }
    }
    TA_INFO(name, "[%-20s]---------quality==1-----------");
    Put(record, PQ_MP_QUALITY_OK, 1);
    return 0;
}

int32_t pq_mp_defect_detection(uint8_t* record) {
    const char* name = "pq_mp_defect_detection";
    pq_mp_test_area* area = TestArea(name, "[%-20s]pq_mp_shortTest: not init.");
    if (area == nullptr) return -1;
    pq_mp_test_area& t = *area;
    DacStep step;
    // defects stays -1 unless the pixel comparison runs. result stays -1 unless that comparison
    // finds at most 35 defects.
    int32_t defects = -1;
    int32_t result = -1;
    char path[PZ_PATH_MAX];
    SetMode(kModeDebug);
    ta_delay(100);
    SensorImage a = RawImage(t.raw_work);
    // The second capture reuses pre_work as a 16-bit raw buffer, overwriting any preprocessed
    // image there.
    SensorImage b = RawImage(t.pre_work);
    uint16_t tcode = 0;
    if (pq_read_image(&a) != 0) {
        TA_INFO(name, "[%-20s]pq_mp_shortTest: pq_read_image_a fail.");
    } else {
        // Sampling is stopped before the registers change and restarted only after RaiseDac has
        // written them.
        pq_stop_sampling();
        ta_delay(100);
        DumpPath(path, "open_short_raw_a.csv");
        DumpCsv(path, t.raw_work);
        LogPixels(name, "[%-20s]@@@@@@@@ raw_a[%d] = %d", t.raw_work);
        pq_read_reg(kRegTcode, &tcode);
        TA_INFO(name, "[%-20s]tcode = 0x%04x", static_cast<uint32_t>(tcode));
        const auto m_tcode = static_cast<uint16_t>(tcode & 0xFFu);
        TA_INFO(name, "[%-20s]mTcode = 0x%04x", static_cast<uint32_t>(m_tcode));
        if (m_tcode == 0) {
            // No step size: refused before any register changes.
            TA_ERROR(name, "[%-20s]mTcode is 0, no DAC step");
        } else {
            // For example, a low byte of 64 gives a step of 32, and 255 gives 8 by integer
            // division.
            const auto delta = static_cast<uint16_t>(2048 / m_tcode);
            TA_INFO(name, "[%-20s]mTcode: 0x%04x; deltaDac: 0x%04x", static_cast<uint32_t>(m_tcode),
                    static_cast<uint32_t>(delta));
            RaiseDac(name, step, delta);
            pq_start_sampling();
            ta_delay(100);
            if (pq_read_image(&b) != 0) {
                TA_INFO(name, "[%-20s]pq_mp_shortTest: pq_read_image_b fail.");
            } else {
                DumpPath(path, "open_short_raw_b.csv");
                DumpCsv(path, t.pre_work);
                LogPixels(name, "[%-20s]@@@@@@@@---- raw_b[%d] = %d", t.pre_work);
                TA_INFO(name, "[%-20s]pq_config.sensor.sensor_type = %d", pq_sensor_config.sensor_type);
                // Sensor type 2 skips two pixels at each edge and others skip one. The map is then
                // 56x124 (6944 values) or 58x126 (7308 values).
                const int32_t m = pq_sensor_config.sensor_type == 2 ? 2 : 1;
                static uint16_t map[kPixels];
                int32_t n = 0;
                defects = 0;
                for (int32_t y = m; y <= kRows - 1 - m; ++y) {
                    for (int32_t x = m; x <= kCols - 1 - m; ++x) {
                        // For example, raw b of 1000 against raw a of 800 gives 200, which counts
                        // as a defect. Any drop is negative and also counts.
                        const auto d = static_cast<int16_t>(Pixel(t.pre_work, y * kCols + x) -
                                                            Pixel(t.raw_work, y * kCols + x));
                        map[n++] = static_cast<uint16_t>(d);
                        if (d < kDefectLevel) ++defects;
                    }
                }
                DumpPath(path, "open_short_result.csv");
                pz_write_csv(path, map, kRows - 2 * m, kCols - 2 * m);
                TA_INFO(name, "[%-20s]In pq_mp_shortTest defect_pixel = %d ", defects);
                result = defects > kMaxDefects ? -1 : 0;
            }
        }
    }
    // Every exit gives back what the test changed: the registers and the mode.
    pq_stop_sampling();
    ta_delay(100);
    if (step.changed) RestoreDac(step);
    ta_delay(100);
    // The count is written only when the comparison ran. The OPEN_SHORT_OK flag is set by the
    // caller when 0 is returned.
    if (defects >= 0) Put(record, PQ_MP_DEFECT_COUNT, defects);
    pq_start_sampling();
    // The mode always ends as the image mode, not the mode in force before the step.
    SetMode(kModeImage);
    if (defects > kMaxDefects) {
        TA_INFO(name, "[%-20s]In pq_mp_shortTest defect pixels larger than expect(25),test failed.");
    }
    return result;
}

int32_t pq_mp_FlatInputTest(uint8_t* record) {
    const char* name = "pq_mp_FlatInputTest";
    // The state must be at least 2, so at least one performance run has stored raw frames.
    if (pMpTestData == nullptr || pMpTestData->state < 2) {
        TA_INFO(name, "[%-20s]pq_mp_FlatInputTest: status error %d.", pMpTestData ? pMpTestData->state : 0);
        return -1;
    }
    // The base is the calibration's last base: without its buffer there is none.
    if (pz_state.last_base_frame == nullptr) {
        TA_ERROR(name, "[%-20s]no last base frame");
        return -1;
    }
    const pq_mp_test_area& t = *pMpTestData;
    // One base and five raw frames as pixels, and the cleared work map.
    constexpr uint32_t kWorkBytes = 38400;
    // Holds the base at offset 0 and raw frame i at (i + 1)*7680 values; this is 92,160 bytes for
    // six frames.
    auto* pixels = static_cast<uint16_t*>(pz_malloc(6u * kPixels * 2u));
    auto* work = static_cast<uint8_t*>(pz_malloc(kWorkBytes));
    int32_t result = -1;
    if (pixels != nullptr && work != nullptr) {
        ta_memset(work, 0, static_cast<int32_t>(kWorkBytes));
        ToPixels(pz_state.last_base_frame, pixels);
        const uint16_t* bases[1] = {pixels};
        const uint16_t* raws[PQ_MP_FRAMES];
        for (int32_t i = 0; i < PQ_MP_FRAMES; ++i) {
            ToPixels(t.raw_frames[i], pixels + (i + 1) * kPixels);
            raws[i] = pixels + (i + 1) * kPixels;
        }
        PixelConsistencyInput in{kRows, kCols, 8, bases, raws, 1, PQ_MP_FRAMES};
        PixelConsistencyResult out{};
        out.work_map = work;
        TA_INFO(name, "[%-20s]----------");
        // The verdict decides the record. Any non-negative value writes the three counts, 1 also
        // sets FLAT_OK, and the verdict itself is returned.
        const int32_t verdict = Pixel_GetConsistency(&in, &out);
        if (verdict == 0) {
            const auto stamp = static_cast<long long>(ta_get_uptime());
            char path[PZ_PATH_MAX];
            // The uptime stamp gives each passing run its own set of files instead of overwriting
            // the last one.
            DumpPath(path, "open_short_%lld_calibTmp.csv", stamp);
            pz_write_csv(path, bases[0], kRows, kCols);
            for (int32_t i = 0; i < PQ_MP_FRAMES; ++i) {
                DumpPath(path, "open_short_%lld_raw_%d.csv", stamp, i);
                pz_write_csv(path, raws[i], kRows, kCols);
            }
        }
        TA_INFO(name, "[%-20s]---------- ret = %d", verdict);
        if (verdict >= 0) {
            Put(record, PQ_MP_FLAT_TOTAL, out.total);
            Put(record, PQ_MP_FLAT_LOCAL, out.local);
            Put(record, PQ_MP_FLAT_LOCALWORST, out.localworst);
        }
        if (verdict == 1) Put(record, PQ_MP_FLAT_OK, 1);
        result = verdict;
    }
    // Both buffers are freed on every path, including when only one allocation succeeded.
    pz_free(pixels);
    pz_free(work);
    return result;
}

int32_t pq_mp_consistency(uint8_t* record) {
    const char* name = "pq_mp_consistency";
    pq_mp_test_area* area = TestArea(name, "[%-20s]pq_mp_consitency: not init.");
    if (area == nullptr) return -1;
    pq_mp_test_area& t = *area;
    SetMode(kModeDebug);
    ta_delay(100);
    if (pq_read_image(&t.raw_image) != 0) {
        TA_INFO(name, "[%-20s]pq_mp_consitency: pq_read_image fail.");
        return -1;
    }
    pq_stop_sampling();
    char path[PZ_PATH_MAX];
    DumpPath(path, "consitency_rawdata.csv");
    DumpCsv(path, t.raw_work);
    static uint16_t sorted[56 * 124];
    int32_t n = 0;
    // Rows 2 to 57 and columns 2 to 125 leave a two-pixel border, so n is always 56*124 = 6944.
    for (int32_t y = 2; y <= 57; ++y) {
        for (int32_t x = 2; x <= 125; ++x) sorted[n++] = Pixel(t.raw_work, y * kCols + x);
    }
    // An ascending sort puts the 30 smallest values at the front and the 30 largest at the back.
    std::sort(sorted, sorted + n);
    DumpPath(path, "consistency_sort.csv");
    pz_write_csv(path, sorted, 56, 124);
    int32_t small = 0;
    int32_t big = 0;
    for (int32_t i = 0; i < kExtremes; ++i) {
        TA_INFO(name, "[%-20s]raw_short_calc_data[%d]=%d", i, sorted[i]);
        small += sorted[i];
    }
    for (int32_t i = n - kExtremes; i < n; ++i) {
        TA_INFO(name, "[%-20s]raw_short_calc_data[%d]=%d", i, sorted[i]);
        big += sorted[i];
    }
    // Integer means: for example, 30 values summing to 30,030 give 1001. Sums of up to 30*65535
    // fit in int32.
    small /= kExtremes;
    big /= kExtremes;
    ta_delay(100);
    pq_start_sampling();
    SetMode(kModeImage);
    Put(record, PQ_MP_SMALL_AVERAGE, small);
    Put(record, PQ_MP_BIG_AVERAGE, big);
    TA_INFO(name, "[%-20s]smallAver = %d; bigAver = %d", small, big);
    // For example, small 1000 and big 3700 pass exactly at 2700, while big 3701 fails.
    const bool ok = big - small <= kMaxSpread;
    Put(record, PQ_MP_CONSISTENCY_OK, ok ? 1 : 0);
    return ok ? 0 : -1;
}

int32_t pq_mp_oneStopTest(uint8_t* record) {
    const char* name = "pq_mp_oneStopTest";
    pq_mp_test_area* area = TestArea(name, "[%-20s]pq_mp_oneStopTest: not init.");
    if (area == nullptr) return -1;
    pq_mp_test_area& t = *area;
    ClearWorkFrames(t);
    // These fields are preset to -1 so that any early return leaves them marked as not measured.
    Put(record, PQ_MP_ONE_STOP_SPEED, -1);
    Put(record, PQ_MP_QUALITY_OK, -1);
    int64_t mark = ta_get_uptime();
    if (pq_read_image(&t.raw_image) != 0) {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: pq_read_image fail");
        return -1;
    }
    // The capture lap ends before the CSV dump, so the dump time and the BMP dump fall into the
    // preprocessing lap.
    int32_t ms[5] = {Lap(mark), 0, 0, 0, 0};  // capture, preprocessing, enrolment, template, verification
    Put(record, PQ_MP_ONE_STOP_TIMES, ms[0]);
    char path[PZ_PATH_MAX];
    DumpPath(path, "oneStop.csv");
    DumpCsv(path, t.raw_work);
    if (preprocessor(&t.raw_image, &t.pre_image, &t.results[0]) != 0) {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: preprocessor fail");
        return -1;
    }
    DumpPath(path, "oneStop.bmp");
    pz_write_bmp(path, t.pre_work, kCols, kRows);
    ms[1] = Lap(mark);
    Put(record, PQ_MP_ONE_STOP_TIMES + 4, ms[1]);
    TemplateHandle* tmpl = nullptr;
    // This fills ms[2] with enrolment time and ms[3] with template time, continuing from the same
    // mark.
    EnrolSession* session = EnrolWorkFrame(name, t, &tmpl, &ms[2], mark);
    if (session == nullptr) return -1;
    Put(record, PQ_MP_ONE_STOP_TIMES + 8, ms[2]);
    Put(record, PQ_MP_ONE_STOP_TIMES + 12, ms[3]);
    int32_t index = -1;
    int32_t ratio = 0;
    const bool identified = IdentifyAndFinish(name, t, session, tmpl, &index, &ratio);
    // The verification lap is taken before the failure check and includes finishing the session.
    ms[4] = Lap(mark);
    if (!identified) return -1;
    Put(record, PQ_MP_ONE_STOP_TIMES + 16, ms[4]);
    int32_t result = 0;
    if (index < 0) {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: Verify fail");
        Put(record, PQ_MP_VERIFY_OK, 0);
        result = -1;
    } else {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: Verify OK");
        Put(record, PQ_MP_VERIFY_OK, 1);
    }
    int64_t total = 0;
    // All five laps count. The limit of 501 means a total of at most 500 ms passes.
    for (const int32_t m : ms) total += m;
    if (total < kOneStopLimitMs) {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: speed OK");
        Put(record, PQ_MP_ONE_STOP_SPEED, 1);
    } else {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: speed fail");
        Put(record, PQ_MP_ONE_STOP_SPEED, 0);
    }
    const ImageResult& r = t.results[0];
    TA_INFO(name, "[%-20s]pic quality = %d; coverage = %d", r.quality, r.coverage);
    Put(record, PQ_MP_ONE_STOP_QUALITY, r.quality);
    Put(record, PQ_MP_ONE_STOP_COVERAGE, r.coverage);
    // Quality is judged before coverage. For example, quality 20 with coverage 60 gives 0 through
    // the coverage branch.
    if (r.quality < kMinQuality) {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: quality unqualified");
        Put(record, PQ_MP_QUALITY_OK, 0);
    } else if (r.coverage < kMinCoverage) {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: coverage unqualified");
        Put(record, PQ_MP_QUALITY_OK, 0);
    } else {
        TA_INFO(name, "[%-20s]WBDEBUG:image quality ok");
        Put(record, PQ_MP_QUALITY_OK, 1);
    }
    // Only the verification decides the return value; speed and quality appear only in the record.
    return result;
}

int32_t pq_mp_sceneTest(uint8_t* record) {
    const char* name = "pq_mp_sceneTest";
    pq_mp_test_area* area = TestArea(name, "[%-20s]pq_mp_sceneTest: not init.");
    if (area == nullptr) return -1;
    pq_mp_test_area& t = *area;
    // The mode stays as set: the tools run the next step in it.
    SetMode(kModeImage);
    ClearWorkFrames(t);
    // These three fields start at -1. A failure before their final write leaves them at -1.
    Put(record, PQ_MP_VERIFY_OK, -1);
    Put(record, PQ_MP_QUALITY_OK, -1);
    Put(record, PQ_MP_CAPTURE_SPEED, -1);
    // Runs before the capture, so that pz_state.last_gsc belongs to this capture when the probe
    // uses it.
    pz_util_checkGsc();
    if (pq_read_image(&t.raw_image) != 0) {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: pq_read_image fail");
        return -1;
    }
    if (preprocessor(&t.raw_image, &t.pre_image, &t.results[0]) != 0) {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: preprocessor fail");
        return -1;
    }
    int64_t mark = ta_get_uptime();
    int32_t ms[2];  // not reported by this step
    TemplateHandle* tmpl = nullptr;
    EnrolSession* session = EnrolWorkFrame(name, t, &tmpl, ms, mark);
    if (session == nullptr) return -1;
    // Only the probe carries the GSC data just read; the test area's
    // descriptor is left without it for the other steps.
    t.pre_image.pnLiveData = pz_state.last_gsc;
    for (int32_t i = 0; i < 18; ++i) {
        TA_INFO(name, "[%-20s]@@@@@@---- pMpTestData->out_image.pnLiveData[%d] = %d", i, pz_state.last_gsc[i]);
    }
    int32_t index = -1;
    int32_t ratio = 0;
    const bool identified = IdentifyAndFinish(name, t, session, tmpl, &index, &ratio);
    // Cleared right after identification, before either return, whether or not it succeeded.
    t.pre_image.pnLiveData = nullptr;
    if (!identified) return -1;
    if (index < 0) {
        TA_INFO(name, "[%-20s]pq_mp_oneStopTest: Verify fail");
        Put(record, PQ_MP_VERIFY_OK, 0);
        return -1;
    }
    TA_INFO(name, "[%-20s]pq_mp_oneStopTest: Verify OK");
    // The low byte with the score's sign; the liveness result above it.
    const uint32_t magnitude = ratio < 0 ? 0u - static_cast<uint32_t>(ratio) : static_cast<uint32_t>(ratio);
    const auto low = static_cast<int32_t>(magnitude & 0xFFu);
    const int32_t fp_score = ratio < 0 ? -low : low;
    const auto gsc_ret = static_cast<int32_t>((magnitude & 0xFFFFu) >> 8);
    TA_INFO(name, "[%-20s]^^^^^^^^^^^^^^^^^^  fpScore = %d; gscRet = %d", fp_score, gsc_ret);
    // Any liveness result other than 1 returns -1 and leaves VERIFY_OK at -1. For example, ratio
    // 0x0250 gives gscRet 2.
    if (gsc_ret != 1) return -1;
    Put(record, PQ_MP_VERIFY_OK, 1);
    return 0;
}

int32_t pq_mp_test_main(uint8_t* record, int32_t step) {
    const char* name = "pq_mp_test_main";
    if (record == nullptr) return -1;
    // Every step returns 0 once the record is present; the outcomes are found only in the record.
    TA_INFO(name, "[%-20s]pq_mp_test: Step %d.", step);
    switch (step) {
        case 0:
            pq_mp_init();
            break;
        case 1:
        case 13:
            // Steps 1 and 13 run the same SPI test, writing its data at PQ_MP_VERSION, and set
            // different pass flags.
            if (pq_spi_test(record + PQ_MP_VERSION) == 0) Put(record, step == 1 ? PQ_MP_SPI : PQ_MP_SPI2, 1);
            break;
        case 2: pq_mp_performance(record); break;
        case 3: pq_mp_image_quality(record); break;
        case 5:
            // Only a return of 0 sets the flag, which requires the comparison to have run with at
            // most 35 defects.
            if (pq_mp_defect_detection(record) == 0) Put(record, PQ_MP_OPEN_SHORT_OK, 1);
            break;
        case 6: pq_mp_FlatInputTest(record); break;
        case 7: pq_mp_release(); break;
        case 8: pq_mp_CaptureBaseImgae(record); break;
        case 9: Put(record, PQ_MP_STEP9, 5); break;
        case 4: pq_mp_sceneTest(record); break;
        case 10: pq_mp_oneStopTest(record); break;
        case 12: pz_util_checkGsc(); break;
        case 14: pq_mp_consistency(record); break;
        case 15: {
            // Step 15 saves the current mode for step 16, then switches to the debug mode with
            // sampling on.
            g_aging_mode = pz_state.current_mode;
            ta_log(TA_LOG_ERROR, TA_LOG_TAG, "[%-20s]pq_mp_test, aging test start: get first mode %d.", name,
                   g_aging_mode);
            SetMode(kModeDebug);
            pq_start_sampling();
            break;
        }
        case 16:
            // Step 16 restores the saved mode only while still in the debug mode. A mode set in
            // between is left as it is.
            if (pz_state.current_mode == kModeDebug) {
                ta_log(TA_LOG_ERROR, TA_LOG_TAG, "[%-20s]pq_mp_test, aging test stop: set back to last mode.", name);
                SetMode(g_aging_mode);
            }
            break;
        default:
            TA_INFO(name, "[%-20s]pq_mp_test: unknow case.");
            break;
    }
    return 0;
}

}  // extern "C"

// The test area's layout on the 32-bit target.
static_assert(sizeof(void*) != 4 || sizeof(pq_mp_test_area) == 222864, "the test area is 222,864 bytes");
// Both checks apply only when pointers are 4 bytes; on other targets the first operand makes them
// pass.
static_assert(sizeof(void*) != 4 || sizeof(SensorImage) == 36, "SensorImage is 36 bytes");
