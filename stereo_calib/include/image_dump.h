// Raw dump of an image's planes into a file, without a header.
#ifndef STEREO_IMAGE_DUMP_H
#define STEREO_IMAGE_DUMP_H

#include "osim_types.h"
#include "osp_export.h"

// Writes the planes of `image` to `path` (created or truncated). 0 written;
// 1 the file cannot be opened or written, or the format is not one the dump
// writes (the file is then left empty); 2 a null argument.
OSP_EXPORT ResultCode SaveOsimOffScreen(__tag_OSIM_OFFSCREEN* image, const char* path);

#endif
