#include "kitbase.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "kitbase_test.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_calls{0};
// Allocation number (in g_calls terms) that fails; 0 when disarmed.
std::atomic<int64_t> g_failAt{0};
std::atomic<bool> g_offsetBlocks{false};
// Blocks handed out 8 bytes past a 16-byte boundary, and the start of the
// allocation each lies in; g_offsetCount says whether the map needs a look.
std::mutex g_offsetMutex;
std::unordered_map<void*, void*> g_offsetBase;
std::atomic<int64_t> g_offsetCount{0};

void* OffsetBlock(size_t size) {
    void* base = std::malloc(size + 32);
    if (base == nullptr) return nullptr;
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(base) + 8 + 15) & ~static_cast<uintptr_t>(15);
    void* block = reinterpret_cast<void*>(aligned + 8);
    std::lock_guard<std::mutex> lock(g_offsetMutex);
    g_offsetBase[block] = base;
    g_offsetCount.fetch_add(1);
    return block;
}

}  // namespace

void* MMemAlloc(void* /*context*/, size_t size) {
    const int64_t call = g_calls.fetch_add(1) + 1;
    int64_t failAt = g_failAt.load();
    if (failAt != 0 && call == failAt && g_failAt.compare_exchange_strong(failAt, 0)) {
        return nullptr;
    }
    // A zero-byte request still yields a distinct block that MMemFree accepts.
    void* block = g_offsetBlocks.load() ? OffsetBlock(size) : std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        g_live.fetch_add(1);
    }
    return block;
}

void MMemFree(void* /*context*/, void* block) {
    if (block == nullptr) {
        return;
    }
    g_live.fetch_sub(1);
    if (g_offsetCount.load() != 0) {
        std::lock_guard<std::mutex> lock(g_offsetMutex);
        const auto it = g_offsetBase.find(block);
        if (it != g_offsetBase.end()) {
            block = it->second;
            g_offsetBase.erase(it);
            g_offsetCount.fetch_sub(1);
        }
    }
    std::free(block);
}

void MMemSet(void* block, uint8_t value, size_t size) {
    if (block != nullptr && size != 0) {
        std::memset(block, value, size);
    }
}

void MMemCpy(void* destination, const void* source, size_t size) {
    if (destination != nullptr && source != nullptr && size != 0) {
        std::memcpy(destination, source, size);
    }
}

void KitbaseFailAllocation(int32_t n) {
    g_failAt.store(n > 0 ? g_calls.load() + n : 0);
}

void KitbaseOffsetBlocks(int32_t on) { g_offsetBlocks.store(on != 0); }

int64_t KitbaseLiveBlocks(void) { return g_live.load(); }

int64_t KitbaseAllocationCalls(void) { return g_calls.load(); }
