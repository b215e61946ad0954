// For fuzz targets whose inputs make files and flush them: the secure-world
// stand-in's sandbox folders go to memory (/dev/shm) unless the caller chose
// a folder (TMPDIR). Called from LLVMFuzzerInitialize, before any sandbox exists.
#ifndef PELLORAPP_FUZZ_SANDBOX_IN_MEMORY_H
#define PELLORAPP_FUZZ_SANDBOX_IN_MEMORY_H

#include <sys/stat.h>

#include <cstdlib>

inline void PutTheSandboxInMemory() {
    struct stat shm {};
    if (stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)) setenv("TMPDIR", "/dev/shm", 0);
}

#endif
