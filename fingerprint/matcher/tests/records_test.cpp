// Records and tables: parameter sets, the chip word, new templates, regions,
// the GSC value and the integer and angle helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core_mat.h"
#include "finger_template.h"
#include "fixed_math.h"
#include "gsc.h"
#include "library_state.h"
#include "params.h"
#include "qsee/qsee_test.h"
#include "test_support.h"
#include "region.h"

namespace {

using namespace fpm;

// flagChipInfo of parameter sets 0 to 9, worked out by hand from the table.
constexpr uint32_t kChipWords[10] = {0x36160005u, 0x58100035u, 0x580D803Du, 0x421C0015u, 0x400F0009u,
                                     0x36160041u, 0x58100021u, 0x2814004Du, 0x400F000Bu, 0x3C100005u};

// Checks the matcher's record helpers against hand-worked values: sensor parameter selection and
// the chip word it packs, fresh templates from newTemp, core matrices, coverage regions, the GSC
// value, and the fixed-point square root and angle functions. The Params fixture calls
// ResetLibraryState before each test, so no sensor starts selected and flagChipInfo reads 0.
// Allocation-failure cases arm qsee_test::FailAllocation with a count before the call. They then
// read qsee_test::Heap().live_blocks to require that nothing stays allocated. Log checks read
// qsee_test::LogLines, after ClearLog where a test counts lines.
class Params : public testing::Test {
protected:
    void SetUp() override { ResetLibraryState(); }
};

// Each selection must replace the whole chip word, so the loop walks every set in order and also
// decodes the word back into the table's rows, columns, chip type and coating; the newest log line
// names the chosen index.
TEST_F(Params, EverySetGivesItsChipWord) {
    EXPECT_EQ(flagChipInfo(), 0u);
    for (int32_t i = 0; i < kParamSetCount; ++i) {
        ASSERT_EQ(preprocessor_select_sensor(i), FP_MATCHER_OK);
        EXPECT_EQ(flagChipInfo(), kChipWords[i]) << "set " << i;
        EXPECT_EQ(State().params.index, i);
        const ChipInfo info = DecodeChipInfo(flagChipInfo());
        EXPECT_EQ(info.rows, kParamSets[i].sensorRow);
        EXPECT_EQ(info.cols, kParamSets[i].sensorCol);
        EXPECT_EQ(info.chipType, kParamSets[i].chipType);
        EXPECT_EQ(info.coating, kParamSets[i].isCoating);
        EXPECT_EQ(qsee_test::LogLines().back().text, "PPLIB: param index " + std::to_string(i));
    }
}

// A rejected index must not disturb the state: before any valid selection, 10 leaves
// paramsInitialised false, and after set 4 is chosen each bad index, both int32 extremes included,
// keeps set 4's chip word.
TEST_F(Params, AnIndexOutsideTheTableLeavesTheSelection) {
    EXPECT_EQ(preprocessor_select_sensor(10), FP_MATCHER_BAD_PARAM);
    EXPECT_FALSE(State().paramsInitialised);
    ASSERT_EQ(preprocessor_select_sensor(4), FP_MATCHER_OK);
    for (int32_t bad : {10, -1, INT32_MIN, INT32_MAX}) {
        // Clearing first lets the size check count only the lines this one call writes.
        qsee_test::ClearLog();
        EXPECT_EQ(preprocessor_select_sensor(bad), FP_MATCHER_BAD_PARAM) << bad;
        EXPECT_EQ(flagChipInfo(), kChipWords[4]);
        EXPECT_TRUE(State().paramsInitialised);
        ASSERT_EQ(qsee_test::LogLines().size(), 1u);
        EXPECT_EQ(qsee_test::LogLines()[0].text, "preprocessor_init: unsuported sensor type\n");
    }
}

using fpm_test::ChipWord;

// One expected row per chip type: cols is the column count packed into the chip word, templateCols
// what the template records, cap the upper bound for maxTempNum, and family the value of both
// family flags.
struct ChipRow {
    int32_t chipType, points, cap, family, cols, templateCols;
};

// Every row is packed with ChipWord at 60 rows and tried with requests above, at and below its
// cap, plus zero and negative; for example chip type 3 with cap 15 yields 15 for requests 60 and
// 50, 1 for 1, and 0 for -3.
TEST(NewTemp, EveryChipTypeRowAndOneOutsideTheTable) {
    // Type 0 appears twice: 108 packed columns become 104 in the template while 120 stays 120, and
    // type 63 turns 118 into 120; every other row keeps its packed count.
    const ChipRow rows[] = {
        {0, 170, 40, 1, 108, 104}, {0, 170, 40, 1, 120, 120}, {2, 170, 30, 1, 132, 132},
        {3, 180, 15, 1, 100, 100}, {4, 170, 40, 0, 176, 176}, {6, 170, 40, 1, 176, 176},
        {7, 170, 40, 1, 176, 176}, {62, 170, 40, 1, 90, 90},   {8, 160, 30, 0, 108, 108},
        {63, 160, 50, 1, 118, 120}, {1, 160, 50, 0, 128, 128}, {9, 160, 50, 0, 80, 80},
        {5, 160, 50, 0, 108, 108},
    };
    for (const ChipRow& row : rows) {
        for (int32_t request : {60, 50, 20, 1, 0, -3}) {
            SCOPED_TRACE(testing::Message() << "chip type " << row.chipType << " request " << request);
            FingerTemplate* t = nullptr;
            ASSERT_EQ(newTemp(&t, request, ChipWord(row.chipType, 60, row.cols), 0), kOk);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->chipType, row.chipType);
            EXPECT_EQ(t->sensorCols, row.templateCols);
            EXPECT_EQ(t->sensorRows, 60);
            EXPECT_EQ(t->familyFlagA, row.family);
            EXPECT_EQ(t->familyFlagB, row.family);
            EXPECT_EQ(t->maxPoints, row.points);
            EXPECT_EQ(t->maxPointsAlloc, row.points);
            EXPECT_EQ(t->maxTempNum, std::max(0, std::min(request, row.cap)));
            EXPECT_EQ(t->curTempNum, 0);
            EXPECT_EQ(t->pairCount, 0);
            EXPECT_EQ(t->stitchCount, 0);
            EXPECT_EQ(t->orderWord, -1);
            EXPECT_STREQ(t->versionText, "Corvel_v_2.02.06");
            EXPECT_EQ(t->versionText[kVersionBytes - 1], '\0');
            EXPECT_STREQ(t->text, "");
            // Every search slot starts at -1, and memcmp compares each pair with kEmptyPair byte
            // for byte, padding included.
            for (int32_t slot : t->searchOrder) EXPECT_EQ(slot, -1);
            for (const PairEntry& p : t->pairs) {
                ASSERT_EQ(std::memcmp(&p, &kEmptyPair, sizeof p), 0);
            }
            // The region covers all 60 rows and starts empty, with each row's start at the column
            // count and its end at 0, so start exceeds end on every row.
            EXPECT_EQ(t->region.firstRow, 0);
            EXPECT_EQ(t->region.lastRow, 59);
            for (int32_t r = 0; r < 60; ++r) {
                ASSERT_EQ(t->region.rowStart[r], row.templateCols);
                ASSERT_EQ(t->region.rowEnd[r], 0);
            }
            for (const FingerFeature* f : t->pFeature) EXPECT_EQ(f, nullptr);
            FreeTemplate(t);
        }
    }
    // All 78 templates, 13 rows by 6 requests, have been freed, so no heap block may remain.
    EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
}

