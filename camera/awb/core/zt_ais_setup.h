// Tuning-set selection: which tuning set of fttAwbSpSets serves the preview
// and the movie camera mode. The selection is process-wide (every handle's
// initialisation and first reset rewrites it; the last call wins for all).
#ifndef CAMERA_AWB_ZT_AIS_SETUP_H
#define CAMERA_AWB_ZT_AIS_SETUP_H

#include <cstdint>

#include "zt_awb_setup.h"

// Selects the preview and movie entries of product row `product` (0 to 3; a
// row without a tuning set, or any other value, selects row 0): candidate 0
// when rg and bg are both 0, else the candidate whose reference point lies
// nearest (rg, bg) (16.16). Logs the choice under the tag "AwbSp".
void ZtAis_InitSetupProduct(int32_t product, int32_t rg, int32_t bg);

// The tunings of selection entry `mode` (0 preview, 1 movie, above 1 as 0).
// Before the first selection: product 0's preview set.
const ZtAwbSetupProduct* ZtAis_GetAwbSetupProduct(int32_t mode);
const AwbIfSetup* ZtAwbGetAwbIfSetupProduct(int32_t mode);
const ZtMcasSetup* ZtAis_GetMcasSetupProduct(int32_t mode);

#endif
