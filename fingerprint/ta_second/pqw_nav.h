// Navigation: short frames of 15 sensor rows, captured into a raw buffer,
// unpacked into a ring of eight frames (image height rows of 15 values each)
// and handed out one by one; the normal world estimates the motion.
#ifndef PELLORAPP_PQW_NAV_H
#define PELLORAPP_PQW_NAV_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PQ_NAV_SLOTS 8
#define PQ_NAV_ROWS 15

// Allocates the raw buffer and the ring; -1 when that fails.
int32_t pq_nav_init(void);
void pq_nav_exit(void);

// Bytes of one unpacked frame (height x 15 x 2).
uint32_t pq_nav_frame_bytes(void);
// Packed frames the raw buffer holds (3 for PQw71T, 4 for PQw73T).
int32_t pq_nav_raw_frames(void);

// Command 84: index 0 starts a new sequence; *count the sensor's frame count.
int32_t pq_nav_capture(int32_t index, uint8_t* count);
// Command 85: copies the next stored frame into out (capacity bytes); 1 when
// copied, 0 when none is stored, -1 when the frame does not fit.
int32_t pq_nav_next(uint8_t* out, uint32_t capacity);
// Command 82.
int32_t pq_nav_poll(void);
// Command 83: the base frame, unpacked into out (capacity bytes).
int32_t pq_nav_base(uint8_t* out, uint32_t capacity);
int32_t pq_nav_write_index(void);
int32_t pq_nav_read_index(void);

#ifdef __cplusplus
}
#endif

#endif
