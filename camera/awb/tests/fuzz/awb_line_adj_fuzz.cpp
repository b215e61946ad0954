// Fuzz target of the module line adjustment's inputs: the calibration block
// and RGB-to-XYZ matrix through the one- and two-point entries, the seven
// patches, weights and judge frames through the exported check, and the
// angle and pair transform alone. Oracles: a failed two-point step writes
// nothing; a successful one measured inside the limits; the green gain is
// 1.0 and the one-point check agrees with its limits; the seven-patch result
// is -1 (nothing written) or seven bits with radii not negative and angles in
// [0, 360); angles lie in [0, 2 pi) and follow atan2; a pair transform is
// refused exactly for a coordinate outside (0, 1.0] or coincident points.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz_reader.h"
#include "zt_line_adj.h"

namespace {

constexpr int32_t kUnset = 0x5A5A5A5A;
constexpr int32_t kOne = 65536;

int32_t I32(Reader& in) { return static_cast<int32_t>(in.U32()); }

void Fill(Reader& in, int32_t* v, int n) {
    for (int i = 0; i < n; ++i) v[i] = I32(in);
}

void LinePoints(Reader& in) {
    ZtLineAdjBlock block;
    Fill(in, block.reference_daylight, 16);
    int32_t matrix[9];
    Fill(in, matrix, 9);
    ZtLineAdjWork work{};
    int32_t gains[3] = {kUnset, kUnset, kUnset};
    const int32_t ok1 = ZtAwbSupCalcLineAdjustValue1p(&work, gains, &block);
    Check(gains[1] == kOne);
    Check(ok1 == (gains[0] >= 0 && gains[0] <= 655294464 && gains[2] >= 0 && gains[2] <= 655294464 ? 1 : 0));

    int32_t fwd[9], inv[9];
    for (int i = 0; i < 9; ++i) fwd[i] = inv[i] = kUnset;
    const int32_t ok2 = ZtAwbSupCalcLineAdjustValue2p(&work, gains, fwd, inv, &block, matrix);
    Check(gains[1] == kOne);
    if (ok2 == 1) {
        for (const int32_t v : work.measured_pair) Check(v >= 16384 && v <= 36044);
        Check(std::memcmp(fwd, work.line_matrix, sizeof fwd) == 0);
        Check(fwd[6] == 0 && fwd[7] == 0 && fwd[8] == kOne);
    } else {
        Check(ok2 == 0);
        for (int i = 0; i < 9; ++i) Check(fwd[i] == kUnset && inv[i] == kUnset);
    }
}

void SevenPatch(Reader& in) {
    int32_t reference[21], weights[7], frames[28], measurement[21];
    Fill(in, reference, 21);
    Fill(in, weights, 7);
    Fill(in, frames, 28);
    Fill(in, measurement, 21);
    ZtLineAdjWork work{};
    ZtLineAdjCP2Target(&work, reference, weights);
    ZtLineAdjSetCP2JudgeFrames(&work, frames);
    int32_t out[9];
    for (int32_t& v : out) v = kUnset;
    int32_t* polar = nullptr;
    const int32_t result = ZtLineAdjCP2Exec(&work, out, &polar, measurement);
    if (result == -1) {
        Check(polar == nullptr);
        for (const int32_t v : out) Check(v == kUnset);
        return;
    }
    Check(result >= 0 && result <= 127 && polar == work.patch_polar);
    for (int k = 0; k < 7; ++k) Check(polar[2 * k] >= 0 && polar[2 * k + 1] >= 0 && polar[2 * k + 1] < 360 * kOne);
}

void Geometry(Reader& in) {
    const int32_t y = I32(in), x = I32(in);
    const int32_t a = ztLineAdjAngle(y, x);
    Check(a >= 0 && a < 411774);
    if (x != 0 || y != 0) {
        double d = a / 65536.0 - std::atan2(static_cast<double>(y), static_cast<double>(x));
        d -= 2 * M_PI * std::round(d / (2 * M_PI));
        Check(std::fabs(d) < 1e-3);
    } else {
        Check(a == 0);
    }
    int32_t p[4], q[4], m[9];
    Fill(in, p, 4);
    Fill(in, q, 4);
    for (int32_t& v : m) v = kUnset;
    bool inside = true;
    for (int i = 0; i < 4; ++i) inside = inside && p[i] > 0 && p[i] <= kOne && q[i] > 0 && q[i] <= kOne;
    const int32_t ok = ztLineAdjPairTransform(m, p, q);
    if (!inside || (p[0] == p[2] && p[1] == p[3])) Check(ok == 0);
    if (ok == 0) {
        for (const int32_t v : m) Check(v == kUnset);
    } else {
        Check(m[6] == 0 && m[7] == 0 && m[8] == kOne);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    switch (in.U8() % 3) {
        case 0: LinePoints(in); break;
        case 1: SevenPatch(in); break;
        default: Geometry(in); break;
    }
    return 0;
}
