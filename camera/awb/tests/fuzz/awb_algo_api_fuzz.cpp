// The host API under random command sequences: random exposure, calibration,
// face and crop records, grids (also beyond 72 x 54), setters and estimates
// with any float bits (NaN, infinities, huge values). Oracle: a frame is
// refused exactly when its grid exceeds the arrays; every published gain,
// also of the gain estimate, is finite and within [0.25, 3.98] (never 0); a
// temperature estimate is positive; the getter returns what the frame
// returned. A gain estimate is given exactly for the table's temperatures
// (1900 to 15000 K), writes nothing otherwise, and of two the warmer has the
// larger (or the same) blue gain relative to red. The estimates change no
// frame: a twin handle that gets every other call publishes the same results
// and log records.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "fuzz_reader.h"
#include "ztawb_algo.h"

namespace {

float F32(Reader& in) {
    const uint32_t bits = in.U32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A record of the input's next bytes.
template <typename T>
T Record(Reader& in) {
    uint8_t raw[sizeof(T)];
    for (uint8_t& b : raw) b = in.U8();
    T v;
    std::memcpy(&v, raw, sizeof v);
    return v;
}

void CheckGain(float v) { Check(std::isfinite(v) && v >= 0.25f && v <= 3.98f); }

void CheckGains(const ZtAwbGains& g) {
    for (float v : {g.red_gain, g.green_gain, g.blue_gain}) CheckGain(v);
}

// A temperature for the gain estimate: any float bits, or one from 1800 to
// 15199.9 K (the table and a little beyond both ends).
float Kelvin(Reader& in, bool* in_table) {
    if (in.U8() & 1) {
        const float k = F32(in);
        *in_table = k >= 1900.0f && k <= 15000.0f;
        return k;
    }
    const float k = 1800.0f + static_cast<float>(in.U32() % 134000u) / 10.0f;
    *in_table = k >= 1900.0f && k <= 15000.0f;
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    ZtAwbHandle* h = nullptr;
    ZtAwbHandle* twin = nullptr;
    if (ztawb_algo_init_rear(&h) != 1) return 0;
    if (ztawb_algo_init_rear(&twin) != 1) {
        ztawb_algo_deinit(h);
        return 0;
    }
    auto stats = std::make_unique<ZtAwbStats>();
    for (int op = 0; op < 24 && in.at < in.size; ++op) {
        const uint8_t kind = in.U8() % 10;
        switch (kind) {
            case 0: {
                const ZtAwbAecRecord a = Record<ZtAwbAecRecord>(in);
                for (ZtAwbHandle* x : {h, twin}) ztawb_algo_set_parm_aec_parm(x, &a);
                break;
            }
            case 1: {
                const ZtAwbCalibRecord c = Record<ZtAwbCalibRecord>(in);
                for (ZtAwbHandle* x : {h, twin}) ztawb_algo_set_parm_init_chromatix(x, &c);
                break;
            }
            case 2: {
                const int32_t v = static_cast<int32_t>(in.U32());
                const uint8_t setter = in.U8() % 6;
                for (ZtAwbHandle* x : {h, twin}) {
                    switch (setter) {
                        case 0: ztawb_algo_set_parm_whitebalance(x, &v); break;
                        case 1: ztawb_algo_set_parm_bestshot(x, &v); break;
                        case 2: ztawb_algo_set_parm_opmode(x, &v); break;
                        case 3: ztawb_algo_set_parm_lock(x, &v); break;
                        case 4: ztawb_algo_set_parm_wblevel(x, &v); break;
                        default: ztawb_algo_set_parm_foodmode(x, &v); break;
                    }
                }
                break;
            }
            case 3: {
                const ZtAwbFaceRecord f = Record<ZtAwbFaceRecord>(in);
                const ZtAwbCropRecord c = Record<ZtAwbCropRecord>(in);
                for (ZtAwbHandle* x : {h, twin}) {
                    ztawb_algo_set_fd_roi(x, &f);
                    ztawb_algo_set_crop_info(x, &c);
                }
                break;
            }
            case 4: {
                float t = 0.0f, ccm[9];
                const float r = F32(in), g = F32(in), b = F32(in);
                if (ztawb_algo_get_estimate_cct(h, r, g, b, &t) == 1) Check(t > 0.0f);
                ztawb_algo_get_estimate_ccm(h, F32(in), ccm);
                break;
            }
            case 5: {
                float k[2], g[2][3];
                int ok[2];
                for (int i = 0; i < 2; ++i) {
                    bool in_table = false;
                    k[i] = Kelvin(in, &in_table);
                    g[i][0] = g[i][1] = g[i][2] = -1.0f;
                    ok[i] = ztawb_algo_get_estimate_gains(h, &g[i][0], &g[i][1], &g[i][2], k[i]);
                    Check(ok[i] == (in_table ? 1 : 0));
                    for (float v : g[i]) {
                        if (ok[i] == 1) {
                            CheckGain(v);
                        } else {
                            Check(v == -1.0f);
                        }
                    }
                }
                if (ok[0] == 1 && ok[1] == 1) {
                    const int warm = k[0] <= k[1] ? 0 : 1, cool = 1 - warm;
                    // blue / red of the warmer >= blue / red of the cooler
                    Check(g[warm][2] * g[cool][0] >= g[cool][2] * g[warm][0]);
                }
                break;
            }
            default: {
                // A frame: grid and region from the input, block values from a
                // small generator seeded by it.
                std::memset(stats.get(), 0, sizeof *stats);
                stats->columns = static_cast<uint16_t>(in.U8() % 80);
                stats->rows = static_cast<uint16_t>(in.U8() % 60);
                const uint8_t shape = in.U8();
                if (shape & 1) stats->columns = static_cast<uint16_t>(in.U32());
                // Bit 1: every block full, so that faces get measured.
                stats->region_width = static_cast<uint16_t>(in.U8());
                stats->region_height = static_cast<uint16_t>(in.U8());
                uint32_t x = in.U32() | 1;
                const uint32_t scale = in.U32();
                for (int i = 0; i < ZTAWB_STATS_BLOCKS; ++i) {
                    x ^= x << 13;
                    x ^= x >> 17;
                    x ^= x << 5;
                    stats->red[i] = x % (scale | 1);
                    stats->green[i] = (x >> 3) % (scale | 1);
                    stats->blue[i] = (x >> 7) % (scale | 1);
                    stats->count[i] = (x >> 11) & 0x3FF;
                }
                if (shape & 2) {
                    const uint32_t full = static_cast<uint32_t>(stats->region_width / 2) * (stats->region_height / 2);
                    for (uint32_t& n : stats->count) n = full;
                }
                ZtAwbResult r{}, t{};
                const int ok = ztawb_algo_process(h, stats.get(), &r);
                Check(ok == (stats->columns <= 72 && stats->rows <= 54 ? 1 : 0));
                Check(ztawb_algo_process(twin, stats.get(), &t) == ok);
                if (ok == 1) {
                    CheckGains(r.gains);
                    Check(r.log_size == 20160);
                    ZtAwbGains g{};
                    Check(ztawb_algo_get_parm_awb_gains(h, &g) == 1);
                    Check(std::memcmp(&g, &r.gains, sizeof g) == 0);
                    Check(std::memcmp(&t.gains, &r.gains, sizeof g) == 0);
                    Check(std::memcmp(t.log_address, r.log_address, 20160) == 0);
                }
                break;
            }
        }
    }
    ztawb_algo_deinit(h);
    ztawb_algo_deinit(twin);
    return 0;
}
