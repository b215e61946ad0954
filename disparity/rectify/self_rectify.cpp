/*
 * Finds homographies that rectify an uncalibrated luma pair. Corners of the first plane, detected
 * per quadrant, are tracked by pyramidal Lucas-Kanade into the second plane, filtered, and reduced
 * by ORSA on size-normalised coordinates to inliers in pixels. An initial scale and a vertical
 * shift pre-transform the second points, ScaleSearch fits the rotation model at neighbouring
 * scales and keeps the lowest distance, and RectifyingHomographies folds that scale and shift back
 * into the second homography. Task bodies store their exceptions, which SelfRectify rethrows once
 * the tasks are done.
 */
#include "self_rectify.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include <opencv2/video/tracking.hpp>

#include "fan_out.h"
#include "lm_rectify.h"
#include "orsa.h"
#include "osim_types.h"
#include "saturate_int.h"

namespace {

// Corner detector settings: up to 250 corners a quadrant, at least 15 pixels
// apart, Harris response over 3 x 3 blocks.
constexpr int kMaxCorners = 250;
constexpr float kQualityLevel = 0.01f;  // handed on widened from single precision
constexpr double kMinDistance = 15.0;
constexpr int kBlockSize = 3;
constexpr double kHarrisK = 0.04;

// Tracker settings.
constexpr int kTrackWindow = 21;
constexpr int kPyramidLevels = 3;
constexpr int kTrackIterations = 30;
constexpr double kTrackEpsilon = 0.01;
constexpr double kMinEigenThreshold = 1e-4;

// Fewer corners, or fewer matches after filtering, than this leave the identity homographies.
constexpr int32_t kMinMatches = 8;
constexpr float kSqrt2 = 1.4142135f;
constexpr int32_t kOrsaTrials = 300;
// Added to logalpha0, it doubles the normalised diagonal inside the logarithm.
constexpr double kLog10Of2 = 0.3010299956639812;

// Initial scale: ratios of row distances between inliers 15 to 31 rows apart.
constexpr float kPartnerMinRows = 15.0f;
constexpr float kPartnerMaxRows = 31.0f;
// Partners whose second-view rows differ by less than this are skipped, which keeps the ratio's
// divisor away from zero.
constexpr float kMinRowDifference = 0.00001f;
constexpr float kMaxScale = 1.08f;
constexpr float kScaleStep = 0.01f;
// The search moves the scale by 0.01 a step: at most 5 improving steps upward, or 4 downward,
// since the downward run starts counting at 2.
constexpr int32_t kMaxScaleTrials = 5;

// x + 0.5 truncated toward zero, as the filters round positions.
int32_t RoundPosition(float v) { return SaturateToInt32(v + 0.5f); }

// Every first-plane pixel of the 5 x 5 window at (x, y), clipped, is non-zero.
bool WindowHasNoZero(const uint8_t* plane, int32_t width, int32_t height, int32_t pitch,
                     int32_t x, int32_t y) {
    // The bounds are in 64 bits so that x + 2 and y + 2 cannot overflow; at x = 0 the window scans
    // columns 0 to 2.
    const int64_t x0 = std::max<int64_t>(int64_t{x} - 2, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{x} + 2, width - 1);
    const int64_t y0 = std::max<int64_t>(int64_t{y} - 2, 0);
    const int64_t y1 = std::min<int64_t>(int64_t{y} + 2, height - 1);
    for (int64_t v = y0; v <= y1; ++v) {
        for (int64_t u = x0; u <= x1; ++u) {
            if (plane[v * pitch + u] == 0) return false;
        }
    }
    return true;
}

// Second points scaled by q about the centre after removing the shift.
void PreTransform(const std::vector<PointMatch>& inliers, float q, float shift, float ccx,
                  float ccy, std::vector<PointMatch>& out) {
    out.resize(inliers.size());
    for (size_t i = 0; i < inliers.size(); ++i) {
        const PointMatch& m = inliers[i];
        // Only the second point moves: y2 first loses the shift, then both coordinates scale by q
        // about (ccx, ccy); with q = 1.02, ccy = 240, y2 = 300 and shift 2, y becomes 240 + 58 *
        // 1.02 = 299.16.
        out[i] = {m.x1, m.y1, ccx + (m.x2 - ccx) * q, ccy + (m.y2 - shift - ccy) * q};
    }
}

// One fit of the rotation model with the second points pre-transformed by
// the trial scale q.
struct ScaleTrial {
    float q;
    const std::vector<PointMatch>* inliers;
    float shift, ccx, ccy;
    int32_t width, height;
    float focal;
    float error;  // root-mean-square distance after the fit
    ospNumerics::Matrix left, right;
    // Set in place of the error when the fit throws; Take rethrows it.
    std::exception_ptr failure;
};

void FitScaleTrial(void* arg) {
    // The argument is the address of a ScaleTrial pointer: Take passes &trial, and Prefetch hands
    // over an array of such pointers.
    ScaleTrial& trial = **static_cast<ScaleTrial**>(arg);
    try {
        std::vector<PointMatch> moved;
        PreTransform(*trial.inliers, trial.q, trial.shift, trial.ccx, trial.ccy, moved);
        float result[2];
        FitRectification(result, trial.width, trial.height, moved, trial.focal, trial.left, trial.right);
        trial.error = result[1];
    } catch (...) {
        // Caught so that nothing leaves the task body; the trial carries it to Take.
        trial.failure = std::current_exception();
    }
}

// The trials of the scale search, each fitted once: ahead of need, side by
// side on the engine (none without one), or when taken.
struct ScaleSearch {
    TaskEngine* engine;
    const std::vector<PointMatch>* inliers;
    float shift, ccx, ccy;
    int32_t width, height;
    float focal;
    std::deque<ScaleTrial> trials;  // addresses stay

