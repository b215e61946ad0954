// The four firmware and configuration image pairs the application sends to
// the sensor. The real images are the sensor maker's data, which this project
// does not have: these are PLACEHOLDERS with a distinct pattern per pair, of
// the right sizes, so that choosing, sending and reading back can be tested.
#ifndef PELLORFP_PQ_IMAGES_H
#define PELLORFP_PQ_IMAGES_H

#include <stdint.h>

#include "pq_sensor.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pq_image_pair {
    uint8_t fw[PQ_FW_LEN];
    uint8_t cfg[PQ_CFG_LEN];
} pq_image_pair;

// Pairs A, B, C and D in that order.
extern const pq_image_pair pq_placeholder_images[4];

#ifdef __cplusplus
}
#endif

#endif
