// What the block-matcher tests share: the synthetic pair, the settings
// table, and the comparisons with OpenCV's StereoBM on a given pair.
#ifndef DISPARITY_MATCH_TESTS_STEREO_BM_COMPARE_H
#define DISPARITY_MATCH_TESTS_STEREO_BM_COMPARE_H

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "stereo_bm.h"

namespace stereo_bm_test {

struct Pair {
    cv::Mat left, right;
};

// Textured noise seen from two cameras: the background 10 pixels apart, a
// square 27 pixels apart, a flat band with no texture, a patch that differs
// between the views (its matches scatter into speckles), and sensor noise.
inline const Pair& SyntheticPair() {
    static const Pair pair = [] {
        const int w = 320, h = 240;
        cv::RNG rng(7);
        cv::Mat scene(h, w + 64, CV_8UC1);
        rng.fill(scene, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(scene, scene, cv::Size(3, 3), 0.8);
        scene.rowRange(180, 200).setTo(128);
        Pair p;
        p.left = scene.colRange(32, 32 + w).clone();
        p.right = scene.colRange(42, 42 + w).clone();
        const cv::Rect square(120, 60, 80, 70);
        p.left(square).copyTo(p.right(square - cv::Point(27, 0)));
        const cv::Rect unmatched(230, 20, 70, 40);
        rng.fill(p.left(unmatched), cv::RNG::UNIFORM, 96, 160);
        rng.fill(p.right(unmatched), cv::RNG::UNIFORM, 96, 160);
        cv::Mat noise(h, w, CV_8UC1);
        for (cv::Mat* m : {&p.left, &p.right}) {
            rng.fill(noise, cv::RNG::UNIFORM, 0, 3);
            cv::add(*m, noise, *m);
        }
        return p;
    }();
    return pair;
}

// Flat grey with sparse faint dots seen 10 pixels apart: texture sums are
// small integers, and many windows sit exactly at a texture threshold.
inline const Pair& LowTexturePair() {
    static const Pair pair = [] {
        const int w = 320, h = 240;
        cv::RNG rng(5);
        cv::Mat scene(h, w + 64, CV_8UC1, cv::Scalar(128));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < scene.cols; ++x) {
                if (rng.uniform(0, 60) == 0) scene.at<uint8_t>(y, x) = static_cast<uint8_t>(rng.uniform(0, 2) ? 129 : 127);
            }
        }
        Pair p;
        p.left = scene.colRange(32, 32 + w).clone();
        p.right = scene.colRange(42, 42 + w).clone();
        return p;
    }();
    return pair;
}

struct Settings {
    const char* name;
    int numDisparities;
    int blockSize;
    int preFilterType;
    int preFilterSize;
    int preFilterCap;
    int minDisparity;
    int textureThreshold;
    int uniquenessRatio;
    int speckleWindowSize;
    int speckleRange;
};

// The disparity pipeline's own settings, OpenCV's defaults, the 32-bit sum
// path (cap 63), the normalised pre-filter and a shifted disparity range.
inline const Settings kSettings[] = {
    {"engine", 64, 15, 1, 9, 31, 0, 10, 25, 64, 32},
    {"defaults", 64, 21, 1, 9, 31, 0, 10, 15, 0, 0},
    {"wide sums", 32, 9, 1, 9, 63, 0, 10, 15, 0, 0},
    {"normalised", 48, 11, 0, 9, 20, 0, 5, 10, 40, 16},
    {"shifted", 32, 13, 1, 7, 31, 4, 10, 20, 30, 16},
};

template <class Matcher>
inline void Apply(Matcher& m, const Settings& s) {
    m.setNumDisparities(s.numDisparities);
    m.setBlockSize(s.blockSize);
    m.setPreFilterType(s.preFilterType);
    m.setPreFilterSize(s.preFilterSize);
    m.setPreFilterCap(s.preFilterCap);
    m.setMinDisparity(s.minDisparity);
    m.setTextureThreshold(s.textureThreshold);
    m.setUniquenessRatio(s.uniquenessRatio);
    m.setSpeckleWindowSize(s.speckleWindowSize);
    m.setSpeckleRange(s.speckleRange);
}

inline cv::Mat OpenCvDisparity(const Pair& p, const Settings& s, int disp12MaxDiff) {
    auto bm = cv::StereoBM::create();
    Apply(*bm, s);
    bm->setDisp12MaxDiff(disp12MaxDiff);
    cv::Mat disp;
    bm->compute(p.left, p.right, disp);
    return disp;
}

