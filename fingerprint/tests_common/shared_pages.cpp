/*
 * Traces every access that code makes to a request buffer and a response buffer by leaving their
 * mapping inaccessible, so each load or store raises SIGSEGV. OnSegv classifies the address, opens
 * the pages and arranges for that one instruction to run before a SIGTRAP. OnTrap then records the
 * access, calls the test's callback while the pages are still writable, and closes them again.
 * Both handlers work through the file-wide g_tracer, which Trace fills before installing them and
 * clears after putting the previous handlers back. TraceCommand and SharedMisuses build on Trace,
 * marking the first log line and turning the record into readable complaints.
 */
#include "shared_pages.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "qsee/qsee_test.h"

namespace fp_test {
namespace {

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// Rounds up to whole pages: with 4096-byte pages, 1 and 4096 bytes take one page and 4097 takes
// two.
size_t Pages(size_t bytes) { return (bytes + PageSize() - 1) / PageSize(); }

// The state the signal handlers share with Trace. It is global because a handler gets no pointer
// of its own. `current` carries one access from OnSegv to OnTrap, and `stepping` is true between
// the two.
struct Tracer {
    const SharedPages* pages = nullptr;
    uint8_t* base = nullptr;
    size_t length = 0;
    uint32_t request_size = 0;
    std::vector<SharedAccess>* accesses = nullptr;
    const std::function<void(const SharedAccess&)>* after = nullptr;
    bool stepping = false;
    SharedAccess current{};
    struct sigaction previous_segv {};
    struct sigaction previous_trap {};
#if defined(__arm__)
    // The breakpoint put after the faulting instruction, and what it covers.
    uint8_t* patched = nullptr;
    size_t patched_size = 0;
    uint8_t saved[4] = {};
    // The bytes from the faulting address before the step: a store changes them.
    uint8_t* window_at = nullptr;
    size_t window_length = 0;
    uint8_t window[64] = {};
    // The registers at the fault, for running the instruction once more.
    mcontext_t at_fault{};
    bool again = false;
#endif
};

Tracer g_tracer;

// Covers the whole mapping, guard pages included, so a stray access next to either buffer traps as
// well.
void Protect(int protection) { mprotect(g_tracer.base, g_tracer.length, protection); }

// Offsets outside both buffers are measured from the response start. A touch before the request or
// in the gap between the buffers comes out negative, and one past the response end comes out at
// response_size or above. `write` is filled in later by the handlers.
SharedAccess Classify(const uint8_t* at) {
    const Tracer& t = g_tracer;
    const uint8_t* request = t.pages->request();
    const uint8_t* response = t.pages->response();
    if (at >= request && at < request + t.request_size) {
        return {SharedAccess::kRequest, at - request, false};
    }
    if (at >= response && at < response + t.pages->response_size()) {
        return {SharedAccess::kResponse, at - response, false};
    }
    return {SharedAccess::kOutside, at - response, false};
}

#if defined(__arm__)
// Byte by byte: the breakpoint may lie inside the library's memcpy or
// memcmp itself.
void CopyBytes(uint8_t* to, const uint8_t* from, size_t n) {
    for (size_t i = 0; i < n; ++i) static_cast<volatile uint8_t*>(to)[i] = from[i];
}

bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<const volatile uint8_t*>(a)[i] != b[i]) return false;
    }
    return true;
}

// The core registers of `from` into `to`: what the instruction ran from.
void RestoreRegisters(mcontext_t& to, const mcontext_t& from) {
    unsigned long* const t[] = {&to.arm_r0, &to.arm_r1, &to.arm_r2,  &to.arm_r3, &to.arm_r4, &to.arm_r5,
                                &to.arm_r6, &to.arm_r7, &to.arm_r8,  &to.arm_r9, &to.arm_r10, &to.arm_fp,
                                &to.arm_ip, &to.arm_sp, &to.arm_lr,  &to.arm_pc, &to.arm_cpsr};
    const unsigned long f[] = {from.arm_r0, from.arm_r1, from.arm_r2,  from.arm_r3, from.arm_r4, from.arm_r5,
                               from.arm_r6, from.arm_r7, from.arm_r8,  from.arm_r9, from.arm_r10, from.arm_fp,
                               from.arm_ip, from.arm_sp, from.arm_lr,  from.arm_pc, from.arm_cpsr};
    for (size_t i = 0; i < sizeof f / sizeof f[0]; ++i) *t[i] = f[i];
}

// Changes the protection of the page holding `at` and of the page after it; execute permission is
// kept either way, so the patched code still runs.
void SetCodeWritable(uint8_t* at, bool writable) {
    const uintptr_t page = reinterpret_cast<uintptr_t>(at) & ~(PageSize() - 1);
    mprotect(reinterpret_cast<void*>(page), 2 * PageSize(),
             PROT_READ | PROT_EXEC | (writable ? PROT_WRITE : 0));
}
#endif

