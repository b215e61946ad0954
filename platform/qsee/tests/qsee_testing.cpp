// Links into a test program: the secure-world stand-in is reset before every
// test, so no control, file or message of one test reaches the next.
#include <gtest/gtest.h>

#include "qsee/qsee_test.h"

namespace {

class ResetBeforeEachTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { qsee_test::Reset(); }
    void OnTestProgramEnd(const testing::UnitTest&) override { qsee_test::Reset(); }
};

// Registered when the program starts, before main runs the tests.
const bool kRegistered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
    return true;
}();

}  // namespace
