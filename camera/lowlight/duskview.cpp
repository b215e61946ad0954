// Night-scene detection: the tuning row nearest to the frame's ISO and
// exposure gives a darkness threshold; a 3 x 3 grid of luma histograms tells
// how many cells are dark; the mean luma and the share of mid-grey pixels
// decide, by a fixed list of rules.
#include "duskview.h"

#include <cstring>
#include <limits>

#include <android/log.h>
#include <cutils/properties.h>

#define DUSK_LOG(...)                                                      \
    do {                                                                   \
        if (g_log_enabled) __android_log_print(ANDROID_LOG_DEBUG, kTag, __VA_ARGS__); \
    } while (0)

extern "C" {

DuskViewTuning table[DUSKVIEW_TABLE_ROWS] = {
    {100, 0.01f, 0.2f, 10},   {100, 0.0303f, 0.2f, 20}, {200, 0.0303f, 0.25f, 30},
    {400, 0.03f, 0.3f, 40},   {800, 0.0303f, 0.34f, 50}, {800, 0.0588f, 0.38f, 60},
    {1600, 0.1f, 0.4f, 70},   {3200, 0.1f, 0.4f, 80},   {4000, 0.1f, 0.5f, 90},
};
DuskViewTuning result_t;
DuskViewCurrent CurrentValue;
DuskViewReal RealValue;
int32_t PartImageHistogram[DUSKVIEW_CELLS][256];
int32_t WholeImageHistogram[256];
int32_t statistic_number_around;
int32_t statistic_number_part;
int32_t is_or_not_night_scene;

}  // extern "C"

namespace {

constexpr const char* kTag = "DuskViewDectectionAlgorithm";
constexpr const char* kLogProperty = "persist.sys.log.ctrl_kwd";

constexpr int32_t kIsoKeyStep = 40;            // ISO values 40 apart count as one step
constexpr float kExposureKeyScale = 1000.0f;   // exposure key in milliseconds
constexpr float kMicroseconds = 1000000.0f;
constexpr int32_t kCorners[] = {0, 2, 6, 8};
constexpr int32_t kMiddleFirst = 40;           // mid-grey luma band 40..79
constexpr int32_t kMiddleEnd = 80;

bool g_log_enabled = false;

int32_t ExposureKey(float seconds) { return static_cast<int32_t>(seconds * kExposureKeyScale); }

// Squared distance of two keys; far keys saturate rather than overflow.
int32_t KeyDistance(int32_t iso_a, int32_t exp_a, int32_t iso_b, int32_t exp_b) {
    const int64_t di = static_cast<int64_t>(iso_a) - iso_b;
    const int64_t de = static_cast<int64_t>(exp_a) - exp_b;
    const int64_t d = di * di + de * de;
    return d > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(d);
}

int32_t HistogramSum(const int32_t* histogram, int32_t first, int32_t end) {
    if (first < 0) first = 0;
    if (end > 256) end = 256;
    int32_t sum = 0;
    for (int32_t v = first; v < end; ++v) sum += histogram[v];
    return sum;
}

void ClearResults() {
    std::memset(&result_t, 0, sizeof result_t);
    std::memset(&CurrentValue, 0, sizeof CurrentValue);
    std::memset(&RealValue, 0, sizeof RealValue);
    std::memset(PartImageHistogram, 0, sizeof PartImageHistogram);
    std::memset(WholeImageHistogram, 0, sizeof WholeImageHistogram);
    statistic_number_around = 0;
    statistic_number_part = 0;
    is_or_not_night_scene = 0;
}

// The decision rules, in order; a later rule that applies overrides the
// result of earlier ones.
int32_t DecideNightScene(int32_t average_all, float average_middle) {
    const int32_t iso = result_t.iso;
    const double exposure = result_t.exposure;
    const int32_t around = statistic_number_around;
    const int32_t part = statistic_number_part;
    int32_t night = 0;
    if (average_all <= 65 && part >= 2) {
        night = 1;
        DUSK_LOG("infomation,1");
    }
    DUSK_LOG("infomation,average_all=%d", average_all);
    DUSK_LOG("infomation,statistic_number_around=%d,statistic_number_part=%d", around, part);
    if (average_all <= 70 && (iso >= 1000 || exposure >= 0.1)) {
        night = 1;
        DUSK_LOG("infomation,3");
    }
    if (exposure >= 0.1 && average_all <= 70 && part >= 4) {
        night = 1;
        DUSK_LOG("infomation,4");
    }
    if (average_all <= 70 && iso >= 1000 && around >= 2 && part >= 4) {
        night = 1;
        DUSK_LOG("infomation,5");
    }
    if (average_all <= 75 && iso >= 1000 && around >= 3 && part >= 7) {
        night = 1;
        DUSK_LOG("infomation,6");
    }
    if (around == 4 && average_all <= 70) {
        night = 1;
        DUSK_LOG("infomation,7");
    }
    if ((around >= 3 || part >= 6) && average_all <= 65) {
        night = 1;
        DUSK_LOG("infomation,9");
    }
    if (average_middle >= 0.5f) night = 0;  // mostly mid-grey: a dim scene, not a night one
    if (iso == 100 && exposure <= 0.0099) night = 0;
    if (iso >= 2000 && exposure >= 0.1) {
        night = 1;
        DUSK_LOG("infomation,8");
    }
    return night;
}

}  // namespace

