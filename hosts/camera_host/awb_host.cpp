/*
 * Loads a white-balance plugin library, drives it frame by frame, and scores its gains on
 * synthetic scenes. AwbLibrary resolves each ztawb_algo_ entry point into an AwbApi, and
 * AwbSession owns one handle from init_rear, feeding it brightness, faces, crop and statistics on
 * each frame. RenderAwbStats turns a linear reflectance scene, an illuminant and a sensor matrix
 * into per-block channel sums, and RenderAwbFlashStats adds flash light to that render.
 * EvaluateAwb and GreyError render the statistics, run a session and measure how far the resulting
 * gains land from neutral, with grey-world and white-patch gains as baselines.
 */
#include <camera_host/awb_host.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace camera_host {

namespace {

// Only the first missing symbol's name is stored in `error`; later misses return false without
// overwriting it.
template <typename F>
bool Resolve(const PluginLibrary& lib, const char* name, F* out, std::string* error) {
    void* p = lib.Symbol(name);
    if (p == nullptr) {
        if (error->empty()) *error = std::string("missing ") + name;
        return false;
    }
    *out = reinterpret_cast<F>(p);
    return true;
}

}  // namespace

// If the library did not load, the constructor keeps the loader's error and resolves no symbols.
AwbLibrary::AwbLibrary(const std::string& folder, const std::string& name) : library_(folder, name) {
    if (!library_.loaded()) {
        error_ = library_.error();
        return;
    }
    bool all = true;
// The call comes before `&& all`, so every symbol is still looked up after one is missing. ok_
// ends true only if every one resolved.
#define AWB_RESOLVE(field) all = Resolve(library_, "ztawb_algo_" #field, &api_.field, &error_) && all
    AWB_RESOLVE(init_front);
    AWB_RESOLVE(checkProduct);
    AWB_RESOLVE(init_rear);
    AWB_RESOLVE(deinit);
    AWB_RESOLVE(set_parm_init_chromatix);
    AWB_RESOLVE(set_parm_aec_parm);
    AWB_RESOLVE(set_parm_whitebalance);
    AWB_RESOLVE(set_parm_bestshot);
    AWB_RESOLVE(set_parm_opmode);
    AWB_RESOLVE(set_parm_lock);
    AWB_RESOLVE(set_parm_wblevel);
    AWB_RESOLVE(set_parm_foodmode);
    AWB_RESOLVE(get_parm_awb_gains);
    AWB_RESOLVE(get_parm_awb_parms);
    AWB_RESOLVE(get_parm_led_gains);
    AWB_RESOLVE(get_parm_pre_led_gains);
    AWB_RESOLVE(get_version);
    AWB_RESOLVE(get_estimate_cct);
    AWB_RESOLVE(get_estimate_ccm);
    AWB_RESOLVE(get_estimate_gains);
    AWB_RESOLVE(convert_face_info);
    AWB_RESOLVE(process);
    AWB_RESOLVE(set_fd_roi);
    AWB_RESOLVE(set_crop_info);
    AWB_RESOLVE(set_ui_frame_dim);
    AWB_RESOLVE(get_mcas_data);
    AWB_RESOLVE(image_process);
#undef AWB_RESOLVE
    ok_ = all;
}

// If init_rear does not return 1, the handle is null, and the destructor then skips deinit. The
// calibration is sent only after a successful init.
AwbSession::AwbSession(const AwbApi& api, const ZtAwbCalibRecord* calibration) : api_(api) {
    if (api_.init_rear(&handle_) != 1) {
        handle_ = nullptr;
        return;
    }
    if (calibration != nullptr) api_.set_parm_init_chromatix(handle_, calibration);
}

AwbSession::~AwbSession() {
    if (handle_ != nullptr) api_.deinit(handle_);
}

// Each frame resends the brightness, the faces and crop last given to SetFaces, and a 0 by 0 UI
// frame before calling process. It succeeds only when process returns 1 and the gains from
// get_parm_awb_gains match result->gains byte for byte.
bool AwbSession::Frame(const ZtAwbStats& stats, float bv, ZtAwbResult* result) {
    ZtAwbAecRecord aec{};
    aec.bv = bv;
    api_.set_parm_aec_parm(handle_, &aec);
    api_.set_fd_roi(handle_, &faces_);
    api_.set_crop_info(handle_, &crop_);
    api_.set_ui_frame_dim(handle_, 0, 0);
    if (api_.process(handle_, &stats, result) != 1) return false;
    ZtAwbGains gains{};
    return api_.get_parm_awb_gains(handle_, &gains) == 1 && std::memcmp(&gains, &result->gains, sizeof gains) == 0;
}

