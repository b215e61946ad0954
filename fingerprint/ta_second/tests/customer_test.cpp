// pellorapp's enrolment settings: the customer-defined parameters checked over
// a table (each fallback with its own message), the image counts of commands
// 43 and 44, the safety level of command 100 and the pause of command 101.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "pa_customer.h"
#include "qsee/qsee_test.h"
#include "qsee/ta_runner.h"
#include "test_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Values = std::array<int32_t, PA_CUSTOMER_PARAMS>;
using qsee_test::TaRequest;

// Indexed like the customer table and like the result of Applied(), so position i names parameter
// i both in the fallback message and in the failure output. Its length is fixed at
// PA_CUSTOMER_PARAMS, so a new parameter needs a name here too.
const char* const kNames[PA_CUSTOMER_PARAMS] = {
    "Enroll_Restrict_Duplicate", "Enroll_Restrict_Rollback", "Enroll_Min_Enroll_Count", "Enroll_Max_Record_Num",
    "Enroll_Max_Preoverlay_Ratio", "Enroll_image_coverage", "Enroll_image_quality", "Template_Study_Count",
    "Template_Register_Count", "Identify_image_coverage", "Identify_image_quality"};

// Builds the exact log line expected when parameter i is rejected, quotes included. Logged matches
// against this text, so it must stay character for character as the library writes it.
std::string Fallback(int32_t i) {
    return std::string("\"Customer define value invaild,") + kNames[i] + " used default value!\"";
}

// What each parameter sets, in the table's order.
Values Applied() {
    // Reads the applied values back in the order of kNames. The first seven come from the params
    // block and the last four from the config itself, so a Values result compares element by
    // element with a customer table.
    const pa_enroll_config& c = pa_enroll;
    const pa_enroll_params& p = c.params;
    return {p.restrict_duplicate, p.restrict_rollback, p.min_enroll_count, p.max_record_num,
            p.max_preoverlay_ratio, p.enroll_image_coverage, p.enroll_image_quality, c.template_max,
            c.enrol_count, c.identify_coverage, c.identify_quality};
}

// Each test starts from freshly initialised counts. The live pair's maximum and register count are
// read here because several defaults and range ends depend on them rather than on constants.
class Settings : public testing::Test {
protected:
    void SetUp() override {
        pa_enroll_counts_init();
        maximum = pa_enroll.live.maximum;
        images = pa_enroll.live.register_count;
    }
    // The defaults each fallback keeps.
    Values Defaults() const { return {0, 1, 8, 85, 70, 65, 15, maximum, images, 65, 15}; }
    // Filled by SetUp from pa_enroll.live, and zero until SetUp runs.
    int32_t maximum = 0;
    int32_t images = 0;
};

TEST_F(Settings, StartUpCountsFromASession) {
    // The library caps a session at 50 impressions and asks for 20 images.
    EXPECT_EQ(maximum, 50);
    EXPECT_EQ(images, 20);
    // The bitmap pair starts with the same 20 and 50 as the live pair, and the study count equals
    // the maximum.
    EXPECT_EQ(pa_enroll.live.study_count, 50);
    EXPECT_EQ(pa_enroll.bitmap.register_count, 20);
    EXPECT_EQ(pa_enroll.bitmap.maximum, 50);
    EXPECT_TRUE(qsee_test::Logged("\"register_cnt = 20, study_cnt = 50.\""));
    // Initialising the counts leaves no heap block behind.
    EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
}

TEST_F(Settings, CompiledInValues) {
    // The log is cleared first, so the one-line count below covers only this apply.
    qsee_test::ClearLog();
    pa_customer_apply(pa_customer_defined);
    // Template_Study_Count 0 is out of range: the session's maximum stays.
    EXPECT_EQ(Applied(), (Values{1, 1, 8, 75, 75, 65, 15, maximum, 20, 65, 15}));
    // fixed_five is not one of the eleven table parameters, but it is expected at 5 after the
    // apply.
    EXPECT_EQ(pa_enroll.params.fixed_five, 5);
    // There is exactly one log line, because only the study count was out of range.
    EXPECT_EQ(qsee_test::LogLines().size(), 1u);
    EXPECT_TRUE(qsee_test::Logged(Fallback(PA_TEMPLATE_STUDY_COUNT)));
}

