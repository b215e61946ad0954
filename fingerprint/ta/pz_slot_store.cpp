// The finger slots' storage glue: the stored templates loaded into the five
// slots (at start-up, on first use after a failed load, on a group switch),
// an enrolment saved into its reserved slot, a studied template written back
// with the calibration, and a slot emptied. The slots live in pz_state; the
// table and item files are pz_storage's.
#include "pz_slot_store.h"

#include "calibration_base.h"
#include "pz_file.h"
#include "pz_flows.h"
#include "pz_pay.h"
#include "pz_root_files.h"
#include "pz_service.h"
#include "pz_storage.h"
#include "ta_util.h"

namespace {

// All five finger slots live in pz_state; the index here is the inside one, 0 to 4.
fp_enroll_record* Slots() { return pz_state.gFpEnrollRecords; }

// Deletes the template only when one is held and then nulls the handle, so a second call on the
// same slot finds null and deletes nothing.
void FreeTemplate(fp_enroll_record& slot) {
    if (slot.handle != nullptr) templateDelete(slot.handle);
    slot.handle = nullptr;
}

}  // namespace

extern "C" {

// Rebuilds every slot from the current group's table. It returns -1 when the table could not be
// read, when an item read failed, or when an unpack ran out of memory. Each of these leaves
// gLoadFeatureSuccuss nonzero, so pz_tz_try_load_templates reads everything again on its next
// call.
int32_t LoadRegistTemps(void) {
    const char* name = "LoadRegistTemps";
    TA_INFO(name, "[%-20s]LoadRegistTemps");
    if (load_FeatureTable() != 0) return -1;
    FeatureTable* table = get_FeatureTable();
    int32_t result = 0;
    for (int32_t i = 0; i < PZ_SLOTS; ++i) {
        fp_enroll_record& slot = Slots()[i];
        FeatureTableEntry& entry = table->entries[i];
        FreeTemplate(slot);
        // A slot reserved for an enrolment in progress stays reserved only while its table entry
        // is unused. Every other slot starts free and becomes enrolled only once its template
        // unpacks below.
        if (slot.status != PZ_SLOT_RESERVED || entry.used != 0) slot.status = PZ_SLOT_FREE;
        slot.feature_id = 0;
        slot.nUpdate = 0;
        if (entry.used == 0) {
            TA_INFO(name, "[%-20s]FeatureTable_item index = %d,not used", i);
            continue;
        }
        TA_INFO(name, "[%-20s]get_FeatureLength");
        FeatureItemHeader header{};
        // load_FeatureItem returns the data length, -1 when a copy could not be read, or
        // PZ_ITEM_NO_GOOD_COPY when both the item and its backup are corrupt or absent.
        const int32_t n = load_FeatureItem(entry.feature_id, g_pack_buffer, PZ_PACK_BYTES, &header);
        TA_INFO(name, "[%-20s]get_FeatureLength = %d", n);
        if (n == PZ_ITEM_NO_GOOD_COPY) {
            // Neither copy holds the template: the entry goes, both files stay.
            entry.used = 0;
            if (update_FeatureTable() != 0) TA_INFO(name, "[%-20s]LoadRegistTemps, failed in item %d,remove it", i + 1);
            TA_INFO(name, "[%-20s]LoadRegistTemps,CRC failed in item %d,remove it", i + 1);
            continue;
        }
        if (n < 0) {
            // Not readable now: kept for the next try.
            result = -1;
            continue;
        }
        const int32_t rc = templateUnPack(g_pack_buffer, n, &slot.handle);
        TA_INFO(name, "[%-20s]templateUnPack return = %d", rc);
        // The slot stays free with no handle. Only running out of memory counts as a failed load;
        // any other unpack error leaves the table entry in place and is not retried.
        if (rc != FP_MATCHER_OK) {
            slot.handle = nullptr;
            if (rc == FP_MATCHER_NO_MEMORY) result = -1;
            continue;
        }
        // The slot takes its id, secure user id and save time from the table entry, so slot and
        // table agree after a load.
        slot.status = PZ_SLOT_ENROLLED;
        slot.feature_id = entry.feature_id;
        slot.secure_user_id[0] = entry.secure_user_id[0];
        slot.secure_user_id[1] = entry.secure_user_id[1];
        slot.save_time[0] = entry.save_time[0];
        slot.save_time[1] = entry.save_time[1];
    }
    // The stored templates live on in the slots only; a failed read may have
    // left any part of the buffer written.
    ta_wipe(g_pack_buffer, PZ_PACK_BYTES);
    sync_finger_list(0);
    return result;
}

// gLoadFeatureSuccuss is 0 once a load succeeded, and then this returns at once. Otherwise
// init_fp_file first makes sure a table exists, and only then are the templates loaded. The
// outcome is kept for the next call.
void pz_tz_try_load_templates(void) {
    const char* name = "pz_tz_try_load_templates";
    TA_INFO(name, "[%-20s]try load templates.");
    if (gLoadFeatureSuccuss == 0) return;
    gLoadFeatureSuccuss = init_fp_file();
    if (gLoadFeatureSuccuss == 0) {
        gLoadFeatureSuccuss = LoadRegistTemps();
        if (gLoadFeatureSuccuss == 0) TA_INFO(name, "[%-20s]gLoadFeatureSuccuss tz_app_init!");
    }
    if (gLoadFeatureSuccuss != 0) {
        char path[PZ_PATH_MAX];
        pz_root_path(path, "pellor/infp");
        TA_INFO(name, "[%-20s]save %s", path);
        // When loading fails, the file under the root is opened with these flags and closed again
        // at once; nothing is written to it.
        const int32_t fd = pzfile_open(path, 0x42);
        if (fd >= 1) pzfile_close(fd);
        TA_INFO(name, "[%-20s]gLoadFeatureSuccuss failed!");
    }
}

// Stores the finished enrolment into the first reserved slot and returns its outside number, 1 to
// 5, or -1. Once a reserved slot and a session exist, the enrolment session is finished on every
// path, including a failed pack or save.
int32_t saveRegistTemp(uint32_t secure_id_low, uint32_t secure_id_high, int32_t* feature_id_out, int64_t* time_out) {
    const char* name = "saveRegistTemp";
    TA_INFO(name, "[%-20s]>>>>>>>>>>>>>>>>>>>>>>>>>>>> saveRegistTemp <<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<");
    int32_t slot = -1;
    for (int32_t i = 0; i < PZ_SLOTS && slot < 0; ++i) {
        if (Slots()[i].status == PZ_SLOT_RESERVED) slot = i;
    }
    if (slot < 0) return -1;
    if (tempe_session == nullptr) {
        TA_INFO(name, "[%-20s]why the RESERVED item,tempe_session==NULL!");
        return -1;
    }
    TemplateHandle* handle = nullptr;
    enrolGetTemplate(tempe_session, &handle);
    const int32_t size = templateGetPackedSize(handle);
    int32_t result = -1;
    // The size must fit g_pack_buffer. A template of 0 bytes or one larger than PZ_PACK_BYTES is
    // not stored.
    if (size > 0 && size <= PZ_PACK_BYTES) {
        const int32_t packed = templatePack(handle, g_pack_buffer);
        TA_INFO(name, "[%-20s]templatePack return = %d", packed);
        if (packed == FP_MATCHER_OK &&
            save_FeatureItem(slot, secure_id_low, secure_id_high, feature_id_out, time_out, g_pack_buffer, size) ==
                size) {
            fp_enroll_record& s = Slots()[slot];
            FreeTemplate(s);
            // The slot unpacks the very bytes that were written, so it holds what storage holds
            // rather than the session's template.
            const int32_t rc = templateUnPack(g_pack_buffer, size, &s.handle);
            TA_INFO(name, "[%-20s]templateUnPack return = %d", rc);
            // Stored either way; a template that did not unpack loads at the next try.
            s.status = rc == FP_MATCHER_OK ? PZ_SLOT_ENROLLED : PZ_SLOT_FREE;
            if (rc != FP_MATCHER_OK) {
                s.handle = nullptr;
                // Forces the next try-load to read the stored item again.
                gLoadFeatureSuccuss = -1;
            }
            s.feature_id = *feature_id_out;
            s.nUpdate = 0;
            s.secure_user_id[0] = secure_id_low;
            s.secure_user_id[1] = secure_id_high;
            // The 64-bit time is split low word first. For example, 0x0000000100000005 gives
            // save_time[0] = 5 and save_time[1] = 1.
            s.save_time[0] = static_cast<uint32_t>(static_cast<uint64_t>(*time_out));
            s.save_time[1] = static_cast<uint32_t>(static_cast<uint64_t>(*time_out) >> 32);
            result = slot + 1;
        }
        ta_wipe(g_pack_buffer, static_cast<uint32_t>(size));
    }
    enrolFinish(tempe_session);
    tempe_session = nullptr;
    pz_last_matched_slot = -1;
    return result;
}

// preprocess_save_calidata may shorten `length` through its pointer, and only that many bytes are
// written. The buffer is freed on every path after its allocation.
int32_t saveCaliParam(void) {
    const char* name = "saveCaliParam";
    uint32_t length = preprocess_get_calidata_len();
    auto* buffer = static_cast<uint8_t*>(pz_malloc(length));
    if (buffer == nullptr) {
        TA_INFO(name, "[%-20s]PZ_TA: malloc calidata buffer failed");
        return -1;
    }
    int32_t result = 0;
    if (preprocess_save_calidata(buffer, &length) != 0) {
        TA_INFO(name, "[%-20s]PZ_TA: get calidata failed");
        result = -1;
    } else if (write_calidata_to_file(buffer, static_cast<int32_t>(length)) != 0) {
        TA_INFO(name, "[%-20s]PZ_TA: write calidata to file failed");
        result = -1;
    }
    pz_free(buffer);
    return result;
}

// Takes the inside slot number, 0 to 4. The template goes back to storage only when it has pending
// updates, is enrolled and holds a handle. With more than one update it is stitched first. The
// calibration is saved whenever the slot number is valid and no write failed, even when there was
// nothing to write.
int32_t updateRegistTemp(int32_t slot) {
    const char* name = "updateRegistTemp";
    if (slot < 0 || slot >= PZ_SLOTS) return -1;
    fp_enroll_record& s = Slots()[slot];
    if (s.nUpdate != 0 && s.status == PZ_SLOT_ENROLLED && s.handle != nullptr) {
        if (s.nUpdate > 1) templateUpdateStitch(s.handle);
        const int32_t size = templateGetPackedSize(s.handle);
        TA_INFO(name, "[%-20s]templateGetPackedSize = %d", size);
        if (size <= 0 || size > PZ_PACK_BYTES) return -1;
        const int32_t packed = templatePack(s.handle, g_pack_buffer);
        TA_INFO(name, "[%-20s]templatePack return = %d", packed);
        const bool stored =
            packed == FP_MATCHER_OK && update_FeatureItem(slot, &s.feature_id, g_pack_buffer, size, s.nUpdate) == size;
        ta_wipe(g_pack_buffer, static_cast<uint32_t>(size));
        if (!stored) {
            TA_INFO(name, "[%-20s]update_FeatureItem Failed !");
            return -1;
        }
        // The counter is cleared only after a successful store, so a failed write is tried again
        // on the next call.
        s.nUpdate = 0;
    }
    return saveCaliParam();
}

// Takes the outside number, 1 to 5, and accepts only an enrolled slot. Only the in-memory template
// is dropped: the table and the item files are not touched here.
int32_t DeleteReferIndexRecord(int32_t slot_number) {
    if (slot_number < 1 || slot_number > PZ_SLOTS || Slots()[slot_number - 1].status != PZ_SLOT_ENROLLED) {
        TA_INFO("DeleteReferIndexRecord", "[%-20s]DeleteReferIndexRecord failed , Index  = %d", slot_number);
        return -1;
    }
    fp_enroll_record& s = Slots()[slot_number - 1];
    FreeTemplate(s);
    s.status = PZ_SLOT_FREE;
    s.feature_id = 0;
    return 0;
}

int32_t set_active_group_id(int32_t group) {
    const char* name = "set_active_group_id";
    pz_service_state& st = pz_state;
    // Switching to the group already active is refused and changes nothing.
    if (group == st.active_group) return -1;
    TA_INFO(name, "[%-20s]change active group_id from %d to %d", st.active_group, group);
    st.active_group = group;
    // The loop calls DeleteReferIndexRecord on all five slots and ignores its result. A call on a
    // slot that is not enrolled just returns -1.
    for (int32_t k = 1; k <= PZ_SLOTS; ++k) DeleteReferIndexRecord(k);
    // The other group's slots: an enrolment in progress has none there.
    for (int32_t i = 0; i < PZ_SLOTS; ++i) Slots()[i].status = PZ_SLOT_FREE;
    pz_last_matched_slot = -1;
    // Setting this forces pz_tz_try_load_templates to load. Its paths now use the new
    // active_group, so it reads, or creates, the new group's table and items.
    gLoadFeatureSuccuss = -1;
    pz_tz_try_load_templates();
    load_TemplateIndexTable();
    return 0;
}

}  // extern "C"
