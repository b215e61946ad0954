// The face step of the interface: the chromaticity of the statistics blocks
// inside the host's faces and of a ring around them, a short history, the
// filtered values the wrap's face correction reads, and the on/off hysteresis
// of the system face mode.
//
// The mask covers 48 x 64 blocks while the grid may be 72 x 54: writes are
// clipped to the mask and blocks beyond it are neither face nor ring.
#include <cmath>
#include <cstring>

#include "zt_awb_if.h"
#include "zt_log.h"

namespace {

// Converts 16.16 values to real numbers for the log lines only.
constexpr double kToReal = 1.0 / 65536.0;
// The two weights add to 0xFFFF, just under 1.0, so each filtered frame moves a value about 3% of
// the way toward its new sample.
constexpr int32_t kFilterNew = 0x7AE;   // 0.03
constexpr int32_t kFilterOld = 0xF851;  // 0.97

// The system face mode below ignores the tuning's face_switch; only this measurement gate honours
// it.
bool HasFaces(const ZtAwbHandle* h, const AwbIfSetup* s) {
    return h->face_valid == 1 && h->face_count != 0 && s->face_switch == 1;
}

bool NonZero(const int32_t* xy) { return xy[0] != 0 || xy[1] != 0; }

int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }

// Marks face cores (0x10000) and rings (-1) of the handle's face list.
void BuildMask(const ZtAwbHandle* h, ZtAwbFaceState& f) {
    std::memset(f.mask, 0, sizeof f.mask);
    // Clamped so a host count above the list's size never reads past face_blocks.
    const int n = h->face_count < ZTAWB_MAX_FACES ? h->face_count : ZTAWB_MAX_FACES;
    for (int i = 0; i < n; ++i) {
        const uint32_t* b = h->face_blocks[i];
        int64_t r0 = b[0];
        int64_t c0 = b[1];
        // Heights and widths are 16-bit: an end before the start wraps to a
        // large face that the clipping below keeps inside the mask.
        const int64_t height = static_cast<uint16_t>(b[2] - b[0]);
        const int64_t width = static_cast<uint16_t>(b[3] - b[1]);
        // A face narrower or shorter than 4 blocks is not marked at all.
        if (height < 4 || width < 4) continue;
        int64_t rh = height - 1;
        int64_t cw = width - 1;
        // A face taller than 10 blocks has its core trimmed by one row at each end: for height 12,
        // the core starts one row later and spans rh = 9, so it covers r0+1 to r0+10.
        if (rh > 9) {
            r0 += 1;
            rh = height - 3;
        }
        if (cw > 9) {
            c0 += 1;
            cw = width - 3;
        }
        // The ring reaches one core extent beyond each side, clipped to the mask. For example, r0
        // = 10 and rh = 5 give ring rows 5 to 20 around core rows 10 to 15.
        const int64_t ring_r0 = Max64(r0 - rh, 0);
        const int64_t ring_r1 = Min64(r0 + 2 * rh, kZtAwbFaceMaskRows - 1);
        const int64_t ring_c0 = Max64(c0 - cw, 0);
        const int64_t ring_c1 = Min64(c0 + 2 * cw, kZtAwbFaceMaskColumns - 1);
        for (int64_t r = ring_r0; r <= ring_r1; ++r) {
            for (int64_t c = ring_c0; c <= ring_c1; ++c) {
                int32_t& m = f.mask[r][c];
                const bool in_core = r >= r0 && r <= r0 + rh && c >= c0 && c <= c0 + cw;
                if (!in_core) {
                    m = kZtAwbRingBlock;
                } else if (r == r0 || r == r0 + rh || c == c0 || c == c0 + cw) {
                    if (m == kZtAwbRingBlock) m = 0;
                } else {
                    m = kZtAwbFaceBlock;
                }
            }
        }
    }
}