// Each parameter just outside its range on either side keeps its default and
// names itself; every other parameter is taken as given.
TEST_F(Settings, EachValueOutOfRangeFallsBack) {
    // Element i is one step below the start of parameter i's range. For example,
    // Enroll_Min_Enroll_Count is 7 against a range that starts at 8 in RangeEndsAreTaken.
    const Values low = {-1, -1, 7, 1, 0, 0, 0, 7, 7, 0, 0};
    // Element i is one step above the end of each range. The two template counts go past the
    // session maximum read in SetUp, for example 51 when the maximum is 50.
    const Values high = {2, 2, 11, 101, 101, 101, 101, maximum + 1, maximum + 1, 101, 101};
    // Every element is in range and differs from Defaults(), so any fallback shows up as a changed
    // element. The register count 9 stays below the study count 30, so it does not trip the
    // template-maximum bound.
    const Values good = {1, 0, 10, 2, 100, 1, 100, 30, 9, 100, 1};
    for (const Values* bad : {&low, &high}) {
        for (int32_t i = 0; i < PA_CUSTOMER_PARAMS; ++i) {
            // Only element i is bad, so each run expects exactly one fallback and one log line.
            Values table = good;
            table[i] = (*bad)[i];
            qsee_test::ClearLog();
            pa_customer_apply(table.data());
            Values want = good;
            // The rejected element keeps its default, and every other element is taken as given.
            want[i] = Defaults()[i];
            EXPECT_EQ(Applied(), want) << kNames[i] << " = " << table[i];
            EXPECT_EQ(qsee_test::LogLines().size(), 1u) << kNames[i];
            EXPECT_TRUE(qsee_test::Logged(Fallback(i))) << kNames[i];
        }
    }
}

TEST_F(Settings, RangeEndsAreTaken) {
    // These are the range starts: duplicate 0, minimum enrol count 8, maximum record 2, and both
    // template counts 8.
    const Values low = {0, 0, 8, 2, 1, 1, 1, 8, 8, 1, 1};
    // These are the range ends. Both template counts equal the session maximum, so the register
    // count sits exactly at the template maximum that the study count just set.
    const Values high = {1, 1, 10, 100, 100, 100, 100, maximum, maximum, 100, 100};
    for (const Values& table : {low, high}) {
        qsee_test::ClearLog();
        pa_customer_apply(table.data());
        EXPECT_EQ(Applied(), table);
        // Neither end logs anything, so every range is inclusive at both ends.
        EXPECT_TRUE(qsee_test::LogLines().empty());
    }
}

// The register count's range ends at the template maximum the study count set.
TEST_F(Settings, RegisterCountWithinTheCheckedTemplateMaximum) {
    Values table;
    std::copy(pa_customer_defined, pa_customer_defined + PA_CUSTOMER_PARAMS, table.begin());
    // Study count 12 sets template_max to 12, so register count 13 is one over and falls back to
    // `images`.
    table[PA_TEMPLATE_STUDY_COUNT] = 12;
    table[PA_TEMPLATE_REGISTER_COUNT] = 13;
    qsee_test::ClearLog();
    pa_customer_apply(table.data());
    EXPECT_EQ(pa_enroll.template_max, 12);
    EXPECT_EQ(pa_enroll.enrol_count, images);
    EXPECT_TRUE(qsee_test::Logged(Fallback(PA_TEMPLATE_REGISTER_COUNT)));
    // A register count of 12 equals the checked template maximum and is taken.
    table[PA_TEMPLATE_REGISTER_COUNT] = 12;
    pa_customer_apply(table.data());
    EXPECT_EQ(pa_enroll.enrol_count, 12);
}

// A buffer of 2049 zero bytes. A successful set leaves it untouched, which SetCount checks by
// comparing it with a fresh one.
Bytes Response() { return Bytes(2049, 0); }

// Sends command 43 with the pair, which count to set and the value, each as a 32-bit word.
void SetCount(uint32_t pair, uint32_t which, int32_t value) {
    const Bytes request = TaRequest(43).U32(pair).U32(which).U32(static_cast<uint32_t>(value)).bytes();
    Bytes response = Response();
    pa_cmd_set_enroll_cnt(request.data(), static_cast<uint32_t>(request.size()), response.data());
    EXPECT_EQ(response, Response());
}

// Command 44 answers with the requested count in the response's first word.
int32_t GetCount(uint32_t pair, uint32_t which) {
    const Bytes request = TaRequest(44).U32(pair).U32(which).bytes();
    Bytes response = Response();
    pa_cmd_get_enroll_cnt(request.data(), static_cast<uint32_t>(request.size()), response.data());
    return pa_test::ResponseWord(response, 0);
}

