// Fuzz target of the white-balance engine's outside input: the host's block
// statistics (sums, counts, block size and grid), with the product's tuning
// and fuzzed colour offsets, block weights, map range and modes; then the
// frame's result. Row arrays and entries are exact-size heap copies.
// Oracles: every block is counted once among all blocks and at most once per
// map plane and in each white sum; the gains come out divided by their
// smallest.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_reader.h"
#include "zt_awb_tuning.h"
#include "zt_awb_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint8_t flags = in.U8();
    const int32_t columns = 1 + in.U8() % 74;
    const int32_t rows = in.U8() % 55;
    const int32_t edge_columns = static_cast<int8_t>(in.U8());
    const int32_t edge_rows = static_cast<int8_t>(in.U8());
    uint32_t pixels = in.U32();
    if (flags & 0x80) pixels &= 0xFFFF;  // mostly ordinary block sizes
    const uint32_t top = in.U8();
    const int32_t bv = static_cast<int32_t>(in.U32());
    const int range = flags & 1;

    auto param = std::make_unique<ZtAwbParam>();
    auto work = std::make_unique<ZtAwbWork>();
    auto stat = std::make_unique<ZtAwbStat>();
    std::memset(param.get(), 0, sizeof(ZtAwbParam));
    std::memset(work.get(), 0, sizeof(ZtAwbWork));
    std::memset(stat.get(), 0, sizeof(ZtAwbStat));
    ZtAwbEngine engine{param.get(), work.get(), stat.get()};
    ZtAwbEngine* e = &engine;
    ZtAwbInitLib201606287(e);
    ZtAwbSetWhiteMap(e, range ? guiZtAwbWhiteMap1 : guiZtAwbWhiteMap0);
    ZtAwbSetExtendMap(e, range ? guiZtAwbExtendMap1 : guiZtAwbExtendMap0);
    ZtAwbSetExtendMapMode(e, 1);
    ZtAwbSetExtendWhiteMapMode(e, 1);
    ZtAwbSetCTempTblEx(e, guiZtAwbCTempTblLong);
    ZtAwbSetRGB2XYZMatrix(e, gtZtAwbRgb2XyzMatrix);
    ZtAwbSetColorSource(e, range ? gtZtAwbColorSourceB : gtZtAwbColorSourceA, 15);
    ZtAwbSetXCoordinateTbl(e, range ? gtZtAwbXCoordinateOutdoor : gtZtAwbXCoordinateIndoor);
    ZtAwbSetMapRange(e, range);
    ZtAwbSetIdealWbGainMode(e, (flags >> 1) & 1);
    ZtAwbSetWhiteMapMode(e, (flags >> 2) & 1 ? 0 : 1);
    ZtAwbSetXyLpfMode(e, (flags >> 3) & 1);
    ZtAwbSetBv(e, bv);
    ZtAwbSetMapRange(e, range);
    if (flags & 0x10) {
        for (int k = 0; k < 16; ++k) {
            const int32_t x = static_cast<int8_t>(in.U8()) * 64;
            const int32_t y = static_cast<int8_t>(in.U8()) * 64;
            ZtAwbSetColorOffset(e, k, x, y, in.U8() * 512);
            ZtAwbSetExtendColorOffset(e, k, y, x, in.U8() * 512);
        }
    }
    if (flags & 0x20) {
        std::vector<uint8_t> weights(256);
        for (auto& w : weights) w = in.U8();
        ZtAwbSetStatisticsBlockWeight(e, weights.data());
    }
    std::vector<int32_t> scale(16);  // read by the frame below
    if (flags & 0x40) {
        for (auto& v : scale) v = static_cast<int8_t>(in.U8()) * 2048;
        ZtAwbSetEx1MapOffsetScaleTbl(e, scale.data());
        ZtAwbSetEx1MapMode(e, 1);
    }

    ZtAwbSetStatisticsBlockInfo(e, pixels, top, columns, rows);
    ZtAwbResetStatisticsData(e);
    ZtAwbSetStatPattern(e, edge_columns, edge_rows);
    // Rows as the input gives them; a few more than declared when there is
    // input left for them.
    uint32_t blocks = 0;
    for (int32_t r = 0; r < rows + 2 && (r < rows || in.at < in.size); ++r) {
        std::vector<uint32_t> sums[3];
        for (auto& s : sums) s.resize(static_cast<size_t>(columns));
        std::vector<uint32_t> counts(static_cast<size_t>(columns));
        for (int32_t i = 0; i < columns; ++i) {
            for (auto& s : sums) s[i] = in.U32();
            counts[i] = in.U32();
        }
        std::vector<ZtAwbBlockEntry> entries(static_cast<size_t>(columns));
        std::vector<int16_t> xy(2 * static_cast<size_t>(columns));
        const uint32_t* row_sums[3] = {sums[0].data(), sums[1].data(), sums[2].data()};
        ZtAwbSetBlockLineStatistics(e, row_sums, counts.data(), entries.data());
        ZtAwbGetBlockLineXy(e, xy.data(), entries.data());
        ZtAwbGetBlockLineProcessedXy(e, xy.data(), entries.data());
        blocks += static_cast<uint32_t>(columns);
    }
    ZtAwbCopyStatisticsData(e);

    Check(static_cast<uint32_t>(stat->count_all) == blocks);
    Check(stat->count_indoor >= 0 && static_cast<uint32_t>(stat->count_indoor) <= blocks);
    Check(stat->count_outdoor >= 0 && static_cast<uint32_t>(stat->count_outdoor) <= blocks);
    for (const auto& group : stat->region) Check(group[0] + group[1] + group[2] <= blocks);

    int32_t gains[3], matrix[9];
    ZtAwbMain(e, gains, matrix);
    int32_t smallest = gains[0] < gains[1] ? gains[0] : gains[1];
    if (gains[2] < smallest) smallest = gains[2];
    int32_t x, y;
    ZtAwbGetCurrentXy(e, &x, &y);
    // Normalised gains: the smallest is 1.0, less the truncation of 1 / min.
    if (smallest > 0) Check(smallest >= 65536 - 2 && smallest <= 65536);
    ZtAwbGetDetectXy_Ex(e, range, &x, &y);
    ZtAwbGetDetectXy_Ex_DetailMapRange(e, range, 1 - range, &x, &y);
    ZtAwbBvColorCorrection(e, gains, matrix, bv);
    ZtAwbWbGainLpf_Get(e, gains, gains, 0x1000);
    return 0;
}
