// Secure SPI and the GPIO pins of the secure world. Transfers go to the device
// that is attached to the bus id (see qsee_test.h) and take bus time on the
// virtual clock: their bits at the configured clock.
#ifndef QSEE_SPI_H
#define QSEE_SPI_H

#include "qsee/qsee_core.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t max_freq;       // Hz
    uint32_t clk_polarity;
    uint32_t shift_mode;
    uint32_t deassert_time;
    uint32_t cs_mode;
    uint32_t loopback;
    uint8_t bits_per_word;
} qsee_spi_config;

typedef struct {
    void* buffer;
    uint32_t length;        // bytes in buffer
    uint32_t total_length;  // not read by the stand-in
} qsee_spi_transaction;

QSEE_API int32_t qsee_spi_open(uint32_t device);
QSEE_API int32_t qsee_spi_close(uint32_t device);
QSEE_API int32_t qsee_spi_write(uint32_t device, const qsee_spi_config* config, const qsee_spi_transaction* tx);
// tx and rx may be the same record: the received bytes then replace the sent
// ones in place.
QSEE_API int32_t qsee_spi_full_duplex(uint32_t device, const qsee_spi_config* config,
                                      const qsee_spi_transaction* tx, qsee_spi_transaction* rx);

typedef struct {
    uint32_t words[3];
} qsee_gpio_config;

QSEE_API int32_t qsee_gpio_get_id(const char* name, uint32_t* id);
QSEE_API int32_t qsee_gpio_configure(uint32_t id, const qsee_gpio_config* config);
QSEE_API int32_t qsee_gpio_release(uint32_t id);

#ifdef __cplusplus
}
#endif

#endif
