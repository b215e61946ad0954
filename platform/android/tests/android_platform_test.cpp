/*
 * Checks that log lines keep their formatted text, tag and priority and can be cleared, and that
 * property reads fall back to defaults, report copied lengths, cut long values and see removed
 * properties as empty.
 */
#include <gtest/gtest.h>

#include <cutils/properties.h>

#include "android_test.h"

TEST(AndroidLog, CapturesFormattedLinesWithTagAndPriority) {
    AndroidLogClear();
    __android_log_print(ANDROID_LOG_ERROR, "tag", "%s:%d,%s", "fn", 42, "failed");
    __android_log_print(ANDROID_LOG_INFO, nullptr, "plain");
    const auto lines = AndroidLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, ANDROID_LOG_ERROR);
    EXPECT_EQ(lines[0].tag, "tag");
    EXPECT_EQ(lines[0].text, "fn:42,failed");
    // The null tag of the second line is stored as an empty string.
    EXPECT_EQ(lines[1].tag, "");
    AndroidLogClear();
    EXPECT_TRUE(AndroidLogLines().empty());
}

TEST(AndroidProperties, SetReadDefaultAndRemove) {
    AndroidClearProperties();
    char value[PROPERTY_VALUE_MAX];
    // The property is unset, so the default "no" is copied and its length 2 returned.
    EXPECT_EQ(property_get("persist.sys.log.ctrl_kwd", value, "no"), 2);
    EXPECT_STREQ(value, "no");
    EXPECT_EQ(__system_property_get("persist.sys.log.ctrl_kwd", value), 0);
    EXPECT_STREQ(value, "");

    AndroidSetProperty("persist.sys.log.ctrl_kwd", "yes");
    EXPECT_EQ(property_get("persist.sys.log.ctrl_kwd", value, "no"), 3);
    EXPECT_STREQ(value, "yes");
    EXPECT_EQ(__system_property_get("persist.sys.log.ctrl_kwd", value), 3);

    // Values longer than the value buffer are cut to fit it.
    const std::string longValue(200, 'x');
    AndroidSetProperty("long", longValue.c_str());
    // The 200 characters are cut to 91, leaving room for the terminator.
    EXPECT_EQ(property_get("long", value, nullptr), PROPERTY_VALUE_MAX - 1);

    AndroidSetProperty("persist.sys.log.ctrl_kwd", nullptr);
    EXPECT_EQ(property_get("persist.sys.log.ctrl_kwd", value, nullptr), 0);
    EXPECT_STREQ(value, "");
}