// Chromaticity of summed r/g and b/g ratios over n blocks; (0, 0) below the
// tuning's minimum.
void RatioXy(ZtAwbEngine* e, double rg, double bg, uint32_t n, uint32_t minimum, int32_t* out) {
    // Zeroed first so a caller always gets (0, 0) when there are too few blocks.
    out[0] = out[1] = 0;
    // The n == 0 test matters when the tuning minimum is 0; without it a zero count would reach
    // the chromaticity call.
    if (n < minimum || n == 0) return;
    // The block count goes in the green position as 16.16, with the summed ratios as red and blue.
    ZtAwbCalcXy(e, ZtAwbFloatToFix(rg, 65536.0), static_cast<int32_t>(n << 16), ZtAwbFloatToFix(bg, 65536.0),
                &out[0], &out[1]);
}

// Mean of the non-zero pairs of `pairs` (0 when there is none); every
// non-zero pair is replaced by the mean.
void MeanOfNonZero(int32_t (*pairs)[2], int32_t* mean) {
    int32_t sum[2] = {0, 0};
    uint32_t n = 0;
    // A pair counts when either coordinate is non-zero; zero pairs are unfilled slots or frames
    // that measured too few blocks.
    for (int i = 0; i < kZtAwbFaceHistory; ++i) {
        if (!NonZero(pairs[i])) continue;
        sum[0] = ZtFixAdd(sum[0], pairs[i][0]);
        sum[1] = ZtFixAdd(sum[1], pairs[i][1]);
        ++n;
    }
    mean[0] = mean[1] = 0;
    if (n == 0) return;
    // n is at most 15 here, so the shift cannot overflow.
    const int32_t n16 = static_cast<int32_t>(n << 16);
    mean[0] = ZtFixDiv(sum[0], n16);
    mean[1] = ZtFixDiv(sum[1], n16);
    // Overwriting the measured entries flattens the history, so later filtering starts from the
    // mean rather than from one noisy frame.
    for (int i = 0; i < kZtAwbFaceHistory; ++i) {
        if (NonZero(pairs[i])) std::memcpy(pairs[i], mean, sizeof(int32_t) * 2);
    }
}

int32_t Blocks16(uint16_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) << 16); }

// Computes 0.03 of the sample plus 0.97 of the old value, in 16.16.
int32_t Filter(int32_t sample, int32_t old) { return ZtFixMac2(sample, kFilterNew, old, kFilterOld); }

void LogFace(const ZtAwbHandle* h, const ZtAwbFaceState& f, const int32_t* latest) {
    ZT_AWB_PRINT("[Face Info]Face Mode:%d, AWB Face Mode:%d, Face Cont:%d", h->face_valid, f.established,
                 h->face_count);
    // The distance of this frame's face from the filtered face.
    const double dx = (latest[0] - f.face_x) * kToReal;
    const double dy = (latest[1] - f.face_y) * kToReal;
    ZT_AWB_PRINT("[Face Info]CrearCount:%d, asqDistanceOveralle:%3.3f (x:%3.3f, y:%3.3f)", f.clear_countdown,
                 std::sqrt(dx * dx + dy * dy), dx, dy);
    ZT_AWB_PRINT("[Face Info] Latest:(x:%3.3f, y:%3.3f), Last:(x:%3.3f, y:%3.3f))", latest[0] * kToReal,
                 latest[1] * kToReal, f.last_x * kToReal, f.last_y * kToReal);
    // block_count is 16.16; the division logs only its whole part.
    ZT_AWB_PRINT("[Face Info] (Last Face) BlockCnt: %d, FaceXy: %0.3f, %0.3f", f.block_count / kZtFixOne,
                 f.face_x * kToReal, f.face_y * kToReal);
}

}  // namespace

