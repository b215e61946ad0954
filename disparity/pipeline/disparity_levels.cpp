#include "disparity_levels.h"

#include <algorithm>
#include <cstring>

#include "kitbase.h"

namespace {

constexpr int kLevels = 256;

struct LevelStats {
    int64_t hist[kLevels] = {};
    bool suspect[kLevels] = {};
};

// Decides one run of levels [first, last] by its total count.
void JudgeRun(LevelStats& s, int first, int last, int64_t minRun, int64_t maxKeep) {
    int64_t total = 0;
    for (int l = first; l <= last; ++l) total += s.hist[l];
    for (int l = first; l <= last; ++l) {
        if (total < minRun) s.hist[l] = 0;  // removed
        if (total < maxKeep) s.suspect[l] = true;
    }
}

// The most frequent level of `counts` in [1, below) (lowest on ties), or -1.
int MostFrequent(const int32_t* counts, int below) {
    int best = -1;
    for (int l = 1; l < below; ++l) {
        if (counts[l] > 0 && (best < 0 || counts[l] > counts[best])) best = l;
    }
    return best;
}

// Adds the pixels of rows [y0, y1) x columns [x0, x1) to the window counts.
void AddRect(const cv::Mat& map, int y0, int y1, int x0, int x1, int32_t* counts) {
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = map.ptr<uint8_t>(y);
        for (int x = x0; x < x1; ++x) ++counts[row[x]];
    }
}

// A pixel of a suspect level takes the most frequent level of a growing
// window around it, or the most frequent one below that, whichever is first
// not suspect. Returns the new level, or -1 when none is found up to radius 60.
int ReplacementLevel(const cv::Mat& map, int x, int y, const LevelStats& s) {
    int32_t counts[kLevels] = {};
    // The window of radius r is [y - r, y + r) x [x - r, x + r), clipped; it
    // grows by adding the ring between consecutive radii.
    int top = y, bottom = y, left = x, right = x;
    for (int r = 32; r <= 60; r += 4) {
        const int t = std::max(y - r, 0), b = std::min(y + r, map.rows);
        const int l = std::max(x - r, 0), rt = std::min(x + r, map.cols);
        AddRect(map, t, top, l, rt, counts);         // rows above the old window
        AddRect(map, bottom, b, l, rt, counts);      // rows below it
        AddRect(map, top, bottom, l, left, counts);  // left of it, old rows
        AddRect(map, top, bottom, right, rt, counts);
        top = t;
        bottom = b;
        left = l;
        right = rt;

        const int best = MostFrequent(counts, kLevels);
        if (best < 0) continue;
        if (!s.suspect[best]) return best;
        const int below = MostFrequent(counts, best);
        if (below >= 0 && !s.suspect[below]) return below;
    }
    return -1;
}

}  // namespace

void CleanDisparityLevels(cv::Mat& map, cv::Mat& confidence) {
    CV_Assert(map.type() == CV_8UC1 && confidence.type() == CV_32SC1 && map.size() == confidence.size());
    LevelStats s;
    for (int y = 0; y < map.rows; ++y) {
        const uint8_t* row = map.ptr<uint8_t>(y);
        for (int x = 0; x < map.cols; ++x) ++s.hist[row[x]];
    }
    const int64_t n = static_cast<int64_t>(map.total()) - s.hist[0];
    const int64_t minRun = std::max<int64_t>(4, static_cast<int64_t>(static_cast<float>(n) * 0.002f));
    const int64_t maxKeep = std::max<int64_t>(200, static_cast<int64_t>(static_cast<float>(n) * 0.01f));

    // Runs of consecutive present levels: starts from 1 up to 127 forwards,
    // ends from 255 down to 129 backwards (such a run may reach level 0).
    for (int l = 1; l <= 127;) {
        if (s.hist[l] == 0) {
            ++l;
            continue;
        }
        const int first = l;
        while (l < kLevels && s.hist[l] > 0) ++l;
        JudgeRun(s, first, l - 1, minRun, maxKeep);
    }
    for (int l = 255; l > 128;) {
        if (s.hist[l] == 0) {
            --l;
            continue;
        }
        const int last = l;
        while (l >= 0 && s.hist[l] > 0) --l;
        JudgeRun(s, l + 1, last, minRun, maxKeep);
    }

    for (int y = 0; y < map.rows; ++y) {
        uint8_t* row = map.ptr<uint8_t>(y);
        int32_t* conf = confidence.ptr<int32_t>(y);
        for (int x = 0; x < map.cols; ++x) {
            const int level = row[x];
            if (s.hist[level] == 0) {
                row[x] = 0;
                conf[x] = 0;
            } else if (s.suspect[level]) {
                const int replacement = ReplacementLevel(map, x, y, s);
                if (replacement >= 0) {
                    --s.hist[level];
                    ++s.hist[replacement];
                    row[x] = static_cast<uint8_t>(replacement);
                }
            }
        }
    }

    // The scale's sense: keep it only when the mass gathers at one level.
    int lo = 255, hi = -1;
    int64_t sum = 0;
    for (int l = 4; l < kLevels; ++l) {
        sum += s.hist[l];
        if (sum >= minRun) {
            lo = l;
            break;
        }
    }
    sum = 0;
    for (int l = 252; l >= 0; --l) {
        sum += s.hist[l];
        if (sum >= minRun) {
            hi = l;
            break;
        }
    }
    if (hi >= 0 && hi == lo) return;
    for (int y = 0; y < map.rows; ++y) {
        uint8_t* row = map.ptr<uint8_t>(y);
        for (int x = 0; x < map.cols; ++x) {
            if (row[x] != 0) row[x] = static_cast<uint8_t>(255 - row[x]);
        }
    }
}