void OnSegv(int, siginfo_t* info, void* context) {
    Tracer& t = g_tracer;
    auto* at = static_cast<uint8_t*>(info->si_addr);
    // A fault while a step is pending, or outside the traced mapping, is not the tracer's. The
    // previous handler is put back, and returning reruns the instruction, which faults again under
    // that handler.
    if (t.stepping || at < t.base || at >= t.base + t.length) {
        sigaction(SIGSEGV, &t.previous_segv, nullptr);
        return;  // faults again, now for the previous handler
    }
    auto* uc = static_cast<ucontext_t*>(context);
    t.current = Classify(at);
    // Opening the whole mapping lets the single instruction complete, even an access that runs on
    // into a guard page.
    Protect(PROT_READ | PROT_WRITE);
#if defined(__x86_64__)
    // Bit 1 of the x86 page-fault error code is set when the access was a write.
    t.current.write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
    uc->uc_mcontext.gregs[REG_EFL] |= 0x100;  // trap after this one instruction
#elif defined(__arm__)
    t.window_at = at;
    // Keeps up to 64 bytes from the faulting address, capped at the mapping's end, so OnTrap can
    // tell whether the step stored anything.
    t.window_length = std::min(sizeof t.window, static_cast<size_t>(t.base + t.length - at));
    CopyBytes(t.window, at, t.window_length);
    // The registers are saved so that OnTrap can run the same instruction again from the same
    // inputs.
    t.at_fault = uc->uc_mcontext;
    t.again = false;
    const uintptr_t pc = uc->uc_mcontext.arm_pc;
    // CPSR bit 5 is the Thumb state bit. In Thumb, a first halfword whose top five bits are
    // 0b11101 or above starts a 32-bit instruction; any other starts a 16-bit one.
    const bool thumb = (uc->uc_mcontext.arm_cpsr & (1u << 5)) != 0;
    size_t size = 4;
    if (thumb) {
        uint16_t first = 0;
        std::memcpy(&first, reinterpret_cast<const void*>(pc), 2);
        size = (first >> 11) >= 0x1D ? 4 : 2;
    }
    // The breakpoint overwrites the start of the next instruction in memory, and the original
    // bytes are kept in `saved` so OnTrap can put them back.
    t.patched = reinterpret_cast<uint8_t*>(pc + size);
    t.patched_size = thumb ? 2 : 4;
    SetCodeWritable(t.patched, true);
    CopyBytes(t.saved, t.patched, t.patched_size);
    const uint8_t thumb_breakpoint[2] = {0x00, 0xBE};
    const uint8_t arm_breakpoint[4] = {0x70, 0x00, 0x20, 0xE1};
    CopyBytes(t.patched, thumb ? thumb_breakpoint : arm_breakpoint, t.patched_size);
    // Flushes the instruction cache over the patched bytes, so that the processor runs the
    // breakpoint and not a stale copy.
    __builtin___clear_cache(reinterpret_cast<char*>(t.patched), reinterpret_cast<char*>(t.patched + 4));
#else
#error "no single step for this architecture"
#endif
    // Set last, so a nested fault during the setup above is still handled as a new access.
    t.stepping = true;
}

void OnTrap(int, siginfo_t*, void* context) {
    Tracer& t = g_tracer;
    // A SIGTRAP with no step pending is left alone.
    if (!t.stepping) return;
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    // Clearing the trap flag lets execution run on normally after this one step.
    uc->uc_mcontext.gregs[REG_EFL] &= ~0x100;
#elif defined(__arm__)
    // The signal does not say whether the access stored: a store changes the
    // bytes, unless it wrote what was there. A response access that changed
    // nothing runs once more from the same registers over the bytes turned,
    // which a store of any value changes. (The response's bytes are the
    // writer's to choose; the request's are not turned, and a store there is
    // a misuse whichever way it is counted.)
    t.current.write = !SameBytes(t.window_at, t.window, t.window_length);
    if (!t.current.write && !t.again && t.current.where == SharedAccess::kResponse) {
        t.again = true;
        for (size_t i = 0; i < t.window_length; ++i) t.window[i] = static_cast<uint8_t>(~t.window[i]);
        CopyBytes(t.window_at, t.window, t.window_length);
        RestoreRegisters(uc->uc_mcontext, t.at_fault);
        return;  // the breakpoint after the instruction stays
    }
    // Puts the original instruction back, flushes the cache, makes the code read-only again and
    // resumes at that instruction, which the breakpoint had stood in for.
    CopyBytes(t.patched, t.saved, t.patched_size);
    __builtin___clear_cache(reinterpret_cast<char*>(t.patched), reinterpret_cast<char*>(t.patched + 4));
    SetCodeWritable(t.patched, false);
    uc->uc_mcontext.arm_pc = reinterpret_cast<uintptr_t>(t.patched);
#endif
    t.stepping = false;
    // The callback runs while the pages are still open, so the writer it plays can change either
    // buffer. Closing the pages afterwards makes the next access fault.
    t.accesses->push_back(t.current);
    if (*t.after) (*t.after)(t.current);
    Protect(PROT_NONE);
}

}  // namespace

