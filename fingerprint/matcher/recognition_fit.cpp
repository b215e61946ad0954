// The recognition's transform fit: the enrolment fit with three more tests
// that turn away triples a finger cannot produce.
#include "recognition.h"

namespace fpm {
namespace {

// Directions are Q12 radians: a half turn is 12,868, a whole one 25,736.
constexpr int32_t kHalfTurn = 12868;
constexpr int32_t kWholeTurn = 25736;
constexpr int32_t kHalfRadian = 2048;
constexpr int32_t kRotationSlack = 50;
constexpr int32_t kCoefficientLimit = 300;

int32_t Turn(const DirectedPair& p) {
    int32_t d = p.probeDirection - p.impressionDirection;
    while (d > kHalfTurn) d -= kWholeTurn;
    while (d < -kHalfTurn) d += kWholeTurn;
    return d;
}

int64_t SquaredSide(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    const int64_t dx = x1 - x0, dy = y1 - y0;
    return (dx * dx + dy * dy) >> 2;
}

// The two points of pairs p and q lie as far apart in the probe as in the
// impression, within 5 : 6 either way.
bool SameSide(const DirectedPair& p, const DirectedPair& q) {
    const int64_t probe = SquaredSide(p.at.sx, p.at.sy, q.at.sx, q.at.sy);
    const int64_t impression = SquaredSide(p.at.tx, p.at.ty, q.at.tx, q.at.ty);
    return 5 * probe <= 6 * impression && 5 * impression <= 6 * probe;
}

int32_t Magnitude(int32_t v) { return v < 0 ? -v : v; }

bool NearRotation(const Transform& t) {
    const int64_t ad = int64_t{t.a} - t.d, bc = int64_t{t.b} + t.c;
    return ad < kRotationSlack && ad > -kRotationSlack && bc < kRotationSlack && bc > -kRotationSlack &&
           Magnitude(t.a) < kCoefficientLimit && Magnitude(t.b) < kCoefficientLimit &&
           Magnitude(t.c) < kCoefficientLimit && Magnitude(t.d) < kCoefficientLimit;
}

}  // namespace

int32_t RecognitionFit(const DirectedPair* pairs, int32_t count, Transform* out, int32_t* meanError,
                       uint8_t inliers[kMaxPairs], int32_t minInliers) {
    if (count > kMaxPairs) count = kMaxPairs;
    if (count < 0) count = 0;
    if (minInliers < 1) minInliers = 1;
    PointPair at[kMaxPairs];
    int32_t turn[kMaxPairs];
    for (int32_t m = 0; m < count; ++m) {
        at[m] = pairs[m].at;
        turn[m] = Turn(pairs[m]);
    }
    FitChoice choice(inliers);
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t j = i + 1; j < count; ++j) {
            if (!SameSide(pairs[i], pairs[j])) continue;
            for (int32_t k = j + 1; k < count; ++k) {
                const int32_t mean = (turn[i] + turn[j] + turn[k]) / 3;
                if (Magnitude(turn[i] - mean) > kHalfRadian || Magnitude(turn[j] - mean) > kHalfRadian ||
                    Magnitude(turn[k] - mean) > kHalfRadian) {
                    continue;
                }
                if (!SameSide(pairs[i], pairs[k]) || !SameSide(pairs[j], pairs[k])) continue;
                Transform t;
                if (SolveTriple(at[i], at[j], at[k], &t) && NearRotation(t) && PlausibleScale(t)) {
                    choice.Offer(t, at, count, minInliers);
                }
            }
        }
    }
    return choice.Finish(out, meanError);
}

}  // namespace fpm