void FillHolesAlongRows(cv::Mat& map) {
    CV_Assert(map.type() == CV_8UC1);
    for (int y = 0; y < map.rows; ++y) {
        uint8_t* row = map.ptr<uint8_t>(y);
        for (int x = 1; x < map.cols; ++x) {
            if (row[x] == 0) row[x] = row[x - 1];
        }
        for (int x = map.cols - 2; x >= 0; --x) {
            if (row[x] == 0) row[x] = row[x + 1];
        }
    }
}

void StretchInvertMap(cv::Mat& map) {
    CV_Assert(map.type() == CV_8UC1);
    uint32_t hist[kLevels] = {};
    uint32_t count = 0;
    for (int y = 0; y < map.rows; y += 2) {
        const uint8_t* row = map.ptr<uint8_t>(y);
        for (int x = 0; x < map.cols; x += 2) {
            ++hist[row[x]];
            ++count;
        }
    }
    const uint32_t cut = static_cast<uint32_t>(static_cast<float>(count) * 0.0001f);
    int lo = 255, hi = 0;
    uint32_t cumulative = 0;
    for (int l = 0; l < kLevels; ++l) {
        cumulative += hist[l];
        if (cumulative >= cut) {
            lo = l;
            break;
        }
    }
    cumulative = 0;
    for (int l = 255; l >= 0; --l) {
        cumulative += hist[l];
        if (cumulative >= cut) {
            hi = l;
            break;
        }
    }
    const int span = (hi - lo) & 0xFF;
    if (span == 0) return;
    const int target = hi > 175 ? span : (176 - lo) & 0xFF;
    for (int y = 0; y < map.rows; ++y) {
        uint8_t* row = map.ptr<uint8_t>(y);
        for (int x = 0; x < map.cols; ++x) {
            const int clipped = std::min(std::max(static_cast<int>(row[x]), lo), hi);
            const int v = lo + (clipped - lo) * target / span;
            row[x] = static_cast<uint8_t>(v < 0 ? 255 : v > 255 ? 0 : 255 - v);
        }
    }
}

namespace {

// One colour key's statistics in a band. The count is 32-bit: a band of 64
// rows of one colour holds more pixels than 16 bits can count.
struct ColourKeyEntry {
    int32_t count;
    int32_t mode;
    uint32_t bins[32];  // bin b counts levels 8b to 8b + 7
};

constexpr int kColourKeys = 4096;
constexpr int kBandRows = 64;

int ColourKey(const uint8_t* bgr) { return ((bgr[2] >> 4) << 8) | (bgr[1] & 0xF0) | (bgr[0] >> 4); }

}  // namespace

void FillBorderByColour(const cv::Mat& guide, int32_t borderWidth, cv::Mat& map, cv::Mat& confidence) {
    CV_Assert(guide.type() == CV_8UC3 && map.type() == CV_8UC1 && confidence.type() == CV_32SC1 &&
              guide.size() == map.size() && map.size() == confidence.size());
    if (borderWidth <= 3 || borderWidth > guide.cols / 4) return;
    // The table and, after it, the keys a band has touched: only those are
    // examined and cleared for the next band, the rest stay clear.
    void* block = MMemAlloc(nullptr, (sizeof(ColourKeyEntry) + sizeof(int32_t)) * kColourKeys);
    if (block == nullptr) return;  // an improvement only: skipped without its memory
    auto* entries = static_cast<ColourKeyEntry*>(block);
    int32_t* touched = reinterpret_cast<int32_t*>(entries + kColourKeys);
    std::memset(entries, 0, sizeof(ColourKeyEntry) * kColourKeys);
    for (int band = 0; band < guide.rows; band += kBandRows) {
        const int end = std::min(band + kBandRows, guide.rows);
        int32_t touches = 0;
        for (int y = band; y < end; ++y) {
            const uint8_t* g = guide.ptr<uint8_t>(y);
            const uint8_t* m = map.ptr<uint8_t>(y);
            for (int x = borderWidth; x < guide.cols; ++x) {
                if (m[x] == 0) continue;
                const int key = ColourKey(g + 3 * x);
                ColourKeyEntry& e = entries[key];
                if (e.count++ == 0) touched[touches++] = key;
                ++e.bins[m[x] >> 3];
            }
        }
        for (int32_t t = 0; t < touches; ++t) {
            ColourKeyEntry& e = entries[touched[t]];
            if (e.count <= 255) continue;
            int best = 0;
            for (int b = 1; b < 32; ++b) {
                if (e.bins[b] > e.bins[best]) best = b;
            }
            e.mode = 8 * best;
        }
        for (int y = band; y < end; ++y) {
            const uint8_t* g = guide.ptr<uint8_t>(y);
            uint8_t* m = map.ptr<uint8_t>(y);
            int32_t* c = confidence.ptr<int32_t>(y);
            for (int x = 0; x < borderWidth; ++x) {
                if (m[x] != 0) continue;
                const ColourKeyEntry& e = entries[ColourKey(g + 3 * x)];
                if (e.count > 255 && e.mode > 0) {
                    m[x] = static_cast<uint8_t>(e.mode);
                    c[x] = 1024;
                }
            }
        }
        for (int32_t t = 0; t < touches; ++t) std::memset(&entries[touched[t]], 0, sizeof(ColourKeyEntry));
    }
    MMemFree(nullptr, block);
}
