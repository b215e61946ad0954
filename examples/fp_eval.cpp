// The matching library on the real fingerprints of fingerprint/testdata/set-a,
// by the verification protocol of the public fingerprint competitions, beside
// an OpenCV peer on the same preprocessed windows.
//
// Every window takes the service's road: a raw frame from the sensor
// stand-in's pixel model, the preprocessor (calibrated once from a base frame,
// each frame starting again from the calibration saved then), then enrolment
// or identification.
//   - One template per finger from 12 windows: the centre, left and right
//     windows of impressions 1-4 (nMaxNum 12). Each attempt identifies against
//     a fresh unpack of the packed template.
//   - Genuine: impressions 5-8 of the finger, one attempt each of up to three
//     windows (centre, then left, then right: the service's retries).
//   - Impostor: the centre windows of all 8 impressions of every other finger.
//   - The library's operating points are its strictness modes 2, 1, 0 (the
//     service's), 256 and 257; the equal error rate is interpolated between
//     the two modes where FAR and FRR cross.
//   - Peer: ORB keypoints, Hamming matching with a 0.8 ratio test and
//     cv::estimateAffinePartial2D with RANSAC; the score is the most inliers
//     over the 12 enrolment windows.
//
// Usage: fp_eval [parameter set [columns rows]]
//   parameter set 4 (chip type 1, 128 x 60, the default), 5 (chip type 8,
//   108 x 88) or 8 (chip type 1 with pixel cancel); the window size defaults
//   to the set's sensor.
// fp_eval_older, the same program on the library's older version: pellorapp's
//   sensor (chip type 63, 118 x 68, parameters fixed), whose safety levels 4
//   to 0 are the same five modes, strictest first; no arguments.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "finger_windows.h"
#include "fp_matcher.h"
#include "evaluation.h"
#include "orb_peer.h"
#if FPM_OLDER_VERSION
#include "pa_safety.h"
#endif
#include "service_road.h"

