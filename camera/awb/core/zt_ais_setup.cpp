/*
 * Picks, for a product row of fttAwbSpSets, which candidate entry serves preview and which serves
 * movie, and hands out that entry's AWB, interface and MCAS tunings. ZtAis_InitSetupProduct checks
 * the row, chooses one candidate per mode with Nearest, stores both in the shared two-slot
 * selection and logs the set numbers. The getters read a slot through Selected. Until the first
 * selection, both slots point at the first entry of row 0.
 */
#include "zt_ais_setup.h"

#include <android/log.h>

#include "zt_fix.h"

namespace {

// Preview and movie entries. Stored and loaded with relaxed atomic
// operations: another handle may select while this one reads.
const ZtAwbSpSet* g_selection[2] = {&fttAwbSpSets[0][0][0], &fttAwbSpSets[0][0][0]};

// Any mode other than 1, negative values included, reads the preview slot.
const ZtAwbSpSet* Selected(int32_t mode) { return __atomic_load_n(&g_selection[mode == 1 ? 1 : 0], __ATOMIC_RELAXED); }

const ZtAwbSpSet* Nearest(const ZtAwbSpSet* column, int32_t rg, int32_t bg) {
    // Candidates 1 and 2 have their squared distance halved, so candidate 0 wins only if it is
    // more than about 1.41 times nearer. For example, squared distances of 0.010 for candidate 0
    // and 0.015 for candidate 1 weigh 0.010 and 0.0075, so candidate 1 is chosen.
    static constexpr int32_t kWeight[kZtAwbSpCandidates] = {kZtFixOne, kZtFixOne / 2, kZtFixOne / 2};
    const ZtAwbSpSet* best = &column[0];
    // Entries without an awb tuning are skipped. If all are skipped, or all weigh 9999.0 or more,
    // candidate 0 is returned. The strict < keeps the earlier candidate on a tie.
    int32_t smallest = 9999 * kZtFixOne;
    for (int j = 0; j < kZtAwbSpCandidates; ++j) {
        if (column[j].awb == nullptr) continue;
        const ZtAwbWrapTuning* t = column[j].awb->tuning;
        const int32_t dr = ZtFixSub(t->reference_rg, rg);
        const int32_t db = ZtFixSub(t->reference_bg, bg);
        const int32_t d = ZtFixMul(ZtFixAdd(ZtFixMul(dr, dr), ZtFixMul(db, db)), kWeight[j]);
        if (d < smallest) {
            smallest = d;
            best = &column[j];
        }
    }
    return best;
}

// Logged set number: the identifier without its low byte, or -1 for an entry that has no AWB
// tuning.
int SetNumber(const ZtAwbSpSet* entry) { return entry->awb != nullptr ? entry->awb->tuning->identifier >> 8 : -1; }

}  // namespace

void ZtAis_InitSetupProduct(int32_t product, int32_t rg, int32_t bg) {
    if (product < 0 || product >= kZtAwbSpProducts || fttAwbSpSets[product][0][0].awb == nullptr) product = 0;
    const ZtAwbSpSet(*row)[kZtAwbSpCandidates] = fttAwbSpSets[product];
    const ZtAwbSpSet* preview = &row[0][0];
    const ZtAwbSpSet* movie = &row[1][0];
    if (rg != 0 || bg != 0) {
        preview = Nearest(row[0], rg, bg);
        movie = Nearest(row[1], rg, bg);
    }
    // A movie candidate without AWB tuning falls back to the preview choice.
    if (preview->awb != nullptr && movie->awb == nullptr) movie = preview;
    // The two stores are separate, so a concurrent reader can briefly see the new preview entry
    // next to the old movie entry.
    __atomic_store_n(&g_selection[0], preview, __ATOMIC_RELAXED);
    __atomic_store_n(&g_selection[1], movie, __ATOMIC_RELAXED);
    __android_log_print(ANDROID_LOG_DEBUG, "AwbSp", "AwbSp[%d]:Prv=%d", product, SetNumber(preview));
    __android_log_print(ANDROID_LOG_DEBUG, "AwbSp", "AwbSp[%d]:Mov=%d", product, SetNumber(movie));
}

const ZtAwbSetupProduct* ZtAis_GetAwbSetupProduct(int32_t mode) { return Selected(mode)->awb; }
const AwbIfSetup* ZtAwbGetAwbIfSetupProduct(int32_t mode) { return Selected(mode)->interface; }
const ZtMcasSetup* ZtAis_GetMcasSetupProduct(int32_t mode) { return Selected(mode)->mcas; }
