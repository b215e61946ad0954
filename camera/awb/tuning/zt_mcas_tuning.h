// The memory-colour tuning (zt_mcas_tuning_data.cpp, made by
// zt_awb_tuning_gen mcas): the BV records of sets 0 and 5 and the four
// parameter blocks both sets use.
#ifndef CAMERA_AWB_TUNING_ZT_MCAS_TUNING_H
#define CAMERA_AWB_TUNING_ZT_MCAS_TUNING_H

#include "zt_awb_setup.h"

extern const ZtMcasBvRecord gttZtMcasBv0;
extern const ZtMcasBvRecord gttZtMcasBv5;
extern const ZtMcasParams gttZtMcasParams[kZtMcasBlocks];

#endif
