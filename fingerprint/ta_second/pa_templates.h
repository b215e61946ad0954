// The stored templates of pellorapp's five finger slots: loading them from the
// feature table and its item files, and the reload after a client or group
// change. The slots live in pa_state (pa_service.h).
#ifndef PELLORAPP_PA_TEMPLATES_H
#define PELLORAPP_PA_TEMPLATES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Markers of a failed storage preparation: created empty, closed at once.
#define PA_MARKER_START "/data/pellor/infp"
#define PA_MARKER_TEMPLATE_LIST "/data/pellor/getfp"

// Frees every slot, deleting its template.
void pa_free_slots(void);

// Loads the feature table and fills the slots from its items: an item whose
// file and .bak both fail their length or CRC check is dropped from the table
// (rewritten); one that could not be read for want of memory or whose bytes
// do not unpack keeps its table item and leaves its slot free. 0, or -1 when
// the table could not be had or the work buffer is missing.
int32_t LoadRegistTemps(void);

// Prepares storage; when that succeeds loads the templates and the template
// index, otherwise creates `marker` (none when null). The preparation's
// result, which becomes gLoadFeatureSuccuss.
int32_t pa_prepare_and_load(const char* marker);

// After a client or group change: the slots freed, the frames and the
// labelled-template list dropped, storage of the new ids prepared and loaded.
void pa_reload_templates(void);

#ifdef __cplusplus
}
#endif

#endif