    ScaleTrial* Find(float q) {
        for (ScaleTrial& t : trials) {
            // Exact float comparison works because the prefetch and the take form each scale by
            // the same float sums.
            if (t.q == q) return &t;
        }
        return nullptr;
    }
    ScaleTrial& Add(float q) {
        trials.push_back({q, inliers, shift, ccx, ccy, width, height, focal, 0.0f, ospNumerics::Matrix(3),
                          ospNumerics::Matrix(3), nullptr});
        return trials.back();
    }
    // When the first scale has no fit yet, fits the scales that have none
    // side by side.
    template <class... Scales>
    void Prefetch(float first, Scales... more) {
        // Without an engine, or when the first scale already has a trial, nothing is fitted ahead
        // and Take fits each missing scale itself.
        if (engine == nullptr || Find(first) != nullptr) return;
        ScaleTrial* fresh[1 + sizeof...(more)];
        int32_t count = 0;
        for (float q : {first, static_cast<float>(more)...}) {
            if (Find(q) == nullptr) fresh[count++] = &Add(q);
        }
        // Only the first count entries, the scales that had no trial yet, are handed to FanOut.
        FanOut(engine, FitScaleTrial, fresh, count, 1);
    }
    // The trial at q, fitted here if it was not ahead; what its fit threw
    // passes to the caller.
    const ScaleTrial& Take(float q) {
        ScaleTrial* trial = Find(q);
        if (trial == nullptr) {
            trial = &Add(q);
            // Fitted on this thread; &trial is the pointer-to-pointer that FitScaleTrial expects.
            FitScaleTrial(&trial);
        }
        // A trial that failed ahead of time throws only once it is taken, on the caller's thread.
        if (trial->failure) std::rethrow_exception(trial->failure);
        return *trial;
    }
};

// A quadrant's corners, then, when asked, the tracker's pyramids.
struct FrontTask {
    CornerTask* corners;
    TrackPyramids* pyramids;  // null: none
};

void RunFrontTask(void* arg) {
    const FrontTask& task = *static_cast<const FrontTask*>(arg);
    DetectQuadrantCorners(task.corners);
    // Only a task given pyramids builds them, after its own quadrant.
    if (task.pyramids != nullptr) BuildTrackPyramids(task.pyramids);
}

cv::Mat ToMat(const ospNumerics::Matrix& m) {
    cv::Mat out(m.rows, m.cols, CV_64F);
    for (int32_t i = 0; i < m.rows; ++i) {
        for (int32_t j = 0; j < m.cols; ++j) out.at<double>(i, j) = m(i, j);
    }
    return out;
}

}  // namespace

