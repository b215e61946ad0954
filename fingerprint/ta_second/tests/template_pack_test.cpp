// Templates of pellorapp's sensor packed for storage: sized by their exact
// packed length, never by the library's estimate, and refused when they do
// not fit the buffer.
#include <gtest/gtest.h>

#include <vector>

#include "enrol_support.h"
#include "pa_template_pack.h"
#include "qsee/qsee_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

class TemplatePack : public testing::Test {
protected:
    void SetUp() override {
        int32_t count = 50;
        session = enrolStart(&count);
        ASSERT_NE(session, nullptr);
        session->nMaxNum = 12;
        for (const fptest::Window& w : fpm_test::TwelveWindows(107, fptest::kWindowType63)) {
            SensorImage image = fpm_test::ImageOf(w);
            ImageResult result{};
            enrolAddImage(session, &image, &result);
        }
        ASSERT_EQ(enrolGetTemplate(session, &handle), FP_MATCHER_OK);
    }
    void TearDown() override { enrolFinish(session); }

    EnrolSession* session = nullptr;
    TemplateHandle* handle = nullptr;
};

TEST_F(TemplatePack, ExactLengthAndRoundTrip) {
    const int32_t size = templateGetPackedSize(handle);
    // The library's estimate undercounts this template: a buffer of that size would overflow.
    EXPECT_LT(getPpackFpTemplateSize(handle), size);
    Bytes packed(static_cast<size_t>(size));
    ASSERT_EQ(pa_pack_template(handle, packed.data(), static_cast<uint32_t>(packed.size())), size);
    TemplateHandle* back = nullptr;
    ASSERT_EQ(templateUnPack(packed.data(), size, size, &back), FP_MATCHER_OK);
    Bytes again(static_cast<size_t>(templateGetPackedSize(back)));
    ASSERT_EQ(pa_pack_template(back, again.data(), static_cast<uint32_t>(again.size())), size);
    EXPECT_EQ(again, packed);
    templateDelete(back);
}

TEST_F(TemplatePack, RefusesWhatDoesNotFit) {
    const int32_t size = templateGetPackedSize(handle);
    Bytes packed(static_cast<size_t>(size) - 1, 0xA5);
    qsee_test::ClearLog();
    EXPECT_EQ(pa_pack_template(handle, packed.data(), static_cast<uint32_t>(packed.size())), -1);
    EXPECT_EQ(packed, Bytes(packed.size(), 0xA5));
    EXPECT_TRUE(qsee_test::Logged("template packed size"));
    EXPECT_EQ(pa_pack_template(nullptr, packed.data(), 1000000u), -1);
    EXPECT_EQ(pa_pack_template(handle, nullptr, 1000000u), -1);
    // No buffer larger than the work buffer's packed part is used.
    EXPECT_EQ(PA_PACKED_MAX, 262144u);
}

}  // namespace
