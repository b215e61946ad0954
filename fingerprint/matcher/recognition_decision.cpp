// The decision tables. Each answers from the statistics of one stage with a
// rejection code, no decision (0) or a match score.
#include "recognition.h"
#include "variant.h"

namespace fpm {
namespace {

// The per-impression stage of chip type 1: rows by inlier count n over the
// score s, agreement a (both moved by the mode's offset) and overlap v.
int32_t ImpressionStageType1(const DecisionRecord& r) {
    const int32_t n = r.word[kDecisionInliers];
    const int32_t s = r.word[kDecisionScore];
    const int32_t a = r.word[kDecisionAgreement];
    const int32_t v = r.word[kDecisionOverlap];
    const int32_t o = r.word[kDecisionOffset];
    // An agreement far above the score means the comparison saw mostly background.
    if (int64_t{a} - s > 45) return -2001;
    const int64_t sp = int64_t{s} + o;
    const int64_t ap = int64_t{a} + o;

    int32_t result = 0;
    bool decided = false;   // a row held
    bool fallback = true;   // rows that settle their n without the fallback clear it
    switch (n) {
        case 3:
        case 4:
            decided = (sp >= 234 && v >= 111 && ap >= 234) || (sp >= 234 && ap >= 236 && v > 99);
            if (decided) result = 2031;
            break;
        case 5:
            decided = (sp >= 235 && ap >= 226 && v > 110) || (sp >= 228 && ap >= 235 && v > 110);
            if (decided) result = 2051;
            break;
        case 6:
            decided = (v > 120 && sp >= 226 && ap > 231) || (sp >= 226 && ap >= 226 && v > 155) ||
                      (sp >= 233 && ap >= 231 && v > 48);
            if (decided) result = 2061;
            break;
        case 7:
            decided = (ap >= 230 && v > 100) || (sp >= 231 && ap >= 228 && v > 110) ||
                      (sp >= 225 && ap >= 228 && v > 140);
            if (decided) result = 2071;
            break;
        case 8:
            decided = (ap >= 230 && v > 110) || (sp >= 233 && ap >= 216 && v > 103) ||
                      (sp >= 230 && ap >= 224 && v > 110) || (ap >= 219 && sp >= 228 && v > 120);
            if (decided) {
                result = 2081;
            } else if (sp >= 220) {
                result = ap >= 230 ? 2082 : 0;
                fallback = false;
            }
            break;
        case 9:
            decided = (sp >= 228 && ap >= 221 && v > 110) || (sp >= 231 && ap >= 226 && v > 103);
            if (decided) result = 2091;
            break;
        case 10:
            decided = (sp >= 218 && v >= 141 && ap > 218) || (sp >= 219 && v >= 183 && ap > 212) ||
                      (sp >= 221 && ap >= 226 && v > 110);
            if (decided) result = 2101;
            break;
        case 11:
            if (sp >= 216 && ap >= 220) {
                result = v > 110 ? 2111 : 0;
                fallback = false;
            }
            break;
        case 12:
            decided = (sp >= 226 && ap >= 209 && v > 157) || (sp >= 208 && ap >= 217 && v > 100);
            if (decided) result = 2121;
            break;
        case 13:
            if (sp >= 219 && ap >= 211) {
                result = v > 100 ? 2131 : 0;
                fallback = false;
            }
            break;
        case 14:
            result = sp >= 205 && ap > 209 ? 2141 : 0;
            fallback = false;
            break;
        case 15:
        case 16:
            if (sp >= 210 && ap >= 215) {
                result = v > 50 ? 2151 : 0;
                fallback = false;
            }
            break;
        default:
            if (n >= 17 && n <= 22) {
                decided = sp >= 181 || ap >= 181;
                if (decided) result = 2181;
            }
            break;
    }
    if (!decided && fallback) {
        const bool first = n != 8 && sp >= 234 && ap >= 233 && v >= 111;
        const bool second = sp >= 211 && ap >= 234 && v >= 121;
        // n is a small count here or the record came from outside: keep the sum in range.
        const int64_t code = int64_t{n} * 10 + 2006;
        result = (first || second) && code > 0 && code <= INT32_MAX ? static_cast<int32_t>(code) : 0;
    }
    // Strong agreement over a large overlap settles it whatever the rows said.
    if (n >= 6 && n <= (INT32_MAX - 2007) / 10 && ap >= 229 && v >= 200) result = n * 10 + 2007;
    return result;
}

// The per-impression stage of chip type 8, whose counts stop at 15.
int32_t ImpressionStageType8(const DecisionRecord& r) {
    int32_t n = r.word[kDecisionInliers];
    if (n > 15) n = 15;
    const int64_t o = r.word[kDecisionOffset];
    const int64_t sp = r.word[kDecisionScore] + o;
    const int64_t ap = r.word[kDecisionAgreement] + o;
    const int32_t v = r.word[kDecisionOverlap];
    switch (n) {
        case 3:
            if ((sp >= 232 && ap > 231) || (sp >= 209 && ap >= 236 && v > 56) || (ap >= 235 && v > 64)) return 2031;
            return 0;
        case 5:
            if (sp >= 235 || (ap >= 235 && v > 80) || (sp >= 230 && ap > 233) || (ap >= 231 && v > 100) ||
                (ap >= 225 && v > 180)) {
                return 2051;
            }
            return 0;
        default:
            return 0;
    }
}

}  // namespace

void ResetDecisionRecord(DecisionRecord* record) {
    for (int32_t& w : record->word) w = kNotMeasured;
}

int32_t VerifyDecision(int32_t chipType, int32_t stage, const DecisionRecord& record) {
    if (!HasDecisionsFor(chipType)) return 0;
    const int64_t key = int64_t{chipType} * 1000 + stage;
    switch (key) {
        case 1002:
            return ImpressionStageType1(record);
        case 8002:
            return ImpressionStageType8(record);
        default:
            return 0;
    }
}

}  // namespace fpm
