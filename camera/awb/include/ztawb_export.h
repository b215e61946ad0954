// Export marker of libawbcore2: everything else is built with hidden
// visibility, so the library exports exactly the names marked here (the list
// beside the library, libawbcore2.exports, is checked against the build).
#ifndef CAMERA_AWB_ZTAWB_EXPORT_H
#define CAMERA_AWB_ZTAWB_EXPORT_H

#define ZTAWB_EXPORT __attribute__((visibility("default")))

#endif
