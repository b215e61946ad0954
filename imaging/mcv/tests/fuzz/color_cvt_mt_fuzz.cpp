// Fuzz target of the multi-threaded colour conversion: one image pair of a
// converter with band workers, converted by the context and by mcvColorCvt on
// copies of the destination, on honest and dishonest descriptors (see
// color_fuzz_case.h). Oracles: those of the single conversion for both, the
// same result and the same bytes from both, and a context that comes and goes
// cleanly. One context serves the inputs in turn (making one takes
// milliseconds); an input whose mode byte is 0xFF releases it and makes a new
// one first. The processor files are rooted where nothing
// can be opened, so the machine's cores are never switched.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mcv_color.h"
#include "sysfs_test.h"
#include "tests/fuzz/color_fuzz_case.h"

using namespace colorfuzz;

namespace {

std::vector<Converter> BandConverters() {
    std::vector<Converter> out;
    for (const Converter& c : AllConverters()) {
        OSIM_OFFSCREEN s{}, d{};
        s.format = c.member->src;
        d.format = c.member->dst;
        if (mcvColorCvtFunc(&s, &d) >= 0) out.push_back({c.member, true});
    }
    return out;
}

ColorCvtContext* g_context = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<Converter> converters = BandConverters();
    SysfsSetRoot("/nonexistent/osp-fuzz-root");
    if (size > 1 && data[1] == 0xFF && g_context != nullptr) {
        Check(mcvColorCvtUnInit_MultiThreads(g_context) == MCV_OK, "the context is released");
        g_context = nullptr;
    }
    if (g_context == nullptr) g_context = mcvColorCvtInit_MultiThreads();
    Check(g_context != nullptr, "a context");

    Reader r(data, size);
    const Case c = Case::Read(r, converters);
    GuardedImage src(c.src), single(c.dst), banded(c.dst);
    c.PrepareSource(&src.d);
    c.PrepareDestination(&single.d);
    c.PrepareDestination(&banded.d);
    const std::vector<Bytes> srcBefore = src.Planes(), dstBefore = single.Planes();
    const int32_t rcBanded =
        mcvColorCvtProcess_MultiThreads(g_context, &src.d, &banded.d, c.nullAlpha ? nullptr : &c.alpha);
    const int32_t rcSingle = mcvColorCvt(&src.d, &single.d, c.nullAlpha ? 0xFF : c.alpha);

    CheckConversion(c, rcBanded, src, srcBefore, banded, dstBefore);
    CheckConversion(c, rcSingle, src, srcBefore, single, dstBefore);
    Check(rcBanded == rcSingle, "the same result as mcvColorCvt");
    Check(banded.Planes() == single.Planes(), "the same bytes as mcvColorCvt");
    return 0;
}
