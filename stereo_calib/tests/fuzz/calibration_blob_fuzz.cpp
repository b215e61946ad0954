// Fuzz target of the calibration blob's functions as libstereo_calib exports
// them: the mirror on a buffer of fuzzed length, the seven field readers and
// the rotation readers on a fuzzed 2048-byte blob. Every buffer has exactly
// the size the call is told of or the field has. Oracles, from the blob's
// layout worked out here on their own: a length under 1024 is refused with
// the buffer untouched; two mirrors restore the buffer and one mirror of 2048
// bytes reverses it; a reader returns the record's doubles (read from the
// reversed blob) and leaves the buffer in that reversed form; the rotation
// readers return the same rotation and leave the caller's blob as it was.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "calibration_blob.h"
#include "mclb_api.h"

namespace {

constexpr size_t kBlob = 2048;

uint64_t BitsAt(const uint8_t* plain, size_t offset) {
    uint64_t bits = 0;
    for (size_t b = 0; b < 8; ++b) bits |= uint64_t{plain[offset + b]} << (8 * b);
    return bits;
}

uint64_t BitsOf(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

using Reader = int32_t (*)(unsigned char*, double*, unsigned int*);
struct Field {
    Reader read;
    size_t offset;
    unsigned int count;
};
const Field kFields[] = {
    {OspGetLeftCameraMatrix, 0, 5},     {OspGetLeftDistortationCoef, 40, 5}, {OspGetRightCameraMatrix, 80, 5},
    {OspGetRightDistortationCoef, 120, 5}, {OspGetRotationArray, 184, 3},    {OspGetTranslationArray, 208, 3},
    {OspGetAverageError, 232, 1},
};
constexpr size_t kRotationAt = 184;  // written out: the oracle does not read the library's table

void CheckMirror(const uint8_t* data, size_t size, uint32_t length) {
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[length]);
    for (uint32_t i = 0; i < length; ++i) buffer[i] = size > 0 ? data[i % size] : static_cast<uint8_t>(i);
    const std::vector<uint8_t> original(buffer.get(), buffer.get() + length);
    const int32_t rc = OspEncryptionCalibration(buffer.get(), length);
    if (length < 1024) {
        if (rc != 2 || !std::equal(original.begin(), original.end(), buffer.get())) std::abort();
        return;
    }
    if (rc != 0) std::abort();
    if (length == kBlob && !std::equal(original.rbegin(), original.rend(), buffer.get())) std::abort();
    if (OspDecryptionCalibration(buffer.get(), length) != 0) std::abort();
    if (!std::equal(original.begin(), original.end(), buffer.get())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // Bytes 0-1: mirror length (up to 4095); byte 2: the rotation readers'
    // null outputs (bits 0-2) and the calibration engine's result id (bits
    // 3-7 pick it around the three rotation ids). The rest fills the blob.
    const uint32_t length = (uint32_t{data[0]} | uint32_t{data[1]} << 8) % 4096;
    const uint8_t choice = data[2];
    data += 3;
    size -= 3;
    CheckMirror(data, size, length);

    std::vector<uint8_t> stored(kBlob);
    for (size_t i = 0; i < kBlob; ++i) stored[i] = size > 0 ? data[i % size] : static_cast<uint8_t>(i * 31);
    const std::vector<uint8_t> plain(stored.rbegin(), stored.rend());

    for (const Field& f : kFields) {
        const std::unique_ptr<unsigned char[]> blob(new unsigned char[kBlob]);
        std::copy(stored.begin(), stored.end(), blob.get());
        const std::unique_ptr<double[]> out(new double[f.count]);
        unsigned int count = 0;
        if (f.read(blob.get(), out.get(), &count) != 0 || count != f.count) std::abort();
        for (unsigned int k = 0; k < f.count; ++k) {
            if (BitsOf(out[k]) != BitsAt(plain.data(), f.offset + 8 * k)) std::abort();
        }
        if (!std::equal(plain.begin(), plain.end(), blob.get())) std::abort();
        // A null output refuses and touches nothing.
        if (f.read(blob.get(), out.get(), nullptr) != 2 || !std::equal(plain.begin(), plain.end(), blob.get())) {
            std::abort();
        }
    }

    // The calibration engine's rotation readers: from a stored blob (outputs
    // may be null), and the rotation of its last calibration (none yet: 0.0).
    void* engine = MCLB_CreateEngine();
    if (engine == nullptr) std::abort();
    const std::unique_ptr<unsigned char[]> blob(new unsigned char[kBlob]);
    std::copy(stored.begin(), stored.end(), blob.get());
    double rotation[3] = {-1.0, -1.0, -1.0};
    double* outputs[3];
    for (int k = 0; k < 3; ++k) outputs[k] = (choice >> k) & 1 ? nullptr : &rotation[k];
    if (MCLB_GetCalibrationResultParamfromData(engine, blob.get(), outputs[0], outputs[1], outputs[2]) != 0) {
        std::abort();
    }
    if (!std::equal(stored.begin(), stored.end(), blob.get())) std::abort();
    for (int k = 0; k < 3; ++k) {
        const uint64_t expected = outputs[k] == nullptr ? BitsOf(-1.0) : BitsAt(plain.data(), kRotationAt + 8 * k);
        if (BitsOf(rotation[k]) != expected) std::abort();
    }
    const long id = MCLB_RESULT_ROTATION_X - 8 + (choice >> 3);
    double value = -1.0;
    const int32_t rc = MCLB_GetCalibrationResultParam(engine, id, &value);
    const bool rotationId = id >= MCLB_RESULT_ROTATION_X && id <= MCLB_RESULT_ROTATION_Z;
    if (rotationId ? (rc != 0 || value != 0.0) : (rc != 2 || value != -1.0)) std::abort();
    MCLB_DestroyEngine(engine);
    return 0;
}
