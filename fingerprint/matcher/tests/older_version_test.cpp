// The older version of the library (pellorapp's), built from the same
// sources: what its variant table changes.
#include <gtest/gtest.h>

#include "cpl.h"
#include "finger_template.h"
#include "qsee/qsee_test.h"
#include "test_support.h"
#include "variant.h"

namespace {

using namespace fpm;

TEST(OlderVersion, VersionTextAndChipTypeTable) {
    EXPECT_STREQ(ThisVariant().versionText, "Corvel_v_2.01.26");
    // Chip type 8 falls to the default row; the others are as in the newer version.
    FingerTemplate* t = nullptr;
    ASSERT_EQ(newTemp(&t, 60, fpm_test::ChipWord(8, 88, 108), 0), kOk);
    EXPECT_EQ(t->maxPoints, 160);
    EXPECT_EQ(t->maxTempNum, 50);
    EXPECT_EQ(t->familyFlagA, 0);
    EXPECT_STREQ(t->versionText, "Corvel_v_2.01.26");
    FreeTemplate(t);
    // pellorapp's constant chip word: chip type 63, 68 rows, 118 columns kept as 120.
    ASSERT_EQ(newTemp(&t, 60, 0x3B1101F9u, 0), kOk);
    EXPECT_EQ(t->chipType, 63);
    EXPECT_EQ(t->sensorCols, 120);
    EXPECT_EQ(t->sensorRows, 68);
    EXPECT_EQ(t->maxTempNum, 50);
    EXPECT_EQ(t->familyFlagA, 1);
    FreeTemplate(t);
    EXPECT_TRUE(RecognisesChipType(63));
    EXPECT_TRUE(HasDecisionsFor(63));
}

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
