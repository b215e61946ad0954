// Packing a template for storage: into the service's work buffer, whose
// 262,148 bytes hold a CRC word and at most 262,144 packed bytes. The size is
// the packed template's exact length: the library's own estimate
// (getPpackFpTemplateSize) undercounts a template whose anchor has more pair
// records than its stitch count covers, and a studied template of many
// impressions can outgrow the buffer.
#ifndef PELLORAPP_PA_TEMPLATE_PACK_H
#define PELLORAPP_PA_TEMPLATE_PACK_H

#include <stdint.h>

#include "fp_matcher.h"
#include "pa_storage.h"

#ifdef __cplusplus
extern "C" {
#endif

// The work buffer is an item file's size.
#define PA_PACKED_MAX (PA_ITEM_FILE_MAX - 4u)

// Packs the handle's template into buffer (capacity bytes, at most
// PA_PACKED_MAX used): the packed length, or -1 (nothing written) for a null
// argument, a template longer than the buffer or a failed pack.
int32_t pa_pack_template(TemplateHandle* handle, uint8_t* buffer, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
