// The text dump files of main-flash frames: a numbered dump per frame in the
// camera folder, numbered by an index file, and two fixed files for the
// statistics and chromaticity sections when no numbered dump is open. The
// paths are the system's; the device-file stand-in roots them on the host.
// Files are opened without following a link at their path.
#ifndef CAMERA_AWB_ZT_TXT_DUMP_H
#define CAMERA_AWB_ZT_TXT_DUMP_H

#include <cstdint>
#include <cstdio>

constexpr char kZtDumpFolder[] = "/data/misc/camera/ZTC";
constexpr char kZtDumpIndexPath[] = "/data/misc/camera/ZTC/log_ztc.idx";  // one decimal number: the next dump
constexpr char kZtDumpFileFormat[] = "/data/misc/camera/ZTC/log_ztc_%03d.txt";

enum class ZtDumpFallback {
    kStatistics,    // "/data/awb_wd.txt"
    kChromaticity,  // "/data/awb_xy.txt"
};

// Creates the dump folder (mode 0775) and reads the next dump number from the
// index file: 0 when it is missing, unreadable, negative or beyond 32 bits.
void ZtInitTxtLogFile(int32_t* counter);
// The numbered dump `counter`, opened for writing; null when it cannot be.
FILE* ZtOpenLogFile(int32_t counter);
// Closes the dump (null: none was open), advances the counter (after
// 0x7FFFFFFF comes 0) and writes it to the index file.
void ZtCloseLogFile(int32_t* counter, FILE* file);
// A fallback file, opened for writing; null when it cannot be.
FILE* ZtOpenFallbackLogFile(ZtDumpFallback which);
// A formatted line followed by one newline (nothing for a null file).
void fprintlog(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif
