// The finger slots' storage glue (pz_slot_store.cpp).
#ifndef PELLORFP_PZ_SLOT_STORE_H
#define PELLORFP_PZ_SLOT_STORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0, or -1 when the table or an item could not be read (the next try-load reads again).
int32_t LoadRegistTemps(void);
void pz_tz_try_load_templates(void);
int32_t saveRegistTemp(uint32_t secure_id_low, uint32_t secure_id_high, int32_t* feature_id_out, int64_t* time_out);
int32_t updateRegistTemp(int32_t slot);
int32_t saveCaliParam(void);
int32_t DeleteReferIndexRecord(int32_t slot_number);
int32_t set_active_group_id(int32_t group);

#ifdef __cplusplus
}
#endif

#endif
