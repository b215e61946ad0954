// A white-balance handle made through the host API, and grey statistics of
// a block grid to run it on.
#ifndef CAMERA_AWB_TESTS_AWB_HANDLE_FIXTURE_H
#define CAMERA_AWB_TESTS_AWB_HANDLE_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "zt_awb_tuning_model.h"
#include "ztawb_algo.h"

namespace awbtest {

struct HandleDeleter {
    void operator()(ZtAwbHandle* h) const { ztawb_algo_deinit(h); }
};
using Handle = std::unique_ptr<ZtAwbHandle, HandleDeleter>;

// The module's record: its white ratios under D65 (first point) and A
// (second point of types 2 and 3).
inline ZtAwbCalibRecord ModuleRecord(int32_t type) {
    double d[3], a[3];
    zt_awb_model::ModuleResponseOf(zt_awb_model::kIlluminantD65, d);
    zt_awb_model::ModuleResponseOf(zt_awb_model::kIlluminantA, a);
    ZtAwbCalibRecord c{};
    c.ref_hi_rg = static_cast<float>(d[0] / d[1]);
    c.ref_hi_bg = static_cast<float>(d[2] / d[1]);
    c.type2_rg = c.type3_rg = static_cast<float>(a[0] / a[1]);
    c.type2_bg = c.type3_bg = static_cast<float>(a[2] / a[1]);
    c.awb_type = type;
    return c;
}

inline Handle NewHandle() {
    ZtAwbHandle* h = nullptr;
    EXPECT_EQ(ztawb_algo_init_rear(&h), 1);
    return Handle(h);
}

// A grey scene of `columns` x `rows` blocks lit by `c`: every block holds
// half region width x half region height quads at a green level of `level`.
inline std::unique_ptr<ZtAwbStats> GreyStats(zt_awb_model::Xy c, double level = 100.0, uint16_t columns = 64,
                                             uint16_t rows = 48) {
    auto s = std::make_unique<ZtAwbStats>();
    std::memset(s.get(), 0, sizeof *s);
    double resp[3];
    zt_awb_model::ResponseOf(c, resp);
    s->columns = columns;
    s->rows = rows;
    s->region_width = 40;
    s->region_height = 40;
    const uint32_t n = 20 * 20;
    for (int i = 0; i < columns * rows; ++i) {
        s->red[i] = static_cast<uint32_t>(std::lround(resp[0] / resp[1] * level * n));
        s->green[i] = static_cast<uint32_t>(std::lround(level * n));
        s->blue[i] = static_cast<uint32_t>(std::lround(resp[2] / resp[1] * level * n));
        s->count[i] = n;
    }
    return s;
}

inline ZtAwbAecRecord Aec(float bv) {
    ZtAwbAecRecord a{};
    a.bv = bv;
    return a;
}

inline ZtAwbResult Frame(ZtAwbHandle* h, const ZtAwbStats& s, float bv) {
    const ZtAwbAecRecord a = Aec(bv);
    EXPECT_EQ(ztawb_algo_set_parm_aec_parm(h, &a), 1);
    ZtAwbResult r{};
    EXPECT_EQ(ztawb_algo_process(h, &s, &r), 1);
    return r;
}

// Sensor response to a linear-sRGB reflectance lit by the white of `light`.
inline void SurfaceResponse(const double* reflectance, zt_awb_model::Xy light, double* out) {
    double w[3], c[9];
    zt_awb_model::WhiteOf(light, w);
    zt_awb_model::Crosstalk(c);
    for (int k = 0; k < 3; ++k) {
        out[k] = c[3 * k] * reflectance[0] * w[0] + c[3 * k + 1] * reflectance[1] * w[1] +
                 c[3 * k + 2] * reflectance[2] * w[2];
    }
}

// Blocks rows r0 .. r0 + h - 1, columns c0 .. c0 + w - 1 of GreyStats-like
// statistics hold a surface of sensor response `response` (green `level`).
inline void PaintBlocks(ZtAwbStats* s, int r0, int c0, int h, int w, const double* response, double level = 100.0) {
    const double n = static_cast<double>(s->count[0]);
    for (int r = r0; r < r0 + h; ++r) {
        for (int c = c0; c < c0 + w; ++c) {
            const int i = r * s->columns + c;
            s->red[i] = static_cast<uint32_t>(std::lround(response[0] / response[1] * level * n));
            s->green[i] = static_cast<uint32_t>(std::lround(level * n));
            s->blue[i] = static_cast<uint32_t>(std::lround(response[2] / response[1] * level * n));
        }
    }
}

// A face in blocks: first row, first column, height, width.
struct FaceBlocks {
    int r0, c0, h, w;
};

// Reports `faces` (block rectangles of a `columns` x `rows` grid) through the
// API: a crop frame of 16 units per block, each rectangle a quarter block
// longer so that its converted end is the block after it.
template <size_t N>
void SetFaces(ZtAwbHandle* h, uint16_t columns, uint16_t rows, const FaceBlocks (&faces)[N], uint32_t count = N) {
    ZtAwbFaceRecord f{};
    f.face_count = count;
    for (size_t i = 0; i < N && i < ZTAWB_MAX_FACES; ++i) {
        f.faces[i] = {static_cast<uint16_t>(16 * faces[i].c0), static_cast<uint16_t>(16 * faces[i].r0),
                      static_cast<uint16_t>(16 * faces[i].w + 4), static_cast<uint16_t>(16 * faces[i].h + 4)};
    }
    ZtAwbCropRecord crop{};
    crop.frame_width = 16u * columns;
    crop.frame_height = 16u * rows;
    EXPECT_EQ(ztawb_algo_set_fd_roi(h, &f), 1);
    EXPECT_EQ(ztawb_algo_set_crop_info(h, &crop), 1);
}

inline void ClearFaces(ZtAwbHandle* h) {
    const ZtAwbFaceRecord none{};
    EXPECT_EQ(ztawb_algo_set_fd_roi(h, &none), 1);
}

}  // namespace awbtest

#endif