namespace {

constexpr int kFirstFinger = 101;
constexpr int kFingers = 10;
constexpr int kModeCount = 5;
#if FPM_OLDER_VERSION
// pellorapp's safety levels 4 to 0, strictest first.
const int kModes[kModeCount] = {pa_recognition_thresholds[4], pa_recognition_thresholds[3], pa_recognition_thresholds[2],
                                pa_recognition_thresholds[1], pa_recognition_thresholds[0]};
#else
constexpr int kModes[kModeCount] = {2, 1, 0, 256, 257};  // strictest first
#endif
constexpr int kServiceMode = 2;                // index of mode 0
using Clock = std::chrono::steady_clock;
double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using fpm_test::Preprocessed;

// One attempt: up to three tries, each matched or not at every mode, and the peer's scores.
struct Attempt {
    int templateFinger = 0;
    bool genuine = false;
    bool matched[3][kModeCount] = {};
    int tries = 0;
    int peer[3] = {-1, -1, -1};
};

struct Times {
    double preprocess = 0;
    int frames = 0;
    double libraryEnrol = 0, peerEnrol = 0, libraryAttempt = 0, peerAttempt = 0;
    int enrolImages = 0, attempts = 0;
};

struct Rates {
    double frr1[kModeCount], frr3[kModeCount], far[kModeCount];
    int genuine = 0, impostor = 0;
};

Rates RatesOf(const std::vector<Attempt>& attempts, int first, int last) {
    Rates r{};
    int fail1[kModeCount] = {}, fail3[kModeCount] = {}, accepted[kModeCount] = {};
    for (const Attempt& a : attempts) {
        if (a.templateFinger < first || a.templateFinger > last) continue;
        (a.genuine ? r.genuine : r.impostor)++;
        for (int m = 0; m < kModeCount; ++m) {
            bool any = false;
            for (int t = 0; t < a.tries; ++t) any = any || a.matched[t][m];
            if (a.genuine) {
                fail1[m] += a.matched[0][m] ? 0 : 1;
                fail3[m] += any ? 0 : 1;
            } else {
                accepted[m] += a.matched[0][m] ? 1 : 0;
            }
        }
    }
    for (int m = 0; m < kModeCount; ++m) {
        r.frr1[m] = r.genuine ? 100.0 * fail1[m] / r.genuine : 0;
        r.frr3[m] = r.genuine ? 100.0 * fail3[m] / r.genuine : 0;
        r.far[m] = r.impostor ? 100.0 * accepted[m] / r.impostor : 0;
    }
    return r;
}

// The equal error rate between operating points ordered from strict to loose
// (FAR rising, FRR falling), or a text saying where it lies.
std::string Eer(const std::vector<double>& far, const std::vector<double>& frr) {
    for (size_t i = 0; i + 1 < far.size(); ++i) {
        const double d0 = far[i] - frr[i], d1 = far[i + 1] - frr[i + 1];
        if (d0 == 0) return cv::format("%.2f %%", far[i]);
        if ((d0 < 0) != (d1 < 0) || d1 == 0) {
            const double t = d0 / (d0 - d1);
            return cv::format("%.2f %%", far[i] + t * (far[i + 1] - far[i]));
        }
    }
    if (far.empty()) return "-";
    return far.back() < frr.back() ? "outside (FRR above FAR at every point)" : "outside (FAR above FRR at every point)";
}

struct PeerRates {
    std::string eer;
    double frr1AtFar = 0, frr3AtFar = 0, farThere = 0;
    int threshold = 0;
};

PeerRates PeerRatesOf(const std::vector<Attempt>& attempts, int first, int last, double libraryFar) {
    int top = 0;
    for (const Attempt& a : attempts) {
        for (int s : a.peer) top = std::max(top, s);
    }
    // Thresholds from the loosest (0) to the strictest: reversed for Eer.
    std::vector<double> far, frr1, frr3;
    for (int t = top + 1; t >= 0; --t) {
        int g = 0, i = 0, f1 = 0, f3 = 0, acc = 0;
        for (const Attempt& a : attempts) {
            if (a.templateFinger < first || a.templateFinger > last) continue;
            if (a.genuine) {
                ++g;
                f1 += a.peer[0] >= t ? 0 : 1;
                bool any = false;
                for (int k = 0; k < a.tries; ++k) any = any || a.peer[k] >= t;
                f3 += any ? 0 : 1;
            } else {
                ++i;
                acc += a.peer[0] >= t ? 1 : 0;
            }
        }
        far.push_back(i ? 100.0 * acc / i : 0);
        frr1.push_back(g ? 100.0 * f1 / g : 0);
        frr3.push_back(g ? 100.0 * f3 / g : 0);
    }
    PeerRates p;
    p.eer = Eer(far, frr1);
    // The loosest threshold whose FAR does not exceed the library's.
    for (size_t k = far.size(); k-- > 0;) {
        if (far[k] <= libraryFar) {
            p.frr1AtFar = frr1[k];
            p.frr3AtFar = frr3[k];
            p.farThere = far[k];
            p.threshold = top + 1 - static_cast<int>(k);
            break;
        }
    }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
#if FPM_OLDER_VERSION
    (void)argv;
    if (argc > 1) {
        std::fprintf(stderr, "usage: fp_eval_older\n");
        return 2;
    }
    const fpm_test::RawSensor sensor = fpm_test::kRawSensorType63;
    const int set = sensor.paramSet;
    const cv::Size size = sensor.window;
#else
    const int set = argc > 1 ? std::atoi(argv[1]) : 4;
    cv::Size size = set == 5 ? fptest::kWindowType8 : fptest::kWindowType1;
    if (argc > 3) size = cv::Size(std::atoi(argv[2]), std::atoi(argv[3]));
    if (set != 4 && set != 5 && set != 8) {
        std::fprintf(stderr, "usage: fp_eval [4|5|8 [columns rows]]\n");
        return 2;
    }
    const fpm_test::RawSensor sensor{set, set == 5 ? 8 : 1, size};
#endif
    fpm_test::ServiceRoad road(sensor);
    if (road.Start() != FP_MATCHER_OK) {
        std::fprintf(stderr, "the sensor could not be selected and calibrated (parameter set %d, %d x %d)\n", set,
                     size.width, size.height);
        return 1;
    }
    auto window = [&](int finger, int impression, fptest::Place place) {
        return fpm_test::EvaluationWindow(finger, impression, place, size);
    };
    Times times;
    int refused = 0;
    auto preprocess = [&](const fptest::Window& w, uint64_t seed) {
        const auto start = Clock::now();
        Preprocessed p = fpm_test::Preprocess(road, w, seed);
        times.preprocess += Millis(Clock::now() - start);
        ++times.frames;
        if (!p.ok) ++refused;
        return p;
    };

    // Enrolment.
    fpm_test::OrbPeer peer;
    std::vector<std::vector<uint8_t>> stored(kFingers);
    std::vector<fpm_test::PeerTemplate> peerTemplates(kFingers);
    for (int f = 0; f < kFingers; ++f) {
        fpm_test::EvaluationEnrolment enrolment;
        if (!enrolment.ok()) return 1;
        for (int impression = 1; impression <= 4; ++impression) {
            for (int k = 0; k < 3; ++k) {
                Preprocessed p = preprocess(window(kFirstFinger + f, impression, fpm_test::kEvaluationPlaces[k]),
                                            100u * f + 10u * impression + k);
                if (!p.ok) continue;
                const auto start = Clock::now();
                enrolment.Add(p);
                times.libraryEnrol += Millis(Clock::now() - start);
                const auto peerStart = Clock::now();
                peer.Enrol(cv::Mat(size, CV_8UC1, p.pixels.data()), &peerTemplates[static_cast<size_t>(f)]);
                times.peerEnrol += Millis(Clock::now() - peerStart);
                ++times.enrolImages;
            }
        }
        stored[static_cast<size_t>(f)] = enrolment.Packed();
    }

    // Every probe window preprocessed once.
    std::vector<std::vector<std::vector<Preprocessed>>> probes(
        kFingers, std::vector<std::vector<Preprocessed>>(9, std::vector<Preprocessed>(3)));
    for (int f = 0; f < kFingers; ++f) {
        for (int impression = 1; impression <= 8; ++impression) {
            for (int k = 0; k < (impression >= 5 ? 3 : 1); ++k) {
                probes[f][impression][k] =
                    preprocess(window(kFirstFinger + f, impression, fpm_test::kEvaluationPlaces[k]),
                               5000u + 100u * f + 10u * impression + k);
            }
        }
    }
    auto identify = [&](int templateIndex, Preprocessed& p, int mode) {
        return fpm_test::IdentifyPacked(stored[static_cast<size_t>(templateIndex)], p, mode);
    };
    auto attempt = [&](int t, int probeFinger, int impression, bool genuine) {
        Attempt a;
        a.templateFinger = kFirstFinger + t;
        a.genuine = genuine;
        a.tries = genuine ? 3 : 1;
        for (int k = 0; k < a.tries; ++k) {
            Preprocessed& p = probes[probeFinger][impression][k];
            for (int m = 0; m < kModeCount; ++m) {
                const auto start = Clock::now();
                a.matched[k][m] = identify(t, p, kModes[m]);
                if (m == kServiceMode && k == 0) times.libraryAttempt += Millis(Clock::now() - start);
            }
            const auto peerStart = Clock::now();
            a.peer[k] = p.ok ? peer.Score(cv::Mat(size, CV_8UC1, p.pixels.data()), peerTemplates[static_cast<size_t>(t)]) : 0;
            if (k == 0) times.peerAttempt += Millis(Clock::now() - peerStart);
        }
        ++times.attempts;
        return a;
    };
    std::vector<Attempt> attempts;
    for (int t = 0; t < kFingers; ++t) {
        for (int impression = 5; impression <= 8; ++impression) attempts.push_back(attempt(t, t, impression, true));
        for (int other = 0; other < kFingers; ++other) {
            if (other == t) continue;
            for (int impression = 1; impression <= 8; ++impression) attempts.push_back(attempt(t, other, impression, false));
        }
    }

    char version[FP_MATCHER_VERSION_BYTES] = "";
    getAlgorithmVersion(version);
    std::printf("%s: parameter set %d (chip type %d), windows %d x %d; %d frames refused by the preprocessor.\n\n",
                version, set, sensor.chipType, size.width, size.height, refused);
    std::printf("| fingers | attempts (genuine / impostor) | mode | FRR, 1 try | FRR, 3 tries | FAR |\n");
    std::printf("|---|---|---|---|---|---|\n");
    struct Group {
        const char* name;
        int first, last;
    };
    const Group groups[] = {{"101-105", 101, 105}, {"106-110", 106, 110}, {"all", 101, 110}};
    for (const Group& g : groups) {
        const Rates r = RatesOf(attempts, g.first, g.last);
        for (int m = 0; m < kModeCount; ++m) {
            std::printf("| %s | %d / %d | %d%s | %.1f %% | %.1f %% | %.2f %% |\n", g.name, r.genuine, r.impostor,
                        kModes[m], FPM_OLDER_VERSION ? cv::format(" (level %d)", kModeCount - 1 - m).c_str() : "",
                        r.frr1[m], r.frr3[m], r.far[m]);
        }
    }
    std::printf("\n| fingers | library EER | peer EER | peer at the library's mode-0 FAR (threshold, FAR, FRR 1 try, "
                "FRR 3 tries) | library FRR 3 tries, mode 0 |\n|---|---|---|---|---|\n");
    for (const Group& g : groups) {
        const Rates r = RatesOf(attempts, g.first, g.last);
        const std::vector<double> far(r.far, r.far + kModeCount), frr(r.frr1, r.frr1 + kModeCount);
        const PeerRates p = PeerRatesOf(attempts, g.first, g.last, r.far[kServiceMode]);
        std::printf("| %s | %s | %s | %d inliers, %.2f %%, %.1f %%, %.1f %% | %.1f %% |\n", g.name, Eer(far, frr).c_str(),
                    p.eer.c_str(), p.threshold, p.farThere, p.frr1AtFar, p.frr3AtFar, r.frr3[kServiceMode]);
    }
    std::printf("\nTime (ms, this host): preprocessing %.2f per frame; library %.2f per enrolment image, %.2f per "
                "attempt (unpacking, identification against one template and study, mode 0, first try); peer %.2f per enrolment image, "
                "%.2f per attempt.\n",
                times.preprocess / times.frames, times.libraryEnrol / times.enrolImages,
                times.libraryAttempt / times.attempts,
                times.peerEnrol / times.enrolImages, times.peerAttempt / times.attempts);
    preprocessor_exit();
    return 0;
}
