/*
 * Reads navigation frames from the sensor into one raw byte buffer and descrambles them when the
 * descrambler is on. Each frame is then unpacked into the next slot of an eight-slot ring of
 * 16-bit frames, which pq_nav_next hands out in order. pq_nav_init must run before capture, next
 * or base; while either buffer is null, those calls answer an argument error. g_write is the slot
 * the next frame goes to and g_read the slot last handed out, -1 before any; init and a capture
 * with index 0 reset both.
 */
#include "pqw_nav.h"

#include <cstring>

#include "pa_log.h"
#include "pqw_descrambler.h"
#include "pqw_sensor.h"
#include "ta_util.h"

namespace {

constexpr uint16_t kStatus = 0x8140;
constexpr uint16_t kStatus2 = 0x8141;
constexpr uint16_t kNavCount = 0x8146;
constexpr uint16_t kNavData = 0x8148;
constexpr uint16_t kNavDataAlt = 0x9B48;
constexpr uint16_t kNavBaseSum = 0x9A9A;
constexpr uint32_t kRawBytesPerRow = 90;
// The tallest chip record's frame.
constexpr uint32_t kMaxFrameValues = 96 * PQ_NAV_ROWS;

uint8_t* g_raw = nullptr;
uint16_t* g_ring = nullptr;
int32_t g_write = 0;
int32_t g_read = -1;

// Values in one unpacked frame; this is also the stride between ring slots.
uint32_t SlotValues() { return static_cast<uint32_t>(pq_chip()->height) * PQ_NAV_ROWS; }

void Unpack(const uint8_t* packed, uint16_t* out) {
    const pq_chip_info* chip = pq_chip();
    // Each of the 15 package rows is nav_frame_length / 15 bytes wide; out gets height rows of 15
    // values.
    pq_unpack_transposed(packed, PQ_NAV_ROWS, chip->nav_frame_length / PQ_NAV_ROWS, chip->height, out);
}

// Writes back the low seven bits of a register whose event bit is set.
void ClearPending(uint16_t address, uint8_t value) {
    if ((value & 0x80u) != 0) pq_write_reg(address, static_cast<uint8_t>(value & 0x7Fu));
}

}  // namespace

