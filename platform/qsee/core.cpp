// Applications, heap, log, virtual clock, random bytes, serial number and
// settings of the stand-in.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <unordered_map>

#include "internal.h"

namespace qsee_internal {

// Recursive because locked entry points call other locking functions on the same thread. Examples
// are Reset, encapsulation calling RunningApp, and a log hook that logs again.
std::recursive_mutex& Mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {

// `blocks` maps each live block to its requested size. `allocations` counts every qsee_malloc
// call, failed ones included. A `cap` of 0 means no limit.
struct AppHeap {
    std::unordered_map<void*, size_t> blocks;
    int64_t live_bytes = 0;
    int64_t allocations = 0;
    int64_t cap = 0;
    qsee_test::Trigger fail;
};

struct App {
    AppHeap heap;
    std::map<std::string, std::vector<uint8_t>> settings;
};

struct Core {
    // The name every per-application call falls back to when given an empty name.
    std::string running = "host";
    // Applications by name, made on first use.
    std::map<std::string, App> apps;
    std::vector<qsee_test::LogLine> log;
    bool echo = false;
    std::function<void(const qsee_test::LogLine&)> log_hook;
    std::vector<uint8_t> freed_watch;
    bool continue_after_refused_free = false;
    std::vector<qsee_test::RefusedFree> refused_frees;
    int64_t freed_holding = 0;
    uint64_t now_us = 0;
    std::deque<uint64_t> script;
    qsee_test::RandomMode random_mode = qsee_test::RandomMode::Seeded;
    // A fixed seed makes Seeded bytes repeat from run to run; ResetCore reseeds with the same
    // value.
    std::mt19937_64 rng{0x5EC0DE};
    std::deque<uint8_t> given;
    uint32_t serial = 0x1234ABCDu;
    bool serial_fails = false;
};

Core& C() {
    static Core core;
    return core;
}

// An empty name selects the running application. std::map's operator[] creates the application on
// first use.
App& AppNamed(const std::string& name) { return C().apps[name.empty() ? C().running : name]; }

// Aborts unless ContinueAfterRefusedFrees is on. In that case the refusal is recorded, the caller
// returns and the block is left as it was.
void Refuse(const char* what, const void* block) {
    std::fprintf(stderr, "qsee stand-in: %s %p (application \"%s\")\n", what, block, C().running.c_str());
    if (!C().continue_after_refused_free) std::abort();
    C().refused_frees.push_back({block, what});
}

}  // namespace

// Given mode fails without using any queued bytes when fewer than `length` remain. Seeded mode
// takes the top byte of one 64-bit draw per output byte, so 4 bytes advance the generator 4 steps.
bool DrawRandom(uint8_t* out, size_t length) {
    Lock lock(Mutex());
    Core& c = C();
    switch (c.random_mode) {
        case qsee_test::RandomMode::Fail:
            return false;
        case qsee_test::RandomMode::Zero:
            std::memset(out, 0, length);
            return true;
        case qsee_test::RandomMode::Given:
            if (c.given.size() < length) return false;
            for (size_t i = 0; i < length; ++i) {
                out[i] = c.given.front();
                c.given.pop_front();
            }
            return true;
        case qsee_test::RandomMode::Seeded:
            for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(c.rng() >> 56);
            return true;
    }
    return false;
}

void AdvanceClockUs(uint64_t us) {
    Lock lock(Mutex());
    C().now_us += us;
}

// Every live block of every application is freed here, so a pointer from before a reset is refused
// by qsee_free afterwards.
void ResetCore() {
    Core& c = C();
    for (auto& [name, app] : c.apps) {
        for (const auto& [block, size] : app.heap.blocks) std::free(block);
    }
    c.apps.clear();
    c.running = "host";
    c.log.clear();
    c.echo = false;
    c.log_hook = nullptr;
    c.freed_watch.clear();
    c.continue_after_refused_free = false;
    c.refused_frees.clear();
    c.freed_holding = 0;
    c.now_us = 0;
    c.script.clear();
    c.random_mode = qsee_test::RandomMode::Seeded;
    c.rng.seed(0x5EC0DE);
    c.given.clear();
    c.serial = 0x1234ABCDu;
    c.serial_fails = false;
}

}  // namespace qsee_internal

using namespace qsee_internal;

