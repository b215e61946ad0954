// The matching library on a folder of fingerprints, by the verification
// protocol of the public fingerprint competitions, beside an OpenCV peer on the
// same preprocessed windows, with two-fold figures: the fingers split in two
// halves (in name order), each half measured on its own.
//
// Every window takes the service's road: a raw frame from the sensor
// stand-in's pixel model, the preprocessor (calibrated once from a base frame,
// each frame starting again from the calibration saved then), then enrolment
// or identification.
//   - One template per finger from 12 windows: the centre, left and right
//     windows of its first four impressions (nMaxNum 12). Each attempt
//     identifies against a fresh unpack of the packed template.
//   - Genuine: every further impression of the finger, one attempt each of up
//     to three windows (centre, then left, then right: the service's retries).
//   - Impostor: every impression of every other finger of the same half, with
//     the same three tries.
//   - The library's operating points are its strictness modes 2, 1, 0 (the
//     service's), 256 and 257; the equal error rate is interpolated between
//     the two modes where FAR and FRR cross.
//   - Peer: ORB keypoints, Hamming matching with a 0.8 ratio test and
//     cv::estimateAffinePartial2D with RANSAC; the score is the most inliers
//     over the 12 enrolment windows. Its threshold for one half is chosen on
//     the other half (the loosest whose 3-try FAR there does not exceed the
//     library's at mode 0) and then applied unchanged.
// "overall" pools the attempts of both halves. The library's limits are
// derived from all ten of set-a's fingers, so its figures on set-a are
// in-sample; fp_derive_limits measures them on fingers they were not fitted on.
//
// Usage: fp_eval [DIR PATTERN] [parameter set [columns rows]]
//   DIR holds TIFF or PNG images (8-bit grey or colour, any size at least the
//   window); PATTERN names them with {finger} and {impression} standing for
//   the finger's name and the impression's number, e.g. "{finger}_{impression}.tif"
//   (the default, in set-a). Every finger needs 8 or more impressions, and
//   there must be at least 4 fingers.
//   Parameter set 4 (chip type 1, 128 x 60, the default), 5 (chip type 8,
//   108 x 88) or 8 (chip type 1 with pixel cancel); the window size defaults
//   to the set's sensor.
// fp_eval_older, the same program on the library's older version: pellorapp's
//   sensor (chip type 63, 118 x 68, parameters fixed), whose safety levels 4
//   to 0 are the same five modes, strictest first; only DIR PATTERN.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "finger_windows.h"
#include "fp_matcher.h"
#include "evaluation.h"
#include "orb_peer.h"
#include "service_road.h"

