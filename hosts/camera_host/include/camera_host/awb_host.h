// The camera host's white-balance side, for tests and tools: it loads the
// white-balance library by file name, resolves every function of its API (a
// missing one fails the load), runs sessions in the host's order, and plays
// the image processor that turns a lit scene into block statistics.
#ifndef HOSTS_CAMERA_HOST_AWB_HOST_H
#define HOSTS_CAMERA_HOST_AWB_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include <camera_host/host.h>

#include "ztawb_algo.h"

namespace camera_host {

struct AwbApi {
    int (*init_front)();
    int (*checkProduct)();
    int (*init_rear)(ZtAwbHandle**);
    int (*deinit)(ZtAwbHandle*);
    int (*set_parm_init_chromatix)(ZtAwbHandle*, const ZtAwbCalibRecord*);
    int (*set_parm_aec_parm)(ZtAwbHandle*, const ZtAwbAecRecord*);
    int (*set_parm_whitebalance)(ZtAwbHandle*, const int32_t*);
    int (*set_parm_bestshot)(ZtAwbHandle*, const int32_t*);
    int (*set_parm_opmode)(ZtAwbHandle*, const int32_t*);
    int (*set_parm_lock)(ZtAwbHandle*, const int32_t*);
    int (*set_parm_wblevel)(ZtAwbHandle*, const int32_t*);
    int (*set_parm_foodmode)(ZtAwbHandle*, const int32_t*);
    int (*get_parm_awb_gains)(ZtAwbHandle*, ZtAwbGains*);
    int (*get_parm_awb_parms)(ZtAwbHandle*, ZtAwbGains*);
    int (*get_parm_led_gains)(ZtAwbHandle*, ZtAwbGains*);
    int (*get_parm_pre_led_gains)(ZtAwbHandle*, ZtAwbGains*);
    int (*get_version)(const char**);
    int (*get_estimate_cct)(ZtAwbHandle*, float, float, float, float*);
    int (*get_estimate_ccm)(ZtAwbHandle*, float, float*);
    int (*get_estimate_gains)(ZtAwbHandle*, float*, float*, float*, float);
    void (*convert_face_info)(ZtAwbHandle*);
    int (*process)(ZtAwbHandle*, const ZtAwbStats*, ZtAwbResult*);
    int (*set_fd_roi)(ZtAwbHandle*, const ZtAwbFaceRecord*);
    int (*set_crop_info)(ZtAwbHandle*, const ZtAwbCropRecord*);
    int (*set_ui_frame_dim)(ZtAwbHandle*, uint32_t, uint32_t);
    int (*get_mcas_data)(ZtAwbHandle*, ZtMcasParams*);
    int (*image_process)(ZtMcasImage*);
};

// The library loaded from `folder`/`name` with every API name resolved.
class AwbLibrary {
public:
    AwbLibrary(const std::string& folder, const std::string& name);
    // True when the library loaded and defines every name.
    bool ok() const { return ok_; }
    // The load error or the first name the library lacks.
    const std::string& error() const { return error_; }
    const AwbApi& api() const { return api_; }

private:
    PluginLibrary library_;
    AwbApi api_{};
    bool ok_ = false;
    std::string error_;
};

// One white-balance instance driven in the host's order: creation and the
// module calibration, then per frame the exposure, faces, crop and UI frame,
// the statistics and the result.
class AwbSession {
public:
    explicit AwbSession(const AwbApi& api, const ZtAwbCalibRecord* calibration = nullptr);
    ~AwbSession();
    AwbSession(const AwbSession&) = delete;
    AwbSession& operator=(const AwbSession&) = delete;