TEST(NewTemp, EveryFailedAllocationGivesNoMemoryAndLeavesNothing) {
    for (int64_t n = 1; n <= 3; ++n) {
        qsee_test::FailAllocation(n);
        // A non-null placeholder lets the test see that newTemp writes nullptr back when it fails.
        FingerTemplate* t = reinterpret_cast<FingerTemplate*>(1);
        EXPECT_EQ(newTemp(&t, 10, kChipWords[4], 0), kErrNoMemory) << n;
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    }
    FingerTemplate* t = nullptr;
    // With the fourth allocation armed, newTemp still succeeds, and the template is freed
    // normally.
    qsee_test::FailAllocation(4);
    EXPECT_EQ(newTemp(&t, 10, kChipWords[4], 0), kOk);
    FreeTemplate(t);
    // A null out-parameter is refused with kErrNull.
    EXPECT_EQ(newTemp(nullptr, 10, kChipWords[4], 0), kErrNull);
}

TEST(CoreMatrices, CreateFreeAndCopy) {
    CoreMat* bits = MatCreatNew(3, 5, kBitElements);
    ASSERT_NE(bits, nullptr);
    // Bit elements pack 3 x 5 = 15 bits into 2 bytes of data, and step reads -1 for this element
    // code.
    EXPECT_EQ(bits->size, 2);
    EXPECT_EQ(bits->step, -1);
    // Element code 2 takes 2 bytes per element: step is 7 x 2 = 14 and size 14 x 3 = 42, and the
    // copy below reports cols 7, so the first argument counts columns.
    CoreMat* wide = MatCreatNew(7, 3, 2);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->size, 42);
    EXPECT_EQ(wide->step, 14);
    // An unknown element code and a negative dimension both yield no matrix.
    EXPECT_EQ(MatCreatNew(3, 5, 3), nullptr);
    EXPECT_EQ(MatCreatNew(-1, 5, 1), nullptr);

    // Copying a larger matrix replaces the holder's; a smaller one reuses it.
    CoreMat* holder = MatCreatNew(2, 2, 1);
    CoreMat* first = holder;
    for (int i = 0; i < wide->size; ++i) wide->data[i] = static_cast<uint8_t>(i);
    // holder holds 4 bytes and wide needs 42, so MatCopy must hand back a different matrix
    // carrying wide's shape and bytes.
    ASSERT_EQ(MatCopy(wide, &holder), kOk);
    EXPECT_NE(holder, first);
    EXPECT_EQ(holder->cols, 7);
    EXPECT_EQ(holder->step, 14);
    EXPECT_EQ(std::memcmp(holder->data, wide->data, 42), 0);
    CoreMat* grown = holder;
    // bits needs only 2 bytes, which fit in the 42 already held, so the same matrix is kept and
    // its size and element code are rewritten.
    ASSERT_EQ(MatCopy(bits, &holder), kOk);
    EXPECT_EQ(holder, grown);
    EXPECT_EQ(holder->size, 2);
    EXPECT_EQ(holder->elemCode, kBitElements);
    // When growing fails, MatCopy returns kErrNoMemory and holder still points at its previous
    // matrix.
    qsee_test::FailAllocation(1);
    EXPECT_EQ(MatCopy(wide, &holder), kErrNoMemory);
    EXPECT_EQ(holder, grown);

    // MatFree nulls the caller's pointer, so a second call on it returns kErrNull.
    EXPECT_EQ(MatFree(&holder), kOk);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(MatFree(&bits), kOk);
    EXPECT_EQ(MatFree(&wide), kOk);
    EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    EXPECT_EQ(MatFree(&holder), kErrNull);
    EXPECT_EQ(MatFree(nullptr), kErrNull);
}

