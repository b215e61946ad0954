// The interface's face step through the host API: the face mask against a
// reference written from the mask rules, the measured chromaticity of a skin
// patch and its filter, the history rules, the clearing and the system face
// mode's hysteresis, and faces at the edge of the largest grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "awb_handle_fixture.h"
#include "zt_awb_if.h"
#include "zt_awb_tuning_model.h"

namespace {

namespace model = zt_awb_model;
using awbtest::FaceBlocks;
using awbtest::Frame;
using awbtest::GreyStats;
using awbtest::Handle;
using awbtest::NewHandle;

using Mask = std::vector<int32_t>;  // 48 x 64

// The mask the rules give for `faces`: per face a core (its border neither,
// unless an earlier face made it face; its interior face) inside a ring
// rectangle three core sizes wide, clipped to the mask.
Mask ReferenceMask(const std::vector<FaceBlocks>& faces) {
    Mask m(48 * 64, 0);
    for (const FaceBlocks& f : faces) {
        if (f.h < 4 || f.w < 4) continue;
        int r0 = f.r0, c0 = f.c0, rh = f.h - 1, cw = f.w - 1;
        if (rh > 9) r0 += 1, rh = f.h - 3;
        if (cw > 9) c0 += 1, cw = f.w - 3;
        for (int r = std::max(r0 - rh, 0); r <= std::min(r0 + 2 * rh, 47); ++r) {
            for (int c = std::max(c0 - cw, 0); c <= std::min(c0 + 2 * cw, 63); ++c) {
                int32_t& v = m[r * 64 + c];
                const bool core = r >= r0 && r <= r0 + rh && c >= c0 && c <= c0 + cw;
                const bool border = r == r0 || r == r0 + rh || c == c0 || c == c0 + cw;
                if (!core) {
                    v = -1;
                } else if (border) {
                    v = v == -1 ? 0 : v;
                } else {
                    v = 0x10000;
                }
            }
        }
    }
    return m;
}

Mask MaskOf(const ZtAwbHandle* h) {
    const auto& mask = h->work->face.mask;
    return Mask(&mask[0][0], &mask[0][0] + 48 * 64);
}

// Two frames with the same faces: the second builds the mask and measures.
template <size_t N>
void MeasureOnce(ZtAwbHandle* h, const ZtAwbStats& s, const FaceBlocks (&faces)[N]) {
    awbtest::SetFaces(h, s.columns, s.rows, faces);
    Frame(h, s, 2.0f);
    Frame(h, s, 2.0f);
}

TEST(ZtAwbFaceMask, CoresRingsAndOverlapsAgainstTheRules) {
    auto s = GreyStats(model::kIlluminantD65);
    struct Case {
        const char* name;
        std::vector<FaceBlocks> faces;
    };
    const Case cases[] = {
        {"3 x 10: no mask", {{10, 10, 3, 10}}},
        {"4 x 4: 2 x 2 interior", {{10, 10, 4, 4}}},
        {"12 x 14: cores shrink by the 10-block rule", {{5, 5, 12, 14}}},
        {"an earlier interior in a later ring", {{10, 10, 6, 6}, {10, 17, 6, 6}}},
        {"clipped at the mask's corner", {{40, 56, 8, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = NewHandle();
        FaceBlocks faces[ZTAWB_MAX_FACES] = {};
        for (size_t i = 0; i < c.faces.size(); ++i) faces[i] = c.faces[i];
        awbtest::SetFaces(h.get(), s->columns, s->rows, faces, static_cast<uint32_t>(c.faces.size()));
        Frame(h.get(), *s, 2.0f);
        Frame(h.get(), *s, 2.0f);
        EXPECT_EQ(MaskOf(h.get()), ReferenceMask(c.faces));
    }
    // The 4 x 4 face: its interior blocks are (11, 11) to (12, 12), its border
    // neither, the block beside the core ring.
    const Mask m = ReferenceMask({{10, 10, 4, 4}});
    EXPECT_EQ(m[11 * 64 + 11], 0x10000);
    EXPECT_EQ(m[12 * 64 + 12], 0x10000);
    EXPECT_EQ(m[10 * 64 + 11], 0);
    EXPECT_EQ(m[13 * 64 + 13], 0);
    EXPECT_EQ(m[14 * 64 + 11], -1);
    // The later face's ring takes the earlier interior block (12, 14).
    const Mask two = ReferenceMask({{10, 10, 6, 6}, {10, 17, 6, 6}});
    EXPECT_EQ(ReferenceMask({{10, 10, 6, 6}})[12 * 64 + 14], 0x10000);
    EXPECT_EQ(two[12 * 64 + 14], -1);
}

TEST(ZtAwbFaceMask, FacesAtTheEdgeOfTheLargestGridStayInsideTheMask) {
    auto s = GreyStats(model::kIlluminantD65, 100.0, 72, 54);
    const FaceBlocks cases[][1] = {{{20, 60, 10, 12}}, {{44, 66, 10, 6}}, {{48, 0, 6, 8}}};
    for (const auto& faces : cases) {
        Handle h = NewHandle();
        MeasureOnce(h.get(), *s, faces);
        const ZtAwbFaceState& f = h->work->face;
        // The remembered rectangle sits right after the mask: untouched.
        const uint32_t want[4] = {static_cast<uint32_t>(faces[0].r0), static_cast<uint32_t>(faces[0].c0),
                                  static_cast<uint32_t>(faces[0].r0 + faces[0].h),
                                  static_cast<uint32_t>(faces[0].c0 + faces[0].w)};
        EXPECT_EQ(std::memcmp(f.last_rect, want, sizeof want), 0);
        EXPECT_EQ(MaskOf(h.get()), ReferenceMask({faces[0]}));
    }
    // A face wholly beyond the mask measures no block: no chromaticity.
    Handle h = NewHandle();
    const FaceBlocks beyond[] = {{44, 66, 10, 6}};
    MeasureOnce(h.get(), *s, beyond);
    EXPECT_EQ(h->work->face.history_blocks[0], 0);
    EXPECT_EQ(h->work->face.history_face[0][0], 0);
}

// A grey scene under 4000 K with a skin patch of 10 x 10 blocks at (12, 20)
// and the face reported on it.
struct SkinScene {
    model::Xy light = model::Planck(4000);
    std::unique_ptr<ZtAwbStats> stats = GreyStats(light);
    FaceBlocks face[1] = {{12, 20, 10, 10}};
    explicit SkinScene(const double* reflectance = model::kSkinReflectance) { Paint(reflectance); }
    void Paint(const double* reflectance) {
        double resp[3];
        awbtest::SurfaceResponse(reflectance, light, resp);
        awbtest::PaintBlocks(stats.get(), 12, 20, 10, 10, resp, 60.0);
    }
    // The skin's chromaticity as the sensor model sees it.
    model::Xy Expected(const double* reflectance) const { return model::SurfaceXy(reflectance, light); }
};

TEST(ZtAwbFaceXy, SkinPatchIsMeasuredAfterTheEstablishingFramesThenFiltered) {
    SkinScene scene;
    Handle h = NewHandle();
    awbtest::SetFaces(h.get(), 64, 48, scene.face);
    const ZtAwbFaceState& f = h->work->face;
    // Frame 1 remembers the face, frames 2 to 6 fill the history.
    for (int i = 0; i < 6; ++i) {
        Frame(h.get(), *scene.stats, 2.0f);
        EXPECT_EQ(f.established, 0) << i;
    }
    Frame(h.get(), *scene.stats, 2.0f);
    ASSERT_EQ(f.established, 1);
    const model::Xy skin = scene.Expected(model::kSkinReflectance);
    EXPECT_NEAR(f.face_x / 65536.0, skin.x, 0.001);
    EXPECT_NEAR(f.face_y / 65536.0, skin.y, 0.001);
    EXPECT_EQ(f.block_count, 64 << 16);  // the core's 8 x 8 interior
    // The ring is the grey: the light's own white.
    EXPECT_NEAR(f.background_x / 65536.0, scene.light.x, 0.001);
    EXPECT_NEAR(f.background_y / 65536.0, scene.light.y, 0.001);
    EXPECT_EQ(h->work->wrap.face_x, f.face_x);
    EXPECT_EQ(h->work->wrap.face_established, 1);

    // A darker skin from now on: it reaches the filter once its entries are
    // the oldest of the 15, then the distance shrinks by 0.97 a frame.
    const double dark[3] = {0.30, 0.15, 0.10};
    scene.Paint(dark);
    const model::Xy target = scene.Expected(dark);
    const double start = f.face_x / 65536.0;
    std::vector<double> x;
    for (int i = 0; i < 40; ++i) {
        Frame(h.get(), *scene.stats, 2.0f);
        x.push_back(f.face_x / 65536.0);
    }
    for (int i = 0; i < 14; ++i) EXPECT_NEAR(x[i], start, 5e-4) << i;
    for (int n = 1; n <= 26; ++n) {
        const double want = target.x + (start - target.x) * std::pow(0.97, n);
        EXPECT_NEAR(x[13 + n], want, 0.0005) << n;
    }
}

TEST(ZtAwbFaceXy, MovingFacesAndTooFewBlocksNeverEstablish) {
    SkinScene scene;
    {
        Handle h = NewHandle();
        for (int i = 0; i < 20; ++i) {
            const FaceBlocks moving[] = {{12 + i % 2, 20, 10, 10}};
            awbtest::SetFaces(h.get(), 64, 48, moving);
            Frame(h.get(), *scene.stats, 2.0f);
        }
        EXPECT_EQ(h->work->face.on_count, 0);
        EXPECT_EQ(h->work->face.history_index, 0u);
        EXPECT_EQ(h->work->face.established, 0);
    }
    {
        // A core of 5 x 7 blocks has a 3 x 5 interior: 15 face blocks, one
        // short of the minimum; its history entries are (0, 0) and count for
        // nothing, so the face is never established.
        Handle h = NewHandle();
        const FaceBlocks small[] = {{14, 22, 5, 7}};
        awbtest::SetFaces(h.get(), 64, 48, small);
        for (int i = 0; i < 20; ++i) Frame(h.get(), *scene.stats, 2.0f);
        const ZtAwbFaceState& f = h->work->face;
        EXPECT_EQ(f.history_blocks[0], 15);
        EXPECT_EQ(f.history_face[0][0], 0);
        EXPECT_EQ(f.established, 0);
        EXPECT_EQ(f.face_x, 0);
    }
}

TEST(ZtAwbFaceXy, SystemFaceModeHysteresis) {
    // A face that moves every frame is never measured, so nothing clears the
    // mode early: on after more than 5 frames with faces, off after more than
    // 30 without.
    SkinScene scene;
    Handle h = NewHandle();
    for (int i = 1; i <= 8; ++i) {
        const FaceBlocks moving[] = {{12 + i % 2, 20, 10, 10}};
        awbtest::SetFaces(h.get(), 64, 48, moving);
        Frame(h.get(), *scene.stats, 2.0f);
        EXPECT_EQ(ZtAwbInterfaceGetSysFaceMode(h.get()), i > 5 ? 1 : 0) << i;
    }
    awbtest::ClearFaces(h.get());
    for (int i = 1; i <= 32; ++i) {
        Frame(h.get(), *scene.stats, 2.0f);
        EXPECT_EQ(ZtAwbInterfaceGetSysFaceMode(h.get()), i > 30 ? 0 : 1) << i;
        EXPECT_EQ(h->work->wrap.system_face_mode, ZtAwbInterfaceGetSysFaceMode(h.get()));
    }
}

TEST(ZtAwbFaceXy, EstablishedStateClearsAfter30FramesWithoutFaces) {
    SkinScene scene;
    Handle h = NewHandle();
    const ZtAwbFaceState& f = h->work->face;
    awbtest::SetFaces(h.get(), 64, 48, scene.face);
    for (int i = 0; i < 10; ++i) Frame(h.get(), *scene.stats, 2.0f);
    ASSERT_EQ(f.established, 1);
    ASSERT_EQ(f.system_face_mode, 1);
    awbtest::ClearFaces(h.get());
    for (int i = 1; i <= 30; ++i) {
        Frame(h.get(), *scene.stats, 2.0f);
        EXPECT_EQ(f.established, i < 30 ? 1 : 0) << i;
        EXPECT_EQ(h->work->wrap.face_established, f.established);
    }
    // The clearing takes the face, the ring and the mode with it.
    EXPECT_EQ(f.face_x, 0);
    EXPECT_EQ(f.background_x, 0);
    EXPECT_EQ(f.system_face_mode, 0);
    EXPECT_EQ(h->work->wrap.face_x, 0);
}

}  // namespace
