// Export marker of the camera module plug-ins: everything else is built with
// hidden visibility, so a plug-in exports exactly the names marked here.
#ifndef CAMERA_MODULES_EXPORT_H
#define CAMERA_MODULES_EXPORT_H

#define CAMERA_MODULE_EXPORT __attribute__((visibility("default")))

#endif