// An initialised region spans rows 0 to 87 with each start at the column count 108 and each end at
// 0, and it holds two heap blocks.
TEST(Region, InitialisedEmptyAndReleased) {
    CoverageRegion region{};
    ASSERT_EQ(RegionInit(&region, 88, 108), kOk);
    EXPECT_EQ(region.firstRow, 0);
    EXPECT_EQ(region.lastRow, 87);
    for (int32_t r = 0; r < 88; ++r) {
        EXPECT_EQ(region.rowStart[r], 108);
        EXPECT_EQ(region.rowEnd[r], 0);
    }
    EXPECT_EQ(qsee_test::Heap().live_blocks, 2);
    RegionRelease(&region);
    EXPECT_EQ(region.rowStart, nullptr);
    // Once rowStart is null, a second release frees nothing more, and the heap count reaches 0.
    RegionRelease(&region);
    EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    // Failing either of the two allocations must give kErrNoMemory and leave no block behind.
    for (int64_t n : {1, 2}) {
        qsee_test::FailAllocation(n);
        EXPECT_EQ(RegionInit(&region, 60, 128), kErrNoMemory);
        EXPECT_EQ(qsee_test::Heap().live_blocks, 0);
    }
    EXPECT_EQ(RegionInit(nullptr, 60, 128), kErrNull);
}

