// Fuzz target of the wrap layer's outside input: the host's per-frame record
// (BV, flash mix ratio, default chromaticity, flash byte, colour mode, action,
// face byte) and what the driver writes into the wrap state from the host
// (special flash state, average chromaticity, post-preferred mode, X-table
// indices, the requested filter speed, the face inputs, the valid-block and
// shade-green counts), over a few frames of fuzzed light on
// the product's tuning. The wrap log goes into an exact-size buffer.
// Oracles: the chosen preset is an entry of its table or the wrap's own; the
// log leaves its unwritten bytes alone; a manual frame's white point is the
// preset's; the face weight stays within 0 and the tuning's maximum.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../awb_wrap_harness.h"
#include "fuzz_reader.h"

namespace {

bool InTable(const ZtAwbWbModeEntry* e, const ZtAwbWbModeEntry* table, int n) {
    return e >= table && e < table + n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    awbtest::WrapHarness h;
    const ZtAwbWrapTuning& t = *h->setup->tuning;
    const int frames = 1 + in.U8() % 6;
    for (int f = 0; f < frames; ++f) {
        // Light near the locus, 2000 to 12000 K, up to 0.02 off it.
        const zt_awb_model::Xy l = zt_awb_model::Planck(2000.0 + in.U8() * (10000.0 / 255.0));
        awbtest::FeedFrame(h.engine(), {l.x, l.y + (in.U8() - 128) * (0.02 / 128.0)});
        ZtAwbWrapInput& rec = h.input;
        rec.bv = static_cast<int32_t>(in.U32());
        rec.word1 = static_cast<int32_t>(in.U32());
        rec.spare_word = static_cast<int32_t>(in.U32());
        rec.mix_ratio = static_cast<int32_t>(in.U32());
        rec.default_x = static_cast<int32_t>(in.U32());
        rec.default_y = static_cast<int32_t>(in.U32());
        rec.flash = in.U8();
        rec.color_mode = in.U8();
        rec.action = in.U8();
        rec.face_mode = in.U8();
        const uint8_t driver = in.U8();
        h->special_flash = driver % 4;
        h->flash_frame = (driver >> 2) & 1;
        if (driver & 0x08) ZtAwbWrapSetXCTblMode(h.wrap.get(), static_cast<int8_t>(in.U8()), static_cast<int8_t>(in.U8()));
        if (driver & 0x10) ZtAwbWrapSetPostPreferredColorMode(h.wrap.get(), in.U8());
        if (driver & 0x20) ZtAwbWrapSetLpfModeAll(h.wrap.get(), in.U8() & 1);
        if (driver & 0x40) ZtAwbWrapUpdateXyLpfSpeed(h.wrap.get(), in.U8());
        if (driver & 0x80) ZtAwbWrapSetManuXy(h.wrap.get(), static_cast<int32_t>(in.U32()), static_cast<int32_t>(in.U32()));
        // The face inputs and the counts of the previous frame (scene rules).
        const uint8_t faces = in.U8();
        h->face_established = faces & 1;
        h->system_face_mode = (faces >> 1) & 1;
        if (faces & 4) {
            h->face_count = static_cast<int32_t>(in.U32());
            h->face_x = static_cast<int32_t>(in.U32());
            h->face_y = static_cast<int32_t>(in.U32());
            h->background_x = static_cast<int32_t>(in.U32());
            h->background_y = static_cast<int32_t>(in.U32());
        }
        if (faces & 8) {
            h->valid_blocks = in.U32();
            h->shade_count = in.U32();
            h->shade_ratio = static_cast<int32_t>(in.U32());
        }
        ZtAwbWrapUpdate(h.wrap.get(), &rec);
        Check(InTable(h->mode_entry, t.preset1, kZtAwbPresetTable1) ||
              InTable(h->mode_entry, t.preset2, kZtAwbPresetTable2) || h->mode_entry == &h->own_entry);
        h->average_x = static_cast<int32_t>(in.U32());
        h->average_y = static_cast<int32_t>(in.U32());
        h.Main();
        Check(h->face_weight >= 0 && h->face_weight <= t.face_max_mix);
        if (h->mode_entry->mode == 4) {
            // Without a line calibration the manual pair is the white point.
            int32_t cx = 0, cy = 0;
            ZtAwbGetCurrentXy(h.engine(), &cx, &cy);
            Check(cx == h->mode_entry->manual_x && cy == h->mode_entry->manual_y);
        }
        std::vector<uint8_t> log(kZtAwbWrapLogSize, 0xA5);
        ZtAwbWrapGetLog(h.wrap.get(), log.data());
        for (const size_t gap : {254, 255, 422, 423, 445, 446, 447}) Check(log[gap] == 0xA5);
    }
    return 0;
}
