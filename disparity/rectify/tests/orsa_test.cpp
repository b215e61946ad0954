#include "orsa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include <opencv2/calib3d.hpp>

namespace {

using FMatrix = ospNumerics::AMatrix<float>;

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;

// Pixel matches of random points seen by two cameras (focal 600, the second
// turned and moved mostly sideways), with Gaussian noise.
std::vector<PointMatch> SeeScene(int32_t count, double noise, uint32_t seed) {
    const cv::Matx33d k(600, 0, kWidth / 2.0, 0, 600, kHeight / 2.0, 0, 0, 1);
    cv::Matx33d r;
    cv::Rodrigues(cv::Vec3d(0.01, -0.03, 0.02), r);
    const cv::Vec3d t(-0.5, 0.03, 0.02);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(-2.0, 2.0), uy(-1.5, 1.5), uz(4.0, 10.0);
    std::normal_distribution<double> n(0.0, noise);
    std::vector<PointMatch> out;
    while (static_cast<int32_t>(out.size()) < count) {
        const cv::Vec3d p(ux(rng), uy(rng), uz(rng));
        const cv::Vec3d a = k * p;
        const cv::Vec3d b = k * (r * p + t);
        const PointMatch m = {float(a[0] / a[2] + n(rng)), float(a[1] / a[2] + n(rng)),
                              float(b[0] / b[2] + n(rng)), float(b[1] / b[2] + n(rng))};
        if (m.x1 >= 0 && m.x1 < kWidth && m.y1 >= 0 && m.y1 < kHeight && m.x2 >= 0 &&
            m.x2 < kWidth && m.y2 >= 0 && m.y2 < kHeight) {
            out.push_back(m);
        }
    }
    return out;
}

// The self-rectification's normalisation: centred, divided by sqrt(area).
std::vector<PointMatch> Normalise(std::vector<PointMatch> matches) {
    const float cx = 0.5f * kWidth, cy = 0.5f * kHeight;
    const float s = static_cast<float>(1.0 / std::sqrt(double(kWidth) * kHeight));
    for (PointMatch& m : matches) m = {(m.x1 - cx) * s, (m.y1 - cy) * s, (m.x2 - cx) * s, (m.y2 - cy) * s};
    return matches;
}

float LogAlpha0() {
    const float ratio = float(double(kWidth) * kWidth + double(kHeight) * kHeight) /
                        float(double(kWidth) * kHeight);
    return float(0.5 * std::log10(double(ratio)) + 0.3010299956639812);
}

double Residual(const FMatrix& f, const PointMatch& m) {
    const double l0 = f(0, 0) * m.x1 + f(0, 1) * m.y1 + f(0, 2);
    const double l1 = f(1, 0) * m.x1 + f(1, 1) * m.y1 + f(1, 2);
    const double l2 = f(2, 0) * m.x1 + f(2, 1) * m.y1 + f(2, 2);
    const double d = m.x2 * l0 + m.y2 * l1 + l2;
    return d * d / (l0 * l0 + l1 * l1);
}

// Unit Frobenius norm, largest element positive.
cv::Matx33d Canonical(const cv::Matx33d& f) {
    double big = 0;
    for (int32_t k = 0; k < 9; ++k) {
        if (std::abs(f.val[k]) > std::abs(big)) big = f.val[k];
    }
    return f * ((big < 0 ? -1.0 : 1.0) / cv::norm(f));
}

// `inliers` matches of the scene among `outliers` random ones, shuffled and
// normalised; `truth` gets the positions of the scene's matches.
std::vector<PointMatch> Contaminated(int32_t inliers, int32_t outliers, uint32_t seed, std::set<int32_t>* truth) {
    std::vector<PointMatch> matches = SeeScene(inliers, 0.3, seed);
    std::mt19937 rng(seed + 1);
    std::uniform_real_distribution<float> ux(0, kWidth), uy(0, kHeight);
    for (int32_t i = 0; i < outliers; ++i) matches.push_back({ux(rng), uy(rng), ux(rng), uy(rng)});
    std::vector<int32_t> order(matches.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<PointMatch> shuffled(matches.size());
    truth->clear();
    for (size_t i = 0; i < order.size(); ++i) {
        shuffled[i] = matches[order[i]];
        if (order[i] < inliers) truth->insert(int32_t(i));
    }
    return Normalise(shuffled);
}

TEST(Orsa, RecoversPlantedInliersAmongOutliers) {
    std::set<int32_t> truth;
    const std::vector<PointMatch> normalised = Contaminated(120, 80, 1, &truth);  // 40 % outliers

    std::vector<int32_t> inliers;
    float precision = -1;
    const FMatrix f = Orsa(normalised, 300, kOrsaNarrowing, false, LogAlpha0(), inliers, &precision);
    int32_t hits = 0;
    for (int32_t i : inliers) hits += truth.count(i) != 0;
    EXPECT_GE(double(hits) / inliers.size(), 0.95);
    EXPECT_GE(double(hits) / truth.size(), 0.95);
    // Inliers by increasing residual, the precision the largest one's root.
    for (size_t k = 1; k < inliers.size(); ++k) {
        EXPECT_LE(Residual(f, normalised[inliers[k - 1]]), Residual(f, normalised[inliers[k]]) * (1 + 1e-4) + 1e-12);
    }
    EXPECT_NEAR(precision, std::sqrt(Residual(f, normalised[inliers.back()])), 1e-3 * precision + 1e-7);
    EXPECT_LT(precision * std::sqrt(double(kWidth) * kHeight), 3.0);  // pixels

    // The same list gives the same result every time.
    std::vector<int32_t> again;
    float precisionAgain = -1;
    const FMatrix g = Orsa(normalised, 300, kOrsaNarrowing, false, LogAlpha0(), again, &precisionAgain);
    EXPECT_EQ(again, inliers);
    EXPECT_EQ(precisionAgain, precision);
    EXPECT_TRUE(std::equal(f.data, f.data + 9, g.data));
}

// 80 matches of the scene among 60, 120 or 200 random ones (43 % to 71 %
// outliers), with the self-rectification's 300 trials: the narrowing must
// settle on the scene every time. The matrix found keeps 95 % of the scene's
// matches within 2 pixels of their epipolar lines, and 95 % of the inliers
// listed are the scene's; the list itself may leave out a few of the scene's
// noisiest matches (ORSA's own threshold can be tighter than the noise).
TEST(Orsa, KeepsThePlantedInliersUnderHeavyContamination) {
    const double pixels = std::sqrt(double(kWidth) * kHeight);  // per normalised unit
    for (int32_t outliers : {60, 120, 200}) {
        for (uint32_t seed = 10; seed < 22; ++seed) {
            SCOPED_TRACE(testing::Message() << outliers << " outliers, seed " << seed);
            std::set<int32_t> truth;
            const std::vector<PointMatch> matches = Contaminated(80, outliers, seed, &truth);
            std::vector<int32_t> inliers;
            float precision = -1;
            const FMatrix f = Orsa(matches, 300, kOrsaNarrowing, false, LogAlpha0(), inliers, &precision);
            int32_t hits = 0, fitted = 0;
            for (int32_t i : inliers) hits += truth.count(i) != 0;
            for (int32_t i : truth) fitted += std::sqrt(Residual(f, matches[i])) * pixels < 2.0;
            EXPECT_GE(fitted, 76);
            EXPECT_GE(double(hits) / inliers.size(), 0.95);
            EXPECT_GE(hits, 68);
        }
    }
}

TEST(Orsa, SevenPointCandidatesAgreeWithOpenCv) {
    const std::vector<PointMatch> scene = Normalise(SeeScene(7 * 25, 0.0, 3));
    int32_t threeRootSamples = 0;
    for (size_t s = 0; s + 7 <= scene.size(); s += 7) {
        std::vector<cv::Point2f> p1, p2;
        for (size_t i = s; i < s + 7; ++i) {
            p1.emplace_back(scene[i].x1, scene[i].y1);
            p2.emplace_back(scene[i].x2, scene[i].y2);
        }
        const cv::Mat reference = cv::findFundamentalMat(p1, p2, cv::FM_7POINT);
        std::vector<FMatrix> ours;
        SevenPointCandidates(&scene[s], ours);
        ASSERT_EQ(int32_t(ours.size()), reference.rows / 3) << "sample " << s / 7;
        threeRootSamples += ours.size() == 3;
        for (const FMatrix& f : ours) {
            const cv::Matx33d mine = Canonical(cv::Matx33d(f(0, 0), f(0, 1), f(0, 2), f(1, 0), f(1, 1),
                                                           f(1, 2), f(2, 0), f(2, 1), f(2, 2)));
            double nearest = 1e9;
            for (int32_t r = 0; r < reference.rows / 3; ++r) {
                const cv::Matx33d theirs = Canonical(cv::Matx33d(reference.rowRange(3 * r, 3 * r + 3)));
                nearest = std::min(nearest, cv::norm(mine - theirs));
            }
            EXPECT_LT(nearest, 2e-3) << "sample " << s / 7;
        }
    }
    EXPECT_GT(threeRootSamples, 0);
}

TEST(Orsa, CubicRootsStayFiniteAtRepeatedRoots) {
    struct Case {
        float a, b, c;
        std::vector<float> roots;  // distinct real roots
    };
    const Case cases[] = {
        {0, 0, 0, {0}},                       // x^3: triple root
        {-3, 3, -1, {1}},                     // (x - 1)^3
        {0, -3, 2, {-2, 1}},                  // (x - 1)^2 (x + 2): R / sqrt(Q^3) = 1
        {-6, 11, -6, {1, 2, 3}},              // three simple roots
        {0, 1, 0, {0}},                       // x (x^2 + 1): one real root
        {-1.2f, 0.48f, -0.064f, {0.4f}},      // (x - 0.4)^3 with rounded coefficients
    };
    for (const Case& c : cases) {
        float roots[3];
        const int32_t n = CubicRoots(c.a, c.b, c.c, roots);
        ASSERT_GE(n, 1);
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(roots[i])) << c.a << " " << c.b << " " << c.c;
            double nearest = 1e9;
            for (float r : c.roots) nearest = std::min(nearest, std::abs(double(roots[i]) - r));
            EXPECT_LT(nearest, 2e-2) << c.a << " " << c.b << " " << c.c << " root " << roots[i];
        }
        for (float r : c.roots) {
            double nearest = 1e9;
            for (int32_t i = 0; i < n; ++i) nearest = std::min(nearest, std::abs(double(roots[i]) - r));
            EXPECT_LT(nearest, 2e-2) << "missing root " << r;
        }
    }
}