float InitialScale(const std::vector<PointMatch>& inliers) {
    // The rows in arrays of their own and the partners of an inlier marked in
    // one pass over them (which the compiler turns into vector code), then
    // summed in index order.
    const size_t n = inliers.size();
    std::vector<float> rowsFirst(n), rowsSecond(n);
    for (size_t i = 0; i < n; ++i) {
        rowsFirst[i] = inliers[i].y1;
        rowsSecond[i] = inliers[i].y2;
    }
    std::vector<uint8_t> partner(n);
    double total = 0;
    int32_t contributors = 0;
    for (size_t i = 0; i < n; ++i) {
        const float y1 = rowsFirst[i], y2 = rowsSecond[i];
        for (size_t j = 0; j < n; ++j) {
            const float rows1 = std::fabs(y1 - rowsFirst[j]);
            const float rows2 = std::fabs(y2 - rowsSecond[j]);
            // A partner lies 15 to 31 rows away in the first view, both ends included, and on a
            // different row in the second view.
            partner[j] = !((rows1 < kPartnerMinRows) | (rows1 > kPartnerMaxRows) | (rows2 < kMinRowDifference));
        }
        partner[i] = 0;
        double sum = 0;
        int32_t partners = 0;
        for (size_t j = 0; j < n; ++j) {
            if (partner[j] == 0) continue;
            // An inlier at rows (100, 102) and one at (120, 121) differ by 20 and 19 rows, so the
            // second is a partner with ratio 20 / 19 ≈ 1.053; each inlier's ratios are averaged,
            // then those means over the inliers that have any.
            sum += std::fabs(y1 - rowsFirst[j]) / std::fabs(y2 - rowsSecond[j]);
            ++partners;
        }
        if (partners > 0) {
            total += sum / partners;
            ++contributors;
        }
    }
    if (contributors == 0) return 1.0f;
    // A mean of 1.12 becomes 1.08; the cap applies after the conversion to float.
    return std::min(static_cast<float>(total / contributors), kMaxScale);
}

bool RectifyingHomographies(const ospNumerics::Matrix& left, const ospNumerics::Matrix& right,
                            float scale, float shift, float ccx, float ccy, cv::Mat& firstH,
                            cv::Mat& secondH) {
    cv::Mat hl = ToMat(left);
    // A zero (2, 2) element gives infinities or NaN, which checkRange below rejects.
    hl /= hl.at<double>(2, 2);
    cv::Mat hr = ToMat(right);
    hr /= hr.at<double>(2, 2);
    const double sd = scale;
    // S maps each coordinate p to c + sd (p - c), the scaling that PreTransform applied to the
    // fitted points.
    const cv::Mat scaleAbout = (cv::Mat_<double>(3, 3) << sd, 0, (1 - sd) * ccx, 0, sd,
                                (1 - sd) * ccy, 0, 0, 1);
    const cv::Mat unshift = (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, 1, -static_cast<double>(shift),
                             0, 0, 1);
    // The rightmost factor acts first: a second-plane point is moved up by `shift` rows, scaled
    // about the centre, then mapped by the fit.
    hr = hr * scaleAbout * unshift;
    // The outputs are written only after both checks pass.
    if (!cv::checkRange(hl) || !cv::checkRange(hr)) return false;
    firstH = hl;
    secondH = hr;
    return true;
}

void DetectQuadrantCorners(void* arg) {
    CornerTask& task = *static_cast<CornerTask*>(arg);
    try {
        const int32_t ox = task.originX, oy = task.originY;
        std::vector<cv::KeyPoint> found;
        // The region is the quadrant, width/2 x height/2 from its origin, with no mask, so the
        // positions come back relative to that origin.
        task.detector->detect(task.plane(cv::Rect(ox, oy, task.width / 2, task.height / 2)), found, cv::Mat());
        for (cv::KeyPoint& k : found) {
            k.pt.x += static_cast<float>(ox);
            k.pt.y += static_cast<float>(oy);
            task.keypoints->push_back(k);
        }
    } catch (...) {
        // Caught so that nothing escapes the task; SelfRectify rethrows it after the tasks finish.
        task.error = std::current_exception();
    }
}

