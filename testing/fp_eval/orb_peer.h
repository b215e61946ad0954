// The OpenCV peer the matcher is measured against: ORB keypoints, Hamming
// matching with a 0.8 ratio test and cv::estimateAffinePartial2D with RANSAC;
// a probe scores the most inliers over a template's enrolment windows.
#ifndef FPM_TEST_ORB_PEER_H
#define FPM_TEST_ORB_PEER_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

namespace fpm_test {

struct PeerTemplate {
    std::vector<std::vector<cv::KeyPoint>> keypoints;
    std::vector<cv::Mat> descriptors;
};

class OrbPeer {
public:
    // Patch and edge sizes fit for windows of 60 to 128 pixels.
    OrbPeer() : orb_(cv::ORB::create(200, 1.2f, 4, 15, 0, 2, cv::ORB::HARRIS_SCORE, 15, 10)), matcher_(cv::NORM_HAMMING) {}

    void Enrol(const cv::Mat& image, PeerTemplate* t) {
        std::vector<cv::KeyPoint> k;
        cv::Mat d;
        orb_->detectAndCompute(image, cv::noArray(), k, d);
        t->keypoints.push_back(k);
        t->descriptors.push_back(d);
    }

    int Score(const cv::Mat& image, const PeerTemplate& t) {
        std::vector<cv::KeyPoint> k;
        cv::Mat d;
        orb_->detectAndCompute(image, cv::noArray(), k, d);
        int best = 0;
        for (size_t i = 0; i < t.descriptors.size(); ++i) {
            if (d.rows < 2 || t.descriptors[i].rows < 2) continue;
            std::vector<std::vector<cv::DMatch>> knn;
            matcher_.knnMatch(d, t.descriptors[i], knn, 2);
            std::vector<cv::Point2f> from, to;
            for (const auto& m : knn) {
                if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
                    from.push_back(k[static_cast<size_t>(m[0].queryIdx)].pt);
                    to.push_back(t.keypoints[i][static_cast<size_t>(m[0].trainIdx)].pt);
                }
            }
            if (from.size() < 3) continue;
            std::vector<uint8_t> inliers;
            cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC, 3.0);
            int n = 0;
            for (uint8_t f : inliers) n += f;
            best = std::max(best, n);
        }
        return best;
    }

private:
    cv::Ptr<cv::ORB> orb_;
    cv::BFMatcher matcher_;
};

}  // namespace fpm_test

#endif