// Words of a GSC record: untouched count, 8 untouched samples, version word,
// ADC base, touch count, 5 touch samples, GSC base.
struct GscCase {
    const char* name;
    // Indices follow the comment above: 0 untouched count, 1 to 8 untouched samples, 9 version
    // word, 10 ADC base, 11 touch count, 12 to 16 touch samples, 17 GSC base.
    int32_t words[kGscWords];
    int32_t expected;
};

TEST(GscValue, DerivedAsTheRecordSays) {
    const GscCase cases[] = {
        // m = 1100, d = 1100 - 1000 = 100 (not low); t = 300; e = 2 x (500 - 300).
        {"passing", {3, 1100, 1100, 1100, 0, 0, 0, 0, 0, 0xAA00, 1000, 5, 300, 300, 300, 300, 300, 500},
         static_cast<int32_t>((400u | 0u) + 0x8000u + (100u << 16))},
        // Fewer than 5 touch samples: 0.
        {"four touches", {3, 1100, 1100, 1100, 0, 0, 0, 0, 0, 0xAA00, 1000, 4, 300, 300, 300, 300, 300, 500}, 0},
        // A count of 1000 still reads the five samples the record holds.
        {"count 1000", {3, 1100, 1100, 1100, 0, 0, 0, 0, 0, 0xAA00, 1000, 1000, 300, 300, 300, 300, 300, 500},
         static_cast<int32_t>(400u + 0x8000u + (100u << 16))},
        // d = 40 < 50: the low flag, and no d << 16.
        {"low", {2, 1040, 1040, 0, 0, 0, 0, 0, 0, 0xAA00, 1000, 5, 300, 300, 300, 300, 300, 500},
         static_cast<int32_t>(401u + 0x8000u)},
        // Another version word: low, and no 0x8000.
        {"old version", {2, 1100, 1100, 0, 0, 0, 0, 0, 0, 0x1234, 1000, 5, 300, 300, 300, 300, 300, 500}, 401},
        // No untouched sample: d = 0, flag 0; negative and zero touches are not counted.
        {"no untouched", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA00, 1000, 5, 200, -50, 0, 400, 300, 700},
         static_cast<int32_t>(2u * (700 - 300) + 0x8000u)},
        // Base below the touches: e = 2.
        {"base below", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xAA00, 1000, 5, 300, 300, 300, 300, 300, 100},
         static_cast<int32_t>(2u + 0x8000u)},
        // At most 5 untouched samples, rounded mean: (4 x 1000 + 1009 + 2) / 5 = 1002.
        {"five of eight", {8, 1000, 1000, 1000, 1000, 1009, 9999, 9999, 9999, 0xAA00, 900, 5, 1, 1, 1, 1, 1, 1},
         static_cast<int32_t>(0u + 0x8000u + (102u << 16))},
        // Large values: d << 16 and 2 x (base - t) wrap in 32 bits.
        {"wrapping", {1, INT32_MAX, 0, 0, 0, 0, 0, 0, 0, 0xAA00, -2, 5, 0, 0, 0, 0, 0, INT32_MAX},
         static_cast<int32_t>(2u * 0x7FFFFFFFu + 0x8000u + (static_cast<uint32_t>(0x80000001LL) << 16))},
    };
    // The expected values add separate fields; in the passing case 2 x (500 - 300) = 400, plus
    // 0x8000 = 32768 for version word 0xAA00, plus 100 << 16 = 6553600, gives 6586768.
    for (const GscCase& c : cases) EXPECT_EQ(GscValue(c.words), c.expected) << c.name;
    // A null record yields 0.
    EXPECT_EQ(GscValue(nullptr), 0);
}

