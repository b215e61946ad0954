// Fuzz target of the colour converters: every pair of mcvColorCvt, and with a
// mode bit the pair's converter called directly with fuzzed format codes, on
// honest descriptors (planes exactly as large as described) and dishonest
// ones (null planes, short pitches, small sizes). Oracles: a result code, the
// guard bytes around every plane untouched, the source untouched, nothing
// written when refused, and honest descriptors of one size of at least 2 x 2
// converted. Built twice: for this library's build of the converters and, as
// color_cvt_verify_fuzz, for the verification library's, which checks the
// format codes of every converter.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mcv_color.h"
#include "tests/fuzz/color_fuzz_case.h"

using namespace colorfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<Converter> converters = AllConverters();
    Reader r(data, size);
    const Case c = Case::Read(r, converters);
    GuardedImage src(c.src), dst(c.dst);
    c.PrepareSource(&src.d);
    c.PrepareDestination(&dst.d);
    const std::vector<Bytes> srcBefore = src.Planes(), dstBefore = dst.Planes();
    const int32_t rc = c.direct ? c.converter.member->fn(&src.d, &dst.d) : mcvColorCvt(&src.d, &dst.d, c.alpha);
    CheckConversion(c, rc, src, srcBefore, dst, dstBefore);
#if defined(MCV_FUZZ_VERIFY_BUILD)
    if (c.direct && c.FormatsChanged()) Check(rc == MCV_ERR_ARG, "this build checks every format code");
#endif
    return 0;
}
