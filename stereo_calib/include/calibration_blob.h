// PENDING: replaced by the blob functions' own header once they are on main.
#ifndef CALIBRATION_BLOB_H
#define CALIBRATION_BLOB_H
#include "osim_types.h"
#include "osp_export.h"
OSP_EXPORT ResultCode OspEncryptionCalibration(unsigned char* buf, unsigned int len);
OSP_EXPORT ResultCode OspDecryptionCalibration(unsigned char* buf, unsigned int len);
#endif
