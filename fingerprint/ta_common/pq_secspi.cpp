/*
 * Drives the fingerprint sensor over the secure-world SPI device, with one transfer buffer, one
 * bus configuration and one session flag shared by every call. A register read goes through
 * pq_spi_read_framed: the F0 address header goes out as a write-only transfer, then the data are
 * clocked in by a full-duplex transfer behind an F1 byte. A write puts a five-byte header in front
 * of the data and sends it all in one write-only transfer. Blocks are pair-swapped between memory
 * and the wire. The clock set by pq_secspi_set_speed holds until the next real open resets it to
 * the slow rate.
 */
#include "pq_secspi.h"

#include "qsee/qsee_spi.h"
#include "fp_ta_shared.h"
#include "ta_util.h"

namespace {

// 4 header bytes + 6,171 data bytes of a read, or 5 + 6,170 of a write.
constexpr uint32_t kTransferBytes = 6176;
// Big enough for either framing at its limit: a read uses length + 1 bytes (at most 6,172) and a
// write length + 5 (at most 6,175).
uint8_t g_transfer[kTransferBytes];

// Every transfer reads its clock from here; pq_secspi_set_speed changes it and pq_secspi_open puts
// back this slow setting.
qsee_spi_config g_config = {PQ_SPI_SLOW_HZ, 0, 0, 0, 1, 0, 8};
// Whether the session is open (read only with the open flag of the parameters).
bool g_open = false;

// Swaps each byte pair in place; an odd last byte stays where it is, e.g. 01 02 03 becomes 02 01
// 03.
void SwapPairs(uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        const uint8_t t = bytes[i];
        bytes[i] = bytes[i + 1];
        bytes[i + 1] = t;
    }
}

// F0, the address and the count of 16-bit words of a write.
void FrameWriteHeader(uint8_t* buffer, uint16_t address, uint32_t length) {
    // Example: address 0x1234 and length 6 give F0 12 34 00 03, where 3 is the word count.
    buffer[0] = 0xF0;
    buffer[1] = static_cast<uint8_t>(address >> 8);
    buffer[2] = static_cast<uint8_t>(address & 0xFFu);
    buffer[3] = static_cast<uint8_t>((length / 2) >> 8);
    buffer[4] = static_cast<uint8_t>((length / 2) & 0xFFu);
}

}  // namespace

extern "C" {

int32_t pq_spi_read_framed(uint16_t address, uint8_t* buffer, uint32_t n) {
    // The address phase is a transfer of its own; if it fails, the data phase is never started and
    // its status is returned.
    uint8_t head[3] = {0xF0, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFFu)};
    int32_t rc = pq_spi_rw(head, 3, 3, 1);
    if (rc != 0) return rc;
    buffer[0] = 0xF1;
    // Byte 0 carries F1 and the n bytes after it are sent as zeros while the reply is clocked in
    // over them.
    for (uint32_t i = 1; i <= n; ++i) buffer[i] = 0;
    return pq_spi_rw(buffer, n + 1, n + 1, 0);
}

void pq_secspi_init(void** slot) {
    // Only an empty slot gets a new handle, so calling init twice keeps the first allocation.
    if (slot != nullptr && *slot == nullptr) {
        *slot = pz_malloc(PQ_SECDEV_SIZE);
        if (*slot == nullptr) FP_SPI_ERROR("pq_secspi_init", "Failed to alloc memory for SPI transfer.");
    }
    FP_SPI_INFO("pq_secspi_init", "pq_secspi_init");
}

void pq_secspi_deinit(void** slot) {
    if (slot == nullptr) return;
    // The slot is emptied so that a later init allocates again.
    pz_free(*slot);
    *slot = nullptr;
}

int32_t pq_secspi_open(void) {
    const FpTaSharedParams* p = fp_ta_shared_params();
    if (p->spi_open_banner != nullptr) FP_SPI_INFO("pq_secspi_open", "%s", p->spi_open_banner);
    // Only with the open flag is the session state consulted; without it every call opens the
    // device again.
    if (p->spi_open_flag != 0 && g_open) return 0;
    // Reopening drops any speed set earlier, so a faster clock has to be set again after each real
    // open.
    g_config = {PQ_SPI_SLOW_HZ, 0, 0, 0, 1, 0, 8};
    const int32_t rc = qsee_spi_open(PQ_SPI_DEVICE);
    if (rc != 0) FP_SPI_ERROR("pq_secspi_open", "qsee_spi_open1: retval = %d", rc);
    // Tracks the result of this open, so a failed open leaves the session marked closed.
    g_open = rc == 0;
    return rc;
}