TEST(Orsa, ResidualsThatAreNotFiniteSortLast) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<OrsaResidual> r = {{nan, 0}, {2.0f, 1}, {inf, 2}, {1.0f, 3}, {nan, 4},
                                   {2.0f, 5}, {0.0f, 6}, {inf, 7}};
    for (int32_t k = 0; k < 20; ++k) r.push_back({k % 3 == 0 ? nan : float(k % 5), 8 + k});
    ResidualSortWork work;
    SortResiduals(r, work);
    size_t firstBad = 0;
    while (firstBad < r.size() && std::isfinite(r[firstBad].error)) ++firstBad;
    for (size_t k = firstBad; k < r.size(); ++k) EXPECT_FALSE(std::isfinite(r[k].error));
    for (size_t k = 1; k < firstBad; ++k) {
        EXPECT_TRUE(r[k - 1].error < r[k].error ||
                    (r[k - 1].error == r[k].error && r[k - 1].index < r[k].index));
    }
    for (size_t k = firstBad + 1; k < r.size(); ++k) EXPECT_LT(r[k - 1].index, r[k].index);
}

// The sort against a comparison sort with the order written out, on values
// drawn from a small set so that ties, both zeros, NaN, infinities, negative
// and subnormal values all occur, at sizes around the pass boundaries.
TEST(Orsa, ResidualSortMatchesAComparisonSort) {
    const float special[] = {0.0f, -0.0f, 1.0f, 1.0000001f, 0.5f, -2.0f, 3e-39f, -3e-39f, 1e30f, 7.25f,
                             std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
    const size_t kinds = sizeof special / sizeof special[0];
    uint32_t state = 12345u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    ResidualSortWork work;
    for (int32_t n : {0, 1, 2, 255, 256, 257, 1000}) {
        std::vector<OrsaResidual> r;
        for (int32_t i = 0; i < n; ++i) {
            // Half from the set, half any finite or not bit pattern.
            float e = special[next() % kinds];
            if (next() % 2 == 0) {
                const uint32_t bits = next() ^ (next() << 24);
                std::memcpy(&e, &bits, sizeof e);
            }
            r.push_back({e, i});
        }
        std::vector<OrsaResidual> expected = r;
        std::sort(expected.begin(), expected.end(), [](const OrsaResidual& x, const OrsaResidual& y) {
            const bool fx = std::isfinite(x.error), fy = std::isfinite(y.error);
            if (fx != fy) return fx;
            if (fx && x.error != y.error) return x.error < y.error;
            return x.index < y.index;
        });
        SortResiduals(r, work);
        ASSERT_EQ(r.size(), expected.size());
        for (size_t k = 0; k < r.size(); ++k) {
            ASSERT_EQ(r[k].index, expected[k].index) << "n " << n << " position " << k;
            ASSERT_EQ(std::memcmp(&r[k].error, &expected[k].error, sizeof(float)), 0) << "n " << n;
        }
    }
}

// A candidate's residuals in index order: a share of inliers at one scale,
// the others at another, each spread over a decade, scales from 1e-14 to 10.
std::vector<OrsaResidual> DrawResiduals(std::mt19937& rng, int32_t n) {
    std::uniform_real_distribution<double> exponent(-14.0, 1.0), share(0.0, 1.0);
    const double inlierScale = exponent(rng), outlierScale = exponent(rng) / 4, inliers = share(rng);
    std::vector<OrsaResidual> r(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        const double scale = share(rng) < inliers ? inlierScale : outlierScale;
        r[i] = {static_cast<float>(std::pow(10.0, scale + share(rng))), i};
    }
    return r;
}

// The scorer's bounds let through every candidate whose NFA is below the
// limit, even by a hair, and turn away those a few units above it (the
// counts on unsorted lists most of them): residual lists of inliers and outliers of every scale, a tie-rich and a
// two-valued list, zeros, and counts from the least, 8, up.
TEST(Orsa, ScorerBoundsPassEveryCandidateBelowTheLimit) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    int32_t unsortedTurnedAway = 0;
    for (int32_t n : {8, 9, 23, 120, 600}) {
        for (int32_t trial = 0; trial < 40; ++trial) {
            SCOPED_TRACE(testing::Message() << "n " << n << " trial " << trial);
            std::vector<OrsaResidual> r = DrawResiduals(rng, n);
            for (int32_t i = 0; i < n; ++i) {
                if (trial % 10 == 1) r[i].error = i % 2 == 0 ? 1e-6f : 2e-6f;  // ties
                if (trial % 10 == 2 && i < 3) r[i].error = 0.0f;
            }
            const std::vector<OrsaResidual> unsorted = r;
            ResidualSortWork work;
            SortResiduals(r, work);
            const float logalpha0 = static_cast<float>(0.2 + share(rng));
            OrsaScorer scorer(n, logalpha0);
            EXPECT_TRUE(scorer.MayScoreBelowLimit(r));  // no limit yet
            EXPECT_TRUE(scorer.MayScoreBelowLimitUnsorted(unsorted));
            const OrsaScore score = scorer.Score(r);
            ASSERT_NE(score.count, 0);
            scorer.SetLimit(std::nextafter(score.nfa, std::numeric_limits<float>::infinity()));
            EXPECT_TRUE(scorer.MayScoreBelowLimit(r)) << score.nfa;
            EXPECT_TRUE(scorer.MayScoreBelowLimitUnsorted(unsorted)) << score.nfa;
            if (trial % 10 == 2) continue;  // an NFA of minus infinity
            scorer.SetLimit(score.nfa - 3.0f);
            EXPECT_FALSE(scorer.MayScoreBelowLimit(r)) << score.nfa;
            unsortedTurnedAway += !scorer.MayScoreBelowLimitUnsorted(unsorted);
        }
    }
    // The unsorted test leaves a list open only near a bound: most are turned away.
    EXPECT_GT(unsortedTurnedAway, 5 * 36 / 2);
}

