// Runs converters against a reference written in the test: every member at
// every size, each plane in a buffer of its own, rows as long as the layouts
// need and (where the member takes pitches) 5 bytes longer; the whole
// destination, padding and untouched pixels included, must equal the
// reference's.
#ifndef MCV_TESTS_COLOR_REFERENCE_RUN_H
#define MCV_TESTS_COLOR_REFERENCE_RUN_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/color_member_tables.h"
#include "tests/color_test_images.h"

namespace colortest {

using Planes = std::vector<std::vector<uint8_t>>;
// The destination planes a member should leave, from its source and its
// destination as they were.
using Expect = Planes (*)(const Member&, Image& src, Image dst);

inline void ExpectMembersMatch(const std::vector<const Member*>& members,
                               const std::vector<std::pair<int32_t, int32_t>>& sizes, Expect expect) {
    for (const Member* m : members) {
        for (const auto& [w, h] : sizes) {
            for (const int32_t extraPad : {0, 5}) {
                if (m->raw && extraPad != 0) continue;
                SCOPED_TRACE(std::string(m->name) + " " + std::to_string(w) + "x" + std::to_string(h) + " padding " +
                             std::to_string(extraPad));
                Image src = Make(m->src, w, h, m->srcLay, 1u + w, extraPad);
                Image dst = Make(m->dst, w, h, m->dstLay, 2u + h, extraPad);
                const Planes expected = expect(*m, src, dst);
                ASSERT_EQ(m->fn(&src.d, &dst.d), MCV_OK);
                EXPECT_EQ(dst.planes, expected);
            }
        }
    }
}

}  // namespace colortest

#endif