extern "C" {

void* qsee_malloc(size_t size) {
    Lock lock(Mutex());
    AppHeap& heap = AppNamed("").heap;
    // Counted before the fault check, so a failed attempt still advances both the count and the
    // trigger.
    ++heap.allocations;
    if (heap.fail.Fire()) return nullptr;
    // Testing `size > cap` first keeps `cap - size` from going negative. For example, with cap 100
    // and 60 live bytes, a 50-byte request is refused (60 > 50) and a 40-byte one is allowed.
    if (heap.cap != 0 && (size > static_cast<uint64_t>(heap.cap) ||
                          heap.live_bytes > heap.cap - static_cast<int64_t>(size))) {
        return nullptr;
    }
    // A zero-byte request gets a distinct 1-byte block but is recorded as 0 bytes.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    // Fills the block with kHeapFill so code that reads memory before writing it sees a known
    // pattern.
    std::memset(block, qsee_test::kHeapFill, size);
    heap.blocks.emplace(block, size);
    heap.live_bytes += static_cast<int64_t>(size);
    return block;
}

void qsee_free(void* block) {
    if (block == nullptr) return;
    Lock lock(Mutex());
    AppHeap& heap = AppNamed("").heap;
    const auto it = heap.blocks.find(block);
    // A block owned by another application gets its own message; anything else is treated as not
    // live.
    if (it == heap.blocks.end()) {
        for (const auto& [name, app] : C().apps) {
            if (app.heap.blocks.count(block) != 0) {
                Refuse("qsee_free of another application's block", block);
                return;
            }
        }
        Refuse("qsee_free of a block that is not live (double or foreign free)", block);
        return;
    }
    const std::vector<uint8_t>& watch = C().freed_watch;
    const auto* bytes = static_cast<const uint8_t*>(block);
    // Scans the block's contents for the watched pattern before releasing it and counts each block
    // that still holds it.
    if (!watch.empty() && std::search(bytes, bytes + it->second, watch.begin(), watch.end()) != bytes + it->second) {
        ++C().freed_holding;
    }
    heap.live_bytes -= static_cast<int64_t>(it->second);
    heap.blocks.erase(it);
    std::free(block);
}

void qsee_log(uint8_t level, const char* format, ...) {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures and uses a copy, because it consumes the argument list the
    // second pass needs.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0u, '\0');
    // The size passed includes the terminator, which lands in std::string's own terminating slot.
    // A negative count leaves the text empty.
    if (n > 0) std::vsnprintf(&text[0], text.size() + 1, format, args);
    va_end(args);
    Lock lock(Mutex());
    if (C().echo) std::fprintf(stderr, "[%s:%u] %s\n", C().running.c_str(), level, text.c_str());
    C().log.push_back({C().running, level, std::move(text)});
    if (!C().log_hook) return;
    // Copies of both: the hook may log in turn.
    const auto hook = C().log_hook;
    hook(qsee_test::LogLine(C().log.back()));
}

// Each call takes one scripted increment, if any, before reading the clock. The result is
// truncated to milliseconds: a script of {1500} from 0 returns 1.
uint64_t qsee_get_uptime(void) {
    Lock lock(Mutex());
    Core& c = C();
    if (!c.script.empty()) {
        c.now_us += c.script.front();
        c.script.pop_front();
    }
    return c.now_us / 1000u;
}

// Advances the virtual clock without sleeping.
void qsee_wait_ms(uint32_t ms) { AdvanceClockUs(static_cast<uint64_t>(ms) * 1000u); }

int32_t qsee_get_random_bytes(void* buffer, uint32_t length) {
    // A null buffer is accepted only with length 0.
    if (buffer == nullptr && length != 0) return QSEE_ERROR_BAD_ARGUMENT;
    return DrawRandom(static_cast<uint8_t*>(buffer), length) ? QSEE_SUCCESS : QSEE_ERROR;
}

int32_t qsee_read_serial_num(uint32_t* serial) {
    if (serial == nullptr) return QSEE_ERROR_BAD_ARGUMENT;
    Lock lock(Mutex());
    if (C().serial_fails) return QSEE_ERROR;
    *serial = C().serial;
    return QSEE_SUCCESS;
}

// Settings belong to the running application. `*length` is set even when the buffer is too small,
// so a call with a null buffer and capacity 0 reports the size.
int32_t qsee_get_setting(const char* name, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
    if (name == nullptr || length == nullptr) return QSEE_ERROR_BAD_ARGUMENT;
    Lock lock(Mutex());
    const auto& settings = AppNamed("").settings;
    const auto it = settings.find(name);
    if (it == settings.end()) return QSEE_ERROR_NOT_FOUND;
    const std::vector<uint8_t>& value = it->second;
    *length = static_cast<uint32_t>(value.size());
    if (value.size() > capacity || (buffer == nullptr && !value.empty())) return QSEE_ERROR_BUFFER_TOO_SMALL;
    if (!value.empty()) std::memcpy(buffer, value.data(), value.size());
    return QSEE_SUCCESS;
}

}  // extern "C"