    bool ok() const { return handle_ != nullptr; }
    ZtAwbHandle* handle() const { return handle_; }
    // One frame at brightness `bv`; false when the library refused it.
    bool Frame(const ZtAwbStats& stats, float bv, ZtAwbResult* result);
    // The faces (and the frame they are given in) the following frames report;
    // none until set.
    void SetFaces(const ZtAwbFaceRecord& faces, const ZtAwbCropRecord& crop);

private:
    const AwbApi& api_;
    ZtAwbHandle* handle_ = nullptr;
    ZtAwbFaceRecord faces_{};
    ZtAwbCropRecord crop_{};
};

// A scene: linear sRGB reflectances, three per pixel, row after row.
struct AwbScene {
    int width = 0;
    int height = 0;
    std::vector<float> reflectance;
};

struct AwbRenderSettings {
    double illuminant[3] = {1, 1, 1};  // linear sRGB radiance of a white reflector
    double sensor[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // sensor RGB = sensor * linear sRGB
    double exposure = 100.0;   // 8-bit value of a unit response
    double read_noise = 0.0;   // standard deviation in 8-bit units
    uint32_t seed = 1;
    uint16_t columns = 64;     // block grid, at most 72 x 54
    uint16_t rows = 48;
};

// Each scene pixel is one Bayer quad: its R, G, B samples are the sensor's
// response to reflectance x illuminant at the exposure, with read noise,
// rounded and clipped to 8 bits. Per block: the sums over the quads with no
// sample at 255, and their count.
void RenderAwbStats(const AwbScene& scene, const AwbRenderSettings& settings, ZtAwbStats* out);

// A flash capture as the image processor and the exposure control see it:
// the monitor frame (no flash, the off sensitivity), the pre-flash frame (the
// low sensitivity) and the capture frame (the high sensitivity), each
// exposed in proportion to its sensitivity from the settings' exposure at
// the off sensitivity. The flash adds `share` of a white reflector's green in
// the capture frame; the pre-flash fires 1 / `capture_gain` of that light.
struct AwbFlashSettings {
    double flash[3] = {1, 1, 1};      // linear sRGB radiance of the flash on a white reflector
    double share = 0.5;               // the flash's part of the capture frame's light
    double capture_gain = 4.0;        // main flash over pre-flash
    float sensitivity[3] = {400.0f, 200.0f, 100.0f};  // off, low, high
    int32_t exposure_words[2] = {1024, 100};          // their product against the sensitivities
};

enum class AwbFlashFrame { kMonitor = 0, kPreFlash = 1, kCapture = 2 };

// The statistics of one of the three frames.
void RenderAwbFlashStats(const AwbScene& scene, const AwbRenderSettings& ambient, const AwbFlashSettings& flash,
                         AwbFlashFrame frame, ZtAwbStats* out);

// The exposure record the host sends with a frame of the sequence: the
// monitor frame (no flash), a pre-flash frame (flash status 1) and the
// main-flash estimation on the pre-flash light (estimation running, status
// 2), the sensitivities and exposure words of `flash`.
ZtAwbAecRecord AwbFlashAec(const AwbFlashSettings& flash, AwbFlashFrame frame, float bv);

// A scene from an 8-bit sRGB picture (rows of B, G, R bytes, `stride` bytes
// apart, as image files decode): each value linearised and taken as the
// reflectance.
AwbScene SceneFromSrgb(const uint8_t* bgr, int width, int height, size_t stride);

// Gains (G/R, 1, G/B) of two plain estimators on the same statistics: grey
// world (the sums of every block) and white patch (the sums of the brightest
// 5% of the blocks with no saturated quad, by green mean; at least one).
// Gains of 1 where the statistics hold no light.
ZtAwbGains GreyWorldGains(const ZtAwbStats& stats);
ZtAwbGains WhitePatchGains(const ZtAwbStats& stats);

// The result's gains without the preferred cast the library leaves in them:
// divided by the cast ratio triple of the log record (the wrap log's three
// 16.16 values at byte 12, byte 248 of the record), the smallest 1.0. A
// record without a cast (ratios 0) gives the gains as they are.
ZtAwbGains UncastGains(const ZtAwbResult& result);

// Angle in degrees between a neutral's sensor response after the gains and
// the grey axis (1, 1, 1).
double NeutralAngle(const ZtAwbGains& gains, const double response[3]);

struct AwbEvalErrors {
    double library = 0.0;            // the gains without the preferred cast
    double library_with_cast = 0.0;  // the gains as published
    double grey_world = 0.0;
    double white_patch = 0.0;
};
// Renders `scene` with `settings`, runs a fresh session on those statistics
// for `frames` frames at `bv`, and gives the angle of a neutral whose sensor
// response is `neutral` after the library's last gains and after each peer's.
// False when the library refused a frame.
bool EvaluateAwb(const AwbApi& api, const AwbScene& scene, const AwbRenderSettings& settings,
                 const double neutral[3], float bv, int frames, AwbEvalErrors* out);

// The worst of |r/g - 1| and |b/g - 1| of a grey's response `neutral` after
// the library's gains without the preferred cast, when a fresh session has
// run `frames` frames at `bv` on a uniform grey scene rendered with
// `settings`. Negative when the library refused a frame.
double GreyError(const AwbApi& api, const AwbRenderSettings& settings, const double neutral[3], float bv,
                 int frames);

}  // namespace camera_host

#endif