// The unsorted test against the sorted one, on random lists of every scale
// (ties, zeros of both signs, subnormals, and a value that is negative or not
// finite among them) around many limits: it may leave a list to the sorted
// form, but never turns away one that the sorted bounds let through, and
// turns away nearly all the others.
TEST(Orsa, UnsortedScorerTestNeverTurnsAwayWhatTheSortedOnePasses) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    const float odd[] = {-1e-3f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    ResidualSortWork work;
    int32_t sortedNo = 0, unsortedNo = 0;
    for (int32_t n : {8, 9, 23, 120, 589, 1500}) {
        for (int32_t trial = 0; trial < 60; ++trial) {
            SCOPED_TRACE(testing::Message() << "n " << n << " trial " << trial);
            std::vector<OrsaResidual> r = DrawResiduals(rng, n);
            for (int32_t i = 0; i < n; ++i) {
                float& e = r[i].error;
                if (trial % 6 == 1) e = static_cast<float>(1 + i % 3) * 1e-6f;
                if (trial % 6 == 2 && i % 5 == 0) e = i % 10 == 0 ? 0.0f : -0.0f;
                if (trial % 6 == 3 && i % 4 == 0) e = static_cast<float>(i + 1) * 1e-40f;
            }
            const bool unusual = trial % 6 == 4;
            if (unusual) r[static_cast<size_t>(trial) % r.size()].error = odd[trial % 3];
            std::vector<OrsaResidual> sorted = r;
            SortResiduals(sorted, work);
            const float logalpha0 = static_cast<float>(0.2 + share(rng));
            OrsaScorer scorer(n, logalpha0);
            const OrsaScore score = scorer.Score(sorted);
            const float nfa = score.count != 0 ? score.nfa : 0.0f;
            for (float delta : {-60.0f, -12.0f, -3.0f, -1.0f, -0.25f, 0.0f, 0.25f, 1.0f, 6.0f}) {
                scorer.SetLimit(nfa + delta);
                const bool sortedMay = scorer.MayScoreBelowLimit(sorted);
                const bool unsortedMay = scorer.MayScoreBelowLimitUnsorted(r);
                if (sortedMay || unusual) {
                    EXPECT_TRUE(unsortedMay) << delta;
                }
                if (unusual) continue;
                sortedNo += !sortedMay;
                unsortedNo += !unsortedMay;
            }
        }
    }
    // Left open only with a residual close to a bound: a limit a little
    // below the list's own NFA, here on purpose.
    ASSERT_GT(sortedNo, 1000);
    EXPECT_GE(unsortedNo, sortedNo - sortedNo / 10);
}

