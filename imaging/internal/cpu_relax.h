// The pause of a spin-wait: tells the processor the thread is only looking at
// a flag, so a sibling hardware thread gets the core and the loop does not
// flood the memory system.
#ifndef IMAGING_INTERNAL_CPU_RELAX_H
#define IMAGING_INTERNAL_CPU_RELAX_H

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__arm__) || defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

#endif  // IMAGING_INTERNAL_CPU_RELAX_H
