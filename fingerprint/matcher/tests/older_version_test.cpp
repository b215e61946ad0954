// The older version of the library (pellorapp's), built from the same
// sources: what its variant table changes.
#include <gtest/gtest.h>

#include "cpl.h"
#include "qsee/qsee_test.h"

namespace {

TEST(OlderVersion, PortabilityLayerChecksWithoutLogging) {
    qsee_test::FailAllocation(1);
    EXPECT_EQ(cpl_malloc(16, 0, __FILE__, "test", __LINE__), nullptr);
    cpl_free(nullptr);
    char text[4] = "abc";
    cpl_memcpy(text + 1, text, 2);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(cpl_strcpy(text, text), text);
    EXPECT_EQ(cpl_memset(nullptr, 0, 1), nullptr);
    EXPECT_TRUE(qsee_test::LogLines().empty());
}

TEST(OlderVersion, TheLogFunctionDoesNotFormatFloats) {
    algo_log(1, "score %.2f of %d", 1.5, 3);
    algo_log(1, "gain %f", 2.0);
    algo_log(1, "count %d", 4);
    ASSERT_EQ(qsee_test::LogLines().size(), 3u);
    EXPECT_EQ(qsee_test::LogLines()[0].text, "Trying to print floats score %.2f of %d");
    EXPECT_EQ(qsee_test::LogLines()[1].text, "Trying to print floats gain %f");
    EXPECT_EQ(qsee_test::LogLines()[2].text, "count 4");
}

}  // namespace
