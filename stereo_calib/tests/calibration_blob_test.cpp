/*
 * Checks the mirror functions and the field readers on blobs built the way the engine stores them.
 * A record of known doubles is copied eight times and mirrored. The tests then check the stored
 * layout, that the mirror undoes itself, that null and short buffers are refused, each reader's
 * offset and count, and that each read flips the caller's buffer between forms.
 */
#include "calibration_blob.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using Blob = std::array<unsigned char, kCalibrationBlobSize>;

// A record whose 32 doubles are 1.5, 2.5, ...: value k sits at byte 8k.
std::array<unsigned char, kCalibrationRecordSize> MakeRecord() {
    std::array<unsigned char, kCalibrationRecordSize> record{};
    for (int k = 0; k < 32; ++k) {
        // Double k is 1.5 + k, so the i-th double of a field at byte offset o is 1.5 + o/8 + i.
        // Rotation at 184 gives 24.5.
        const double v = 1.5 + k;
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        // The bytes are written low byte first, which gives the record's little-endian layout
        // whatever the host order.
        for (int b = 0; b < 8; ++b) record[8 * k + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
    return record;
}

// What the calibration engine stores: eight copies, then mirrored.
Blob MakeStoredBlob() {
    const auto record = MakeRecord();
    Blob blob{};
    for (uint32_t c = 0; c < 8; ++c) std::memcpy(blob.data() + 256 * c, record.data(), 256);
    // An EXPECT inside the helper reports a failing mirror in whichever test built the blob.
    EXPECT_EQ(OspEncryptionCalibration(blob.data(), kCalibrationBlobSize), 0);
    return blob;
}

TEST(CalibrationBlob, StoredFormIsEightReversedRecords) {
    const auto record = MakeRecord();
    const Blob blob = MakeStoredBlob();
    for (uint32_t c = 0; c < 8; ++c) {
        // Stored byte 256c+i is plain byte 2047-256c-i. That byte sits at position 255-i of its
        // copy, and all copies are the same.
        for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(blob[256 * c + i], record[255 - i]) << c << " " << i;
    }
}

TEST(CalibrationBlob, MirrorIsItsOwnInverseAtEveryLengthFromOneKilobyte) {
    // The lengths cover the minimum, odd lengths, lengths below and at 2048, and one above it.
    for (unsigned int len : {1024u, 1025u, 1500u, 2047u, 2048u, 3000u}) {
        std::vector<unsigned char> buf(len);
        // The i*7+3 pattern gives neighbouring bytes different values, so any byte moved to the
        // wrong place is caught.
        for (unsigned int i = 0; i < len; ++i) buf[i] = static_cast<unsigned char>(i * 7 + 3);
        const auto original = buf;
        ASSERT_EQ(OspDecryptionCalibration(buf.data(), len), 0);
        if (len == 2048) {
            for (unsigned int i = 0; i < len; ++i) ASSERT_EQ(buf[i], original[len - 1 - i]);
        }
        // At 3000 bytes, i = 0..1023 swaps with 2999-i, which covers bytes 0..1023 and 1976..2999.
        // Bytes 1024..1975 stay put.
        if (len == 3000) {  // the middle stays where it is
            for (unsigned int i = 1024; i < len - 1024; ++i) ASSERT_EQ(buf[i], original[i]);
        }
        ASSERT_EQ(OspEncryptionCalibration(buf.data(), len), 0);
        EXPECT_EQ(buf, original) << len;
    }
}

TEST(CalibrationBlob, MirrorRefusesNullAndShortBuffersUntouched) {
    // 1023 is one byte below the shortest length the mirror accepts.
    std::vector<unsigned char> buf(1023, 0x5A);
    EXPECT_EQ(OspEncryptionCalibration(buf.data(), 1023), 2);
    EXPECT_EQ(OspDecryptionCalibration(buf.data(), 0), 2);
    EXPECT_EQ(buf, std::vector<unsigned char>(1023, 0x5A));
    EXPECT_EQ(OspEncryptionCalibration(nullptr, 2048), 2);
    EXPECT_EQ(OspDecryptionCalibration(nullptr, 2048), 2);
}

using Reader = int32_t (*)(unsigned char*, double*, unsigned int*);
// offset and count are the bytes and doubles a reader is expected to return, following the field
// table.
struct ReaderCase {
    const char* name;
    Reader reader;
    uint32_t offset;
    unsigned int count;
};

TEST(CalibrationBlob, ReadersReturnTheirFieldsFromTheLastStoredRecord) {
    const ReaderCase cases[] = {
        {"left camera", OspGetLeftCameraMatrix, 0, 5},
        {"left distortion", OspGetLeftDistortationCoef, 40, 5},
        {"right camera", OspGetRightCameraMatrix, 80, 5},
        {"right distortion", OspGetRightDistortationCoef, 120, 5},
        {"rotation", OspGetRotationArray, 184, 3},
        {"translation", OspGetTranslationArray, 208, 3},
        {"average error", OspGetAverageError, 232, 1},
    };
    for (const auto& c : cases) {
        Blob blob = MakeStoredBlob();
        // Only the last 256 stored bytes are read: spoil everything before them.
        std::memset(blob.data(), 0xEE, 1792);
        // The -7.0 sentinels catch any write past count. Six slots cover the largest field, which
        // has five doubles.
        double out[6] = {-7.0, -7.0, -7.0, -7.0, -7.0, -7.0};
        unsigned int count = 99;
        ASSERT_EQ(c.reader(blob.data(), out, &count), 0) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        for (unsigned int i = 0; i < 6; ++i) {
            // For rotation (offset 184) this expects 24.5, 25.5 and 26.5, and -7.0 after them.
            EXPECT_EQ(out[i], i < c.count ? 1.5 + c.offset / 8 + i : -7.0) << c.name << " " << i;
        }
        // The reader leaves the caller's buffer in the plain form.
        EXPECT_EQ(ReadRecordDouble(blob.data(), 0), 1.5) << c.name;
    }
}

TEST(CalibrationBlob, EachReadFlipsTheCallersBufferBetweenTheTwoForms) {
    Blob blob = MakeStoredBlob();
    double first[3], second[3];
    unsigned int count = 0;
    ASSERT_EQ(OspGetRotationArray(blob.data(), first, &count), 0);
    // Rotation starts at byte 184, which is double 23.
    EXPECT_EQ(first[0], 1.5 + 23);
    // The buffer is plain now; the next read mirrors it back and reads bytes
    // of the stored form, the spoiled copy region included.
    ASSERT_EQ(OspGetRotationArray(blob.data(), second, &count), 0);
    // The buffer is back in stored form, because two mirrors cancel.
    EXPECT_EQ(blob, MakeStoredBlob());
    // The second read takes bytes of the reversed record, so its doubles differ from the first
    // read's.
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
}

TEST(CalibrationBlob, ReadersRefuseNullArgumentsUntouched) {
    const Blob stored = MakeStoredBlob();
    Blob blob = stored;
    double out[5];
    unsigned int count = 42;
    EXPECT_EQ(OspGetLeftCameraMatrix(blob.data(), out, nullptr), 2);
    EXPECT_EQ(OspGetAverageError(blob.data(), nullptr, &count), 2);
    EXPECT_EQ(OspGetRotationArray(nullptr, out, &count), 2);
    EXPECT_EQ(blob, stored);
    // Each refused call leaves the blob and the count as they were.
    EXPECT_EQ(count, 42u);
}

}  // namespace