void AwbSession::SetFaces(const ZtAwbFaceRecord& faces, const ZtAwbCropRecord& crop) {
    faces_ = faces;
    crop_ = crop;
}

void RenderAwbStats(const AwbScene& scene, const AwbRenderSettings& s, ZtAwbStats* out) {
    std::memset(out, 0, sizeof *out);
    // Blocks span whole pixels, and leftover pixels at the right and bottom are dropped. For
    // example, a width of 330 in 16 columns gives 20-pixel blocks covering 320 pixels.
    const int bw = scene.width / s.columns;
    const int bh = scene.height / s.rows;
    out->columns = s.columns;
    out->rows = s.rows;
    // Written as twice the block size; WhitePatchGains halves the values back to get a full
    // block's pixel count.
    out->region_width = static_cast<uint16_t>(2 * bw);
    out->region_height = static_cast<uint16_t>(2 * bh);
    std::mt19937 rng(s.seed);
    // The fixed seed makes the noise repeatable. With read_noise at 0 or below, the distribution
    // is built with a deviation of 1 but is never sampled.
    std::normal_distribution<double> noise(0.0, s.read_noise > 0.0 ? s.read_noise : 1.0);
    for (int by = 0; by < s.rows; ++by) {
        for (int bx = 0; bx < s.columns; ++bx) {
            uint64_t sum[3] = {0, 0, 0};
            uint32_t count = 0;
            for (int y = by * bh; y < (by + 1) * bh; ++y) {
                for (int x = bx * bw; x < (bx + 1) * bw; ++x) {
                    const float* p = &scene.reflectance[3 * (static_cast<size_t>(y) * scene.width + x)];
                    double radiance[3];
                    for (int k = 0; k < 3; ++k) radiance[k] = p[k] * s.illuminant[k];
                    uint32_t v[3];
                    bool saturated = false;
                    for (int k = 0; k < 3; ++k) {
                        // Row k of the 3×3 sensor matrix maps radiance to channel k. The result is
                        // scaled by exposure, optionally given noise, then rounded and clamped to
                        // 0..255.
                        double r = s.exposure * (s.sensor[3 * k] * radiance[0] + s.sensor[3 * k + 1] * radiance[1] +
                                                 s.sensor[3 * k + 2] * radiance[2]);
                        if (s.read_noise > 0.0) r += noise(rng);
                        r = std::round(r);
                        r = r < 0.0 ? 0.0 : r > 255.0 ? 255.0 : r;
                        v[k] = static_cast<uint32_t>(r);
                        saturated = saturated || v[k] == 255;
                    }
                    // A pixel with any channel at 255 is left out of all three sums and out of the
                    // count, so a block with clipping has a count below its pixel count.
                    if (saturated) continue;
                    for (int k = 0; k < 3; ++k) sum[k] += v[k];
                    ++count;
                }
            }
            const int i = by * s.columns + bx;
            out->red[i] = static_cast<uint32_t>(sum[0]);
            out->green[i] = static_cast<uint32_t>(sum[1]);
            out->blue[i] = static_cast<uint32_t>(sum[2]);
            out->count[i] = count;
        }
    }
}

namespace {

// Row 1 of the sensor matrix applied to a radiance: the green response.
double GreenOf(const double* sensor, const double* radiance) {
    return sensor[3] * radiance[0] + sensor[4] * radiance[1] + sensor[5] * radiance[2];
}

}  // namespace

void RenderAwbFlashStats(const AwbScene& scene, const AwbRenderSettings& ambient, const AwbFlashSettings& flash,
                         AwbFlashFrame frame, ZtAwbStats* out) {
    const int k = static_cast<int>(frame);
    AwbRenderSettings s = ambient;
    // The exposure is scaled by this frame's sensitivity over entry 0's.
    s.exposure = ambient.exposure * flash.sensitivity[k] / flash.sensitivity[0];
    // The capture's flash radiance gives it `share` of a white's green.
    const double m = flash.share;
    // Solves m = scale·f / (a + scale·f) for scale, where a is the ambient green and f is the
    // green of one unit of flash, giving scale = m/(1−m)·a/f. For example, a share of 0.5 gives
    // scale = a/f, so the flash adds as much green as the ambient light. A share of 1 or above
    // gives 0.
    const double scale = m >= 1.0 ? 0.0
                                  : m / (1.0 - m) * GreenOf(ambient.sensor, ambient.illuminant) /
                                        GreenOf(ambient.sensor, flash.flash);
    // The pre-flash fires at the capture's strength divided by capture_gain; any other frame gets
    // no flash.
    const double fired = frame == AwbFlashFrame::kCapture ? scale
                         : frame == AwbFlashFrame::kPreFlash ? scale / flash.capture_gain
                                                             : 0.0;
    for (int c = 0; c < 3; ++c) s.illuminant[c] = ambient.illuminant[c] + fired * flash.flash[c];
    RenderAwbStats(scene, s, out);
}