extern "C" {

void InitResult(int32_t* pairs) {
    if (pairs != nullptr) std::memset(pairs, 0, 2 * DUSKVIEW_TABLE_ROWS * sizeof(int32_t));
}

void CalculateDistance(int32_t* pairs) {
    if (pairs == nullptr) return;
    const int32_t iso_key = result_t.iso / kIsoKeyStep;
    const int32_t exposure_key = ExposureKey(result_t.exposure);
    DUSK_LOG("Total,Calculate,Gain_t=%d,LineCount_t=%d", result_t.iso, exposure_key);
    for (int32_t i = 0; i < DUSKVIEW_TABLE_ROWS; ++i) {
        pairs[2 * i] = KeyDistance(iso_key, exposure_key, table[i].iso / kIsoKeyStep, ExposureKey(table[i].exposure));
        pairs[2 * i + 1] = i;
    }
}

// Sorts {distance, row} pairs by distance. Its order among equal distances
// decides which of two equally near rows is taken, so it stays this exact
// partition scheme.
void QuickSort(int32_t* pairs, int32_t low, int32_t high) {
    if (pairs == nullptr) return;
    auto distance = [pairs](int32_t k) { return pairs[2 * k]; };
    auto copy = [pairs](int32_t to, int32_t from) {
        pairs[2 * to] = pairs[2 * from];
        pairs[2 * to + 1] = pairs[2 * from + 1];
    };
    while (low < high) {
        const int32_t pivot_distance = pairs[2 * low];
        const int32_t pivot_row = pairs[2 * low + 1];
        int32_t i = low;
        int32_t j = high;
        while (i < j) {
            while (i < j && distance(j) >= pivot_distance) --j;
            if (i < j) copy(i++, j);
            while (i < j && distance(i) < pivot_distance) ++i;
            if (i < j) copy(j--, i);
        }
        pairs[2 * i] = pivot_distance;
        pairs[2 * i + 1] = pivot_row;
        QuickSort(pairs, low, i - 1);
        low = i + 1;
    }
}

void Interpolate(int32_t iso, int32_t exposure_us) {
    result_t = {iso, static_cast<float>(exposure_us) / kMicroseconds, 0.0f, 0};
    int32_t pairs[2 * DUSKVIEW_TABLE_ROWS];
    CalculateDistance(pairs);
    QuickSort(pairs, 0, DUSKVIEW_TABLE_ROWS - 1);
    const DuskViewTuning& nearest = table[pairs[1]];
    result_t.rate = nearest.rate;
    result_t.grey = nearest.grey;
    DUSK_LOG("infomationI,result_t.Gain=%d,result_t.LineCount=%f,result_t.rate=%f,result_t.GrayValue=%d", result_t.iso,
             result_t.exposure, result_t.rate, result_t.grey);
}

void CutImageAndCalHistogramPart(const uint8_t* luma, int32_t width, int32_t height) {
    std::memset(PartImageHistogram, 0, sizeof PartImageHistogram);
    if (luma == nullptr || width <= 0 || height <= 0) return;
    const int32_t w3 = width / 3;
    const int32_t h3 = height / 3;
    // Rows and columns beyond 3 * h3 and 3 * w3 are not counted.
    for (int32_t y = 0; y < 3 * h3; ++y) {
        const uint8_t* row = luma + static_cast<size_t>(y) * static_cast<size_t>(width);
        int32_t* cells = PartImageHistogram[3 * (y / h3)];
        for (int32_t c = 0; c < 3; ++c) {
            int32_t* histogram = cells + 256 * c;
            for (int32_t x = c * w3; x < (c + 1) * w3; ++x) ++histogram[row[x]];
        }
    }
}

void CalculateHistogram(const uint8_t*, int32_t, int32_t) {
    for (int32_t v = 0; v < 256; ++v) {
        int32_t sum = 0;
        for (const auto& cell : PartImageHistogram) sum += cell[v];
        WholeImageHistogram[v] = sum;
    }
}

void JudgementPartImage(void) {
    bool dark[DUSKVIEW_CELLS];
    for (int32_t cell = 0; cell < DUSKVIEW_CELLS; ++cell) {
        const int32_t total = HistogramSum(PartImageHistogram[cell], 0, 256);
        const int32_t darker = HistogramSum(PartImageHistogram[cell], 0, result_t.grey + 1);
        // A cell without pixels (a frame under 3 pixels a side) shows nothing dark.
        dark[cell] = total > 0 && darker >= static_cast<int32_t>(static_cast<float>(total) * result_t.rate);
    }
    statistic_number_around = 0;
    for (int32_t corner : kCorners) statistic_number_around += dark[corner] ? 1 : 0;
    statistic_number_part = 0;
    for (bool d : dark) statistic_number_part += d ? 1 : 0;
    DUSK_LOG("quillfarrow,statistic_number_around=%d,statistic_number_part=%d", statistic_number_around,
             statistic_number_part);
}

int32_t JudgementWholeImage(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        is_or_not_night_scene = 0;
        return 0;
    }
    CurrentValue = {result_t.rate, result_t.grey};
    DUSK_LOG("Check,TheImageISO=%d,TheImageExposureTime=%f", result_t.iso, result_t.exposure);

    const int32_t total = HistogramSum(WholeImageHistogram, 0, 256);
    const int32_t middle = HistogramSum(WholeImageHistogram, kMiddleFirst, kMiddleEnd);
    const float average_middle = total != 0 ? static_cast<float>(middle) / static_cast<float>(total) : 0.0f;
    const int32_t below = HistogramSum(WholeImageHistogram, 0, result_t.grey);
    DUSK_LOG("AverageMiddle=%f.", average_middle);
    DUSK_LOG("infomation,TotalBelowGayrValue=%d,total=%d", below, total);
    DUSK_LOG("My,RatioBelowGrayValue=%f,TotalBelowGayrValue=%d,total=%d", 0.0, below, total);
    DUSK_LOG("My,RatioBelowHundred=%f,TotalBelowHundred=%d,total=%d", 0.0, 0, total);

    // Rate quantile of the frame; kept from the last frame when none is found.
    RealValue.ratio = 0.0f;
    const float quantile_count = static_cast<float>(total) * result_t.rate;
    int32_t running = 0;
    for (int32_t v = 0; v < 256; ++v) {
        running += WholeImageHistogram[v];
        if (static_cast<float>(running) > quantile_count) {
            RealValue.quantile = v;
            break;
        }
    }

    // Mean luma of the counted pixels: the rows and columns beyond the grid
    // were never looked at, so they must not pull the mean down.
    float luma_sum = 0.0f;
    for (int32_t v = 0; v < 256; ++v) luma_sum += static_cast<float>(static_cast<int64_t>(v) * WholeImageHistogram[v]);
    const int32_t average_all = total != 0 ? static_cast<int32_t>(luma_sum / static_cast<float>(total)) : 0;

    // A frame under 3 pixels a side has no grid cell: nothing was counted,
    // so there is no scene to judge, whatever the ISO and exposure.
    const int32_t night = total != 0 ? DecideNightScene(average_all, average_middle) : 0;

    is_or_not_night_scene = night;
    DUSK_LOG("quillfarrow,is_or_not_night_scene=%d", night);
    DUSK_LOG("infomation,RatioBelowGrayValue=%f,result_t.rate=%f,result_t.GrayValue=%d,AverageRatio=%f,"
             "TheImageISO=%d,TheImageExposureTime=%f,statistic_number_around=%d,statistic_number_part=%d,"
             "is_or_not_night_scene=%d",
             0.0, result_t.rate, result_t.grey, 0.0, result_t.iso, static_cast<double>(result_t.exposure),
             statistic_number_around, statistic_number_part, night);
    return night;
}

int32_t DuskViewDetection(const uint8_t* luma, int32_t iso, int32_t exposure_us, int32_t width, int32_t height) {
    char value[PROPERTY_VALUE_MAX];
    property_get(kLogProperty, value, "0");
    g_log_enabled = std::strcmp(value, "yes") == 0;
    if (luma == nullptr || width <= 0 || height <= 0) {
        ClearResults();
        return 0;
    }
    Interpolate(iso, exposure_us);
    CutImageAndCalHistogramPart(luma, width, height);
    CalculateHistogram(luma, width, height);
    JudgementPartImage();
    JudgementWholeImage(width, height);
    return is_or_not_night_scene;
}

int32_t ConfirmDuskViewLevel(void) {
    if (is_or_not_night_scene != 1) return 0;
    const int32_t g = result_t.grey;
    if (g < 0) return 0;
    if (g <= 30) return 1;
    if (g <= 40) return 2;
    if (g <= 50) return 3;
    if (g <= 60) return 4;
    if (g <= 80) return 5;
    return 6;
}

}  // extern "C"
