// Bitmap transfer, bitmap enrolment, the diagnostic dump and the debug BMP.
#include "pz_bitmap.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "le_bytes.h"
#include "pq_sensor.h"
#include "pz_root_files.h"
#include "pz_flows.h"
#include "pz_service.h"
#include "pz_storage.h"
#include "qsee/qsee_comm.h"
#include "ta_util.h"

// The 13 bytes are the request header that Transfer reads: one leading byte, then the step at
// offset 1, the chunk length at 5 and the total at 9. The chunk itself starts at offset 13, so a
// whole 7680-byte image must fit after them.
static_assert(PZ_REQUEST_MAX >= 13u + PZ_IMAGE_BYTES, "a whole image fits in one chunk request");
static_assert(PZ_REQUEST_MAX >= 13u + PQ_SPI_MAX_WRITE, "id 46's largest write fits in the request copy");

// The read-out (id 29, kind 2) and the incoming transfers (ids 30, 32, 59) share this buffer and
// its fill-offset word at byte 0. Starting one of them rewrites the state of the other.
uint8_t* gBitmapBuffer = nullptr;
// pz_tz_dump_data sets this back to 0 only after it has written a complete dump from the kept
// frame and calibration.
uint8_t save_bmp_when_retry = 0;

namespace {

const char kHandler[] = "pz_tz_app_cmd_handler";
constexpr uint32_t kRawBytes = PZ_FRAME_BYTES;
// 18 words of 4 bytes make the 72 bytes that PZ_BITMAP_BUFFER_BYTES reserves after the image.
constexpr uint32_t kGscWords = 18;
// 128 x 60 = 7680 one-byte pixels, which is PZ_IMAGE_BYTES. This is the size of the preprocessed
// image that the BMP writer and the dump receive.
constexpr int32_t kWidth = 128;
constexpr int32_t kHeight = 60;

// The raw read-out buffer: the fill offset, then a copy of the raw frame.
uint8_t* g_raw_readout = nullptr;
// The enrolment of transferred images, apart from the finger slots' session.
EnrolSession* g_bmp_session = nullptr;
// What the last recognition kept for the dump; a kept length of 0: no calibration.
uint8_t g_dump_frame[kRawBytes];
CalibParam g_dump_calib;
uint32_t g_dump_calib_length = 0;

using le::GetI32;
using le::PutI32;

// Nulls the caller's pointer as well, so the nullptr checks in Ensure, the step-2 read-outs and
// Transfer treat the buffer as gone. The reference parameter lets this clear the globals
// themselves.
void Release(uint8_t*& buffer) {
    pz_free(buffer);
    buffer = nullptr;
}

// A cleared buffer of `size` bytes unless one exists; false when none can be had.
bool Ensure(uint8_t*& buffer, uint32_t size) {
    // An existing buffer is returned as it is, not cleared; callers that need a fresh start clear
    // it themselves.
    if (buffer != nullptr) return true;
    buffer = static_cast<uint8_t*>(pz_malloc(size));
    if (buffer != nullptr) std::memset(buffer, 0, size);
    return buffer != nullptr;
}

// The next chunk of a read-out (status 2, or 3 for the last, which releases
// the buffer). An offset at or past the end sends nothing (status 0).
void SendChunk(uint8_t*& buffer, uint32_t total, uint8_t* out) {
    // Byte 0 holds the count of bytes already sent, and the data starts at byte 4. Example with a
    // total of 7680: offsets run 0, 1024, … 7168, each sending status 2. At 7168, left is 512, so
    // that eighth call sends status 3 with 512 bytes.
    const uint32_t offset = le::Get32(buffer);
    if (offset >= total) {
        TA_INFO(kHandler, "[%-20s]gBitmapBuffer index is error.");
        return;
    }
    const uint32_t left = total - offset;
    const bool last = left <= PZ_READOUT_CHUNK;
    const uint32_t n = last ? left : PZ_READOUT_CHUNK;
    // Response layout: status, chunk size and total, with the data from byte 12. GetBitmap has
    // cleared the response, so a short last chunk is followed by zeros.
    PutI32(out, last ? 3 : 2);
    le::Put32(out + 4, n);
    le::Put32(out + 8, total);
    std::memcpy(out + 12, buffer + 4 + offset, n);
    le::Put32(buffer, offset + n);
    // After the last chunk the buffer is gone, so a further step 2 finds nullptr and answers an
    // all-zero response.
    if (last) Release(buffer);
}

// Captures a frame, preprocesses it into g_out_image and records coverage, quality and the two
// timings in bitmap_info. It then copies the preprocessed image into the transfer buffer and sends
// the first chunk. A failed read leaves coverage and quality at 0 and the response all zeros.
void CaptureForReadout(uint8_t* out) {
    pz_service_state& s = pz_state;
    TA_INFO(kHandler, "[%-20s]PZ_TA: FP_REQUEST_GET_BITMAP");
    // Cleared first so that a failed capture reports 0 rather than the previous image's values at
    // step 5.
    s.bitmap_info.coverage = 0;
    s.bitmap_info.quality = 0;
    const int64_t start = ta_get_uptime();
    if (pq_read_image(&s.raw_image) != 0) {
        TA_INFO(kHandler, "[%-20s]Read image fail");
        return;
    }
    const int64_t captured = ta_get_uptime();
    pz_out_image_home();
    ImageResult pair{};
    preprocessor(&s.raw_image, &s.g_out_image, &pair);
    const int64_t preprocessed = ta_get_uptime();
    s.bitmap_info.coverage = pair.coverage;
    s.bitmap_info.quality = pair.quality;
    s.bitmap_info.capture_ms = static_cast<int32_t>(captured - start);
    s.bitmap_info.preprocess_ms = static_cast<int32_t>(preprocessed - captured);
    TA_INFO(kHandler, "[%-20s]coverage:%d, quality:%d.", pair.coverage, pair.quality);
    TA_INFO(kHandler, "[%-20s]capture = %lld , preprocess = %lld , r\n", static_cast<long long>(captured - start),
            static_cast<long long>(preprocessed - captured));
    if (!Ensure(gBitmapBuffer, PZ_BITMAP_BUFFER_BYTES)) {
        TA_INFO(kHandler, "[%-20s]gBitmapBuffer is NULL %d.", 1645);
        return;
    }
    // Also clears a buffer that already existed, so the fill offset restarts at 0 even after an
    // interrupted read-out or a half-done transfer.
    std::memset(gBitmapBuffer, 0, PZ_BITMAP_BUFFER_BYTES);
    std::memcpy(gBitmapBuffer + 4, s.g_out_image.buffer, PZ_IMAGE_BYTES);
    SendChunk(gBitmapBuffer, PZ_IMAGE_BYTES, out);
}

// Id 29: step 1 captures (kind 2) or copies the last raw frame (kind 3) and
// sends the first chunk, step 2 the next; kind 2 step 5 answers bitmap_info.
void GetBitmap(const uint8_t* in, uint8_t* out) {
    TA_INFO(kHandler, "[%-20s]Do FP_REQUEST_GET_BITMAP");
    // Every path that sends nothing (an unknown step or kind, or a missing buffer) answers status
    // 0 with zeros.
    std::memset(out, 0, 12 + PZ_READOUT_CHUNK);
    const int32_t step = GetI32(in + 1);
    const int32_t kind = GetI32(in + 5);
    if (kind == 2) {
        if (step == 1) {
            CaptureForReadout(out);
        } else if (step == 2 && gBitmapBuffer != nullptr) {
            SendChunk(gBitmapBuffer, PZ_IMAGE_BYTES, out);
        } else if (step == 5) {
            const bitmap_info_t& b = pz_state.bitmap_info;
            // Step 5 answers these 15 words in this order at bytes 0 to 59, well inside the
            // cleared response.
            const int32_t words[15] = {b.coverage, b.quality, b.capture_ms,    b.preprocess_ms, b.enrol_ms,
                                       b.verify_ms, b.unused, b.score,          b.update,        b.matched_feature_id,
                                       b.duplicate_feature_id, b.enrol_progress, b.bad_pixels,  b.overlay,
                                       b.pre_overlay};
            for (int32_t i = 0; i < 15; ++i) PutI32(out + 4 * i, words[i]);
        }
    } else if (kind == 3) {
        if (step == 1) {
            TA_INFO(kHandler, "[%-20s]PZ_TA: FP_REQUEST_GET_BITMAP_RAWDATA");
            // The raw read-out has a buffer of its own, so it never disturbs an image transfer in
            // gBitmapBuffer.
            if (!Ensure(g_raw_readout, 4 + kRawBytes)) {
                TA_INFO(kHandler, "[%-20s]gBitmapBuffer is NULL %d.", 1727);
            } else {
                std::memset(g_raw_readout, 0, 4 + kRawBytes);
                // No new capture is made: whatever frame raw_image last holds is sent.
                std::memcpy(g_raw_readout + 4, pz_state.raw_image.buffer, kRawBytes);
                SendChunk(g_raw_readout, kRawBytes, out);
            }
        } else if (step == 2 && g_raw_readout != nullptr) {
            SendChunk(g_raw_readout, kRawBytes, out);
        }
        TA_INFO(kHandler, "[%-20s]--BITMAP_FROM_RAWDATA end--");
    }
}

// A chunk the request does not hold, or that does not fit where it goes, ends the transfer.
void RefuseChunk(int32_t step, uint32_t length) {
    // The transfer buffer is released, so the later steps 2 and 3 find nullptr, and the normal
    // world must begin again with step 1.
    TA_ERROR(kHandler, "[%-20s]PZ_TA:chunk refused, step = %d, length = %u.", step, length);
    Release(gBitmapBuffer);
}

// Adds one received image to the bitmap-enrolment session, which is created on the first image. If
// pz_util_is_needRollBack reports it, the image is taken back out. The answer is progress,
// coverage, quality and overlay, and the transfer buffer is released on every path.
void EnrolReceivedImage(bool gsc_sent, uint8_t* out) {
    pz_service_state& s = pz_state;
    // A record of its own: g_out_image must not be left pointing into the
    // transfer buffer released below.
    int32_t live[kGscWords];
    // Copies g_out_image so that its other fields carry over; only the buffer, capacity and live
    // data are replaced.
    SensorImage image = s.g_out_image;
    image.buffer = gBitmapBuffer + 4;
    image.capacity = PZ_IMAGE_BYTES;
    if (gsc_sent) {
        for (uint32_t i = 0; i < kGscWords; ++i) {
            live[i] = GetI32(gBitmapBuffer + PZ_BITMAP_GSC_OFFSET + 4 * i);
            TA_INFO(kHandler, "[%-20s]$$$$$$$$$$$$$---- g_out_image.pnLiveData[%d] = %d", static_cast<int32_t>(i),
                    live[i]);
        }
        // live is local, so the record is used only inside this call.
        image.pnLiveData = live;
    } else {
        image.pnLiveData = s.last_gsc;
    }
    if (g_bmp_session == nullptr) {
        // enrolStartEx takes the count by address; what it leaves there is not read.
        int32_t count = 50;
        g_bmp_session = enrolStartEx(&count);
        if (g_bmp_session == nullptr) {
            TA_ERROR(kHandler, "[%-20s]enrolStartEx failed");
            Release(gBitmapBuffer);
            return;
        }
        g_bmp_session->nProgress = 0;
        // The session's maximum comes from the service's enrolment count, narrowed to int16_t.
        g_bmp_session->nMaxNum = static_cast<int16_t>(s.gEnrollMaxCnt);
    }
    ImageResult pair{};
    // Only an image the session took can be taken back out.
    if (enrolAddImage(g_bmp_session, &image, &pair) == FP_MATCHER_OK && pz_util_is_needRollBack(g_bmp_session) == 1) {
        enrolDeleteImage(g_bmp_session);
    }
    const EnrolSession& e = *g_bmp_session;
    TA_INFO(kHandler, "[%-20s]PZ_TA: (%d/%d),progress = %d, coverage = %d, quality = %d.", e.nUsedNum, e.nMaxNum,
            e.nProgress, pair.coverage, pair.quality);
    // The response is 16 bytes: progress, coverage, quality, overlay.
    PutI32(out, e.nProgress);
    PutI32(out + 4, pair.coverage);
    PutI32(out + 8, pair.quality);
    PutI32(out + 12, e.nOverlay);
    // Each image consumes the buffer, so the next image starts again at step 1 (or step 7 for id
    // 59), and Ensure allocates a new buffer.
    Release(gBitmapBuffer);
}

// The label a request carries from byte `at`: NUL-terminated inside the
// request, at most 254 characters (false refuses it, with a log line).
bool CopyLabel(const uint8_t* in, uint32_t in_length, uint32_t at, char (&label)[PZ_BITMAP_LABEL_BYTES]) {
    std::memset(label, 0, sizeof label);
    // room is the number of request bytes from `at` onward, or 0 when `at` is at or past the end;
    // strnlen then returns 0 and the check refuses it. Example: in_length 20, at 13: room 7. "abc"
    // with its NUL gives length 3 and is accepted, while seven bytes with no NUL give 7 and are
    // refused.
    const uint32_t room = in_length > at ? in_length - at : 0;
    const auto* text = reinterpret_cast<const char*>(in + at);
    const size_t length = strnlen(text, room < sizeof label ? room : sizeof label);
    if (length >= room || length >= sizeof label) {
        TA_ERROR(kHandler, "[%-20s]PZ_TA:label refused, no end within %u bytes.",
                 static_cast<uint32_t>(room < sizeof label ? room : sizeof label));
        return false;
    }
    // The + 1 copies the NUL too, although the label was already zeroed.
    std::memcpy(label, text, length + 1);
    return true;
}

// Id 32 step 4: the received image against the labelled template the label
// names. The library lets go of the identification before the template is
// deleted, and the image record is a local one, so nothing keeps pointing at
// the template or the released transfer buffer.
void VerifyReceivedImage(const uint8_t* in, uint32_t in_length, uint8_t* out) {
    // The checks run in this order: label, buffer present, complete image, label known, template
    // loaded. Only then is the image identified.
    char label[PZ_BITMAP_LABEL_BYTES];
    if (!CopyLabel(in, in_length, 13, label)) {
        Release(gBitmapBuffer);
        return;
    }
    TA_INFO(kHandler, "[%-20s]PZ_TA:verify lable = %s.", label);
    if (gBitmapBuffer == nullptr) {
        TA_INFO(kHandler, "[%-20s]PZ_TA:gBitmapBuffer is null %d.", 2202);
        return;
    }
    // Only a whole image is verified: a part would be compared with the rest of an older one.
    if (le::Get32(gBitmapBuffer) != PZ_IMAGE_BYTES) {
        Release(gBitmapBuffer);
        TA_INFO(kHandler, "[%-20s]PZ_TA:Tranfer bitmap fail.");
        return;
    }
    TA_INFO(kHandler, "[%-20s]PZ_TA:verify plable = %s", label);
    const int32_t id = seek_IndexIdFromList(label, nullptr);
    // seek_IndexIdFromList gives 0 for a label it does not know.
    if (id == 0) {
        TA_INFO(kHandler, "[%-20s]PZ_TA:template not find.");
        Release(gBitmapBuffer);
        return;
    }
    TemplateHandle* stored = nullptr;
    if (load_TemplateFromFile(id, &stored) != 0 || stored == nullptr) {
        TA_INFO(kHandler, "[%-20s]PZ_TA:load template error.");
        return;
    }
    pz_service_state& s = pz_state;
    int32_t live[kGscWords];
    SensorImage image = s.g_out_image;
    image.buffer = gBitmapBuffer + 4;
    image.capacity = PZ_IMAGE_BYTES;
    // The GSC words are whatever step 7 of id 32 put after the image; a buffer that Ensure newly
    // allocated holds zeros there.
    for (uint32_t i = 0; i < kGscWords; ++i) {
        live[i] = GetI32(gBitmapBuffer + PZ_BITMAP_GSC_OFFSET + 4 * i);
        TA_INFO(kHandler, "[%-20s]$$$$$$$$$$$$$---- g_out_image.pnLiveData[%d] = %d", static_cast<int32_t>(i), live[i]);
    }
    image.pnLiveData = live;
    int32_t index = -1;
    int32_t score = 0;
    ImageResult pair{};
    const int64_t start = ta_get_uptime();
    // The search runs over a one-element array holding the loaded template. index starts at -1 and
    // score at 0, so those values are sent if identifyImage sets neither.
    identifyImage(&image, &stored, 1, &index, &score, &pair, 0, 1);
    const int64_t elapsed = ta_get_uptime() - start;
    // The identification was not a recognition: command 39 has nothing to study.
    pz_templateStudy(nullptr);
    // No finger slot took part, so none is recorded as the last match.
    pz_last_matched_slot = -1;
    templateDelete(stored);
    // The response is six words: index, score, a constant 0 (logged as update), coverage, quality
    // and elapsed uptime.
    PutI32(out, index);
    PutI32(out + 4, score);
    PutI32(out + 8, 0);
    PutI32(out + 12, pair.coverage);
    PutI32(out + 16, pair.quality);
    PutI32(out + 20, static_cast<int32_t>(elapsed));
    TA_INFO(kHandler, "[%-20s]Time[D]: recognize = %lld.", static_cast<long long>(elapsed));
    TA_INFO(kHandler, "[%-20s]PZ_TA: result = %d , score = %d , qulity : %d/%d, update = %d", index, score,
            pair.quality, pair.coverage, 0);
    Release(gBitmapBuffer);
}

// Ids 30, 32 and 59: steps 1 to 3 carry the image; step 7 the GSC words (id
// 59 before step 1, which then keeps them; id 32 into the transfer under
// way); id 32's step 4 verifies it. A chunk that does not lie inside the
// request or does not fit where it goes ends the transfer.
void Transfer(int32_t id, const uint8_t* in, uint32_t in_length, uint8_t* out) {
    const bool verify = id == 32;
    const int32_t step = GetI32(in + 1);
    const uint32_t length = le::Get32(in + 5);
    // Every step, including 4 and 7, must state a total of exactly 7680 at offset 9. Otherwise
    // nothing is touched.
    if (le::Get32(in + 9) != PZ_IMAGE_BYTES) {
        TA_INFO(kHandler, "[%-20s]PZ_TA:Bimap length error.");
        return;
    }
    // Steps 1 to 3 are accepted for all three ids, step 7 for 32 and 59, and step 4 only for 32.
    // Any other step leaves the buffer as it was.
    const bool known = (step >= 1 && step <= 3) || (step == 7 && id != 30) || (step == 4 && verify);
    if (!known) {
        TA_INFO(kHandler, "[%-20s]PZ_TA:Status error.");
        return;
    }
    // Step 4 comes before the chunk check because its bytes from offset 13 are a label, not a
    // chunk.
    if (step == 4) {
        VerifyReceivedImage(in, in_length, out);
        return;
    }
    const uint8_t* chunk = in + 13;
    if (length > in_length - 13) {
        RefuseChunk(step, length);
        return;
    }
    if (step == 7) {
        // At most 18 whole words: 72 bytes pass, while 70 (not whole words) or 76 (19 words) are
        // refused.
        if (length % 4 != 0 || length > 4 * kGscWords) {
            RefuseChunk(step, length);
            return;
        }
        // For id 32 the words are written into the transfer already under way. For id 59, step 7
        // comes first and starts a fresh cleared buffer, which the following step 1 keeps, because
        // only id 30 clears there.
        if (verify) {
            if (gBitmapBuffer == nullptr) {
                TA_INFO(kHandler, "[%-20s]PZ_TA:gBitmapBuffer is null %d.", 2099);
                return;
            }
        } else {
            if (!Ensure(gBitmapBuffer, PZ_BITMAP_BUFFER_BYTES)) {
                TA_INFO(kHandler, "[%-20s]PZ_TA:gBitmapBuffer is null %d.", 1891);
                return;
            }
            std::memset(gBitmapBuffer, 0, PZ_BITMAP_BUFFER_BYTES);
        }
        const int32_t n = static_cast<int32_t>(length / 4);
        TA_INFO(kHandler, "[%-20s]@@@@@@@@@---  Gsc from app len = %d", n);
        for (int32_t i = 0; i < n && !verify; ++i) {
            TA_INFO(kHandler, "[%-20s]----------%d", i);
            TA_INFO(kHandler, "[%-20s]----------GscIntDataArr[%d] = %d", i, GetI32(chunk + 4 * i));
        }
        // Fewer than 18 words leave the rest as they were, which is zero after the clear for id
        // 59.
        std::memcpy(gBitmapBuffer + PZ_BITMAP_GSC_OFFSET, chunk, length);
        return;
    }
    // Step 1 writes its chunk at the start of the image and sets the fill offset to its length,
    // discarding any earlier partial image.
    if (step == 1) {
        if (length > PZ_IMAGE_BYTES) {
            RefuseChunk(step, length);
            return;
        }
        if (!Ensure(gBitmapBuffer, PZ_BITMAP_BUFFER_BYTES)) {
            if (!verify) TA_INFO(kHandler, "[%-20s]pz_malloc fail %d.", id == 59 ? 1922 : 1794);
            return;
        }
        if (id == 30) std::memset(gBitmapBuffer, 0, PZ_BITMAP_BUFFER_BYTES);
        std::memcpy(gBitmapBuffer + 4, chunk, length);
        le::Put32(gBitmapBuffer, length);
        return;
    }
    // Steps 2 and 3 append after what is already filled.
    if (gBitmapBuffer == nullptr) {
        if (verify) {
            TA_INFO(kHandler, "[%-20s]PZ_TA:gBitmapBuffer is null %d.", 2079);
        } else {
            TA_INFO(kHandler, "[%-20s]gBitmapBuffer is null %d.", id == 59 ? 1936 : 1808);
        }
        return;
    }
    const uint32_t filled = le::Get32(gBitmapBuffer);
    // Example: with 7168 filled, a 1024-byte chunk is refused because only 512 bytes remain, while
    // a 512-byte chunk fits and completes the image.
    if (filled > PZ_IMAGE_BYTES || length > PZ_IMAGE_BYTES - filled) {
        RefuseChunk(step, length);
        return;
    }
    std::memcpy(gBitmapBuffer + 4 + filled, chunk, length);
    le::Put32(gBitmapBuffer, filled + length);
    const bool whole = filled + length == PZ_IMAGE_BYTES;
    // Step 2 only appends. An id 32 transfer that is complete waits for step 4. A step 3 that
    // leaves the image short drops the transfer for every id.
    if (step == 2 || (verify && whole)) return;
    if (!whole) {
        Release(gBitmapBuffer);
        TA_INFO(kHandler, "[%-20s]PZ_TA:Tranfer bitmap fail.");
        return;
    }
    // Id 59 uses the GSC words it sent; id 30 uses the service's last_gsc.
    EnrolReceivedImage(id == 59, out);
}

// Id 31: the bitmap enrolment's template stored under the label; the session
// ends whether the save succeeded or not.
void SaveBitmapTemplate(const uint8_t* in, uint32_t in_length) {
    char label[PZ_BITMAP_LABEL_BYTES];
    if (!CopyLabel(in, in_length, 1, label)) return;
    TA_INFO(kHandler, "[%-20s]PZ_TA:lable = %s.", label);
    if (g_bmp_session == nullptr) {
        TA_INFO(kHandler, "[%-20s]FP_REQUEST_REG_SAVE:tempe_session==NULL!\n");
        return;
    }
    TemplateHandle* handle = nullptr;
    enrolGetTemplate(g_bmp_session, &handle);
    const int32_t size = templateGetPackedSize(handle);
    // The size must be positive and fit g_pack_buffer before anything is packed.
    const bool fits = size > 0 && size <= PZ_PACK_BYTES;
    const bool packed = fits && templatePack(handle, g_pack_buffer) == FP_MATCHER_OK;
    if (!packed || save_TemplateToFile(label, g_pack_buffer, size) != 0) {
        TA_INFO(kHandler, "[%-20s]save template to file fail.");
    }
    // The labelled template lives on in its file only.
    if (fits) ta_wipe(g_pack_buffer, static_cast<uint32_t>(size));
    enrolFinish(g_bmp_session);
    g_bmp_session = nullptr;
}

// Id 34: removes the labelled template ("delete_all": every one).
void DeleteBitmapTemplates(const uint8_t* in, uint32_t in_length) {
    TA_INFO(kHandler, "[%-20s]PZ_TA: FP_REQUEST_DEL_BITMAP_TEMPLATES\n");
    char label[PZ_BITMAP_LABEL_BYTES];
    if (!CopyLabel(in, in_length, 1, label)) return;
    TA_INFO(kHandler, "[%-20s]PZ_TA:lable = %s.", label);
    // delete_all returns 0 on failure.
    if (delete_all(label) == 0) TA_INFO(kHandler, "[%-20s]Delete bitmap template fail.");
}

// Ends the session without saving and drops any partial transfer; with neither present it only
// logs.
void CancelBitmapEnrol() {
    TA_INFO(kHandler, "[%-20s]PZ_TA: FP_REQUEST_REG_FROM_BMP_CANCEL\n");
    if (g_bmp_session != nullptr) enrolFinish(g_bmp_session);
    g_bmp_session = nullptr;
    Release(gBitmapBuffer);
}

// Makes the normal-world buffer the service's: 0 or -1.
int32_t shared_data_unpack(void* buffer, uint32_t size) {
    const char* name = "shared_data_unpack";
    if (buffer == nullptr) {
        TA_INFO(name, "[%-20s]%s, param error, NULL data", name);
        return -1;
    }
    // Registration comes first. If preparing for secure reads then fails, the buffer is
    // deregistered again so it is not left half set up.
    int32_t rc = qsee_register_shared_buffer(buffer, size);
    if (rc != 0) {
        TA_INFO(name, "[%-20s]qsee_register_shared_buffer returned error: %d", rc);
        return -1;
    }
    rc = qsee_prepare_shared_buf_for_secure_read(buffer, size);
    if (rc != 0) {
        const int32_t rc2 = qsee_deregister_shared_buffer(buffer);
        if (rc2 != 0) TA_INFO(name, "[%-20s]qsee_deregister_shared_buffer returned error: %d", rc2);
        TA_INFO(name, "[%-20s]qsee_prepare_shared_buf_for_secure_read returned error: %d", rc);
        return -1;
    }
    return 0;
}

// Hands the buffer back to the normal world.
void shared_data_pack(void* buffer, uint32_t size) {
    const char* name = "shared_data_pack";
    if (buffer == nullptr) {
        TA_INFO(name, "[%-20s]%s, param error, NULL data", name);
        return;
    }
    // Runs in the reverse order of unpack. A failure is logged and deregistration is still
    // attempted.
    int32_t rc = qsee_prepare_shared_buf_for_nosecure_read(buffer, size);
    if (rc != 0) TA_INFO(name, "[%-20s]qsee_prepare_shared_buf_for_nosecure_read returned error: %d", rc);
    rc = qsee_deregister_shared_buffer(buffer);
    if (rc != 0) TA_INFO(name, "[%-20s]qsee_deregister_shared_buffer returned error: %d", rc);
}

// Id 58: a buffer too small for the dump is refused before it is touched.
void ShareMemory(const uint8_t* in, uint8_t* out) {
    const char* name = "pz_tz_app_cmd_handler_with_share_memory";
    // The buffer address is the 32-bit word at offset 4, and the size is the word at offset 8.
    void* buffer = reinterpret_cast<void*>(static_cast<uintptr_t>(le::Get32(in + 4)));
    const uint32_t size = le::Get32(in + 8);
    TA_INFO(name, "[%-20s]%s data_size:%d", name, static_cast<int32_t>(size));
    // PZ_DUMP_END works out to 357332 bytes: the record starts at 2 x 131076 = 262152, and its
    // arrays, images and info follow. The failure is answered as -1 at response offset 8.
    if (size < PZ_DUMP_END) {
        TA_ERROR(name, "[%-20s]shared buffer of %u bytes, the dump needs %u", size, PZ_DUMP_END);
        PutI32(out + 8, -1);
        return;
    }
    if (shared_data_unpack(buffer, size) != 0) {
        PutI32(out + 8, -1);
        return;
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    // The dump is written only when the buffer's first byte is ':'. Otherwise the buffer is
    // registered and handed back unchanged.
    if (bytes[0] == ':') pz_tz_dump_data(bytes + PZ_DUMP_BASE);
    shared_data_pack(buffer, size);
}

// Writes little-endian whatever the host byte order is. Example: -2 becomes 0xFE, 0xFF.
void PutLe16Array(uint8_t* out, const int16_t* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const auto v = static_cast<uint16_t>(values[i]);
        out[2 * i] = static_cast<uint8_t>(v);
        out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

// Id 102: a capture, preprocessed and written as root "enroll/<uptime>.bmp"
// when that directory exists.
void DebugReadImage(const uint8_t* in) {
    pz_service_state& s = pz_state;
    const int32_t word = GetI32(in + 1);
    TA_INFO(kHandler, "[%-20s]FP_REQUEST_DEBUG_READ_IMAGE = %d", word);
    pq_read_image(&s.raw_image);
    // Only the first request (word 0) reads the GSC record. It copies 18 words, starting at
    // untouch_count, into raw_image's live data when that pointer is set.
    if (word == 0) {
        TA_INFO(kHandler, "[%-20s]First FP_REQUEST_DEBUG_READ_IMAGE");
        pq_gsc_record record{};
        pq_read_gsc(&record);
        if (s.raw_image.pnLiveData != nullptr) std::memcpy(s.raw_image.pnLiveData, &record.untouch_count, 4 * kGscWords);
    }
    pz_out_image_home();
    ImageResult pair{};
    preprocessor(&s.raw_image, &s.g_out_image, &pair);
    char path[PZ_PATH_MAX];
    std::snprintf(path, sizeof path, "%senroll/%lld.bmp", PZ_ROOT_DIR, static_cast<long long>(ta_get_uptime()));
    // The 128 x 60 preprocessed image is written, not the raw frame.
    pz_write_bmp(path, s.g_out_image.buffer, kWidth, kHeight);
}

}  // namespace

extern "C" {

// With fewer than 6 images used, overlay is compared with enroll_params[4]; from 6 on, the
// previous overlay is compared with enroll_params[5]. Example: nUsedNum 3, nOverlay 80, p[4] 70
// gives 1, a roll-back.
int32_t pz_util_is_needRollBack(const EnrolSession* session) {
    const EnrolSession& e = *session;
    TA_INFO("pz_util_is_needRollBack",
            "[%-20s][pz_util_is_needRollBack] nUsedNum = %d , nOverlay = %d , nMaxNum = %d ,nPreOverlay = %d", e.nUsedNum,
            e.nOverlay, e.nMaxNum, e.nPreOverlay);
    const int32_t* p = pz_state.enroll_params;
    return e.nUsedNum < 6 ? (e.nOverlay > p[4] ? 1 : 0) : (e.nPreOverlay > p[5] ? 1 : 0);
}

void pz_tz_dump_data(uint8_t* dump_base) {
    const char* name = "pz_tz_dump_data";
    if (dump_base == nullptr) {
        TA_ERROR(name, "[%-20s]param error");
        return;
    }
    // dump_base is the shared buffer plus PZ_DUMP_BASE, and all PZ_DUMP_ offsets count from the
    // buffer's start, so the base is stepped back first.
    uint8_t* shared = dump_base - PZ_DUMP_BASE;
    le::Put32(shared + PZ_DUMP_WIDTH, kWidth);
    le::Put32(shared + PZ_DUMP_WIDTH + 4, kHeight);
    TA_INFO(name, "[%-20s]dumpdata->width = %d , dumpdata->height = %d", kWidth, kHeight);
    // After a recognition without a match its own frame and calibration,
    // else the current ones.
    const bool retry = save_bmp_when_retry == 1;
    const CalibParam* calib = nullptr;
    uint32_t length = 0;
    const uint8_t* raw = pz_state.raw_image.buffer;
    if (retry) {
        TA_INFO(name, "[%-20s]save_bmp_when_retry:%d", save_bmp_when_retry);
        calib = &g_dump_calib;
        length = g_dump_calib_length;
        raw = g_dump_frame;
    } else {
        CalibParam* current = nullptr;
        if (preprocessor_get_CalibParam(&current, &length) != 0) current = nullptr;
        calib = current;
    }
    // Without a usable calibration, only width and height are written. save_bmp_when_retry then
    // stays set for the next dump.
    if (calib == nullptr || length < sizeof(CalibParam)) return;
    TA_INFO(name, "[%-20s]CalibParam sum length:%d", static_cast<int32_t>(length));
    TA_INFO(name, "[%-20s]CalibParam unit length:%d", static_cast<int32_t>((length - 8) / 8));
    const uint32_t pixels = PZ_IMAGE_BYTES;
    le::Put32(shared + PZ_DUMP_RECORD, 1);
    // The version is 84 bytes, zero-padded, and fills the record from byte 4 up to the frame
    // number at byte 88.
    char version[84] = {};
    getAlgorithmVersion(version);
    std::memcpy(shared + PZ_DUMP_VERSION, version, sizeof version);
    PutI32(shared + PZ_DUMP_FRAME_NUMBER, calib->frameNumber);
    // kr, b and offsets are 7680 16-bit values each, which is 15360 bytes inside 19008-byte slots.
    // Images A and B are 7680 bytes inside 9504-byte slots.
    PutLe16Array(shared + PZ_DUMP_KR, calib->kr, pixels);
    PutLe16Array(shared + PZ_DUMP_B, calib->b, pixels);
    std::memcpy(shared + PZ_DUMP_RAW, raw, kRawBytes);
    PutLe16Array(shared + PZ_DUMP_OFFSETS, calib->offsets, pixels);
    std::memcpy(shared + PZ_DUMP_IMAGE_A, calib->imageA, pixels);
    std::memcpy(shared + PZ_DUMP_IMAGE_B, calib->imageB, pixels);
    PutI32(shared + PZ_DUMP_SELECTION, calib->imageSelection);
    const bitmap_info_t& b = pz_state.bitmap_info;
    const int32_t info[9] = {b.quality,  b.coverage,           b.overlay, b.pre_overlay,         b.matched_feature_id,
                             b.duplicate_feature_id, b.score, b.matched_feature_id, b.unused};
    for (uint32_t i = 0; i < 9; ++i) PutI32(shared + PZ_DUMP_INFO + 4 * i, info[i]);
    // Cleared only after a complete dump of the kept data, so later dumps return to the current
    // frame.
    if (retry) save_bmp_when_retry = 0;
}

// The caller must supply PZ_FRAME_BYTES readable bytes.
void pz_dump_keep_frame(const uint8_t* raw) { std::memcpy(g_dump_frame, raw, kRawBytes); }

void pz_dump_keep_calibration(void) {
    CalibParam* current = nullptr;
    uint32_t length = 0;
    // The length is zeroed first, so any failure below leaves the dump with no kept calibration.
    g_dump_calib_length = 0;
    if (preprocessor_get_CalibParam(&current, &length) != 0 || current == nullptr || length < sizeof(CalibParam)) {
        return;
    }
    // The whole record is copied by value into g_dump_calib; the dump reads this copy while
    // save_bmp_when_retry is set.
    g_dump_calib = *current;
    g_dump_calib_length = length;
}

void pz_bitmap_command(int32_t id, const uint8_t* in, uint32_t in_length, uint8_t* out) {
    // An unknown id is ignored and leaves the response untouched.
    switch (id) {
        case 29: GetBitmap(in, out); return;
        case 30: case 32: case 59: Transfer(id, in, in_length, out); return;
        case 31: SaveBitmapTemplate(in, in_length); return;
        case 33: CancelBitmapEnrol(); return;
        case 34: DeleteBitmapTemplates(in, in_length); return;
        case 58: ShareMemory(in, out); return;
        case 102: DebugReadImage(in); return;
        default: return;
    }
}

void pz_bitmap_release_all(void) {
    // Also drops the kept dump state, so the next dump uses the current frame and calibration.
    save_bmp_when_retry = 0;
    g_dump_calib_length = 0;
    Release(gBitmapBuffer);
    Release(g_raw_readout);
    if (g_bmp_session != nullptr) enrolFinish(g_bmp_session);
    g_bmp_session = nullptr;
}

}  // extern "C"
