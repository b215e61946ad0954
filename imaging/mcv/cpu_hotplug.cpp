// Processor hot-plug around the multi-threaded colour conversion: offline
// cores are switched on so that the conversion's workers run on separate
// cores, and their states are written back afterwards. Failures to read or
// write the files are silent: reading stops the whole switch-on, writing stops
// at the failing processor.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <sysfs/sysfs.h>

#include "task_engine_internal.h"

namespace {

constexpr char kOnlineFile[] = "/sys/devices/system/cpu/cpu%d/online";

FILE* OpenOnline(int32_t cpu, const char* mode) {
    char path[64];
    std::snprintf(path, sizeof path, kOnlineFile, static_cast<int>(cpu));
    return SysfsOpen(path, mode);
}

// The state in a processor's file (a non-zero digit: online), or -1.
int32_t ReadOnline(int32_t cpu) {
    FILE* f = OpenOnline(cpu, "r");
    if (f == nullptr) return -1;
    const int c = std::fgetc(f);
    std::fclose(f);
    if (c == EOF) return -1;
    return c >= '1' && c <= '9' ? 1 : 0;
}

bool WriteOnline(int32_t cpu, int32_t state) {
    FILE* f = OpenOnline(cpu, "w");
    if (f == nullptr) return false;
    const bool put = std::fputc('0' + state, f) != EOF;
    return std::fclose(f) == 0 && put;
}

}  // namespace

void mcvTryFireCpu(TaskEngine* engine) {
    mcv::ProcessorStates* p = mcv::ProcessorStatesOf(engine);
    if (p == nullptr) return;
    const long configured = mcv::ProcessorCount(_SC_NPROCESSORS_CONF);
    const long online = mcv::ProcessorCount(_SC_NPROCESSORS_ONLN);
    if (configured <= 0) return;
    // Only the processors the engine remembers can be restored.
    const int32_t considered = static_cast<int32_t>(std::min<long>(configured, p->remembered));
    int32_t states[mcv::kMaxRememberedProcessors];
    for (int32_t i = 0; i < considered; ++i) {
        states[i] = ReadOnline(i);
        if (states[i] < 0) return;
    }
    std::copy(states, states + considered, p->saved);
    if (online >= configured) return;
    p->switchedOn = 1;
    long wanted = configured - online;
    for (int32_t i = 0; i < considered && wanted > 0; ++i) {
        if (states[i] != 0) continue;
        if (!WriteOnline(i, 1)) return;
        --wanted;
    }
}

void mcvTryRestoreCpu(TaskEngine* engine) {
    mcv::ProcessorStates* p = mcv::ProcessorStatesOf(engine);
    if (p == nullptr || p->switchedOn == 0) return;
    for (uint32_t i = 0; i < p->remembered; ++i) {
        if (!WriteOnline(static_cast<int32_t>(i), p->saved[i])) break;
    }
    p->switchedOn = 0;
}
