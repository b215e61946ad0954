// The one export marker of the imaging libraries: everything else is built
// with hidden visibility, so a library exports exactly the names marked here.
#ifndef OSP_EXPORT_H
#define OSP_EXPORT_H

#define OSP_EXPORT __attribute__((visibility("default")))

#endif