// Starts from a zeroed record, so led_status stays 0 except on the pre-flash (1) and the capture
// (2, with led_estimation 1).
ZtAwbAecRecord AwbFlashAec(const AwbFlashSettings& flash, AwbFlashFrame frame, float bv) {
    ZtAwbAecRecord a{};
    a.bv = bv;
    a.flash_sensitivity_off = flash.sensitivity[0];
    a.flash_sensitivity_low = flash.sensitivity[1];
    a.flash_sensitivity_high = flash.sensitivity[2];
    a.exposure_factor1 = flash.exposure_words[0];
    a.exposure_factor2 = flash.exposure_words[1];
    if (frame == AwbFlashFrame::kPreFlash) {
        a.led_status = 1;
    } else if (frame == AwbFlashFrame::kCapture) {
        a.led_status = 2;
        a.led_estimation = 1;
    }
    return a;
}

AwbScene SceneFromSrgb(const uint8_t* bgr, int width, int height, size_t stride) {
    float linear[256];
    // A 256-entry table of the standard sRGB decoding curve, linear below 0.04045 and a 2.4 power
    // above it.
    for (int v = 0; v < 256; ++v) {
        const double c = v / 255.0;
        linear[v] = static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    AwbScene s;
    s.width = width;
    s.height = height;
    s.reflectance.resize(static_cast<size_t>(3) * width * height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bgr + y * stride;
        float* out = &s.reflectance[static_cast<size_t>(3) * y * width];
        for (int x = 0; x < width; ++x) {
            // The input is stored as BGR, so the bytes are swapped into the RGB order of
            // reflectance; `stride` is the row length in bytes.
            out[3 * x] = linear[row[3 * x + 2]];
            out[3 * x + 1] = linear[row[3 * x + 1]];
            out[3 * x + 2] = linear[row[3 * x]];
        }
    }
    return s;
}

namespace {

// Normalises green to 1: the red gain is g/r and the blue gain is g/b. For example, sums of 200,
// 400 and 800 give a red gain of 2 and a blue gain of 0.5. A zero sum in a channel, or a zero
// green, gives 1 for that channel.
ZtAwbGains GainsOf(uint64_t r, uint64_t g, uint64_t b) {
    ZtAwbGains out{};
    out.green_gain = 1.0f;
    out.red_gain = r > 0 && g > 0 ? static_cast<float>(static_cast<double>(g) / r) : 1.0f;
    out.blue_gain = b > 0 && g > 0 ? static_cast<float>(static_cast<double>(g) / b) : 1.0f;
    return out;
}

}  // namespace

ZtAwbGains GreyWorldGains(const ZtAwbStats& stats) {
    uint64_t sum[3] = {0, 0, 0};
    // Capped at ZTAWB_STATS_BLOCKS, so a grid larger than the arrays is not read past their end.
    const int blocks = std::min<int>(stats.columns * stats.rows, ZTAWB_STATS_BLOCKS);
    for (int i = 0; i < blocks; ++i) {
        sum[0] += stats.red[i];
        sum[1] += stats.green[i];
        sum[2] += stats.blue[i];
    }
    return GainsOf(sum[0], sum[1], sum[2]);
}

ZtAwbGains WhitePatchGains(const ZtAwbStats& stats) {
    // The pixel count of a full block: a 40×30 region gives 20·15 = 300. Only blocks with no
    // clipped pixel reach that count.
    const uint32_t full = static_cast<uint32_t>(stats.region_width / 2) * (stats.region_height / 2);
    const int blocks = std::min<int>(stats.columns * stats.rows, ZTAWB_STATS_BLOCKS);
    std::vector<int> whole;
    for (int i = 0; i < blocks; ++i) {
        if (full > 0 && stats.count[i] == full) whole.push_back(i);
    }
    // Takes the brightest twentieth of the full blocks, and at least one; 300 full blocks give 15.
    // With no full block at all, the check below returns gains of 1.
    const size_t n = std::max<size_t>(1, whole.size() / 20);
    if (whole.size() < n) return GainsOf(0, 0, 0);
    // Full blocks share one count, so the green sum orders them by green mean.
    std::partial_sort(whole.begin(), whole.begin() + n, whole.end(),
                      [&](int a, int b) { return stats.green[a] > stats.green[b]; });
    uint64_t sum[3] = {0, 0, 0};
    for (size_t k = 0; k < n; ++k) {
        sum[0] += stats.red[whole[k]];
        sum[1] += stats.green[whole[k]];
        sum[2] += stats.blue[whole[k]];
    }
    return GainsOf(sum[0], sum[1], sum[2]);
}

ZtAwbGains UncastGains(const ZtAwbResult& r) {
    constexpr size_t kCastRatio = 236 + 12;
    ZtAwbGains g = r.gains;
    // Reads three little-endian signed 32-bit values at byte kCastRatio of the library's log as
    // 16.16 fixed point, so that 131072 means 2.0. A missing or short log, or any value of 0 or
    // below, leaves the gains as reported.
    if (r.log_address == nullptr || r.log_size < static_cast<int32_t>(kCastRatio + 12)) return g;
    double ratio[3];
    for (int k = 0; k < 3; ++k) {
        const uint8_t* p = r.log_address + kCastRatio + 4 * k;
        const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
        if (v <= 0) return g;
        ratio[k] = v / 65536.0;
    }
    double v[3] = {g.red_gain / ratio[0], g.green_gain / ratio[1], g.blue_gain / ratio[2]};
    // After the ratios are divided out, the gains are rescaled so that the smallest is exactly 1.
    const double m = std::min({v[0], v[1], v[2]});
    g.red_gain = static_cast<float>(v[0] / m);
    g.green_gain = static_cast<float>(v[1] / m);
    g.blue_gain = static_cast<float>(v[2] / m);
    return g;
}

// The angle in degrees between the gained response and the grey diagonal. It is 0 when all three
// channels come out equal, as with gains of 2, 1 and 0.5 on a response of 0.5, 1 and 2. A zero or
// NaN norm gives 180, and the clamp at 1 keeps acos within its domain.
double NeutralAngle(const ZtAwbGains& g, const double response[3]) {
    const double v[3] = {g.red_gain * response[0], g.green_gain * response[1], g.blue_gain * response[2]};
    const double norm = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(norm > 0.0)) return 180.0;
    const double c = std::min(1.0, (v[0] + v[1] + v[2]) / (norm * std::sqrt(3.0)));
    return std::acos(c) * 180.0 / M_PI;
}