void BuildTrackPyramids(void* arg) {
    TrackPyramids& pyramids = *static_cast<TrackPyramids*>(arg);
    try {
        const cv::Size window(kTrackWindow, kTrackWindow);
        // The window and level count agree with the call in TrackCorners, which receives these
        // vectors as ready pyramids.
        cv::buildOpticalFlowPyramid(pyramids.first, pyramids.firstLevels, window, kPyramidLevels, true);
        cv::buildOpticalFlowPyramid(pyramids.second, pyramids.secondLevels, window, kPyramidLevels, false);
    } catch (...) {
        pyramids.error = std::current_exception();
    }
}

void TrackCorners(const TrackPyramids& pyramids, const std::vector<cv::Point2f>& corners,
                  std::vector<cv::Point2f>& tracked, std::vector<uint8_t>& status) {
    cv::calcOpticalFlowPyrLK(
        pyramids.firstLevels, pyramids.secondLevels, corners, tracked, status, cv::noArray(),
        cv::Size(kTrackWindow, kTrackWindow), kPyramidLevels,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, kTrackIterations,
                         kTrackEpsilon),
        0, kMinEigenThreshold);
}

void FilterMatches(const uint8_t* first, const uint8_t* second, int32_t width, int32_t height,
                   int32_t pitch, std::vector<PointMatch>& matches) {
    if (matches.empty()) return;
    float sum = 0;
    for (const PointMatch& m : matches) sum += std::fabs(m.y1 - m.y2);
    // Offsets of 1, 2 and 3 rows give a mean of 2 and a limit of 4; when every offset is 0 the
    // limit is 0, and the strict test below keeps no match.
    const float limit = 2.0f * sum / static_cast<float>(matches.size());
    size_t kept = 0;
    for (const PointMatch& m : matches) {
        const int32_t x2 = RoundPosition(m.x2);
        const int32_t y2 = RoundPosition(m.y2);
        // A tracked position that rounds to outside the plane is dropped before the second plane
        // is read there.
        if (x2 < 0 || x2 >= width || y2 < 0 || y2 >= height) continue;
        if (!(std::fabs(m.y1 - m.y2) < limit)) continue;
        if (second[static_cast<ptrdiff_t>(y2) * pitch + x2] == 0) continue;
        if (!WindowHasNoZero(first, width, height, pitch, RoundPosition(m.x1), RoundPosition(m.y1))) {
            continue;
        }
        matches[kept++] = m;
    }
    matches.resize(kept);
}

void FilterKeypointsByBorder(int32_t width, int32_t height, std::vector<cv::KeyPoint>& keypoints,
                             int32_t border) {
    const int64_t right = int64_t{width} - border;
    const int64_t bottom = int64_t{height} - border;
    keypoints.erase(std::remove_if(keypoints.begin(), keypoints.end(),
                                   [&](const cv::KeyPoint& k) {
                                       const int32_t x = RoundPosition(k.pt.x);
                                       const int32_t y = RoundPosition(k.pt.y);
                                       return x < border || x > right || y < border || y > bottom;
                                   }),
                    keypoints.end());
}

