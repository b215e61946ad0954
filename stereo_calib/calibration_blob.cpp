/*
 * Reads fields of a calibration blob as little-endian doubles, after reversing the blob's first
 * and last 1024 bytes in place. The same reversal serves as both encryption and decryption: for a
 * given length, each pair of bytes ends up swapped once or swapped back, so a second pass restores
 * the buffer. Each getter only names the RecordField, with its offset and count, that the shared
 * reader copies out.
 */
#include "calibration_blob.h"

#include <cstring>

namespace {

constexpr unsigned int kMirrorPairs = 1024;

int32_t MirrorBlob(unsigned char* buf, unsigned int len) {
    // Below 1024 bytes the exchange would reach outside the buffer.
    if (buf == nullptr || len < kMirrorPairs) return 2;
    // For len >= 2048 the two halves do not overlap and this is a plain
    // reversal of the first and last 1024 bytes; for shorter lengths the
    // sequential order matters (a pair met twice is swapped back).
    for (unsigned int i = 0; i < kMirrorPairs; ++i) {
        // For len 2048, i = 0 swaps with byte 2047 and i = 1023 with byte 1024; for len 1500, i =
        // 476 swaps with byte 1023 and i = 1023 later swaps the same pair back.
        const unsigned int j = len - 1 - i;
        const unsigned char t = buf[i];
        buf[i] = buf[j];
        buf[j] = t;
    }
    return 0;
}

int32_t ReadField(unsigned char* blob, double* out, unsigned int* count, RecordField field) {
    if (blob == nullptr || out == nullptr || count == nullptr) return 2;
    // The blob is mirrored in place before its fields are read, so the caller's buffer is changed
    // by the call; the mirror's result code is not checked.
    MirrorBlob(blob, kCalibrationBlobSize);
    for (uint32_t i = 0; i < field.count; ++i) out[i] = ReadRecordDouble(blob, field.offset + 8 * i);
    *count = field.count;
    return 0;
}

}  // namespace

// Bytes at offset + 7 down to offset are assembled most significant first, so the double is stored
// little-endian whatever the host's byte order.
double ReadRecordDouble(const unsigned char* record, uint32_t offset) {
    uint64_t bits = 0;
    for (int b = 7; b >= 0; --b) bits = (bits << 8) | record[offset + static_cast<uint32_t>(b)];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Encryption and decryption share one reversal, which undoes itself when applied again with the
// same length.
int32_t OspEncryptionCalibration(unsigned char* buf, unsigned int len) { return MirrorBlob(buf, len); }
int32_t OspDecryptionCalibration(unsigned char* buf, unsigned int len) { return MirrorBlob(buf, len); }

// Every getter differs only in its field; on success out receives count doubles from consecutive
// 8-byte slots starting at the field's offset.
int32_t OspGetLeftCameraMatrix(unsigned char* blob, double* out, unsigned int* count) {
    return ReadField(blob, out, count, kLeftCameraMatrix);
}
int32_t OspGetLeftDistortationCoef(unsigned char* blob, double* out, unsigned int* count) {
    return ReadField(blob, out, count, kLeftDistortion);
}
int32_t OspGetRightCameraMatrix(unsigned char* blob, double* out, unsigned int* count) {
    return ReadField(blob, out, count, kRightCameraMatrix);
}
int32_t OspGetRightDistortationCoef(unsigned char* blob, double* out, unsigned int* count) {
    return ReadField(blob, out, count, kRightDistortion);
}
int32_t OspGetRotationArray(unsigned char* blob, double* out, unsigned int* count) {
    return ReadField(blob, out, count, kRotation);
}
int32_t OspGetTranslationArray(unsigned char* blob, double* out, unsigned int* count) {
    return ReadField(blob, out, count, kTranslation);
}
int32_t OspGetAverageError(unsigned char* blob, double* out, unsigned int* count) {
    return ReadField(blob, out, count, kAverageError);
}
