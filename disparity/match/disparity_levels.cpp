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

void CountLevels(const cv::Mat& map, int32_t y0, int32_t y1, int64_t counts[256]) {
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = map.ptr<uint8_t>(y);
        for (int x = 0; x < map.cols; ++x) ++counts[row[x]];
    }
}

void CleanDisparityLevels(cv::Mat& map, cv::Mat& confidence) {
    CV_Assert(map.type() == CV_8UC1 && confidence.type() == CV_32SC1 && map.size() == confidence.size());
    int64_t counts[kLevels] = {};
    CountLevels(map, 0, map.rows, counts);
    CleanCountedLevels(BandEngines(), counts, map, confidence);
}

namespace {

// The pixels of suspect levels, one after another in raster order: each
// looks at the map as the pixels before it have left it.
void ReplaceSuspects(cv::Mat& map, cv::Mat& confidence, LevelStats& s) {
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
}

// Whether the scale is turned round: unless the mass gathers at one level.
bool TurnsRound(const LevelStats& s, int64_t minRun) {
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
    return !(hi >= 0 && hi == lo);
}

}  // namespace

void CleanCountedLevels(const BandEngines& engines, const int64_t counts[256], cv::Mat& map, cv::Mat& confidence) {
    CV_Assert(map.type() == CV_8UC1 && confidence.type() == CV_32SC1 && map.size() == confidence.size());
    LevelStats s;
    std::copy(counts, counts + kLevels, s.hist);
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

    bool suspects = false;
    for (int l = 0; l < kLevels; ++l) suspects = suspects || (s.suspect[l] && s.hist[l] > 0);
    if (suspects) {
        ReplaceSuspects(map, confidence, s);
        if (!TurnsRound(s, minRun)) return;
        for (int y = 0; y < map.rows; ++y) {
            uint8_t* row = map.ptr<uint8_t>(y);
            for (int x = 0; x < map.cols; ++x) {
                if (row[x] != 0) row[x] = static_cast<uint8_t>(255 - row[x]);
            }
        }
        return;
    }

    // No pixel moves: each level's fate is known beforehand, and the rows are
    // independent.
    const bool turn = TurnsRound(s, minRun);
    uint8_t lut[kLevels];
    bool removed[kLevels];
    for (int l = 0; l < kLevels; ++l) {
        removed[l] = s.hist[l] == 0;
        lut[l] = static_cast<uint8_t>(removed[l] || l == 0 ? 0 : turn ? 255 - l : l);
    }
    RunBands(engines, CountedBands(kLevelBands, map.rows), map.rows, [&](const BandRows& band) {
        for (int y = band.first; y < band.end; ++y) {
            uint8_t* row = map.ptr<uint8_t>(y);
            int32_t* conf = confidence.ptr<int32_t>(y);
            for (int x = 0; x < map.cols; ++x) {
                const uint8_t level = row[x];
                if (removed[level]) conf[x] = 0;
                row[x] = lut[level];
            }
        }
    });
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

// One wanted colour key's statistics in a band. The count is 32-bit: a band
// of 64 rows of one colour can hold more pixels than 16 bits can count.
struct ColourKeyEntry {
    int32_t count;
    int32_t mode;       // level of the fullest bin when count > 255, else 0
    uint32_t bins[32];  // bin b counts levels 8b to 8b + 7
};

constexpr int kColourKeys = 4096;
constexpr int kBandRows = 64;

int ColourKey(const uint8_t* bgr) { return ((bgr[2] >> 4) << 8) | (bgr[1] & 0xF0) | (bgr[0] >> 4); }

// One task's work area: the entry of each key (-1: not wanted), the wanted
// keys in order, and their entries (no more than a band's border pixels).
struct FillScratch {
    int16_t* slots;
    int16_t* keys;
    ColourKeyEntry* entries;
};

size_t FillScratchBytes(int32_t borderWidth) {
    const size_t entries = static_cast<size_t>(std::min(kColourKeys, kBandRows * borderWidth));
    return 2 * kColourKeys * sizeof(int16_t) + entries * sizeof(ColourKeyEntry);
}

FillScratch CarveFillScratch(uint8_t* block) {
    int16_t* slots = reinterpret_cast<int16_t*>(block);
    return {slots, slots + kColourKeys, reinterpret_cast<ColourKeyEntry*>(slots + 2 * kColourKeys)};
}

// Rows [y0, y1), one band: only the colours of the border's holes are
// counted right of the border, since only they are looked up.
void FillBorderBand(const cv::Mat& guide, int32_t borderWidth, cv::Mat& map, cv::Mat& confidence, int y0, int y1,
                    const FillScratch& w) {
    int32_t wanted = 0;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* g = guide.ptr<uint8_t>(y);
        const uint8_t* m = map.ptr<uint8_t>(y);
        for (int x = 0; x < borderWidth; ++x) {
            if (m[x] != 0) continue;
            const int key = ColourKey(g + 3 * x);
            if (w.slots[key] >= 0) continue;
            w.slots[key] = static_cast<int16_t>(wanted);
            w.keys[wanted] = static_cast<int16_t>(key);
            w.entries[wanted] = ColourKeyEntry{};
            ++wanted;
        }
    }
    if (wanted == 0) return;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* g = guide.ptr<uint8_t>(y);
        const uint8_t* m = map.ptr<uint8_t>(y);
        for (int x = borderWidth; x < guide.cols; ++x) {
            if (m[x] == 0) continue;
            const int slot = w.slots[ColourKey(g + 3 * x)];
            if (slot < 0) continue;
            ColourKeyEntry& e = w.entries[slot];
            ++e.count;
            ++e.bins[m[x] >> 3];
        }
    }
    for (int32_t i = 0; i < wanted; ++i) {
        ColourKeyEntry& e = w.entries[i];
        if (e.count <= 255) continue;
        int best = 0;  // the lowest bin on ties
        for (int b = 1; b < 32; ++b) {
            if (e.bins[b] > e.bins[best]) best = b;
        }
        e.mode = 8 * best;
    }
    for (int y = y0; y < y1; ++y) {
        const uint8_t* g = guide.ptr<uint8_t>(y);
        uint8_t* m = map.ptr<uint8_t>(y);
        int32_t* c = confidence.ptr<int32_t>(y);
        for (int x = 0; x < borderWidth; ++x) {
            if (m[x] != 0) continue;
            const ColourKeyEntry& e = w.entries[w.slots[ColourKey(g + 3 * x)]];
            if (e.mode > 0) {
                m[x] = static_cast<uint8_t>(e.mode);
                c[x] = 1024;
            }
        }
    }
    for (int32_t i = 0; i < wanted; ++i) w.slots[w.keys[i]] = -1;
}

}  // namespace

void FillBorderByColour(const BandEngines& engines, const cv::Mat& guide, int32_t borderWidth, cv::Mat& map,
                        cv::Mat& confidence) {
    CV_Assert(guide.type() == CV_8UC3 && map.type() == CV_8UC1 && confidence.type() == CV_32SC1 &&
              guide.size() == map.size() && map.size() == confidence.size());
    if (borderWidth <= 3 || borderWidth > guide.cols / 4) return;
    // Bands of 64 rows are independent; each task takes a run of them.
    const int32_t bands = (guide.rows + kBandRows - 1) / kBandRows;
    const auto fill = [&](const BandRows& run) {
        const FillScratch w = CarveFillScratch(run.scratch);
        std::memset(w.slots, 0xFF, kColourKeys * sizeof(int16_t));
        for (int32_t b = run.first; b < run.end; ++b) {
            FillBorderBand(guide, borderWidth, map, confidence, b * kBandRows,
                           std::min((b + 1) * kBandRows, guide.rows), w);
        }
    };
    // An improvement only: skipped without its memory.
    RunBands(engines, CountedBands(bands, bands), bands, fill, FillScratchBytes(borderWidth));
}