// clear_countdown, history_blocks and the mask are left as they are. A history_blocks entry is
// read only when its face pair is non-zero, and this clears every pair.
void ZtAwbIf_CalcFaceInit(ZtAwbHandle* h) {
    ZtAwbFaceState& f = h->work->face;
    f.established = 0;
    f.on_count = 0;
    f.block_count = 0;
    f.face_x = f.face_y = 0;
    f.background_x = f.background_y = 0;
    f.last_x = f.last_y = 0;
    std::memset(f.history_face, 0, sizeof f.history_face);
    std::memset(f.history_background, 0, sizeof f.history_background);
    std::memset(f.history_average, 0, sizeof f.history_average);
    f.history_index = 0;
    std::memset(f.last_rect, 0, sizeof f.last_rect);
    f.system_face_mode = 0;
    f.mode_counter = 0;
}

// Resets only while a face is being established or is held, so frames without faces do no repeated
// clearing.
void ZtAwbIf_CalcFaceCrear(ZtAwbHandle* h) {
    const ZtAwbFaceState& f = h->work->face;
    if (f.established != 0 || f.on_count != 0) ZtAwbIf_CalcFaceInit(h);
}

// Hysteresis: the mode flips only after more than the configured number of consecutive disagreeing
// frames. With face_on_frames = 2, the third such frame switches it on, and any agreeing frame
// restarts the count.
void ZtAwbIf_SysAwbModeCheck(ZtAwbHandle* h) {
    ZtAwbFaceState& f = h->work->face;
    const AwbIfSetup* s = h->work->setup;
    const bool faces = h->face_valid == 1 && h->face_count != 0;
    const uint8_t wanted = faces ? 1 : 0;
    if (f.system_face_mode == wanted) {
        f.mode_counter = 0;
        return;
    }
    ++f.mode_counter;
    if (f.mode_counter > (faces ? s->face_on_frames : s->face_off_frames)) {
        f.system_face_mode = wanted;
        f.mode_counter = 0;
    }
}