TEST(IntSqrt, FloorOfTheRootAtEverySquareAndJustBelow) {
    // k stops at 65535 because 65535 squared, 4294836225, is the largest square that fits in 32
    // bits; each square and the value just below it are where the floor of the root steps.
    for (uint32_t k = 1; k <= 65535; ++k) {
        const uint32_t square = k * k;
        ASSERT_EQ(IntSqrt(square), k);
        ASSERT_EQ(IntSqrt(square - 1), k - 1);
        ASSERT_EQ(IntSqrt(square - 1), static_cast<uint32_t>(std::floor(std::sqrt(static_cast<double>(square - 1)))));
    }
    EXPECT_EQ(IntSqrt(0), 0u);
    EXPECT_EQ(IntSqrt(1), 1u);
    // The top 32-bit value gives 65535, since 65536 squared overflows.
    EXPECT_EQ(IntSqrt(0xFFFFFFFFu), 65535u);
    EXPECT_EQ(IntSqrt64(0xFFFFFFFFFFFFFFFFull), 0xFFFFFFFFu);
    // 0xFFFFFFFE00000001 is (2^32 - 1) squared, so its root is exact and the value one below gives
    // 0xFFFFFFFE.
    EXPECT_EQ(IntSqrt64(0xFFFFFFFE00000001ull), 0xFFFFFFFFu);
    EXPECT_EQ(IntSqrt64(0xFFFFFFFE00000000ull), 0xFFFFFFFEu);
}

TEST(FixedAngles, AgreeWithTheFloatingPointFunctions) {
    int32_t worst = 0;
    // 3600 steps of a tenth of a degree run from -pi up to just below pi.
    for (int32_t i = 0; i < 3600; ++i) {
        const double a = (i - 1800) * M_PI / 1800.0;
        // Radii up to 4e12 put coordinates well past 32 bits, so FixedAtan2 is exercised on full
        // 64-bit inputs.
        for (double radius : {3.0, 1000.0, 3.5e8, 4.0e12}) {
            const auto x = static_cast<int64_t>(std::lround(radius * std::cos(a)));
            const auto y = static_cast<int64_t>(std::lround(radius * std::sin(a)));
            // Angles are in radians times 4096, so the reference is scaled the same way before
            // rounding.
            const double reference = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 4096.0;
            const int32_t error = std::abs(FixedAtan2(y, x) - static_cast<int32_t>(std::lround(reference)));
            // Tiny vectors are themselves coarse; the others agree within a unit.
            if (radius > 100) worst = std::max(worst, error);
        }
        int32_t c;
        int32_t s;
        const auto angle = static_cast<int32_t>(std::lround(a * 4096.0));
        // The reference uses the rounded fixed angle, so only the function's own error counts;
        // outputs are scaled so that 1.0 reads 16384, with a tolerance of one unit.
        FixedCosSin(angle, &c, &s);
        EXPECT_NEAR(c, 16384.0 * std::cos(angle / 4096.0), 1.0);
        EXPECT_NEAR(s, 16384.0 * std::sin(angle / 4096.0), 1.0);
    }
    EXPECT_LE(worst, 1);
    // Arguments run y then x: (0, -5) lies on the negative x axis and gives kHalfTurn, and (5, 0)
    // gives pi / 2 x 4096 = 6433.98, rounded to 6434.
    EXPECT_EQ(FixedAtan2(0, 0), 0);
    EXPECT_EQ(FixedAtan2(0, -5), kHalfTurn);
    EXPECT_EQ(FixedAtan2(5, 0), 6434);
}

}  // namespace
