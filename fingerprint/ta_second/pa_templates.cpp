/*
 * Brings the enrolled templates from storage into the service's five record slots and rebuilds
 * what depends on them. pa_prepare_and_load prepares storage, then reads the table, fills the
 * slots and builds the template index. LoadRegistTemps reads each used table item through the
 * shared work buffer. It unpacks the template into a slot and drops items whose files hold no
 * template. pa_reload_templates first tears down flows, slots, frames, index and bitmap cache.
 */
#include "pa_templates.h"

#include <string.h>

#include <initializer_list>

#include "fp_matcher.h"
#include "pa_bitmap.h"
#include "pa_flows.h"
#include "pa_log.h"
#include "pa_service.h"
#include "pa_storage.h"
#include "pa_tpl_index.h"
#include "pqw_sensor.h"
#include "qsee/qsee_files.h"
#include "ta_util.h"

extern "C" {

// Holds the last init_fp_file result: 0 after storage was prepared, otherwise its failure code; -1
// until the first prepare.
int32_t gLoadFeatureSuccuss = -1;

namespace {

void CreateMarker(const char* path) {
    // Only the file's existence matters, so it is closed at once; a descriptor below 1 is taken as
    // a failed open.
    const int32_t fd = qsee_file_open(path, QSEE_O_RDWR | QSEE_O_CREAT);
    if (fd >= 1) qsee_file_close(fd);
}

void FreeSlot(fp_record& slot) {
    if (slot.pTemplate != nullptr) templateDelete(slot.pTemplate);
    slot = fp_record{};
    slot.status = PA_SLOT_FREE;
}

}  // namespace

void pa_free_slots(void) {
    for (fp_record& slot : pa_state.records) FreeSlot(slot);
}

int32_t LoadRegistTemps(void) {
    pa_service_state& s = pa_state;
    pa_free_slots();
    // Slots are freed first, so a failed table load leaves none enrolled.
    if (s.work_buffer == nullptr || load_FeatureTable() != 0) return -1;
    bool dropped = false;
    int32_t dropped_index = 0;
    for (int32_t i = 0; i < PA_FEATURE_ITEMS; ++i) {
        FeatureItem& item = g_feature_table.items[i];
        if (item.used != 1) {
            PA_INFO("FeatureTable_item index = %d,not used\n", static_cast<int>(i));
            continue;
        }
        const int32_t length = pa_read_item(item.feature_id, s.work_buffer, PA_WORK_BUFFER_SIZE);
        if (length == PA_ITEM_INVALID) {
            // Neither the item file nor its .bak holds the template (a save or
            // deletion cut short): the finger goes from the database too.
            pa_fpdb_clear(item.feature_id);
            memset(&item, 0, sizeof item);
            dropped = true;
            dropped_index = i;
            continue;
        }
        TemplateHandle* handle = nullptr;
        // A PA_ITEM_UNREADABLE result skips unpacking, so that item stays in the table and
        // database with its slot left free.
        const int32_t unpacked =
            length >= 0 ? templateUnPack(s.work_buffer, length, static_cast<int32_t>(PA_WORK_BUFFER_SIZE), &handle) : -1;
        if (unpacked != 0) {
            PA_ERROR("LoadRegistTemps, item %d not loaded: %d", static_cast<int>(i), static_cast<int>(unpacked));
            continue;
        }
        fp_record& slot = s.records[i];
        slot.client_id = pa_active_client_id();
        slot.user_id = pa_active_group_id();
        slot.feature_id = static_cast<int32_t>(item.feature_id);
        slot.status = PA_SLOT_ENROLLED;
        slot.pTemplate = handle;
    }
    // The stored templates live on in the slots only; a failed read may have
    // left any part of the buffer written.
    ta_wipe(s.work_buffer, PA_WORK_BUFFER_SIZE);
    // Only the last dropped index is logged, and a failed rewrite still returns 0 because the
    // surviving templates are already loaded.
    if (dropped && update_FeatureTable() != 0) {
        PA_ERROR("LoadRegistTemps,update_FeatureTable failed in item %d\n", static_cast<int>(dropped_index));
    }
    return 0;
}

int32_t pa_prepare_and_load(const char* marker) {
    const int32_t prepared = init_fp_file();
    // The result is stored before loading so later code sees whether storage is usable.
    gLoadFeatureSuccuss = prepared;
    if (prepared == 0) {
        LoadRegistTemps();
        PA_INFO("prepare to load template table");
        create_TemplateIndexTable();
    } else if (marker != nullptr) {
        CreateMarker(marker);
        PA_ERROR("gLoadFeatureSuccuss failed!");
    }
    return prepared;
}

void pa_reload_templates(void) {
    pa_service_state& s = pa_state;
    pa_flows_reload();
    pa_free_slots();
    const pq_chip_info* chip = pq_chip();
    // Each frame holds two bytes per pixel, so a 160 by 160 sensor clears 51,200 bytes per frame.
    const size_t bytes = static_cast<size_t>(chip->width) * static_cast<size_t>(chip->height) * 2u;
    for (uint8_t* frame : {s.raw_frame, s.pre_frame}) {
        if (frame != nullptr) memset(frame, 0, bytes);
    }
    pa_tpl_index_free();
    pa_bitmap_drop_cache();
    // The start marker file is created only if storage preparation fails here.
    pa_prepare_and_load(PA_MARKER_START);
}

}  // extern "C"