int32_t pq_secspi_close(void) {
    const FpTaSharedParams* p = fp_ta_shared_params();
    // Mirrors open: with the flag set, closing a session not marked open is a no-op that returns
    // 0.
    if (p->spi_open_flag != 0 && !g_open) return 0;
    const int32_t rc = qsee_spi_close(PQ_SPI_DEVICE);
    if (rc != 0) FP_SPI_ERROR("pq_secspi_close", p->spi_close_format, rc);
    g_open = false;
    return rc;
}

int32_t pq_secspi_set_speed(uint32_t hz) {
    if (g_config.max_freq != hz) g_config.max_freq = hz;
    return 0;
}

uint32_t pq_secspi_speed(void) { return g_config.max_freq; }

// In full duplex the same transaction serves as send and receive, so the bytes clocked in
// overwrite the sent bytes in `buffer`.
int32_t pq_spi_rw(uint8_t* buffer, uint32_t length, uint32_t total_length, int32_t write_only) {
    qsee_spi_transaction t = {buffer, length, total_length};
    if (write_only != 0) {
        const int32_t rc = qsee_spi_write(PQ_SPI_DEVICE, &g_config, &t);
        if (rc != 0) FP_SPI_ERROR("pq_spi_rw", "qsee_spi_write: retval = %d", rc);
        return rc;
    }
    const int32_t rc = qsee_spi_full_duplex(PQ_SPI_DEVICE, &g_config, &t, &t);
    if (rc != 0) FP_SPI_ERROR("pq_spi_rw", "qsee_spi_full_duplex: retval = %d", rc);
    return rc;
}

int32_t pq_secspi_read_word(void*, uint16_t address, uint16_t* value) {
    uint8_t buffer[3];
    if (value == nullptr || pq_spi_read_framed(address, buffer, 2) != 0) {
        FP_SPI_ERROR("pq_secspi_read_word", "Failed to read 0x%x", static_cast<uint32_t>(address));
        return -1;
    }
    *value = static_cast<uint16_t>(buffer[1] << 8 | buffer[2]);
    return 0;
}

int32_t pq_secspi_write_word(void*, uint16_t address, uint16_t value) {
    uint8_t buffer[7];
    FrameWriteHeader(buffer, address, 2);
    buffer[5] = static_cast<uint8_t>(value >> 8);
    buffer[6] = static_cast<uint8_t>(value & 0xFFu);
    if (pq_spi_rw(buffer, 7, 7, 1) != 0) {
        FP_SPI_ERROR("pq_secspi_write_word", "Failed to write 0x%x", static_cast<uint32_t>(address));
        return -1;
    }
    return 0;
}

int32_t pq_secspi_read_bytes(void*, uint16_t address, uint32_t length, uint8_t* out) {
    // Zero length with a null `out` is allowed; any nonzero status from the transport is passed
    // back unchanged.
    if (length > PQ_SPI_MAX_READ || (out == nullptr && length != 0)) return -1;
    const int32_t rc = pq_spi_read_framed(address, g_transfer, length);
    if (rc != 0) return rc;
    // Swapped in the transfer buffer: `out` may be shared memory, only written.
    SwapPairs(g_transfer + 1, length);
    ta_memcpy(out, g_transfer + 1, static_cast<int32_t>(length));
    return 0;
}

int32_t pq_secspi_write_bytes(void*, uint16_t address, uint32_t length, const uint8_t* data) {
    // The word count cannot describe an odd length.
    if (length > PQ_SPI_MAX_WRITE || length % 2 != 0 || (data == nullptr && length != 0)) return -1;
    // The header takes bytes 0..4 and the data start at byte 5; the data are copied in and then
    // swapped there.
    FrameWriteHeader(g_transfer, address, length);
    ta_memcpy(g_transfer + 5, data, static_cast<int32_t>(length));
    SwapPairs(g_transfer + 5, length);
    return pq_spi_rw(g_transfer, length + 5, length + 5, 1);
}

int32_t pq_secspi_read_byte(void*, uint16_t, uint8_t*) {
    FP_SPI_INFO("pq_secspi_read_byte", "Not supported by corvel");
    return 0;
}

int32_t pq_secspi_write_byte(void*, uint16_t, uint8_t) {
    FP_SPI_INFO("pq_secspi_write_byte", "Not supported by corvel");
    return 0;
}

}  // extern "C"