namespace qsee_test {

// Fires on the countdown-th call. With countdown 3, calls one and two lower it to 2 and 1, and the
// third fires. A non-sticky trigger then drops to 0 and stays silent; a sticky one stays at 1 and
// fires on every later call. Zero or negative means disarmed.
bool Trigger::Fire() {
    if (countdown <= 0) return false;
    if (countdown > 1) {
        --countdown;
        return false;
    }
    if (!sticky) countdown = 0;
    return true;
}

// Runs under one lock so no call sees a partly reset state.
void Reset() {
    Lock lock(Mutex());
    ResetCore();
    ResetCrypto();
    ResetFiles();
    ResetComm();
    ResetSpi();
}

void SetRunningApp(const std::string& name) {
    Lock lock(Mutex());
    C().running = name;
}

std::string RunningApp() {
    Lock lock(Mutex());
    return C().running;
}

// The destructor restores the previous name, so nested scopes unwind in order.
AppScope::AppScope(const std::string& name) : previous_(RunningApp()) { SetRunningApp(name); }
AppScope::~AppScope() { SetRunningApp(previous_); }

// Creates the application if it is missing. The fields are live block count, live bytes, then
// total allocation calls.
HeapStats Heap(const std::string& app) {
    Lock lock(Mutex());
    const AppHeap& heap = AppNamed(app).heap;
    return {static_cast<int64_t>(heap.blocks.size()), heap.live_bytes, heap.allocations};
}

// The count starts at this call and covers only qsee_malloc calls made while `app` is running.
void FailAllocation(int64_t n, bool and_every_later, const std::string& app) {
    Lock lock(Mutex());
    AppNamed(app).heap.fail = {n, and_every_later};
}

void SetHeapCap(int64_t bytes, const std::string& app) {
    Lock lock(Mutex());
    AppNamed(app).heap.cap = bytes;
}

// Frees directly, with no refusal or watch checks, and keeps the allocation count.
int64_t ReleaseHeap(const std::string& app) {
    Lock lock(Mutex());
    AppHeap& heap = AppNamed(app).heap;
    const int64_t count = static_cast<int64_t>(heap.blocks.size());
    for (const auto& [block, size] : heap.blocks) std::free(block);
    heap.blocks.clear();
    heap.live_bytes = 0;
    return count;
}

// Resets the count. An empty pattern turns the watch off.
void WatchFreedBlocks(const std::vector<uint8_t>& pattern) {
    Lock lock(Mutex());
    C().freed_watch = pattern;
    C().freed_holding = 0;
}

int64_t FreedBlocksHoldingPattern() {
    Lock lock(Mutex());
    return C().freed_holding;
}

void ContinueAfterRefusedFrees(bool on) {
    Lock lock(Mutex());
    C().continue_after_refused_free = on;
}

std::vector<RefusedFree> RefusedFrees() {
    Lock lock(Mutex());
    return C().refused_frees;
}

std::vector<LogLine> LogLines() {
    Lock lock(Mutex());
    return C().log;
}

void ClearLog() {
    Lock lock(Mutex());
    C().log.clear();
}

void EchoLog(bool on) {
    Lock lock(Mutex());
    C().echo = on;
}

void SetLogHook(std::function<void(const LogLine&)> hook) {
    Lock lock(Mutex());
    C().log_hook = std::move(hook);
}

// Matches a substring of any logged line.
bool Logged(const std::string& text) {
    Lock lock(Mutex());
    for (const LogLine& line : C().log) {
        if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
}

uint64_t NowUs() {
    Lock lock(Mutex());
    return C().now_us;
}

void SetNowUs(uint64_t us) {
    Lock lock(Mutex());
    C().now_us = us;
}

void AdvanceUs(uint64_t us) { AdvanceClockUs(us); }

// Replaces any increments still queued.
void ScriptUptimeIncrementsUs(const std::vector<uint64_t>& increments) {
    Lock lock(Mutex());
    C().script.assign(increments.begin(), increments.end());
}

void SetRandomMode(RandomMode mode) {
    Lock lock(Mutex());
    C().random_mode = mode;
}

void SeedRandom(uint64_t seed) {
    Lock lock(Mutex());
    C().rng.seed(seed);
}

// Also switches to Given mode, replacing any unused bytes.
void GiveRandomBytes(const std::vector<uint8_t>& bytes) {
    Lock lock(Mutex());
    C().random_mode = RandomMode::Given;
    C().given.assign(bytes.begin(), bytes.end());
}

void SetSerialNumber(uint32_t serial) {
    Lock lock(Mutex());
    C().serial = serial;
}

void FailSerialNumber(bool fail) {
    Lock lock(Mutex());
    C().serial_fails = fail;
}

void SetSetting(const std::string& app, const std::string& name, const std::vector<uint8_t>& value) {
    Lock lock(Mutex());
    AppNamed(app).settings[name] = value;
}

void RemoveSetting(const std::string& app, const std::string& name) {
    Lock lock(Mutex());
    AppNamed(app).settings.erase(name);
}

}  // namespace qsee_test