TEST_F(Settings, CountRule) {
    struct Case {
        uint32_t which;  // 1 register count, 0 study count
        int32_t value;
        int32_t register_count;
        int32_t study_count;
        const char* message;
    };
    // The cases run in order on the same pair, so each expectation follows from the ones before
    // it. A register count of 3 or -7 becomes 5, and a study count of 400 becomes the maximum 50.
    // Register 31 against study 30 is clamped to 30. A study count of 12 and then 9 pulls the
    // register count down with it, while a study count of 20 leaves register 9 alone.
    const Case cases[] = {
        {1, 3, 5, 50, nullptr},  // raised to 5
        {1, -7, 5, 50, nullptr},
        {0, 400, 5, 50, nullptr},  // lowered to the maximum
        {0, 30, 5, 30, nullptr},
        {1, 31, 30, 30, "\"register count is greater than study count.\""},
        {1, 12, 12, 30, nullptr},
        {0, 12, 12, 12, "\"register count is smaller than study count.\""},
        {0, 9, 9, 9, "\"register count is smaller than study count.\""},
        {0, 20, 9, 20, nullptr},
    };
    // Each pair runs the same sequence from freshly initialised counts.
    for (uint32_t pair : {0u, 1u}) {
        pa_enroll_counts_init();
        // This copies the pair that `pair` does not address, before any set. The check after the
        // loop shows the sequence never touched it.
        const pa_enroll_pair other = pair == 1 ? pa_enroll.live : pa_enroll.bitmap;
        for (const Case& c : cases) {
            qsee_test::ClearLog();
            SetCount(pair, c.which, c.value);
            EXPECT_EQ(GetCount(pair, 1), c.register_count) << pair << " " << c.value;
            EXPECT_EQ(GetCount(pair, 0), c.study_count) << pair << " " << c.value;
            if (c.message != nullptr) {
                EXPECT_TRUE(qsee_test::Logged(c.message)) << c.value;
            }
        }
        const pa_enroll_pair& kept = pair == 1 ? pa_enroll.live : pa_enroll.bitmap;
        EXPECT_EQ(kept.register_count, other.register_count);
        EXPECT_EQ(kept.study_count, other.study_count);
    }
    // The last case sets 20, and the set command logs that value.
    EXPECT_TRUE(qsee_test::Logged("\"PZ_TA: FP_REQUEST_SET_ENROLL_CNT cnt = 20\n\""));
}

// The set carries its value as 16 bits and the get carries `which` as 16 bits. Both requests are
// too short, so each answers -1 in the first word, and the set leaves the counts as they were.
TEST_F(Settings, ShortCountRequestsAnswerMinusOne) {
    const pa_enroll_config before = pa_enroll;
    const Bytes set = TaRequest(43).U32(0).U32(1).U16(9).bytes();
    Bytes response = Response();
    pa_cmd_set_enroll_cnt(set.data(), static_cast<uint32_t>(set.size()), response.data());
    EXPECT_EQ(pa_test::ResponseWord(response, 0), -1);
    EXPECT_EQ(pa_enroll.live.register_count, before.live.register_count);
    const Bytes get = TaRequest(44).U32(0).U16(1).bytes();
    response = Response();
    pa_cmd_get_enroll_cnt(get.data(), static_cast<uint32_t>(get.size()), response.data());
    EXPECT_EQ(pa_test::ResponseWord(response, 0), -1);
}

TEST_F(Settings, SafetyLevelAndPause) {
    int32_t level = 2;
    // Levels 4 and 0 are taken. Levels 5 and 255 are logged as invalid and keep the level last
    // set, so `want` follows the previous case.
    for (const auto& [byte, want, message] :
         std::vector<std::tuple<uint8_t, int32_t, std::string>>{
             {4, 4, "\"PZ_TA: SET_RECOG_SCORE_THRESHOLD :4!\""},
             {5, 4, "\"PZ_TA: SET_RECOG_SCORE_THRESHOLD invaild:5!\""},
             {0, 0, "\"PZ_TA: SET_RECOG_SCORE_THRESHOLD :0!\""},
             {255, 0, "\"PZ_TA: SET_RECOG_SCORE_THRESHOLD invaild:255!\""}}) {
        const Bytes request = TaRequest(100).U8(byte).bytes();
        pa_cmd_set_safety_level(request.data(), 2, &level);
        EXPECT_EQ(level, want) << int(byte);
        EXPECT_TRUE(qsee_test::Logged(message)) << int(byte);
    }
    // With a length of 1 no level byte follows the command, and the level is still 0 afterwards.
    pa_cmd_set_safety_level(TaRequest(100).bytes().data(), 1, &level);
    EXPECT_EQ(level, 0);

    // The byte 7 is stored as 1 and logged as sent. A byte of 0 then stores 0.
    pa_cmd_set_register_pause(TaRequest(101).U8(7).bytes().data(), 2);
    EXPECT_EQ(pa_enroll.register_pause, 1);
    EXPECT_TRUE(qsee_test::Logged("\"PZ_TA: FP_REQUEST_SET_REGIDTER_PAUSE enable :7!\""));
    pa_cmd_set_register_pause(TaRequest(101).U8(0).bytes().data(), 2);
    EXPECT_EQ(pa_enroll.register_pause, 0);
    EXPECT_TRUE(qsee_test::Logged("\"PZ_TA: FP_REQUEST_SET_REGIDTER_PAUSE disable:0!\""));
}

}  // namespace