// At a bound exactly: n equal residuals, the largest float that the sorted
// bounds let through, then a share of them only (the rest far above), so that
// the deciding count moves. The unsorted test lets the same float through,
// and turns away four times it.
TEST(Orsa, UnsortedScorerTestHoldsAtTheBoundToTheLastBit) {
    ResidualSortWork work;
    for (int32_t n : {8, 40, 589}) {
        for (int32_t share : {1, 2, 5}) {
            OrsaScorer scorer(n, 0.45f);
            for (float limit : {-300.0f, -20.0f, 5.0f}) {
                SCOPED_TRACE(testing::Message() << "n " << n << " share " << share << " limit " << limit);
                scorer.SetLimit(limit);
                auto list = [&](uint32_t bits) {
                    float v;
                    std::memcpy(&v, &bits, sizeof v);
                    std::vector<OrsaResidual> r(static_cast<size_t>(n));
                    for (int32_t i = 0; i < n; ++i) r[i] = {i % share == 0 ? v : 1e30f, i};
                    return r;
                };
                auto sortedMay = [&](uint32_t bits) {
                    std::vector<OrsaResidual> r = list(bits);
                    SortResiduals(r, work);
                    return scorer.MayScoreBelowLimit(r);
                };
                // The last float let through, by bisection on the bits of
                // floats that are not negative (ordered as their values).
                uint32_t pass = 0, fail = 0x7F7FFFFFu;
                if (!sortedMay(pass) || sortedMay(fail)) continue;  // no edge among these lists
                while (fail - pass > 1) {
                    const uint32_t mid = pass + (fail - pass) / 2;
                    (sortedMay(mid) ? pass : fail) = mid;
                }
                EXPECT_TRUE(scorer.MayScoreBelowLimitUnsorted(list(pass)));
                // Four times the edge is clear of it.
                const uint32_t clear = pass + (2u << 23);
                if (clear <= 0x7F7FFFFFu) {
                    EXPECT_FALSE(scorer.MayScoreBelowLimitUnsorted(list(clear)));
                }
            }
        }
    }
}