inline void OurDisparity(const Pair& p, const Settings& s, int disp12MaxDiff, TaskEngine* engine, cv::Mat& disp,
                  cv::Mat& confidence) {
    auto bm = ospcv::StereoBM::create(engine, s.numDisparities, s.blockSize);
    Apply(*bm, s);
    bm->setDisp12MaxDiff(disp12MaxDiff);
    bm->compute(p.left, p.right, disp, confidence);
}

inline int CountDifferent(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b); }

// Ours against OpenCV's disparities. With a positive minimum disparity OpenCV
// writes each row's last matches past its end into the first columns of the
// next row (which other stripes may or may not clear again); ours never
// matches columns that do not exist, so those first columns stay invalid.
inline int DifferFromOpenCv(const cv::Mat& ours, const cv::Mat& openCv, const Settings& s) {
    const int skip = std::max(s.minDisparity, 0);
    const int invalid = (s.minDisparity - 1) * 16;
    const int differ = CountDifferent(ours.colRange(skip, ours.cols), openCv.colRange(skip, ours.cols));
    return skip == 0 ? differ : differ + cv::countNonZero(ours.colRange(0, skip) != invalid);
}

// Without the left-right check the disparities are OpenCV's, bit for bit, on
// the engine and without one.
inline void ExpectDisparitiesOfOpenCv(const Pair& pair, TaskEngine* engine) {
{
    for (const auto& s : kSettings) {
        const cv::Mat expected = OpenCvDisparity(pair, s, -1);
        for (TaskEngine* e : {engine, static_cast<TaskEngine*>(nullptr)}) {
            cv::Mat disp, confidence;
            OurDisparity(pair, s, -1, e, disp, confidence);
            ASSERT_EQ(disp.type(), CV_16SC1);
            ASSERT_EQ(confidence.type(), CV_32SC1);
            EXPECT_EQ(DifferFromOpenCv(disp, expected, s), 0) << s.name << (e ? " on the engine" : "");
            // Nothing graded: only the speckle filter could touch the map, and it writes 0.
            EXPECT_EQ(cv::countNonZero(confidence), 0) << s.name;
        }
    }
}
}

// With the check on, the disparities stay those of the unchecked run. A pixel
// OpenCV's check keeps is graded 16384; one it invalidates is graded by how far
// it is off, 16384 only when that is less than a pixel beyond the allowed
// difference.
inline void ExpectGradesOfOpenCvsCheck(const Pair& pair, TaskEngine* engine) {
{
    for (const auto& base : kSettings) {
        // On its 32-bit-sum path (cap 32 and more) OpenCV 4.6's check keeps
        // and drops other pixels than on its 16-bit path, with the same
        // disparities; the 16-bit path, the one the disparity pipeline
        // runs, is the one compared.
        if (base.preFilterCap >= 32) continue;
        Settings s = base;
        s.speckleWindowSize = 0;  // OpenCV's speckle filter sees its invalidated pixels
        for (int maxDiff : {0, 1, 3}) {
            const cv::Mat unchecked = OpenCvDisparity(pair, s, -1);
            const cv::Mat checked = OpenCvDisparity(pair, s, maxDiff);
            cv::Mat disp, confidence;
            OurDisparity(pair, s, maxDiff, engine, disp, confidence);
            ASSERT_EQ(DifferFromOpenCv(disp, unchecked, s), 0) << s.name;
            const int invalid = (s.minDisparity - 1) * 16;
            int graded = 0;
            for (int y = 0; y < disp.rows; ++y) {
                for (int x = 0; x < disp.cols; ++x) {
                    if (disp.at<int16_t>(y, x) == invalid || x < s.minDisparity) continue;
                    const int c = confidence.at<int32_t>(y, x);
                    const bool invalidated = checked.at<int16_t>(y, x) == invalid;
                    if (!invalidated) {
                        ASSERT_EQ(c, 16384) << s.name << " D=" << maxDiff << " at " << x << "," << y;
                    } else {
                        ASSERT_GE(c, 1);
                        ASSERT_LE(c, 16384);
                        graded += c < 16384;
                    }
                }
            }
            EXPECT_GT(graded, 0) << s.name;  // the fixture exercises the grading
            // Columns left of minimum disparity + n are never graded.
            const int x0 = s.minDisparity + s.numDisparities;
            EXPECT_EQ(cv::countNonZero(confidence.colRange(0, x0)), 0);
        }
    }
}
}

}  // namespace stereo_bm_test

#endif