void ScoreKeypointsHarris(const uint8_t* plane, int32_t width, int32_t height, int32_t pitch,
                          std::vector<cv::KeyPoint>& keypoints, int32_t blockSize, float k) {
    // The border of 10 keeps windows of up to 17 pixels and their gradient
    // neighbours inside the plane.
    constexpr int32_t kBorder = 10;
    if (blockSize < 1 || blockSize > 2 * (kBorder - 2) + 1) return;
    FilterKeypointsByBorder(width, height, keypoints, kBorder);
    // Each gradient is at most 4 * 255 in size, and s also divides by the block width, e.g. 1 /
    // 3060 for blockSize 3.
    const double s = 1.0 / (4.0 * blockSize * 255.0);
    const int32_t half = blockSize / 2;
    auto p = [&](int32_t u, int32_t v) -> int32_t {
        return plane[static_cast<ptrdiff_t>(v) * pitch + u];
    };
    for (cv::KeyPoint& key : keypoints) {
        // The 0.5 bias rounds the window's top-left corner to nearest, since positions here are at
        // least 10; x = 50.7 with blockSize 3 gives x0 = 50 and a window of 50..52 about 51.
        const int32_t x0 = static_cast<int32_t>(key.pt.x - static_cast<float>(half) + 0.5f);
        const int32_t y0 = static_cast<int32_t>(key.pt.y - static_cast<float>(half) + 0.5f);
        int64_t a = 0;
        int64_t b = 0;
        int64_t c = 0;
        for (int32_t v = y0; v < y0 + blockSize; ++v) {
            for (int32_t u = x0; u < x0 + blockSize; ++u) {
                // Sobel kernels: ix weighs the centre row's difference twice and the diagonal ones
                // once, and iy does the same across rows.
                const int64_t ix = 2 * (p(u + 1, v) - p(u - 1, v)) + p(u + 1, v - 1) -
                                   p(u - 1, v - 1) + p(u + 1, v + 1) - p(u - 1, v + 1);
                const int64_t iy = 2 * (p(u, v + 1) - p(u, v - 1)) + p(u - 1, v + 1) -
                                   p(u - 1, v - 1) + p(u + 1, v + 1) - p(u + 1, v - 1);
                a += ix * ix;
                b += iy * iy;
                c += ix * iy;
            }
        }
        const double da = static_cast<double>(a);
        const double db = static_cast<double>(b);
        const double dc = static_cast<double>(c);
        // det - k trace^2 of the tensor [[a, c], [c, b]], times s squared since each term is a
        // product of two gradients.
        key.response = static_cast<float>((da * db - dc * dc - k * (da + db) * (da + db)) * s * s);
    }
}

void RetainKeypointsPerCell(const uint8_t* plane, int32_t width, int32_t height, int32_t pitch,
                            std::vector<cv::KeyPoint>& keypoints, int32_t grid, int32_t cap) {
    if (grid < 1) return;
    // Cell sides round down to even, and the last row and column of cells stretch to the edge:
    // width 641 with grid 4 gives cells starting at 0, 160, 320 and 480, the last ending at 641.
    const int32_t cellWidth = (width / grid) & ~1;
    const int32_t cellHeight = (height / grid) & ~1;
    // A negative cap counts as 0, which empties every cell that holds any keypoint.
    const size_t limit = static_cast<size_t>(std::max(cap, 0));
    std::vector<cv::KeyPoint> kept;
    std::vector<cv::KeyPoint> cell;
    for (int32_t r = 0; r < grid; ++r) {
        const float top = static_cast<float>(r * cellHeight);
        const float bottom = static_cast<float>(r + 1 == grid ? height : (r + 1) * cellHeight);
        for (int32_t c = 0; c < grid; ++c) {
            const float left = static_cast<float>(c * cellWidth);
            const float right = static_cast<float>(c + 1 == grid ? width : (c + 1) * cellWidth);
            cell.clear();
            for (const cv::KeyPoint& k : keypoints) {
                // Half-open bounds put each keypoint inside the plane in exactly one cell;
                // keypoints outside the plane are dropped.
                if (k.pt.x >= left && k.pt.x < right && k.pt.y >= top && k.pt.y < bottom) {
                    cell.push_back(k);
                }
            }
            if (cell.size() > limit) {
                // Scoring also removes keypoints within 10 pixels of the border, so a crowded cell
                // may end with fewer than cap; cells at or under the cap keep their border
                // keypoints and their original responses.
                ScoreKeypointsHarris(plane, width, height, pitch, cell, 3, 0.04f);
                std::stable_sort(cell.begin(), cell.end(),
                                 [](const cv::KeyPoint& x, const cv::KeyPoint& y) {
                                     return x.response > y.response;
                                 });
                if (cell.size() > limit) cell.resize(limit);
            }
            kept.insert(kept.end(), cell.begin(), cell.end());
        }
    }
    keypoints.swap(kept);
}

