// The packed template: its CRC against zlib, round trips of real templates,
// a stream cut by its impression limit, and every refusal of the reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "enrol_support.h"
#include "finger_template.h"
#include "library_state.h"
#include "qsee/qsee_test.h"
#include "records.h"
#include "template_codec.h"

namespace {

using namespace fpm;
using namespace fpm_test;
using Bytes = std::vector<uint8_t>;

// Serves as the reference CRC for every stream built here: zlib's crc32 started from 0 over the n
// bytes, so the codec's own PayloadCrc can be checked against a separate implementation.
uint32_t Zlib(const uint8_t* data, size_t n) {
    return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(n)));
}

// "123456789" is the standard CRC-32 check input and 0xCBF43926 its published check value; an
// empty input must give 0. The 300 random buffers use a fixed seed (23), are 0 to 2999 bytes long,
// and must agree with zlib byte for byte.
TEST(PackedTemplateCrc, IsZlibsCrc32) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(PayloadCrc(check, 9), 0xCBF43926u);
    EXPECT_EQ(PayloadCrc(check, 0), 0u);
    std::mt19937 rng(23);
    for (int n = 0; n < 300; ++n) {
        Bytes data(rng() % 3000);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(PayloadCrc(data.data(), static_cast<int32_t>(data.size())), Zlib(data.data(), data.size()));
    }
}

// ---- Streams made by hand, item by item ----

