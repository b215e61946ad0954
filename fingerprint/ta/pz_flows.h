// The fingerprint flows of pellorfp: one enrolment image (id 5), cancelling
// (6) and saving (7) an enrolment, recognition with retries (10), deleting (12)
// and listing (13) fingers, the template study after a match (39), the group
// switch (61) and the stored-finger records (109); the stored templates are
// loaded into the five finger slots at start-up and again on first use after
// a failed load.
//
// Result codes (response word 2 of id 5, word 6 of id 10): 1 recognised, 2 no
// match (retry), 5 preprocessing failed, 6 defect pixels, 9 no GSC data, 10
// frame or finger state not read, 11 not a living finger, 12 enrolled already,
// 13 overlaps too much, 15 coverage, 16 quality, 17 no free slot, 18 no
// session, 19 paused, 21 nothing enrolled, 22 finger left, 23 empty frame.
//
// Ownership: the slots' templates and the enrolment session are the flows'
// until pz_flows_release. Single-threaded.
#ifndef PELLORFP_PZ_FLOWS_H
#define PELLORFP_PZ_FLOWS_H

#include <stdint.h>

#include "fp_matcher.h"
#include "pz_slot_store.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PZ_SLOT_FREE 1
#define PZ_SLOT_ENROLLED 2
#define PZ_SLOT_RESERVED 3

extern EnrolSession* tempe_session;
// -1 until the first successful load, then 0; another value: the last try failed.
extern int32_t gLoadFeatureSuccuss;
// The slot (0 to 4) the last recognition matched, -1 when none since: the
// only slot command 39 may study and write.
extern int32_t pz_last_matched_slot;

// Start-up step 11 (active group 0, templates, labelled-template index).
void pz_flows_start(void);
// Releases the slots' templates, the session, the labelled-template list and
// any probe the library still holds.
void pz_flows_release(void);
// Ids 5, 6, 7, 10, 12, 13, 39, 61 and 109 on the handler's private copy of
// the request (in_length bytes, at least what the id reads) and the response.
void pz_flow_command(int32_t id, const uint8_t* in, uint32_t in_length, uint8_t* out);
// The request bytes id 12 needs for its count of feature ids (0 when the
// count cannot lie inside any request).
uint32_t pz_delete_request_bytes(const uint8_t* in);

int32_t getEnrollIndex(void);
// 1 pass, 0 fail.
int32_t pz_tz_defect_pixel_test(const SensorImage* raw, int32_t threshold);
// An identification score: the template result (the low byte with the
// score's sign) and, in *liveness, the second byte of its magnitude.
int32_t pz_split_score(int32_t score, int32_t* liveness);
// The overlay rule's test for the image the session just accepted.
int32_t pz_overlay_rule_fires(const EnrolSession* session, int32_t overlay_count);

#ifdef __cplusplus
}
#endif

#endif
