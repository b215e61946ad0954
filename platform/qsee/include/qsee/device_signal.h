// Control lines that run from the phone to a device on a secure SPI bus
// beside the bus itself, such as a fingerprint sensor's base-update signal,
// which no register of the sensor carries. The stand-in hands each call to
// the device attached to that bus (qsee_test.h), which keeps what it saw.
#ifndef QSEE_DEVICE_SIGNAL_H
#define QSEE_DEVICE_SIGNAL_H

#include "qsee/qsee_core.h"

#ifdef __cplusplus
extern "C" {
#endif

// Tells the sensor that the frames that follow are to become its base.
#define DEVICE_SIGNAL_BASE_UPDATE 1u

// Raises (level 1) or lowers (level 0) a signal of the device on the bus:
// 0; QSEE_ERROR with no device on the bus; the device's refusal otherwise.
QSEE_API int32_t spi_device_signal(uint32_t device, uint32_t signal, uint32_t level);

#ifdef __cplusplus
}
#endif

#endif
