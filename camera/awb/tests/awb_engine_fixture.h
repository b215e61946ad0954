// A white-balance engine over zeroed areas of its own, initialised, and bound
// to the product's tuning of a map range the way the wrap binds it.
#ifndef CAMERA_AWB_TESTS_AWB_ENGINE_FIXTURE_H
#define CAMERA_AWB_TESTS_AWB_ENGINE_FIXTURE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "zt_awb_tuning.h"
#include "zt_awb_engine.h"
#include "zt_awb_tuning_model.h"

namespace awbtest {

constexpr double kOne = 65536.0;
inline int32_t Fix(double v) { return static_cast<int32_t>(std::lround(v * kOne)); }
inline double Real(int32_t v) { return v / kOne; }

struct EngineAreas {
    std::unique_ptr<ZtAwbParam> param = std::make_unique<ZtAwbParam>();
    std::unique_ptr<ZtAwbWork> work = std::make_unique<ZtAwbWork>();
    std::unique_ptr<ZtAwbStat> stat = std::make_unique<ZtAwbStat>();
    ZtAwbEngine engine{param.get(), work.get(), stat.get()};

    // Zeroed as the interface layer zeroes them, then initialised.
    EngineAreas() {
        *param = ZtAwbParam{};
        *work = ZtAwbWork{};
        *stat = ZtAwbStat{};
        ZtAwbInitLib201606287(&engine);
    }

    // The product's maps, long table, sensor matrix and colour sources of one
    // map range (table A indoors, B outdoors).
    void BindTuning(int32_t range) {
        ZtAwbSetWhiteMap(&engine, range == 1 ? guiZtAwbWhiteMap1 : guiZtAwbWhiteMap0);
        ZtAwbSetExtendMap(&engine, range == 1 ? guiZtAwbExtendMap1 : guiZtAwbExtendMap0);
        ZtAwbSetExtendMapMode(&engine, 1);
        ZtAwbSetExtendWhiteMapMode(&engine, 1);
        ZtAwbSetCTempTblEx(&engine, guiZtAwbCTempTblLong);
        ZtAwbSetRGB2XYZMatrix(&engine, gtZtAwbRgb2XyzMatrix);
        ZtAwbSetColorSource(&engine, range == 1 ? gtZtAwbColorSourceB : gtZtAwbColorSourceA, 15);
        ZtAwbSetMapRange(&engine, range);
    }

    ZtAwbEngine* operator->() { return &engine; }
    ZtAwbEngine* get() { return &engine; }
};

// Grey frames of 24 x 18 blocks.
constexpr int kColumns = 24;
constexpr int kRows = 18;
constexpr uint32_t kPixels = 1024;  // per block

// One frame of grey blocks lit by `c`: every block's sums are the sensor's
// response to that white, at a level of 100 per pixel (green).
inline void FeedFrame(ZtAwbEngine* e, zt_awb_model::Xy c) {
    double resp[3];
    zt_awb_model::ResponseOf(c, resp);
    ZtAwbSetStatisticsBlockInfo(e, kPixels, 255, kColumns, kRows);
    ZtAwbResetStatisticsData(e);
    ZtAwbSetStatPattern(e, kColumns / 3, kRows / 3);
    for (int r = 0; r < kRows; ++r) {
        std::vector<uint32_t> sums[3];
        for (int k = 0; k < 3; ++k) {
            sums[k].assign(kColumns, static_cast<uint32_t>(std::max(0.0, resp[k] / resp[1] * 100.0 * kPixels + 0.5)));
        }
        std::vector<uint32_t> counts(kColumns, kPixels);
        std::vector<ZtAwbBlockEntry> entries(kColumns);
        const uint32_t* rows[3] = {sums[0].data(), sums[1].data(), sums[2].data()};
        ZtAwbSetBlockLineStatistics(e, rows, counts.data(), entries.data());
    }
    ZtAwbCopyStatisticsData(e);
}

}  // namespace awbtest

#endif