namespace {

constexpr int kModeCount = 5;
// The library's strictness modes, strictest first (pellorapp's safety levels 4
// to 0 pass the same five).
constexpr int kModes[kModeCount] = {2, 1, 0, 256, 257};
constexpr int kServiceMode = 2;  // index of mode 0
constexpr int kTries = 3;
constexpr int kEnrolImpressions = 4;
constexpr int kLeastImpressions = 8;
constexpr int kLeastFingers = 4;
using Clock = std::chrono::steady_clock;
double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using fpm_test::Preprocessed;

// A finger's impressions, in impression-number order.
struct Finger {
    std::string name;
    std::vector<fptest::Impression> impressions;
};

// Whether `name` from `at` fits `pattern` from `p`: {finger} stands for one or
// more characters, {impression} for one or more digits; the first fit found
// fills *finger and *impression.
bool Fits(const std::string& pattern, size_t p, const std::string& name, size_t at, std::string* finger,
          std::string* impression) {
    if (p == pattern.size()) return at == name.size();
    for (const char* field : {"{finger}", "{impression}"}) {
        const std::string f = field;
        if (pattern.compare(p, f.size(), f) != 0) continue;
        const bool digits = f == "{impression}";
        for (size_t end = at + 1; end <= name.size(); ++end) {
            if (digits && !std::isdigit(static_cast<unsigned char>(name[end - 1]))) break;
            if (Fits(pattern, p + f.size(), name, end, finger, impression)) {
                *(digits ? impression : finger) = name.substr(at, end - at);
                return true;
            }
        }
        return false;
    }
    return at < name.size() && name[at] == pattern[p] && Fits(pattern, p + 1, name, at + 1, finger, impression);
}

// The fingers of DIR whose file names fit PATTERN, in name order (names of
// digits by their value), or a message in *error.
std::vector<Finger> ReadFingers(const std::string& dir, const std::string& pattern, cv::Size window, std::string* error) {
    if (pattern.find("{finger}") == std::string::npos || pattern.find("{impression}") == std::string::npos) {
        *error = "the pattern needs {finger} and {impression}";
        return {};
    }
    std::map<std::string, std::map<long, std::string>> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        std::string finger, impression;
        if (!entry.is_regular_file() || !Fits(pattern, 0, name, 0, &finger, &impression)) continue;
        files[finger][std::stol(impression)] = entry.path().string();
    }
    if (ec) {
        *error = dir + ": " + ec.message();
        return {};
    }
    std::vector<Finger> fingers;
    for (const auto& [name, impressions] : files) {
        if (impressions.size() < static_cast<size_t>(kLeastImpressions)) {
            *error = cv::format("finger %s has %zu impressions; %d or more are needed", name.c_str(),
                                impressions.size(), kLeastImpressions);
            return {};
        }
        Finger f{name, {}};
        for (const auto& [number, path] : impressions) {
            (void)number;
            cv::Mat image = cv::imread(path, cv::IMREAD_GRAYSCALE);
            if (image.empty() || image.cols < window.width || image.rows < window.height) {
                *error = path + (image.empty() ? ": not a readable TIFF or PNG image"
                                               : cv::format(": %d x %d, smaller than the %d x %d window", image.cols,
                                                            image.rows, window.width, window.height));
                return {};
            }
            f.impressions.push_back({image, fptest::ForegroundMask(image)});
        }
        fingers.push_back(std::move(f));
    }
    if (fingers.size() < static_cast<size_t>(kLeastFingers)) {
        *error = cv::format("%zu fingers fit the pattern in %s; %d or more are needed", fingers.size(), dir.c_str(),
                            kLeastFingers);
        return {};
    }
    std::sort(fingers.begin(), fingers.end(), [](const Finger& a, const Finger& b) {
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    return fingers;
}

// One attempt: up to three tries, each matched or not at every mode, and the peer's scores.
struct Attempt {
    int fold = 0;
    bool genuine = false;
    bool matched[kTries][kModeCount] = {};
    int tries = 0;
    int peer[kTries] = {-1, -1, -1};
};

struct Times {
    double preprocess = 0;
    int frames = 0;
    double libraryEnrol = 0, peerEnrol = 0, libraryAttempt = 0, peerAttempt = 0;
    int enrolImages = 0, attempts = 0;
};

// Counts of one group of attempts at one operating point.
struct Counts {
    int genuine = 0, impostor = 0;
    int fail1 = 0, fail3 = 0, accept1 = 0, accept3 = 0;
    void Add(const Attempt& a, bool first, bool any) {
        if (a.genuine) {
            ++genuine;
            fail1 += first ? 0 : 1;
            fail3 += any ? 0 : 1;
        } else {
            ++impostor;
            accept1 += first ? 1 : 0;
            accept3 += any ? 1 : 0;
        }
    }
    double Frr1() const { return genuine ? 100.0 * fail1 / genuine : 0; }
    double Frr3() const { return genuine ? 100.0 * fail3 / genuine : 0; }
    double Far1() const { return impostor ? 100.0 * accept1 / impostor : 0; }
    double Far3() const { return impostor ? 100.0 * accept3 / impostor : 0; }
};

// fold -1 is both.
bool InFold(const Attempt& a, int fold) { return fold < 0 || a.fold == fold; }

Counts LibraryCounts(const std::vector<Attempt>& attempts, int fold, int m) {
    Counts c;
    for (const Attempt& a : attempts) {
        if (!InFold(a, fold)) continue;
        bool any = false;
        for (int t = 0; t < a.tries; ++t) any = any || a.matched[t][m];
        c.Add(a, a.matched[0][m], any);
    }
    return c;
}

Counts PeerCounts(const std::vector<Attempt>& attempts, int fold, int threshold) {
    Counts c;
    for (const Attempt& a : attempts) {
        if (!InFold(a, fold)) continue;
        bool any = false;
        for (int t = 0; t < a.tries; ++t) any = any || a.peer[t] >= threshold;
        c.Add(a, a.peer[0] >= threshold, any);
    }
    return c;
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

int PeerTop(const std::vector<Attempt>& attempts) {
    int top = 0;
    for (const Attempt& a : attempts) {
        for (int s : a.peer) top = std::max(top, s);
    }
    return top;
}

// The peer's equal error rate over one try, every threshold from strict to loose.
std::string PeerEer(const std::vector<Attempt>& attempts, int fold) {
    std::vector<double> far, frr;
    for (int t = PeerTop(attempts) + 1; t >= 0; --t) {
        const Counts c = PeerCounts(attempts, fold, t);
        far.push_back(c.Far1());
        frr.push_back(c.Frr1());
    }
    return Eer(far, frr);
}

// The loosest peer threshold whose 3-try FAR on `fold` does not exceed `far`.
int PeerThreshold(const std::vector<Attempt>& attempts, int fold, double far) {
    int t = PeerTop(attempts) + 1;
    while (t > 0 && PeerCounts(attempts, fold, t - 1).Far3() <= far) --t;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = FP_TESTDATA_DIR, pattern = "{finger}_{impression}.tif";
    int arg = 1;
    // A first argument of digits is the parameter set unless a folder has that name.
    const std::string first = argc > 1 ? argv[1] : "";
    const bool digits = !first.empty() && first.find_first_not_of("0123456789") == std::string::npos;
    if (argc > 2 && (!digits || std::filesystem::is_directory(first))) {
        dir = argv[1];
        pattern = argv[2];
        arg = 3;
    }
#if FPM_OLDER_VERSION
    if (argc > arg) {
        std::fprintf(stderr, "usage: fp_eval_older [DIR PATTERN]\n");
        return 2;
    }
    const fpm_test::RawSensor sensor = fpm_test::kRawSensorType63;
    const int set = sensor.paramSet;
    const cv::Size size = sensor.window;
#else
    const int set = argc > arg ? std::atoi(argv[arg]) : 4;
    cv::Size size = set == 5 ? fptest::kWindowType8 : fptest::kWindowType1;
    if (argc > arg + 2) size = cv::Size(std::atoi(argv[arg + 1]), std::atoi(argv[arg + 2]));
    if ((set != 4 && set != 5 && set != 8) || argc == arg + 2 || argc > arg + 3) {
        std::fprintf(stderr, "usage: fp_eval [DIR PATTERN] [4|5|8 [columns rows]]\n");
        return 2;
    }
    const fpm_test::RawSensor sensor{set, set == 5 ? 8 : 1, size};
#endif
    std::string error;
    const std::vector<Finger> fingers = ReadFingers(dir, pattern, size, &error);
    if (fingers.empty()) {
        std::fprintf(stderr, "fp_eval: %s\n", error.c_str());
        return 1;
    }
    const int fingerCount = static_cast<int>(fingers.size());
    const int half = (fingerCount + 1) / 2;
    auto foldOf = [&](int f) { return f < half ? 0 : 1; };

    fpm_test::ServiceRoad road(sensor);
    if (road.Start() != FP_MATCHER_OK) {
        std::fprintf(stderr, "the sensor could not be selected and calibrated (parameter set %d, %d x %d)\n", set,
                     size.width, size.height);
        return 1;
    }
    Times times;
    int refused = 0;
    // Every window preprocessed once.
    std::vector<std::vector<std::vector<Preprocessed>>> windows(static_cast<size_t>(fingerCount));
    for (int f = 0; f < fingerCount; ++f) {
        const Finger& finger = fingers[static_cast<size_t>(f)];
        for (size_t i = 0; i < finger.impressions.size(); ++i) {
            windows[static_cast<size_t>(f)].emplace_back();
            for (int k = 0; k < kTries; ++k) {
                fptest::WindowSpec spec;
                spec.size = size;
                spec.place = fpm_test::kEvaluationPlaces[k];
                const auto start = Clock::now();
                Preprocessed p = fpm_test::Preprocess(road, fptest::CutWindow(finger.impressions[i], spec),
                                                      100000u * static_cast<unsigned>(f) + 10u * i + k);
                times.preprocess += Millis(Clock::now() - start);
                ++times.frames;
                if (!p.ok) ++refused;
                windows[static_cast<size_t>(f)].back().push_back(std::move(p));
            }
        }
    }

    // Enrolment.
    fpm_test::OrbPeer peer;
    std::vector<std::vector<uint8_t>> stored(static_cast<size_t>(fingerCount));
    std::vector<fpm_test::PeerTemplate> peerTemplates(static_cast<size_t>(fingerCount));
    for (int f = 0; f < fingerCount; ++f) {
        fpm_test::EvaluationEnrolment enrolment;
        if (!enrolment.ok()) return 1;
        for (int i = 0; i < kEnrolImpressions; ++i) {
            for (Preprocessed& p : windows[static_cast<size_t>(f)][static_cast<size_t>(i)]) {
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

    auto attempt = [&](int t, int probe, int impression, bool genuine) {
        Attempt a;
        a.fold = foldOf(t);
        a.genuine = genuine;
        a.tries = kTries;
        for (int k = 0; k < a.tries; ++k) {
            Preprocessed& p = windows[static_cast<size_t>(probe)][static_cast<size_t>(impression)][static_cast<size_t>(k)];
            for (int m = 0; m < kModeCount; ++m) {
                const auto start = Clock::now();
                a.matched[k][m] = fpm_test::IdentifyPacked(stored[static_cast<size_t>(t)], p, kModes[m]);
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
    for (int t = 0; t < fingerCount; ++t) {
        const int impressions = static_cast<int>(fingers[static_cast<size_t>(t)].impressions.size());
        for (int i = kEnrolImpressions; i < impressions; ++i) attempts.push_back(attempt(t, t, i, true));
        for (int other = 0; other < fingerCount; ++other) {
            if (other == t || foldOf(other) != foldOf(t)) continue;
            const int count = static_cast<int>(fingers[static_cast<size_t>(other)].impressions.size());
            for (int i = 0; i < count; ++i) attempts.push_back(attempt(t, other, i, false));
        }
    }

    char version[FP_MATCHER_VERSION_BYTES] = "";
    getAlgorithmVersion(version);
    const std::string foldNames[2] = {fingers.front().name + "-" + fingers[static_cast<size_t>(half - 1)].name,
                                      fingers[static_cast<size_t>(half)].name + "-" + fingers.back().name};
    std::printf("%s: parameter set %d (chip type %d), windows %d x %d; %d fingers of %s (%s); %d frames refused by "
                "the preprocessor.\n\n",
                version, set, sensor.chipType, size.width, size.height, fingerCount, dir.c_str(), pattern.c_str(),
                refused);
    std::printf("| fingers | attempts (genuine / impostor) | mode | FRR, 1 try | FRR, 3 tries | FAR, 1 try | FAR, 3 tries |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (int fold : {0, 1, -1}) {
        const std::string name = fold < 0 ? "overall" : foldNames[fold];
        for (int m = 0; m < kModeCount; ++m) {
            const Counts c = LibraryCounts(attempts, fold, m);
            std::printf("| %s | %d / %d | %d%s | %.1f %% | %.1f %% | %.2f %% | %.2f %% |\n", name.c_str(), c.genuine,
                        c.impostor, kModes[m],
                        FPM_OLDER_VERSION ? cv::format(" (level %d)", kModeCount - 1 - m).c_str() : "", c.Frr1(),
                        c.Frr3(), c.Far1(), c.Far3());
        }
    }
    std::printf("\n| fingers | library EER | peer EER | peer threshold (set on the other half) | peer FRR 1 try, "
                "3 tries | peer FAR 1 try, 3 tries | library FRR 3 tries, mode 0 |\n|---|---|---|---|---|---|---|\n");
    Counts pooled;
    for (int fold : {0, 1}) {
        std::vector<double> far, frr;
        for (int m = 0; m < kModeCount; ++m) {
            const Counts c = LibraryCounts(attempts, fold, m);
            far.push_back(c.Far1());
            frr.push_back(c.Frr1());
        }
        const int training = 1 - fold;
        const int threshold =
            PeerThreshold(attempts, training, LibraryCounts(attempts, training, kServiceMode).Far3());
        const Counts p = PeerCounts(attempts, fold, threshold);
        pooled.genuine += p.genuine;
        pooled.impostor += p.impostor;
        pooled.fail1 += p.fail1;
        pooled.fail3 += p.fail3;
        pooled.accept1 += p.accept1;
        pooled.accept3 += p.accept3;
        std::printf("| %s | %s | %s | %d inliers | %.1f %%, %.1f %% | %.2f %%, %.2f %% | %.1f %% |\n",
                    foldNames[fold].c_str(), Eer(far, frr).c_str(), PeerEer(attempts, fold).c_str(), threshold,
                    p.Frr1(), p.Frr3(), p.Far1(), p.Far3(), LibraryCounts(attempts, fold, kServiceMode).Frr3());
    }
    std::printf("| overall | - | - | - | %.1f %%, %.1f %% | %.2f %%, %.2f %% | %.1f %% |\n", pooled.Frr1(),
                pooled.Frr3(), pooled.Far1(), pooled.Far3(), LibraryCounts(attempts, -1, kServiceMode).Frr3());
    std::printf("\nTime (ms, this host): preprocessing %.2f per frame; library %.2f per enrolment image, %.2f per "
                "attempt (unpacking, identification against one template and study, mode 0, first try); peer %.2f per "
                "enrolment image, %.2f per attempt.\n",
                times.preprocess / times.frames, times.libraryEnrol / times.enrolImages,
                times.libraryAttempt / times.attempts, times.peerEnrol / times.enrolImages,
                times.peerAttempt / times.attempts);
    preprocessor_exit();
    return 0;
}