extern "C" {

int32_t pq_nav_init(void) {
    PA_INFO("Navigation Initialize\n");
    // Frees the buffers of any earlier init, so calling init twice does not leave them allocated.
    pq_nav_exit();
    g_raw = static_cast<uint8_t*>(pz_malloc(static_cast<uint32_t>(pq_chip()->height) * kRawBytesPerRow));
    g_ring = static_cast<uint16_t*>(pz_malloc(SlotValues() * PQ_NAV_SLOTS * 2u));
    if (g_raw == nullptr || g_ring == nullptr) {
        PA_ERROR("Failed to alloc memory for Nav Data Buf. \n");
        // Frees whichever buffer was allocated and nulls both, so the other calls refuse until a
        // later init succeeds.
        pq_nav_exit();
        return -1;
    }
    std::memset(g_ring, 0, SlotValues() * PQ_NAV_SLOTS * 2u);
    g_write = 0;
    g_read = -1;
    return 0;
}

void pq_nav_exit(void) {
    pz_free(g_raw);
    pz_free(g_ring);
    g_raw = nullptr;
    g_ring = nullptr;
}

uint32_t pq_nav_frame_bytes(void) { return SlotValues() * 2u; }

int32_t pq_nav_raw_frames(void) {
    return pq_chip()->height * static_cast<int32_t>(kRawBytesPerRow) / pq_chip()->nav_frame_length;
}

int32_t pq_nav_write_index(void) { return g_write; }
int32_t pq_nav_read_index(void) { return g_read; }

int32_t pq_nav_capture(int32_t index, uint8_t* count) {
    if (g_raw == nullptr || g_ring == nullptr || count == nullptr) return PQ_BAD_ARG;
    const int64_t start = ta_get_uptime();
    uint8_t status = 0;
    uint8_t lbstatus = 0;
    uint8_t frames = 0;
    pq_read_reg(kStatus, &status);
    pq_read_reg(kStatus2, &lbstatus);
    if (index == 0) {
        g_write = 0;
        g_read = -1;
    }
    pq_read_reg(kNavCount, &frames);
    PA_INFO("NAV: lbstatus: 0x%x, frame_num:0x%x\n", lbstatus, frames);
    *count = frames;
    // Only the low nibble counts frames: *count keeps the whole register, so a register value of
    // 0x23 reports 0x23 and captures 3.
    int32_t n = frames & 0x0F;
    if (n == 0) PA_INFO("NAV: no data to read.\n");
    if (n > pq_nav_raw_frames()) {
        PA_ERROR("NAV: frame count %d limited to %d.\n", n, pq_nav_raw_frames());
        n = pq_nav_raw_frames();
    }
    const uint32_t frame_length = static_cast<uint32_t>(pq_chip()->nav_frame_length);
    if (n > 0) {
        const uint32_t length = static_cast<uint32_t>(n) * frame_length;
        const int32_t rc = pq_read_regs_fast((lbstatus & 0x20u) != 0 ? kNavDataAlt : kNavData, g_raw, length);
        if (rc != 0) {
            PA_ERROR("NAV:Failed to read data. len = %d. ret = %d, lbstatus = %d, nav_frm_num = %d\n",
                     static_cast<int32_t>(length), rc, lbstatus, frames);
            // A failed read stores nothing, yet the pending bits are still cleared and the call
            // answers PQ_OK.
            n = 0;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        if (pq_descrambler_on() != 0) pq_descramble(g_raw + static_cast<size_t>(i) * frame_length, frame_length, 0);
        Unpack(g_raw + static_cast<size_t>(i) * frame_length, g_ring + static_cast<size_t>(g_write) * SlotValues());
        // When the write slot reaches the slot last handed out, the frame is still unpacked into
        // it but the index stays, so the next frame overwrites it.
        if (g_write == g_read) {
            PA_ERROR("No space in buffer for new frame.\n");
        } else {
            g_write = (g_write + 1) % PQ_NAV_SLOTS;
        }
    }
    ClearPending(kStatus, status);
    ClearPending(kStatus2, lbstatus);
    PA_INFO("Nav:Index=%d, status:0x%x, lbstatus:0x%x, FrameNum:0x%x, time:%lld ms\n", index, status, lbstatus,
            frames, static_cast<long long>(ta_get_uptime() - start));
    return PQ_OK;
}

int32_t pq_nav_next(uint8_t* out, uint32_t capacity) {
    if (g_ring == nullptr || out == nullptr) return -1;
    // From the reset state (read -1, write 0), next is 0, which equals g_write, so the ring reads
    // as empty. After a capture of two frames (g_write 2), this hands out slots 0 and 1 and then
    // answers 0.
    const int32_t next = (g_read + 1) % PQ_NAV_SLOTS;
    if (next == g_write) {
        PA_INFO("No Frame stored in buffer.\n");
        return 0;
    }
    // Checked before g_read moves, so a buffer that is too small consumes no frame.
    if (pq_nav_frame_bytes() > capacity) return -1;
    g_read = next;
    std::memcpy(out, g_ring + static_cast<size_t>(next) * SlotValues(), pq_nav_frame_bytes());
    return 1;
}

int32_t pq_nav_poll(void) {
    const int64_t start = ta_get_uptime();
    uint8_t status = 0;
    const int32_t rc = pq_read_reg(kStatus, &status);
    // Only a pending event is cleared; otherwise the call waits 3 through ta_delay and still
    // answers PQ_OK.
    if (rc == 0 && (status & 0x80u) != 0) {
        ClearPending(kStatus, status);
        PA_INFO("NAV: POLL doNav.poll_cnt=%d status:0x%x ret = %d, pNav = %d. use:%lld ms\n", 1, status, rc, 1,
                static_cast<long long>(ta_get_uptime() - start));
    } else {
        ta_delay(3);
    }
    return PQ_OK;
}

int32_t pq_nav_base(uint8_t* out, uint32_t capacity) {
    if (g_raw == nullptr || out == nullptr) return PQ_BAD_ARG;
    if (pq_nav_frame_bytes() > capacity) return PQ_ERR;
    const uint32_t length = static_cast<uint32_t>(pq_chip()->nav_frame_length);
    // The base capture runs in mode 0x11, and mode 0 is restored after the loop on every path past
    // the argument checks.
    pq_set_mode(0x11);
    pq_write_reg(0x8044, 0);
    int32_t result = PQ_WAIT_TIMEOUT;
    // Up to 40 polls, each 3 apart; a frame is taken only when status bit 0x80 and status2 bit
    // 0x40 are both set.
    for (int32_t poll = 0; poll < 40; ++poll) {
        uint8_t status = 0;
        uint8_t status2 = 0;
        if (pq_read_reg(kStatus, &status) == 0 && pq_read_reg(kStatus2, &status2) == 0 && (status & 0x80u) != 0 &&
            (status2 & 0x40u) != 0) {
            const int32_t rc = pq_read_regs_fast(kNavData, g_raw, length);
            if (rc != 0) {
                PA_ERROR("NAV:Failed to read nav base. len = %d. ret = %d\n", static_cast<int32_t>(length), rc);
                ClearPending(kStatus, status);
                result = PQ_ERR;
                break;
            }
            uint8_t check[2] = {0, 0};
            pq_read_regs(kNavBaseSum, check, 2);
            PA_INFO("###################### data 0x%x 0x%x \n", check[0], check[1]);
            uint16_t sum = 0;
            // A 16-bit wrapping sum of the raw bytes, compared with the big-endian pair at
            // kNavBaseSum: a byte sum of 0x12345 becomes 0x2345 and matches {0x23, 0x45}. On a
            // mismatch the event stays uncleared and the loop polls again.
            for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(sum + g_raw[i]);
            const uint16_t stored = static_cast<uint16_t>(check[0] << 8 | check[1]);
            PA_INFO("###### ck_sum = 0x%x checksum 0x%x \n", sum, stored);
            if (sum == stored) {
                // Descrambled only after the check, so the checksum covers the bytes as read.
                if (pq_descrambler_on() != 0) pq_descramble(g_raw, length, 0);
                ClearPending(kStatus, status);
                result = PQ_OK;
                break;
            }
        }
        ta_delay(3);
    }
    pq_set_mode(0);
    if (result == PQ_OK) {
        // Unpacked on the stack, in a buffer sized for the tallest chip; only this chip's frame
        // bytes are then copied out.
        uint16_t frame[kMaxFrameValues];
        Unpack(g_raw, frame);
        std::memcpy(out, frame, pq_nav_frame_bytes());
    }
    return result;
}

}  // extern "C"