void Put32(Bytes& out, uint32_t v) {
    // Writes the four bytes low byte first, so 0x4EEE becomes EE 4E 00 00; every length, value and
    // CRC in the hand-made streams uses this order.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A value item is always five bytes: its tag and the 32-bit value, low byte first.
Bytes Value(uint8_t tag, int32_t v) {
    Bytes out{tag};
    Put32(out, static_cast<uint32_t>(v));
    return out;
}
// A span is its tag, a 32-bit length and the body. A length of zero or more overrides the body's
// size, so a span can claim more or fewer bytes than it carries; for example, Span(0x95, Bytes(8,
// 0), 9) claims 9 but holds 8.
Bytes Span(uint8_t tag, const Bytes& body, int64_t length = -1) {
    Bytes out{tag};
    Put32(out, static_cast<uint32_t>(length < 0 ? body.size() : length));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}
// Appends b to a in place. The refusal cases use it to chain items and records.
Bytes& operator+=(Bytes& a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Header (tags, zlib's CRC, length) before a payload.
Bytes Stream(const Bytes& payload) {
    // The header is ten bytes: tag 0x87, the payload's CRC, tag 0x86 and the payload length. The
    // CRC covers only the payload, so bytes 1-4 hold the CRC and bytes 6-9 hold the length; the
    // tests below patch those offsets.
    Bytes out{0x87};
    Put32(out, Zlib(payload.data(), payload.size()));
    out.push_back(0x86);
    Put32(out, static_cast<uint32_t>(payload.size()));
    out += payload;
    return out;
}

// A small template: chip type 1, 60 x 128, one or two impressions.
struct Spec {
    // The defaults give a matrix of 128 by 60 bits, 960 bytes at one bit per cell. The cases below
    // show the byte count rounding up: 127 columns need 953 bytes and 61 rows need 976.
    int32_t chipType = 1, rows = 60, cols = 128, maxTempNum = 10, maxPoints = 160, maxPointsAlloc = 160;
    int32_t familyA = 0;
    int32_t impressions = 1;
    int32_t matrixCols = 128, matrixRows = 60, step = -1, elemCode = 8, dataBytes = 960;
    int32_t maskBytes = 60;
    // Two points in 56 bytes is 28 bytes a point for chip type 1; the chip type 0, 62 and 63 cases
    // below use 24 bytes a point.
    int32_t points = 2, pointBlob = 56;  // -1: no point blob
    int32_t pairBase1 = 1;  // of the second impression
    int32_t pairBase0 = 0;
    int64_t pairIndex = -1;  // -1: no pair record
    int32_t orderBytes = 200, versionBytes = 64, textBytes = 1024;
    Bytes afterFeatures;  // items put after the feature records
    Bytes inFirstFeature;  // bytes put at the end of the first feature record
};

// Builds one impression's 0x95 record. It holds a 0xB2 matrix record, the 0xCE mask, the point
// count, the optional 0xB4 point blob, ten words, a 0xC0 item and, for slot 0 only, any extra
// bytes. All of these lie inside the record's length.
Bytes Feature(const Spec& s, int32_t slot) {
    Bytes m;
    m += Value(0xC1, s.matrixCols);
    m += Value(0xC2, s.matrixRows);
    m += Value(0xC3, s.step);
    m += Value(0xC4, s.elemCode);
    m += Span(0xC5, Bytes(static_cast<size_t>(s.dataBytes), 0x5A));
    Bytes f = Span(0xB2, m);
    f += Span(0xCE, Bytes(static_cast<size_t>(s.maskBytes), 0xFF));
    f += Value(0xB3, s.points);
    if (s.pointBlob >= 0) {
        Bytes points;
        for (int32_t i = 0; i < s.pointBlob; ++i) points.push_back(static_cast<uint8_t>(i * 16));
        f += Span(0xB4, points);
    }
    // Tags 0xB5 to 0xBE; only the second word (0xB6) carries the slot's pair base and the rest are
    // zero. The cases show slot 0 must hold 0 and slot 1 must hold 1.
    for (int32_t word = 0; word < 10; ++word) {
        f += Value(static_cast<uint8_t>(0xB5 + word), word == 1 ? (slot == 0 ? s.pairBase0 : s.pairBase1) : 0);
    }
    f += Value(0xC0, 0);
    // These bytes sit inside the first record's length, so ItemsEndInsideTheirRecord can place an
    // item exactly at, short of or past that record's end.
    if (slot == 0) f += s.inFirstFeature;
    return Span(0x95, f);
}

// The items come in a fixed order: header values, one feature record per impression, any extra
// items, the optional pair record, the stitch record and the trailer. familyA is written under
// both 0x9C and 0x9D.
Bytes Payload(const Spec& s) {
    Bytes p;
    p += Value(0x81, 0x4EEE);
    p += Value(0x98, s.chipType);
    p += Value(0x9A, s.rows);
    p += Value(0x9B, s.cols);
    p += Value(0x91, s.impressions);
    p += Value(0x97, s.maxTempNum);
    p += Value(0x92, 0);
    p += Value(0x9E, s.maxPoints);
    p += Value(0x9F, s.maxPointsAlloc);
    p += Value(0x9C, s.familyA);
    p += Value(0x9D, s.familyA);
    for (int32_t i = 0; i < s.impressions; ++i) p += Feature(s, i);
    p += s.afterFeatures;
    // With the default of -1, no pair record is written. 0xFFFFFFFF as int64 is 4294967295, which
    // is not -1, so a record is written carrying int32 -1. This lets an explicit -1 be told apart
    // from an absent record.
    if (s.pairIndex >= -1 && s.pairIndex != -1) {
        Bytes pair = Value(0xE3, static_cast<int32_t>(s.pairIndex));
        pair += Value(0xE1, 9);
        // Six items, tags 0xE4 to 0xE9; the first and fifth carry 256 and the others carry 0.
        for (int k = 0; k < 6; ++k) pair += Value(static_cast<uint8_t>(0xE4 + k), k == 0 || k == 4 ? 256 : 0);
        p += Span(0x96, pair);
    }
    Bytes stitch = Value(0xF2, 0);
    stitch += Value(0xF3, 0);
    stitch += Value(0xF4, 0);
    stitch += Value(0xF5, 0);
    p += Span(0x93, stitch);
    // The trailer holds the search order (0xFF bytes), order word -1, the version text of 'v'
    // bytes with no terminator, the zeroed text field and four zero words. Their default sizes of
    // 200, 64 and 1024 bytes are the largest accepted.
    Bytes trailer = Span(0xA1, Bytes(static_cast<size_t>(s.orderBytes), 0xFF));
    trailer += Value(0xA2, -1);
    trailer += Span(0xA3, Bytes(static_cast<size_t>(s.versionBytes), 'v'));
    trailer += Span(0xA4, Bytes(static_cast<size_t>(s.textBytes), 0));
    for (int k = 0; k < 4; ++k) trailer += Value(static_cast<uint8_t>(0xA5 + k), 0);
    p += Span(0x94, trailer);
    return p;
}

// Each test starts from reset library state. TearDown requires the heap's live block count to be
// back where SetUp found it, so every failed decode and every test body must release all it
// allocated.
class Codec : public testing::Test {
protected:
    void SetUp() override {
        ResetLibraryState();
        blocks_ = qsee_test::Heap().live_blocks;
    }
    void TearDown() override { EXPECT_EQ(qsee_test::Heap().live_blocks, blocks_); }
    // Unpacks an exact-size copy; on success gives the repacked bytes.
    static int32_t Unpack(const Bytes& stream, Bytes* repacked = nullptr, TemplateHandle** keep = nullptr) {
        // The decoder gets a heap buffer of exactly the stream's size, so nothing lies after the
        // last byte in the same allocation.
        const std::unique_ptr<uint8_t[]> copy(new uint8_t[stream.size()]);
        std::copy(stream.begin(), stream.end(), copy.get());
        TemplateHandle* handle = nullptr;
        const int32_t result = templateUnPack(copy.get(), static_cast<int32_t>(stream.size()), &handle);
        // On failure nothing is deleted here. Any block a failed unpack left behind shows up in
        // TearDown's block count.
        if (result != FP_MATCHER_OK) return result;
        if (repacked != nullptr) *repacked = Packed(handle);
        // With keep, ownership of the handle passes to the caller, who must call templateDelete.
        if (keep != nullptr) {
            *keep = handle;
        } else {
            templateDelete(handle);
        }
        return result;
    }
    int64_t blocks_ = 0;
};

// One unpack and repack must reach a fixed point: repacking the repacked bytes gives the same
// bytes.
TEST_F(Codec, HandMadeStreamReadsAndSettles) {
    Bytes once;
    ASSERT_EQ(Unpack(Stream(Payload(Spec{})), &once), FP_MATCHER_OK);
    Bytes twice;
    ASSERT_EQ(Unpack(once, &twice), FP_MATCHER_OK);
    EXPECT_EQ(once, twice);
    Spec two;
    two.impressions = 2;
    ASSERT_EQ(Unpack(Stream(Payload(two))), FP_MATCHER_OK);
    // A half-resolution template takes half-size matrices.
    Spec half;
    half.familyA = 1;
    half.matrixCols = 64;
    half.matrixRows = 30;
    half.dataBytes = 240;
    EXPECT_EQ(Unpack(Stream(Payload(half))), FP_MATCHER_OK);
    // The same value again after a feature changes nothing.
    Spec again;
    again.afterFeatures = Value(0x9A, 60);
    EXPECT_EQ(Unpack(Stream(Payload(again))), FP_MATCHER_OK);
}

// Each case changes one field of the default Spec and must be refused with FP_MATCHER_FAILED. For
// example, 140 rows by 141 columns keeps each side below 256 but gives 19,740 pixels, more than
// the 19,600 allowed.
TEST_F(Codec, EveryRefusal) {
    struct Case {
        const char* what;
        std::function<void(Spec&)> change;
    };
    const Case cases[] = {
        {"chip type 64", [](Spec& s) { s.chipType = 64; }},
        {"chip type -1", [](Spec& s) { s.chipType = -1; }},
        {"rows 0", [](Spec& s) { s.rows = 0; }},
        {"rows 256", [](Spec& s) { s.rows = 256; }},
        {"cols 0", [](Spec& s) { s.cols = 0; }},
        {"cols 256", [](Spec& s) { s.cols = 256; }},
        {"above 19,600 pixels", [](Spec& s) { s.rows = 140, s.cols = 141; }},
        {"maxTempNum 51", [](Spec& s) { s.maxTempNum = 51; }},
        {"maxTempNum -1", [](Spec& s) { s.maxTempNum = -1, s.impressions = 0; }},
        {"maxPoints above maxPointsAlloc", [](Spec& s) { s.maxPoints = 161; }},
        {"maxPointsAlloc 211", [](Spec& s) { s.maxPointsAlloc = 211, s.maxPoints = 211; }},
        {"maxPoints -1", [](Spec& s) { s.maxPoints = -1; }},
        {"point count above maxPointsAlloc", [](Spec& s) { s.points = 161, s.pointBlob = 161 * 28; }},
        {"point count -1", [](Spec& s) { s.points = -1, s.pointBlob = -1; }},
        {"point blob one byte short", [](Spec& s) { s.pointBlob = 55; }},
        {"point blob one point long", [](Spec& s) { s.pointBlob = 84; }},
        {"points counted but absent", [](Spec& s) { s.pointBlob = -1; }},
        {"mask of 201 bytes", [](Spec& s) { s.maskBytes = 201; }},
        {"search order of 201 bytes", [](Spec& s) { s.orderBytes = 201; }},
        {"version of 65 bytes", [](Spec& s) { s.versionBytes = 65; }},
        {"text of 1025 bytes", [](Spec& s) { s.textBytes = 1025; }},
        {"matrix one column short", [](Spec& s) { s.matrixCols = 127, s.dataBytes = 953; }},
        {"matrix one row long", [](Spec& s) { s.matrixRows = 61, s.dataBytes = 976; }},
        {"matrix with a step", [](Spec& s) { s.step = 128; }},
        {"matrix of bytes", [](Spec& s) { s.elemCode = 1; }},
        {"matrix data one byte short", [](Spec& s) { s.dataBytes = 959; }},
        {"full-size matrix at half resolution", [](Spec& s) { s.familyA = 1; }},
        {"first pairBase 1", [](Spec& s) { s.pairBase0 = 1; }},
        {"second pairBase 2", [](Spec& s) { s.impressions = 2, s.pairBase1 = 2; }},
        {"pair index 1226", [](Spec& s) { s.pairIndex = 1226; }},
        {"pair index -2", [](Spec& s) { s.pairIndex = 0xFFFFFFFE; }},
        {"rows changed after a feature", [](Spec& s) { s.afterFeatures = Value(0x9A, 30); }},
        {"maxPointsAlloc changed after a feature", [](Spec& s) { s.afterFeatures = Value(0x9F, 170); }},
    };
    for (const Case& c : cases) {
        Spec s;
        c.change(s);
        EXPECT_EQ(Unpack(Stream(Payload(s))), FP_MATCHER_FAILED) << c.what;
    }

    // Headers, lengths and items that run past their record or the payload.
    const Bytes good = Stream(Payload(Spec{}));
    // Each refusal below starts from the accepted default stream and damages one header byte, the
    // length or the size.
    auto refused = [&](Bytes stream, const char* what) {
        EXPECT_EQ(Unpack(stream), FP_MATCHER_FAILED) << what;
    };
    Bytes b = good;
    // Byte 0 is the first tag, 0x87.
    b[0] = 0x88;
    refused(b, "first tag");
    b = good;
    // Byte 5 is the second tag, 0x86.
    b[5] = 0x85;
    refused(b, "second tag");
    // Nine bytes are one short of the ten-byte header.
    refused(Bytes(good.begin(), good.begin() + 9), "nine bytes");
    b = good;
    // Byte 6 is the length's low byte, so the stream now claims one byte more than it gives.
    b[6] = static_cast<uint8_t>(b[6] + 1);
    refused(b, "payload one byte beyond the bytes given");
    b = good;
    b[6] = b[7] = b[8] = b[9] = 0xFF;
    refused(b, "payload length 2^32 - 1");
    refused(Bytes(good.begin(), good.end() - 1), "one byte missing");
    b = good;
    // Flipping the CRC's lowest bit makes the stored checksum disagree with the payload.
    b[1] ^= 1;
    refused(b, "checksum");
    // A value item cut by the payload's end; a feature record whose length
    // runs past the payload; a blob inside a feature record that runs past
    // the record (and on into the payload).
    Bytes p = Payload(Spec{});
    // Tag 0x97 with two of its four value bytes. The header length counts them, so the item is cut
    // at the payload's end rather than at the given bytes' end.
    p += Bytes{0x97, 1, 0};
    refused(Stream(p), "value item cut by the payload's end");
    p = Payload(Spec{});
    // The record claims 9 bytes but only 8 follow before the payload ends.
    p += Span(0x95, Bytes(8, 0), 9);
    refused(Stream(p), "record past the payload");
    p = Payload(Spec{});
    // The 15-byte record holds a mask blob that claims 20 bytes. The 16 zero bytes after it keep
    // that read inside the payload, so only the record's own bound can refuse it.
    p += Span(0x95, Span(0xCE, Bytes(10, 0xFF), 20));
    p += Bytes(16, 0x00);
    refused(Stream(p), "blob past its record");
    // Both seen through the decoder itself with its own codes.
    const uint8_t* cursor = b.data();
    int32_t remaining = static_cast<int32_t>(b.size());
    FingerTemplate* t = nullptr;
    EXPECT_EQ(DecodeFingerTemplate(&cursor, &remaining, &t), kFormatError);
    EXPECT_EQ(cursor, b.data());
    EXPECT_EQ(t, nullptr);
    // Null and empty arguments.
    TemplateHandle* handle = nullptr;
    // A null buffer, a size of 0 or less, or a null output pointer are each rejected as bad
    // parameters.
    EXPECT_EQ(templateUnPack(nullptr, 10, &handle), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(templateUnPack(good.data(), 0, &handle), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(templateUnPack(good.data(), -1, &handle), FP_MATCHER_BAD_PARAM);
    EXPECT_EQ(templateUnPack(good.data(), static_cast<int32_t>(good.size()), nullptr), FP_MATCHER_BAD_PARAM);
}

// Each bound of a field or count holds at its limit and one step inside it
// (one step past it is refused in EveryRefusal).
TEST_F(Codec, BoundsHoldAtTheirLimits) {
    struct Case {
        const char* what;
        std::function<void(Spec&)> change;
    };
    // Each case sits at a limit or one step inside it and must still read. The chip type cases
    // shrink the blob to 2 * 24 bytes because those chip types use 24-byte points.
    const Case cases[] = {
        {"mask of 200 bytes", [](Spec& s) { s.maskBytes = 200; }},
        {"mask of 199 bytes", [](Spec& s) { s.maskBytes = 199; }},
        {"search order of 199 bytes", [](Spec& s) { s.orderBytes = 199; }},
        {"version of 63 bytes", [](Spec& s) { s.versionBytes = 63; }},
        {"text of 1023 bytes", [](Spec& s) { s.textBytes = 1023; }},
        {"point count at maxPointsAlloc", [](Spec& s) { s.points = 160, s.pointBlob = 160 * 28; }},
        {"point count one below maxPointsAlloc", [](Spec& s) { s.points = 159, s.pointBlob = 159 * 28; }},
        {"point count 0", [](Spec& s) { s.points = 0, s.pointBlob = 0; }},
        {"maxPointsAlloc 210", [](Spec& s) { s.maxPointsAlloc = 210, s.maxPoints = 210; }},
        {"maxPointsAlloc 209", [](Spec& s) { s.maxPointsAlloc = 209, s.maxPoints = 209; }},
        {"maxPoints 0", [](Spec& s) { s.maxPoints = 0; }},
        {"maxTempNum 50", [](Spec& s) { s.maxTempNum = 50; }},
        {"maxTempNum 49", [](Spec& s) { s.maxTempNum = 49; }},
        {"chip type 63", [](Spec& s) { s.chipType = 63, s.pointBlob = 2 * 24; }},
        {"chip type 62", [](Spec& s) { s.chipType = 62, s.pointBlob = 2 * 24; }},
        {"chip type 0", [](Spec& s) { s.chipType = 0, s.pointBlob = 2 * 24; }},
        {"pair index 1225", [](Spec& s) { s.pairIndex = 1225; }},
        {"pair index 1224", [](Spec& s) { s.pairIndex = 1224; }},
        {"pair index 0", [](Spec& s) { s.pairIndex = 0; }},
    };
    for (const Case& c : cases) {
        Spec s;
        c.change(s);
        EXPECT_EQ(Unpack(Stream(Payload(s))), FP_MATCHER_OK) << c.what;
    }
    // This writes an explicit pair index of int32 -1 (see Payload), which is refused. The default
    // -1 writes no pair record and is read.
    Spec minusOne;
    minusOne.pairIndex = 0xFFFFFFFF;
    EXPECT_EQ(Unpack(Stream(Payload(minusOne))), FP_MATCHER_FAILED) << "pair index -1";
}

// An item inside a record is read only when all its bytes lie inside that
// record: ending at the record's end, one byte short of it (the byte left
// over is a tag passed over) and one byte past it, with bytes of the payload
// after the record that a read past it would take.
TEST_F(Codec, ItemsEndInsideTheirRecord) {
    // A five-byte value item and a fifteen-byte blob, placed at the tail of the first feature
    // record in the cases below.
    const Bytes value = Value(0xB5, 0);
    const Bytes blob = Span(0xCE, Bytes(10, 0xFF));
    Bytes valueAndByte = value;
    valueAndByte.push_back(0x00);
    struct Case {
        const char* what;
        Bytes tail;
        bool read;
    } cases[] = {
        {"value at the end", value, true},
        {"value one byte short of the end", valueAndByte, true},
        {"value one byte past the end", Bytes(value.begin(), value.end() - 1), false},
        {"blob at the end", blob, true},
        {"empty blob at the end", Span(0xCE, Bytes{}), true},
        {"blob one byte short of the end", Span(0xCE, Bytes(10, 0xFF), 9), true},
        {"blob one byte past the end", Span(0xCE, Bytes(10, 0xFF), 11), false},
        {"blob head one byte past the end", Bytes{0xCE, 0x00, 0x00, 0x00}, false},
    };
    for (const Case& c : cases) {
        Spec s;
        s.inFirstFeature = c.tail;
        // The eight zero bytes after the feature records mean that an item read past its record
        // would find more payload instead of its end. Only the record bound can refuse such a
        // read.
        s.afterFeatures = Bytes(8, 0x00);
        EXPECT_EQ(Unpack(Stream(Payload(s))), c.read ? FP_MATCHER_OK : FP_MATCHER_FAILED) << c.what;
    }
    // The payload's length against the bytes given: all of them, or all but
    // one left for what follows (one past is refused in EveryRefusal).
    const Bytes stream = Stream(Payload(Spec{}));
    // The stream is padded with 0 or 1 bytes of 0xEE. The decoder must stop exactly after the
    // stream, leaving the padding counted in remaining.
    for (size_t extra : {0u, 1u}) {
        Bytes given = stream;
        given.resize(stream.size() + extra, 0xEE);
        const uint8_t* cursor = given.data();
        int32_t remaining = static_cast<int32_t>(given.size());
        FingerTemplate* t = nullptr;
        ASSERT_EQ(DecodeFingerTemplate(&cursor, &remaining, &t), kOk) << extra;
        EXPECT_EQ(cursor, given.data() + stream.size());
        EXPECT_EQ(remaining, static_cast<int32_t>(extra));
        FreeTemplate(t);
    }
}

TEST_F(Codec, EmptyTemplatePacksTo1423Bytes) {
    for (int32_t set : {kSetType1, kSetType8}) {
        ASSERT_EQ(preprocessor_select_sensor(set), FP_MATCHER_OK);
        int32_t n = 20;
        // The session gets room for 20 impressions but is given no image, so the template is
        // empty. It must pack to 1423 bytes on both sensor sets.
        EnrolSession* s = enrolStartEx(&n);
        TemplateHandle* handle = nullptr;
        ASSERT_EQ(enrolGetTemplate(s, &handle), FP_MATCHER_OK);
        EXPECT_EQ(templateGetPackedSize(handle), 1423);
        const Bytes packed = Packed(handle);
        ASSERT_EQ(packed.size(), 1423u);
        TemplateHandle* back = nullptr;
        Bytes again;
        ASSERT_EQ(Unpack(packed, &again, &back), FP_MATCHER_OK);
        // The repacked bytes must equal the packed ones, and the header fields of the decoded
        // template must match the enrolled one.
        EXPECT_EQ(again, packed);
        const FingerTemplate* a = handle->pFingerTemplate;
        const FingerTemplate* b = back->pFingerTemplate;
        EXPECT_EQ(std::vector<int32_t>({b->chipType, b->sensorCols, b->sensorRows, b->familyFlagA, b->familyFlagB,
                                        b->maxPoints, b->maxPointsAlloc, b->curTempNum, b->maxTempNum, b->pairCount}),
                  std::vector<int32_t>({a->chipType, a->sensorCols, a->sensorRows, a->familyFlagA, a->familyFlagB,
                                        a->maxPoints, a->maxPointsAlloc, a->curTempNum, a->maxTempNum, a->pairCount}));
        EXPECT_STREQ(b->versionText, "Corvel_v_2.02.06");
        EXPECT_EQ(b->orderWord, -1);
        for (int32_t slot : b->searchOrder) EXPECT_EQ(slot, -1);
        templateDelete(back);
        enrolFinish(s);
    }
    // A null handle packs to size 0, and packing it is a bad parameter.
    EXPECT_EQ(templateGetPackedSize(nullptr), 0);
    EXPECT_EQ(templatePack(nullptr, nullptr), FP_MATCHER_BAD_PARAM);
}

// Real templates of twelve impressions with their stitch.
class RealTemplates : public Codec {
protected:
    // The handle from enrolGetTemplate is not deleted here; only enrolFinish releases it. A block
    // left over would fail TearDown's count.
    Bytes Enrol(int32_t set, int finger) {
        EXPECT_EQ(preprocessor_select_sensor(set), FP_MATCHER_OK);
        int32_t n = 20;
        EnrolSession* s = enrolStartEx(&n);
        s->nMaxNum = 12;
        for (const fptest::Window& w : TwelveWindows(finger, set == kSetType1 ? fptest::kWindowType1 : fptest::kWindowType8)) {
            SensorImage image = ImageOf(w);
            ImageResult result{};
            EXPECT_EQ(enrolAddImage(s, &image, &result), FP_MATCHER_OK);
        }
        TemplateHandle* handle = nullptr;
        enrolGetTemplate(s, &handle);
        const FingerTemplate* t = handle->pFingerTemplate;
        EXPECT_GT(t->stitchCount, 0);
        // The writer ends exactly where the length said.
        Bytes out(static_cast<size_t>(templateGetPackedSize(handle)));
        uint8_t* end = nullptr;
        int32_t payload = 0;
        // The encoder's end pointer must land exactly on the last byte of the buffer sized by
        // templateGetPackedSize. The payload length plus the ten-byte header must equal that size.
        EXPECT_EQ(EncodeFingerTemplate(&end, out.data(), &payload, t), kOk);
        EXPECT_EQ(end, out.data() + out.size());
        EXPECT_EQ(payload + 10, static_cast<int32_t>(out.size()));
        // Unpacked, every point is the same (but for type and ranking).
        TemplateHandle* back = nullptr;
        Bytes again;
        EXPECT_EQ(Unpack(out, &again, &back), FP_MATCHER_OK);
        EXPECT_EQ(again, out);
        if (back != nullptr) {
            const FingerTemplate* u = back->pFingerTemplate;
            EXPECT_EQ(u->curTempNum, 12);
            // The bounds also check curTempNum, so a short decode reports mismatches instead of
            // reading past the decoded features.
            for (int32_t i = 0; i < 12 && i < u->curTempNum; ++i) {
                const FingerFeature* a = t->pFeature[i];
                const FingerFeature* b = u->pFeature[i];
                EXPECT_EQ(a->pointCount, b->pointCount);
                for (int32_t k = 0; k < a->pointCount && k < b->pointCount; ++k) {
                    EXPECT_EQ(a->points[k].coordA, b->points[k].coordA);
                    EXPECT_EQ(a->points[k].coordB, b->points[k].coordB);
                    EXPECT_EQ(a->points[k].direction, b->points[k].direction);
                    EXPECT_EQ(0, std::memcmp(a->points[k].descriptor, b->points[k].descriptor, kDescriptorBytes));
                }
                EXPECT_EQ(std::memcmp(a->bitImage1->data, b->bitImage1->data, a->bitImage1->size), 0);
            }
            EXPECT_EQ(u->stitchAnchor, t->stitchAnchor);
            EXPECT_EQ(u->stitchCount, t->stitchCount);
            templateDelete(back);
        }
        enrolFinish(s);
        return out;
    }
};

TEST_F(RealTemplates, RoundTripToIdenticalBytes) {
    for (int32_t set : {kSetType1, kSetType8}) {
        for (int finger : {101, 104}) Enrol(set, finger);
    }
}

// maxTempNum lowered in a packed template: only the first impressions come
// back, and what named the others is repaired.
TEST_F(RealTemplates, AStreamCutByItsLimitYieldsItsFirstImpressions) {
    // Ten header bytes plus five value items of five bytes each (0x81, 0x98, 0x9A, 0x9B, 0x91) put
    // the sixth item's tag at byte 35.
    const Bytes full = Enrol(kSetType1, 102);
    // The value item of maxTempNum is the sixth: tag at byte 35.
    ASSERT_EQ(full[35], 0x97);
    for (int32_t limit : {0, 1, 5, 11}) {
        Bytes cut = full;
        // Bytes 36-39 hold the limit, low byte first.
        for (int i = 0; i < 4; ++i) cut[36 + i] = static_cast<uint8_t>(static_cast<uint32_t>(limit) >> (8 * i));
        // The CRC is recomputed over the payload, from byte 10 on, and stored at bytes 1-4. The
        // lowered limit is then the stream's only fault.
        const uint32_t crc = Zlib(cut.data() + 10, cut.size() - 10);
        for (int i = 0; i < 4; ++i) cut[1 + i] = static_cast<uint8_t>(crc >> (8 * i));
        TemplateHandle* handle = nullptr;
        Bytes repacked;
        ASSERT_EQ(Unpack(cut, &repacked, &handle), FP_MATCHER_OK) << limit;
        const FingerTemplate* t = handle->pFingerTemplate;
        EXPECT_EQ(t->curTempNum, limit);
        // For example, a limit of 5 gives 1 + 5 * 4 / 2 = 11 pair entries, 11 gives 56, and 0
        // gives none.
        EXPECT_EQ(t->pairCount, limit == 0 ? 0 : 1 + limit * (limit - 1) / 2);
        for (int32_t i = 0; i < kMaxImpressions; ++i) EXPECT_EQ(t->searchOrder[i], i < limit ? i : -1);
        if (t->stitchCount > 0) {
            EXPECT_LT(t->stitchAnchor, limit);
        }
        // Every entry past the kept ones must be marked invalid (-1).
        for (int32_t e = t->pairCount; e < kPairEntries; ++e) ASSERT_EQ(t->pairs[e].valid, -1);
        Bytes again;
        // The repaired template must repack to a fixed point.
        ASSERT_EQ(Unpack(repacked, &again), FP_MATCHER_OK);
        EXPECT_EQ(again, repacked);
        templateDelete(handle);
    }
}

// A one-impression template is packed, then each bit of each byte is flipped in turn. Every flip
// must be refused: a payload bit breaks the CRC, and a header bit breaks a tag, the CRC or the
// length.
TEST_F(RealTemplates, EverySingleBitFlipIsRefused) {
    ASSERT_EQ(preprocessor_select_sensor(kSetType1), FP_MATCHER_OK);
    int32_t n = 5;
    EnrolSession* s = enrolStartEx(&n);
    const fptest::Window w = fptest::CutWindow(fptest::LoadFinger(110, 1), fptest::WindowSpec{});
    SensorImage image = ImageOf(w);
    ImageResult result{};
    ASSERT_EQ(enrolAddImage(s, &image, &result), FP_MATCHER_OK);
    const Bytes packed = Packed(s);
    enrolFinish(s);
    ASSERT_EQ(Unpack(packed), FP_MATCHER_OK);
    Bytes flipped = packed;
    for (size_t i = 0; i < packed.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            flipped[i] = static_cast<uint8_t>(packed[i] ^ (1u << bit));
            ASSERT_EQ(Unpack(flipped), FP_MATCHER_FAILED) << "byte " << i << " bit " << bit;
        }
        // The byte is restored so each stream carries exactly one flipped bit.
        flipped[i] = packed[i];
    }
}

// FailAllocation(n) makes the nth allocation fail and FailAllocation(0) turns this off. n rises
// until an unpack succeeds, and after each failure the heap must hold no extra block.
TEST_F(RealTemplates, EveryAllocationOfADecodeFailedInTurn) {
    const Bytes packed = Enrol(kSetType8, 103);
    int64_t n = 1;
    for (;; ++n) {
        qsee_test::FailAllocation(n);
        const int32_t result = Unpack(packed);
        qsee_test::FailAllocation(0);
        if (result == FP_MATCHER_OK) break;
        // The first is the handle's (130); the rest are the decoder's (128).
        ASSERT_EQ(result, n == 1 ? FP_MATCHER_NO_MEMORY : FP_MATCHER_FAILED) << n;
        ASSERT_EQ(qsee_test::Heap().live_blocks, blocks_) << n;
    }
    // Twelve impressions need more than 36 allocations to decode, so the loop must have covered at
    // least that many failure points.
    EXPECT_GT(n, 12 * 3);
}

TEST_F(Codec, VersionTextAndStitchCalls) {
    char buffer[FP_MATCHER_VERSION_BYTES + 8];
    // 0x7E fills the buffer so any byte written past the version field can be seen.
    std::memset(buffer, 0x7E, sizeof buffer);
    EXPECT_EQ(getAlgorithmVersion(buffer), FP_MATCHER_OK);
    EXPECT_STREQ(buffer, "Corvel_v_2.02.06");
    // Nothing written past the 64-byte field, whatever the template holds.
    for (size_t i = FP_MATCHER_VERSION_BYTES; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0x7E);
    EXPECT_EQ(getAlgorithmVersion(nullptr), FP_MATCHER_BAD_PARAM);
    // When the first allocation fails, getAlgorithmVersion reports FP_MATCHER_FAILED.
    qsee_test::FailAllocation(1);
    EXPECT_EQ(getAlgorithmVersion(buffer), FP_MATCHER_FAILED);
    qsee_test::FailAllocation(0);
    EXPECT_EQ(templateUpdateStitch(nullptr), FP_MATCHER_BAD_PARAM);
    // A handle without a template is refused just like a null handle.
    TemplateHandle empty{nullptr};
    EXPECT_EQ(templateUpdateStitch(&empty), FP_MATCHER_BAD_PARAM);
    // Deleting a null handle returns nothing but writes this log line.
    templateDelete(nullptr);
    EXPECT_EQ(qsee_test::LogLines().back().text, "templateDelete : template is NULL.");
}

}  // namespace