TEST(Orsa, EightMatchesAreAllInliers) {
    const std::vector<PointMatch> matches = Normalise(SeeScene(8, 0.5, 4));
    std::vector<int32_t> inliers;
    float precision = -1;
    const FMatrix f = Orsa(matches, 50, kOrsaRandom, false, LogAlpha0(), inliers, &precision);
    ASSERT_EQ(inliers.size(), 8u);
    std::vector<int32_t> sorted = inliers;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(sorted[i], i);
    for (size_t k = 1; k < inliers.size(); ++k) {
        EXPECT_LE(Residual(f, matches[inliers[k - 1]]), Residual(f, matches[inliers[k]]) * (1 + 1e-4) + 1e-12);
    }
}

// The scorer's table of log10 C(n, k) holds what LogBinomial gives, to the
// bit, on both sides of n / 2 and at both ends.
TEST(Orsa, ScorerBinomialsAreLogBinomialToTheBit) {
    for (int32_t n : {8, 9, 10, 57, 589, 590}) {
        const OrsaScorer scorer(n, 0.4f);
        for (int32_t k = 0; k <= n; ++k) {
            const float expected = LogBinomial(k, n);
            const float table = scorer.LogBinomialOfN(k);
            ASSERT_EQ(std::memcmp(&table, &expected, sizeof table), 0) << "n " << n << " k " << k;
        }
    }
}

