/*
 * Fills a connected region of equal 8-bit pixels one horizontal run at a time. FloodFillRegion
 * fills the seed's run, then repeatedly pops a pending segment from SegmentQueue, adds it to the
 * area and bounds, and scans the neighbouring rows for more pixels of the old value, filling each
 * run it meets and queueing it. The queue starts on the caller's ring and moves to a doubled block
 * of its own when full; it frees that block on destruction.
 */
#include "flood_fill.h"

#include <algorithm>
#include <cstddef>

#include "kitbase.h"
#include "osim_types.h"
#include "plane_view.h"

namespace {

constexpr int32_t kMaxRingCapacity = 1 << 26;

// FIFO of pending segments over the caller's ring, moving to a larger block of
// its own when full so that no pending segment is ever overwritten.
class SegmentQueue {
public:
    SegmentQueue(FillSegment* ring, int32_t capacity) : ring_(ring), capacity_(capacity) {}
    ~SegmentQueue() { MMemFree(nullptr, owned_); }
    // Copying is disabled because two copies would free the same owned block.
    SegmentQueue(const SegmentQueue&) = delete;
    SegmentQueue& operator=(const SegmentQueue&) = delete;

    bool Push(const FillSegment& s) {
        if (count_ == capacity_ && !Grow()) return false;
        ring_[(head_ + count_) % capacity_] = s;
        ++count_;
        return true;
    }
    bool Empty() const { return count_ == 0; }
    FillSegment Pop() {
        const FillSegment s = ring_[head_];
        head_ = (head_ + 1) % capacity_;
        --count_;
        return s;
    }

private:
    bool Grow() {
        // Capacity is never doubled past kMaxRingCapacity, which also keeps the doubled count and
        // its byte size in range.
        if (capacity_ > kMaxRingCapacity / 2) return false;
        const int32_t capacity = capacity_ * 2;
        auto* block = static_cast<FillSegment*>(MMemAlloc(nullptr, sizeof(FillSegment) * static_cast<size_t>(capacity)));
        if (block == nullptr) return false;
        // Pending segments are unwrapped in queue order, so head restarts at 0: capacity 4, head 3
        // and count 4 move slots 3, 0, 1, 2 to slots 0..3.
        for (int32_t i = 0; i < count_; ++i) block[i] = ring_[(head_ + i) % capacity_];
        MMemFree(nullptr, owned_);
        owned_ = block;
        ring_ = block;
        capacity_ = capacity;
        head_ = 0;
        return true;
    }

    FillSegment* ring_;
    int32_t capacity_;
    FillSegment* owned_ = nullptr;
    int32_t head_ = 0;
    int32_t count_ = 0;
};

}  // namespace

int32_t FloodFillRegion(uint8_t* plane, int32_t pitch, int32_t width, int32_t height, int32_t seedX,
                        int32_t seedY, int32_t newValue, FillRegion* report, FillSegment* ring,
                        int32_t capacity, int32_t connectivity) {
    if (plane == nullptr || ring == nullptr || capacity < 1 || width < 1 || width > kFillMaxSide ||
        height < 1 || height > kFillMaxSide || seedX < 0 || seedX >= width || seedY < 0 ||
        seedY >= height) {
        return OSP_ERR_INVALID_ARG;
    }
    const uint8_t fill = static_cast<uint8_t>(newValue);
    const uint8_t old = PlaneRow(plane, seedY, pitch)[seedX];
    // Filled pixels would still equal the old value, so the scans would keep finding the same
    // runs; such a seed is refused before anything is written.
    if (old == fill) return OSP_ERR_INVALID_ARG;
    // With 8-connectivity, c widens each scanned span by one column on both sides so that diagonal
    // neighbours are reached.
    const int32_t c = static_cast<int8_t>(connectivity) == 8 ? 1 : 0;

    // Fills the run of `old` pixels through column x of row y; returns its ends.
    const auto fillRun = [&](uint8_t* row, int32_t x, int32_t* runL, int32_t* runR) {
        int32_t l = x;
        int32_t r = x;
        row[x] = fill;
        while (r + 1 < width && row[r + 1] == old) row[++r] = fill;
        while (l > 0 && row[l - 1] == old) row[--l] = fill;
        *runL = l;
        *runR = r;
    };

    SegmentQueue queue(ring, capacity);
    int32_t left = 0;
    int32_t right = 0;
    fillRun(PlaneRow(plane, seedY, pitch), seedX, &left, &right);
    FillRegion region{0, left, seedY, right, seedY};
    // The seed segment's parent range [right + 1, right] is empty, so the parent-row spans cover l
    // - c .. r + c and both neighbouring rows are scanned in full.
    queue.Push({static_cast<uint16_t>(seedY), static_cast<uint16_t>(left), static_cast<uint16_t>(right),
                static_cast<uint16_t>(right + 1), static_cast<uint16_t>(right), 1});

    while (!queue.Empty()) {
        const FillSegment s = queue.Pop();
        // A segment is queued only for a run just turned from the old value to the fill value, so
        // each filled pixel is counted once.
        region.area += s.r - s.l + 1;
        region.left = std::min<int32_t>(region.left, s.l);
        region.right = std::max<int32_t>(region.right, s.r);
        region.top = std::min<int32_t>(region.top, s.y);
        region.bottom = std::max<int32_t>(region.bottom, s.y);

        // The far row over the whole run, then the parent row beside the parent run.
        const int32_t spans[3][3] = {{-s.dir, s.l - c, s.r + c},
                                     {s.dir, s.l - c, s.prevl - 1},
                                     {s.dir, s.prevr + 1, s.r + c}};
        for (const auto& span : spans) {
            const int32_t y = s.y + span[0];
            if (y < 0 || y >= height) continue;
            uint8_t* row = PlaneRow(plane, y, pitch);
            const int32_t last = std::min(span[2], width - 1);
            for (int32_t x = std::max(span[1], 0); x <= last;) {
                if (row[x] != old) {
                    ++x;
                    continue;
                }
                int32_t runL = 0;
                int32_t runR = 0;
                fillRun(row, x, &runL, &runR);
                // The new segment records this run as its parent and points back toward row s.y,
                // so its own scan of that row skips the run already filled.
                if (!queue.Push({static_cast<uint16_t>(y), static_cast<uint16_t>(runL),
                                 static_cast<uint16_t>(runR), s.l, s.r,
                                 static_cast<int16_t>(-span[0])})) {
                    // The plane keeps the pixels filled so far and report is left unwritten; the
                    // queue's destructor releases any block it took.
                    return OSP_ERR_NO_MEMORY;
                }
                x = runR + 2;  // the pixel after a run cannot hold the old value
            }
        }
    }
    if (report != nullptr) *report = region;
    return OSP_OK;
}
