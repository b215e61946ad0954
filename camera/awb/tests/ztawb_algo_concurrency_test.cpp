// The host's threads: frames on one thread, setters, getters and estimates on
// a second, another handle's frames on a third. Under TSan any access outside
// the handle's mutex shows as a race.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "zt_awb_tuning_model.h"
#include "ztawb_algo.h"

namespace {

namespace model = zt_awb_model;

// Grid of 32 x 24 blocks, each with 100 counts and a green sum of 100 * 100. Red and blue are
// scaled by the response's ratio to green, so a red/green ratio of 0.5 gives a red sum of 5000.
// The memset zeroes the blocks beyond the grid.
std::unique_ptr<ZtAwbStats> Grey(model::Xy c) {
    auto s = std::make_unique<ZtAwbStats>();
    std::memset(s.get(), 0, sizeof *s);
    double resp[3];
    model::ResponseOf(c, resp);
    s->columns = 32;
    s->rows = 24;
    s->region_width = s->region_height = 20;
    for (int i = 0; i < 32 * 24; ++i) {
        s->green[i] = 100 * 100;
        s->red[i] = static_cast<uint32_t>(resp[0] / resp[1] * 100 * 100);
        s->blue[i] = static_cast<uint32_t>(resp[2] / resp[1] * 100 * 100);
        s->count[i] = 100;
    }
    return s;
}

// Each frame sets the AEC record before processing it. A failed ASSERT leaves only this helper,
// not the whole test.
void Frames(ZtAwbHandle* h, const ZtAwbStats& s, int n) {
    ZtAwbAecRecord aec{};
    aec.bv = 2.0f;
    ZtAwbResult r{};
    for (int i = 0; i < n; ++i) {
        ztawb_algo_set_parm_aec_parm(h, &aec);
        ASSERT_EQ(ztawb_algo_process(h, &s, &r), 1);
    }
}

TEST(ZtAwbConcurrency, FramesBesideSettersGettersAndEstimates) {
    ZtAwbHandle* a = nullptr;
    ZtAwbHandle* b = nullptr;
    ASSERT_EQ(ztawb_algo_init_rear(&a), 1);
    ASSERT_EQ(ztawb_algo_init_rear(&b), 1);
    auto d65 = Grey(model::kIlluminantD65);
    auto ill_a = Grey(model::kIlluminantA);
    // The host loop stops when frame thread a is done. Handle b sees illuminant A, so the two
    // handles' states differ.
    std::atomic<bool> done{false};
    std::thread frames([&] {
        Frames(a, *d65, 40);
        done = true;
    });
    std::thread other([&] { Frames(b, *ill_a, 40); });
    std::thread host([&] {
        int i = 0;
        while (!done) {
            ZtAwbGains g{};
            ztawb_algo_get_parm_awb_gains(a, &g);
            // Settings cycle through v 0..2, levels -4..4 and lock 0/1. The gains estimate runs
            // only on every eighth pass.
            const int32_t v = i % 3, level = i % 9 - 4, mode = i % 2;
            ztawb_algo_set_parm_wblevel(a, &level);
            ztawb_algo_set_parm_lock(a, &mode);
            ztawb_algo_set_parm_whitebalance(a, &v);
            ztawb_algo_set_parm_bestshot(a, &v);
            float t = 0.0f, ccm[9], r, gg, bb;
            ztawb_algo_get_estimate_cct(a, 1.9f, 1.0f, 1.4f, &t);
            ztawb_algo_get_estimate_ccm(a, 5000.0f, ccm);
            if (i % 8 == 0) ztawb_algo_get_estimate_gains(a, &r, &gg, &bb, 4000.0f);
            ztawb_algo_convert_face_info(a);
            ++i;
        }
    });
    // All threads are joined before deinit, so no thread touches a freed handle.
    frames.join();
    other.join();
    host.join();
    ztawb_algo_deinit(a);
    ztawb_algo_deinit(b);
}

// The memory-colour pass on the host's image thread (its own record, its
// worker threads) beside the frames that update the handle's block, and the
// block read between them.
TEST(ZtAwbConcurrency, ImageProcessBesideFrames) {
    ZtAwbHandle* a = nullptr;
    ASSERT_EQ(ztawb_algo_init_rear(&a), 1);
    auto d65 = Grey(model::kIlluminantD65);
    std::atomic<bool> done{false};
    std::thread frames([&] {
        ZtAwbResult r{};
        for (int i = 0; i < 40; ++i) {
            ZtAwbAecRecord aec{};
            // Alternating bv 9.0 and 5.5 keeps each frame's update to the handle changing.
            aec.bv = i % 2 == 0 ? 9.0f : 5.5f;
            ztawb_algo_set_parm_aec_parm(a, &aec);
            ASSERT_EQ(ztawb_algo_process(a, d65.get(), &r), 1);
        }
        done = true;
    });
    std::thread images([&] {
        const int w = 96, h = 40;
        // 96 * 40 * 3 / 2 = 5760 bytes, a 4:2:0 frame's size. It is refilled on each pass with new
        // contents.
        std::vector<uint8_t> img(size_t(w) * h * 3 / 2);
        ZtMcasImage m{};
        m.image = img.data();
        m.width = w;
        m.height = h;
        int n = 0;
        // Requiring n == 0 forces at least one image pass, even if the frames finished first.
        while (!done || n == 0) {
            for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 7 + n);
            ASSERT_EQ(ztawb_algo_get_mcas_data(a, &m.params), 1);
            ASSERT_EQ(ztawb_algo_image_process(&m), 1);
            ++n;
        }
    });
    frames.join();
    images.join();
    ztawb_algo_deinit(a);
}

}  // namespace