SharedPages::SharedPages(uint32_t request_size, uint32_t response_size)
    : request_size_(request_size), response_size_(response_size) {
    const size_t page = PageSize();
    // A trapping page before, between and after the two buffers (two after
    // the response: a string read on past it stops in them).
    const size_t request_pages = Pages(request_size);
    const size_t response_pages = Pages(response_size);
    // The layout is a guard page, the request pages, a guard page, the response pages and two
    // guard pages. For example, with 4096-byte pages, a 100-byte request and a 5000-byte response,
    // that is 1 + 1 + 1 + 2 + 2 = 7 pages, or 28672 bytes.
    length_ = (1 + request_pages + 1 + response_pages + 2) * page;
    void* mapped = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("no memory for the shared pages");
    base_ = static_cast<uint8_t*>(mapped);
    // Each buffer sits flush against the end of its last page, so its first byte past the end lies
    // in a guard page. In the example, the request starts at offset 8192 - 100 = 8092 and the
    // response at 20480 - 5000 = 15480.
    request_ = base_ + (1 + request_pages) * page - request_size;
    response_ = base_ + (1 + request_pages + 1 + response_pages) * page - response_size;
}

SharedPages::~SharedPages() { munmap(base_, length_); }

std::vector<SharedAccess> SharedPages::Trace(const std::function<void()>& call,
                                             const std::function<void(const SharedAccess&)>& after) {
    std::vector<SharedAccess> accesses;
    // Reserved up front, so the push_back inside OnTrap does not reallocate during the first 65536
    // accesses.
    accesses.reserve(1 << 16);
    Tracer& t = g_tracer;
    // Reset, so that no field left from an earlier trace carries over.
    t = Tracer{};
    t.pages = this;
    t.base = base_;
    t.length = length_;
    t.request_size = request_size_;
    t.accesses = &accesses;
    t.after = &after;
    struct sigaction segv {};
    segv.sa_sigaction = OnSegv;
    segv.sa_flags = SA_SIGINFO;
    sigemptyset(&segv.sa_mask);
    // SIGTRAP gets the same flags and empty mask as SIGSEGV; only the handler differs.
    struct sigaction trap = segv;
    trap.sa_sigaction = OnTrap;
    // The previous handlers are saved so that OnSegv can hand off a fault to them and so that they
    // can be restored at the end.
    sigaction(SIGSEGV, &segv, &t.previous_segv);
    sigaction(SIGTRAP, &trap, &t.previous_trap);
    // The pages trap only while `call` runs. Afterwards they are reopened so the test can read
    // them freely.
    Protect(PROT_NONE);
    call();
    Protect(PROT_READ | PROT_WRITE);
    sigaction(SIGSEGV, &t.previous_segv, nullptr);
    sigaction(SIGTRAP, &t.previous_trap, nullptr);
    // Cleared, so that AccessesSoFar reports 0 once no trace is running.
    t = Tracer{};
    return accesses;
}

CommandTrace TraceCommand(SharedPages& pages, const std::function<void()>& call,
                          const std::function<void(const SharedAccess&)>& after) {
    CommandTrace trace;
    // The hook notes only the access count at the first log line; later lines leave first_line
    // unchanged. If nothing logs, first_line stays SIZE_MAX, and only `answering` can flag request
    // reads.
    qsee_test::SetLogHook([&trace](const qsee_test::LogLine&) {
        if (trace.first_line == SIZE_MAX) trace.first_line = SharedPages::AccessesSoFar();
    });
    trace.accesses = pages.Trace(call, after);
    qsee_test::SetLogHook(nullptr);
    return trace;
}

std::vector<std::string> SharedMisuses(const CommandTrace& trace, size_t limit) {
    const std::vector<SharedAccess>& accesses = trace.accesses;
    const size_t first_line = trace.first_line;
    std::vector<std::string> misuses;
    bool answering = false;
    // Stops scanning as soon as `limit` complaints are collected, so the result can stay shorter
    // than the full list of misuses.
    for (size_t i = 0; i < accesses.size() && misuses.size() < limit; ++i) {
        const SharedAccess& a = accesses[i];
        const std::string at = std::to_string(a.offset);
        if (a.where == SharedAccess::kOutside) {
            misuses.push_back("touched outside both buffers at response offset " + at);
        } else if (a.where == SharedAccess::kResponse) {
            // `answering` turns on at the first response access and never turns off, so every
            // later request access counts.
            answering = true;
            // Stores to the response are the answer; only loads from it are reported.
            if (!a.write) misuses.push_back("read the response at " + at);
        } else if (answering || i >= first_line) {
            misuses.push_back("read the request after its copy, at " + at);
        }
    }
    return misuses;
}

// Returns 0 when no trace is running, which is also the case after Trace has reset g_tracer.
size_t SharedPages::AccessesSoFar() { return g_tracer.accesses != nullptr ? g_tracer.accesses->size() : 0; }

}  // namespace fp_test