bool EvaluateAwb(const AwbApi& api, const AwbScene& scene, const AwbRenderSettings& settings,
                 const double neutral[3], float bv, int frames, AwbEvalErrors* out) {
    // The same statistics go in on every frame, and only the last result is scored. A failed
    // session or frame returns false and leaves `out` untouched.
    auto stats = std::make_unique<ZtAwbStats>();
    RenderAwbStats(scene, settings, stats.get());
    AwbSession session(api);
    if (!session.ok()) return false;
    ZtAwbResult r{};
    for (int i = 0; i < frames; ++i) {
        if (!session.Frame(*stats, bv, &r)) return false;
    }
    // Scores the gains with the library's cast ratios divided out, and also the gains as the
    // library reported them.
    out->library = NeutralAngle(UncastGains(r), neutral);
    out->library_with_cast = NeutralAngle(r.gains, neutral);
    out->grey_world = NeutralAngle(GreyWorldGains(*stats), neutral);
    out->white_patch = NeutralAngle(WhitePatchGains(*stats), neutral);
    return true;
}

// Renders a uniform scene of 0.5 reflectance at 320×240 and returns -1 if the session or any frame
// fails. Otherwise it returns the larger of |R/G − 1| and |B/G − 1| after the gains are applied to
// the neutral response; an R/G of 1.03 and a B/G of 0.98 give 0.03.
double GreyError(const AwbApi& api, const AwbRenderSettings& settings, const double neutral[3], float bv,
                 int frames) {
    AwbScene grey;
    grey.width = 320;
    grey.height = 240;
    grey.reflectance.assign(static_cast<size_t>(3) * grey.width * grey.height, 0.5f);
    auto stats = std::make_unique<ZtAwbStats>();
    RenderAwbStats(grey, settings, stats.get());
    AwbSession session(api);
    if (!session.ok()) return -1.0;
    ZtAwbResult r{};
    for (int i = 0; i < frames; ++i) {
        if (!session.Frame(*stats, bv, &r)) return -1.0;
    }
    const ZtAwbGains g = UncastGains(r);
    const double rg = g.red_gain * neutral[0] / (g.green_gain * neutral[1]);
    const double bg = g.blue_gain * neutral[2] / (g.green_gain * neutral[1]);
    return std::max(std::fabs(rg - 1.0), std::fabs(bg - 1.0));
}

}  // namespace camera_host
