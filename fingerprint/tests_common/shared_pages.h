// A request and a response in normal-world pages of which a test sees every
// access an application makes: while traced, the pages trap each access, the
// faulting instruction is let through alone (one step: the trap flag on
// x86_64, a breakpoint after it on 32-bit ARM) and recorded, and a callback
// then plays a normal-world writer that rewrites the buffers between any two
// accesses. Each buffer ends at a page end, and the pages around them trap
// too, so an access past either end is seen as well.
#ifndef FP_TESTS_SHARED_PAGES_H
#define FP_TESTS_SHARED_PAGES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fp_test {

struct SharedAccess {
    enum Where { kRequest, kResponse, kOutside };
    Where where;
    int64_t offset;  // from the buffer's first byte (kOutside: from the response's)
    bool write;      // a store (else a load)
};

class SharedPages {
public:
    SharedPages(uint32_t request_size, uint32_t response_size);
    ~SharedPages();
    SharedPages(const SharedPages&) = delete;
    SharedPages& operator=(const SharedPages&) = delete;

    uint8_t* request() const { return request_; }
    uint8_t* response() const { return response_; }
    uint32_t response_size() const { return response_size_; }

    // Runs `call` with every access traced; `after` is called after each
    // access with the pages writable. One trace at a time in a process.
    std::vector<SharedAccess> Trace(const std::function<void()>& call,
                                    const std::function<void(const SharedAccess&)>& after = {});
    // The accesses recorded so far by the running trace.
    static size_t AccessesSoFar();

private:
    uint8_t* base_ = nullptr;
    size_t length_ = 0;
    uint8_t* request_ = nullptr;
    uint32_t request_size_ = 0;
    uint8_t* response_ = nullptr;
    uint32_t response_size_ = 0;
};

// One command traced: its accesses, and how many came before its first log
// line (the handler's copy of the request comes before it).
struct CommandTrace {
    std::vector<SharedAccess> accesses;
    size_t first_line = SIZE_MAX;
};
// `call` (the handler on these pages) traced as by Trace, its first log line
// marked through the secure-world log.
CommandTrace TraceCommand(SharedPages& pages, const std::function<void()>& call,
                          const std::function<void(const SharedAccess&)>& after = {});

// What a command did wrong with the shared pages: a touch outside both
// buffers, a read of the response, a read of the request after the command
// began to answer or to log. At most `limit` lines.
std::vector<std::string> SharedMisuses(const CommandTrace& trace, size_t limit = 4);

}  // namespace fp_test

#endif