void ZtAwbIf_CalcFaceXy(ZtAwbHandle* h, int columns, int rows) {
    ZtAwbIfWork* w = h->work;
    ZtAwbFaceState& f = w->face;
    const AwbIfSetup* s = w->setup;
    int32_t latest[2] = {0, 0};
    if (!HasFaces(h, s)) {
        // An established face survives clear_countdown frames without faces before the whole state
        // is reset.
        if (f.established != 0) {
            --f.clear_countdown;
            if (f.clear_countdown == 0) ZtAwbIf_CalcFaceInit(h);
        } else {
            // A face still being established must restart its count after any faceless frame.
            f.on_count = 0;
        }
        LogFace(h, f, latest);
        return;
    }
    const uint32_t* face0 = h->face_blocks[0];
    // The first frame with faces only records the first face's rectangle; it is not measured.
    if (f.last_rect[0] == 0 && f.last_rect[2] == 0) {
        std::memcpy(f.last_rect, face0, sizeof f.last_rect);
        return;
    }
    // Measurement needs the first face's first row plus first column to match the previous frame.
    // Any change re-records the rectangle and skips the frame.
    if (f.last_rect[0] + f.last_rect[1] != face0[0] + face0[1]) {
        std::memcpy(f.last_rect, face0, sizeof f.last_rect);
        return;
    }

    BuildMask(h, f);
    const uint32_t* R = h->stats_copy;
    const uint32_t* G = R + ZTAWB_STATS_BLOCKS;
    const uint32_t* B = G + ZTAWB_STATS_BLOCKS;
    const uint32_t* N = B + ZTAWB_STATS_BLOCKS;
    // Only blocks whose count plane equals the full block size are used. Blocks with any zero
    // channel are skipped, which also keeps the green division away from zero.
    const uint32_t full = static_cast<uint32_t>(h->half_width) * h->half_height;
    double face_sum[2] = {0.0, 0.0};
    double ring_sum[2] = {0.0, 0.0};
    uint32_t face_n = 0, ring_n = 0;
    const int mask_rows = rows < kZtAwbFaceMaskRows ? rows : kZtAwbFaceMaskRows;
    const int mask_columns = columns < kZtAwbFaceMaskColumns ? columns : kZtAwbFaceMaskColumns;
    for (int r = 0; r < mask_rows; ++r) {
        for (int c = 0; c < mask_columns; ++c) {
            // Indexing uses the grid's column count because the planes are laid out by it, not by
            // the mask width.
            const int i = r * columns + c;
            if (R[i] == 0 || G[i] == 0 || B[i] == 0 || N[i] != full) continue;
            const int32_t m = f.mask[r][c];
            if (m != kZtAwbFaceBlock && m != kZtAwbRingBlock) continue;
            const double g = G[i];
            double* sum = m == kZtAwbFaceBlock ? face_sum : ring_sum;
            sum[0] += R[i] / g;
            sum[1] += B[i] / g;
            ++(m == kZtAwbFaceBlock ? face_n : ring_n);
        }
    }
    int32_t background[2];
    RatioXy(&w->engine, face_sum[0], face_sum[1], face_n, s->face_min_blocks, latest);
    RatioXy(&w->engine, ring_sum[0], ring_sum[1], ring_n, s->face_min_blocks, background);

    // history is a 15-slot ring; an index out of range restarts it at slot 0.
    const uint32_t k = f.history_index < kZtAwbFaceHistory ? f.history_index : 0;
    std::memcpy(f.history_face[k], latest, sizeof latest);
    std::memcpy(f.history_background[k], background, sizeof background);
    f.history_average[k][0] = w->average_x;
    f.history_average[k][1] = w->average_y;
    // The count is kept in 16 bits, which is enough for a 48 x 64 mask.
    f.history_blocks[k] = static_cast<uint16_t>(face_n);
    f.history_index = k + 1 == kZtAwbFaceHistory ? 0 : k + 1;

    // The first face_establish_frames measured frames only fill the history.
    if (f.on_count < s->face_establish_frames) {
        ++f.on_count;
    } else {
        // The scan starts at the next slot to be overwritten, so it finds the oldest non-zero
        // measurement. The filtered values therefore lag the newest frame by up to 15 frames.
        int oldest = -1;
        for (int j = 0; j < kZtAwbFaceHistory; ++j) {
            const int i = static_cast<int>((f.history_index + j) % kZtAwbFaceHistory);
            if (NonZero(f.history_face[i])) {
                oldest = i;
                break;
            }
        }
        // With no measured face in the history there is nothing to filter
        // nor to establish (the means would divide by zero entries).
        if (oldest >= 0 && f.established != 0) {
            f.block_count = Filter(Blocks16(f.history_blocks[oldest]), f.block_count);
            f.face_x = Filter(f.history_face[oldest][0], f.face_x);
            f.face_y = Filter(f.history_face[oldest][1], f.face_y);
            const int32_t* bg = f.history_background[oldest];
            // With no background yet, the first one is taken as it is instead of being filtered up
            // from zero.
            if (f.background_x == 0 && f.background_y == 0) {
                f.background_x = bg[0];
                f.background_y = bg[1];
            } else {
                f.background_x = Filter(bg[0], f.background_x);
                f.background_y = Filter(bg[1], f.background_y);
            }
        } else if (oldest >= 0) {
            // On establishing, the means of the history seed the filtered values, and the history
            // is flattened to them.
            f.established = 1;
            f.block_count = Blocks16(f.history_blocks[oldest]);
            int32_t mean[2];
            MeanOfNonZero(f.history_face, mean);
            f.face_x = mean[0];
            f.face_y = mean[1];
            MeanOfNonZero(f.history_background, mean);
            f.background_x = mean[0];
            f.background_y = mean[1];
        }
        // Reloaded on every frame past establishment, so the countdown only runs on consecutive
        // frames without faces.
        f.clear_countdown = static_cast<uint8_t>(s->face_clear_frames);
    }
    LogFace(h, f, latest);
    // Kept only for the next frame's log line.
    f.last_x = latest[0];
    f.last_y = latest[1];
}