TEST(Orsa, AutomaticModeFollowsTheSubsetCount) {
    // C(10, 7) = 120 subsets is below 300 trials: every subset; C(20, 7) is not.
    // Two of the ten are outliers, so that the modes settle on different candidates.
    std::vector<PointMatch> ten = Normalise(SeeScene(10, 1.0, 5));
    ten[3] = {0.1f, -0.2f, 0.3f, 0.25f};
    ten[7] = {-0.4f, 0.1f, -0.1f, -0.3f};
    const std::vector<PointMatch> twenty = Normalise(SeeScene(20, 1.0, 6));
    auto run = [](const std::vector<PointMatch>& m, int32_t mode) {
        std::vector<int32_t> inliers;
        float precision = -1;
        Orsa(m, 300, mode, false, LogAlpha0(), inliers, &precision);
        return std::make_pair(inliers, precision);
    };
    EXPECT_EQ(run(ten, kOrsaAuto), run(ten, kOrsaExhaustive));
    EXPECT_NE(run(ten, kOrsaExhaustive), run(ten, kOrsaNarrowing));
    EXPECT_EQ(run(twenty, kOrsaAuto), run(twenty, kOrsaNarrowing));
    EXPECT_NEAR(LogBinomial(7, 10), std::log10(120.0), 1e-5);
    EXPECT_EQ(LogBinomial(0, 10), 0.0f);
    EXPECT_EQ(LogBinomial(11, 10), 0.0f);
}

TEST(Orsa, RefusesShortListsAndKeepsOutputsWhenNothingScores) {
    const std::vector<PointMatch> seven = Normalise(SeeScene(7, 0.5, 7));
    std::vector<int32_t> inliers = {1, 2, 3};
    float precision = 42;
    testing::internal::CaptureStderr();
    FMatrix f = Orsa(seven, 300, kOrsaNarrowing, false, LogAlpha0(), inliers, &precision);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "orsa:: error, more than 7 correspondences are needed.\n");
    EXPECT_TRUE(inliers.empty());
    EXPECT_EQ(precision, 42);
    EXPECT_TRUE(std::all_of(f.data, f.data + 9, [](float v) { return v == 0; }));

    // No candidate can score below the largest float: the pool is never
    // narrowed to an empty inlier list, and the outputs stay as they were.
    const std::vector<PointMatch> matches = Normalise(SeeScene(30, 0.5, 8));
    inliers = {7};
    f = Orsa(matches, 300, kOrsaNarrowing, false, std::numeric_limits<float>::infinity(), inliers,
             &precision);
    EXPECT_EQ(inliers, std::vector<int32_t>{7});
    EXPECT_EQ(precision, 42);
    EXPECT_TRUE(std::all_of(f.data, f.data + 9, [](float v) { return v == 0; }));
}

}  // namespace