int32_t SelfRectify(TaskEngine* engine, const uint8_t* first, const uint8_t* second,
                    int32_t width, int32_t height, int32_t pitch, float focal, int32_t maxShift,
                    int32_t* minDisparity, int32_t* maxDisparity, cv::Mat& firstH,
                    cv::Mat& secondH) {
    if (first == nullptr || second == nullptr || minDisparity == nullptr ||
        maxDisparity == nullptr || width < 1 || height < 1 || pitch < width) {
        return OSP_ERR_INVALID_ARG;
    }
    // Set before the later early returns, so each of them returns OK with the identity; the
    // disparity outputs are written only at the end.
    firstH = cv::Mat::eye(3, 3, CV_64F);
    secondH = cv::Mat::eye(3, 3, CV_64F);
    // The rotation model needs a positive focal length.
    if (!(std::isfinite(focal) && focal > 0)) return OSP_OK;

    const cv::Ptr<cv::GFTTDetector> detector = cv::GFTTDetector::create(
        kMaxCorners, static_cast<double>(kQualityLevel), kMinDistance, kBlockSize, true, kHarrisK);
    // Headers over the caller's planes with no copy; the const_cast only satisfies cv::Mat's
    // constructor, since the code here only reads the planes.
    const cv::Mat firstPlane(height, width, CV_8UC1, const_cast<uint8_t*>(first),
                             static_cast<size_t>(pitch));
    const cv::Mat secondPlane(height, width, CV_8UC1, const_cast<uint8_t*>(second),
                              static_cast<size_t>(pitch));

    // Corners of the four quadrants as four tasks, the last on this thread,
    // gathered in quadrant order: upper left, upper right, lower left, lower right.
    // The tracker's pyramids do not depend on them: this thread builds them
    // after its quadrant, while the other quadrants may still run.
    const int32_t hw = width / 2;
    const int32_t hh = height / 2;
    std::vector<cv::KeyPoint> found[4];
    CornerTask tasks[4] = {{firstPlane, 0, 0, width, height, &found[0], detector.get(), nullptr},
                           {firstPlane, hw, 0, width, height, &found[1], detector.get(), nullptr},
                           {firstPlane, 0, hh, width, height, &found[2], detector.get(), nullptr},
                           {firstPlane, hw, hh, width, height, &found[3], detector.get(), nullptr}};
    TrackPyramids pyramids{firstPlane, secondPlane, {}, {}, nullptr};
    FrontTask front[4] = {{&tasks[0], nullptr}, {&tasks[1], nullptr}, {&tasks[2], nullptr}, {&tasks[3], &pyramids}};
    FanOut(engine, RunFrontTask, front, 4, 1);
    for (const CornerTask& task : tasks) {
        // Errors are rethrown in quadrant order, so the first failing quadrant's exception wins.
        if (task.error) std::rethrow_exception(task.error);
    }

    std::vector<cv::Point2f> corners;
    corners.reserve(found[0].size() + found[1].size() + found[2].size() + found[3].size());
    for (const std::vector<cv::KeyPoint>& quadrant : found) {
        for (const cv::KeyPoint& k : quadrant) corners.push_back(k.pt);
    }
    // This return comes before the pyramid error check, so a pyramid failure surfaces only when
    // tracking runs.
    if (static_cast<int32_t>(corners.size()) < kMinMatches) return OSP_OK;

    // Tracking into the second plane.
    if (pyramids.error) std::rethrow_exception(pyramids.error);
    std::vector<cv::Point2f> tracked;
    std::vector<uint8_t> status;
    TrackCorners(pyramids, corners, tracked, status);
    std::vector<PointMatch> matches;
    for (size_t i = 0; i < corners.size(); ++i) {
        if (status[i] != 0) matches.push_back({corners[i].x, corners[i].y, tracked[i].x, tracked[i].y});
    }

    FilterMatches(first, second, width, height, pitch, matches);
    // maxShift 64 allows about 90.5 pixels; the negated test also drops a match whose distance is
    // NaN.
    const float reach = static_cast<float>(maxShift) * kSqrt2;
    matches.erase(std::remove_if(matches.begin(), matches.end(),
                                 [reach](const PointMatch& m) {
                                     const float dx = m.x1 - m.x2;
                                     const float dy = m.y1 - m.y2;
                                     return !(std::sqrt(dx * dx + dy * dy) <= reach);
                                 }),
                  matches.end());
    if (static_cast<int32_t>(matches.size()) < kMinMatches) return OSP_OK;

    // Robust selection on coordinates centred and scaled by the image size,
    // so that ORSA's thresholds do not depend on it.
    const std::vector<PointMatch> pixels = matches;
    const float cx = 0.5f * static_cast<float>(width);
    const float cy = 0.5f * static_cast<float>(height);
    const double area = static_cast<double>(width) * height;
    // For 640 x 480, s = 1 / sqrt(307200) ≈ 0.0018, and the centre maps to 0.
    const float s = static_cast<float>(1.0 / std::sqrt(area));
    for (PointMatch& m : matches) {
        m = {(m.x1 - cx) * s, (m.y1 - cy) * s, (m.x2 - cx) * s, (m.y2 - cy) * s};
    }
    const float ratio = static_cast<float>(static_cast<double>(width) * width +
                                           static_cast<double>(height) * height) /
                        static_cast<float>(area);
    // log10 of twice the normalised diagonal: for 640 x 480, ratio = 640000 / 307200 ≈ 2.083, so
    // logalpha0 ≈ 0.159 + 0.301 = 0.460.
    const float logalpha0 = static_cast<float>(0.5 * std::log10(static_cast<double>(ratio)) + kLog10Of2);
    std::vector<int32_t> chosen;
    float precision = 0;
    Orsa(matches, kOrsaTrials, kOrsaNarrowing, false, logalpha0, chosen, &precision, engine);
    if (chosen.empty()) return OSP_OK;
    std::vector<PointMatch> inliers;
    inliers.reserve(chosen.size());
    // chosen indexes the normalised matches, whose order pixels keeps, so this picks the inliers
    // in pixel coordinates.
    for (int32_t i : chosen) inliers.push_back(pixels[static_cast<size_t>(i)]);

    // Initial scale and vertical shift of the second view.
    float scale = InitialScale(inliers);
    double rows = 0;
    for (const PointMatch& m : inliers) rows += m.y2 - m.y1;
    // Half the mean vertical offset: offsets averaging 4 rows give a shift of 2.
    const float shift = static_cast<float>(0.5 * rows / static_cast<double>(inliers.size()));
    const float ccx = static_cast<float>(width / 2);
    const float ccy = static_cast<float>(height / 2);

    // Fit, then try the scale a step up (or, if that is worse, down) while it
    // helps. The fits are independent: with an engine, the first three (the
    // scale and a step either way) run side by side, then each trial beside
    // the one after it in the same direction.
    ScaleSearch search{engine, &inliers, shift, ccx, ccy, width, height, focal, {}};
    // scale + -kScaleStep is the same float sum the loop later forms as scale + step with a
    // negative step, so Find matches it.
    search.Prefetch(scale, scale + kScaleStep, scale + -kScaleStep);
    const ScaleTrial* fit = &search.Take(scale);
    float best = fit->error;
    float step = kScaleStep;
    for (int32_t k = 1;;) {
        const float q = scale + step;
        // Requests q, and ahead of it the next scale in the same direction.
        search.Prefetch(q, q + step);
        const ScaleTrial& trial = search.Take(q);
        // A tie counts as an improvement. From 1.02, a worse 1.03 turns the search to 1.01 with k
        // = 2; if 1.01 is better, 1.00 comes next. The first worse trial after the turn, or after
        // any gain upward, stops the search.
        if (trial.error <= best) {
            fit = &trial;
            scale = q;
            best = trial.error;
            // The fifth improving step upward, or the fourth downward, ends the search.
            if (k == kMaxScaleTrials) break;
            ++k;
        } else if (k == 1) {
            step = -kScaleStep;
            k = 2;
        } else {
            break;
        }
    }
    const ospNumerics::Matrix& left = fit->left;
    const ospNumerics::Matrix& right = fit->right;

    // A fit that failed numerically leaves the identity.
    cv::Mat hl;
    cv::Mat hr;
    // Non-finite homographies also leave the disparity bounds unwritten.
    if (!RectifyingHomographies(left, right, scale, shift, ccx, ccy, hl, hr)) return OSP_OK;

    // The range comes from the inliers as tracked, through the fitted
    // matrices themselves (not through secondH).
    MatchDisparityRange(inliers, left, right, minDisparity, maxDisparity);
    firstH = hl;
    secondH = hr;
    return OSP_OK;
}
