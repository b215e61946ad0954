// Writes the README's pictures:
//   docs_pictures MAIN_JOB_OUT_DIR DOCS_DIR   the main job's outputs made small, and the evaluation pictures
//   docs_pictures --evaluations DOCS_DIR      the evaluation pictures only
// scripts/docs_pictures.sh runs the main job first, then this.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <camera_host/awb_host.h>

#include "docs_picture.h"
#include "evaluation.h"
#include "fp_matcher.h"
#include "zt_awb_tuning_model.h"

namespace {

const char kSampleDir[] = "/usr/share/doc/opencv-doc/examples/data/";

bool Write(const std::string& path, const cv::Mat& picture) {
    if (!cv::imwrite(path, picture, {cv::IMWRITE_PNG_COMPRESSION, 9})) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

void Label(cv::Mat& image, const std::string& text, cv::Point at) {
    cv::putText(image, text, at, cv::FONT_HERSHEY_SIMPLEX, 0.4, cv::Scalar(0, 0, 0), 3, cv::LINE_AA);
    cv::putText(image, text, at, cv::FONT_HERSHEY_SIMPLEX, 0.4, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
}

double SrgbEncode(double v) {
    v = std::min(1.0, std::max(0.0, v));
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// The photo as the model sensor sees it under the light, after the given
// gains and no colour matrix, exposed so that a white reflector's green after
// the gains reads 0.9: a grey is grey exactly when the gains are right.
cv::Mat Shown(const camera_host::AwbScene& scene, const double illuminant[3], const double neutral[3],
              const ZtAwbGains& gains) {
    namespace model = zt_awb_model;
    double c[9];
    model::Crosstalk(c);
    const cv::Matx33d crosstalk(c);
    const cv::Vec3d g(gains.red_gain, gains.green_gain, gains.blue_gain);
    const double scale = 0.9 / (g[1] * neutral[1]);
    cv::Mat out(scene.height, scene.width, CV_8UC3);
    for (int y = 0; y < scene.height; ++y) {
        for (int x = 0; x < scene.width; ++x) {
            const float* r = &scene.reflectance[3 * (static_cast<size_t>(y) * scene.width + x)];
            const cv::Vec3d light(r[0] * illuminant[0], r[1] * illuminant[1], r[2] * illuminant[2]);
            cv::Vec3d sensor = crosstalk * light;
            for (int k = 0; k < 3; ++k) sensor[k] *= g[k] * scale;
            out.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uint8_t>(255.0 * SrgbEncode(sensor[2])),
                                                cv::saturate_cast<uint8_t>(255.0 * SrgbEncode(sensor[1])),
                                                cv::saturate_cast<uint8_t>(255.0 * SrgbEncode(sensor[0])));
        }
    }
    return out;
}

// A photograph under illuminant A, as awb_eval runs it (30 frames at BV 2):
// without gains, after the library's published gains, after grey world's.
bool AwbPicture(const std::string& path) {
    namespace model = zt_awb_model;
    const camera_host::AwbLibrary lib(AWB_LIBRARY_DIR, "libawbcore2.so");
    if (!lib.ok()) {
        std::fprintf(stderr, "%s\n", lib.error().c_str());
        return false;
    }
    const cv::Mat photo = cv::imread(std::string(kSampleDir) + "building.jpg", cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "cannot read building.jpg\n");
        return false;
    }
    camera_host::AwbRenderSettings s;
    model::WhiteOf(model::kIlluminantA, s.illuminant);
    model::Crosstalk(s.sensor);
    s.exposure = 150.0;
    s.read_noise = 1.0;
    double neutral[3];
    model::ResponseOf(model::kIlluminantA, neutral);

    auto stats = std::make_unique<ZtAwbStats>();
    camera_host::RenderAwbStats(camera_host::SceneFromSrgb(photo.data, photo.cols, photo.rows, photo.step), s,
                                stats.get());
    camera_host::AwbSession session(lib.api());
    ZtAwbResult result{};
    for (int i = 0; i < 30; ++i) {
        if (!session.ok() || !session.Frame(*stats, 2.0f, &result)) {
            std::fprintf(stderr, "the library refused a frame\n");
            return false;
        }
    }

    cv::Mat small;
    cv::resize(photo, small, cv::Size(200, photo.rows * 200 / photo.cols), 0, 0, cv::INTER_AREA);
    const camera_host::AwbScene scene = camera_host::SceneFromSrgb(small.data, small.cols, small.rows, small.step);
    ZtAwbGains none{};
    none.red_gain = none.green_gain = none.blue_gain = 1.0f;
    struct Panel {
        const char* label;
        ZtAwbGains gains;
    };
    const Panel panels[] = {{"light A, no gains", none},
                            {"libawbcore2", result.gains},
                            {"grey world", camera_host::GreyWorldGains(*stats)}};
    std::vector<cv::Mat> shown;
    for (const Panel& p : panels) {
        shown.push_back(Shown(scene, s.illuminant, neutral, p.gains));
        Label(shown.back(), p.label, cv::Point(6, 16));
    }
    cv::Mat picture;
    cv::hconcat(shown, picture);
    return Write(path, picture);
}

// The matcher's decisions at the service's mode on the test data's ten
// fingers (128 x 60 windows), each window taken the evaluation's way: a raw
// frame from the sensor stand-in's pixel model through the preprocessor, with
// fp_eval's frame seeds, so that the diagonal is fp_eval's genuine attempts.
// Each finger enrolled from 12 windows of impressions 1-4; impressions 5-8 of
// every finger tried against each template on its own, with up to three tries
// (centre, left, right windows) as the service retries. A cell holds how many
// of a probe finger's four impressions its row's template accepted: green on
// the diagonal (the same finger), red elsewhere.
bool FingerprintPicture(const std::string& path) {
    constexpr int kFirst = 101, kFingers = 10, kImpressions = 8, kEnrolImpressions = 4, kTries = 3;
    constexpr int kCell = 26, kLeft = 36, kTop = 22;
    constexpr int32_t kServiceMode = 0;
    const fpm_test::RawSensor& sensor = fpm_test::kRawSensors[0];  // parameter set 4: chip type 1
    fpm_test::ServiceRoad road(sensor);
    if (road.Start() != FP_MATCHER_OK) return false;

    using Tries = std::vector<fpm_test::Preprocessed>;
    std::vector<std::vector<Tries>> windows(kFingers, std::vector<Tries>(kImpressions));
    for (int f = 0; f < kFingers; ++f) {
        for (int i = 0; i < kImpressions; ++i) {
            for (int k = 0; k < kTries; ++k) {
                const fptest::Window w =
                    fpm_test::EvaluationWindow(kFirst + f, i + 1, fpm_test::kEvaluationPlaces[k], sensor.window);
                windows[static_cast<size_t>(f)][static_cast<size_t>(i)].push_back(
                    fpm_test::Preprocess(road, w, 100000u * static_cast<unsigned>(f) + 10u * static_cast<unsigned>(i) +
                                                      static_cast<unsigned>(k)));
            }
        }
    }
    std::vector<std::vector<uint8_t>> templates;
    for (int f = 0; f < kFingers; ++f) {
        fpm_test::EvaluationEnrolment enrolment;
        if (!enrolment.ok()) return false;
        for (int i = 0; i < kEnrolImpressions; ++i) {
            for (fpm_test::Preprocessed& p : windows[static_cast<size_t>(f)][static_cast<size_t>(i)]) enrolment.Add(p);
        }
        templates.push_back(enrolment.Packed());
        if (templates.back().empty()) return false;
    }

    std::vector<std::vector<int>> accepted(kFingers, std::vector<int>(kFingers, 0));
    for (int probe = 0; probe < kFingers; ++probe) {
        for (int i = kEnrolImpressions; i < kImpressions; ++i) {
            for (int t = 0; t < kFingers; ++t) {
                for (fpm_test::Preprocessed& p : windows[static_cast<size_t>(probe)][static_cast<size_t>(i)]) {
                    if (fpm_test::IdentifyPacked(templates[static_cast<size_t>(t)], p, kServiceMode)) {
                        ++accepted[static_cast<size_t>(t)][static_cast<size_t>(probe)];
                        break;
                    }
                }
            }
        }
    }

    cv::Mat picture(kTop + kFingers * kCell + 2, kLeft + kFingers * kCell + 2, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int t = 0; t < kFingers; ++t) {
        for (int p = 0; p < kFingers; ++p) {
            const double share = accepted[static_cast<size_t>(t)][static_cast<size_t>(p)] / 4.0;
            const cv::Scalar colour = t == p ? cv::Scalar(255 * (1 - share), 255 - 100 * share, 255 * (1 - share))
                                             : cv::Scalar(255 * (1 - share), 255 * (1 - share), 255);
            const cv::Rect cell(kLeft + p * kCell, kTop + t * kCell, kCell, kCell);
            cv::rectangle(picture, cell, colour, cv::FILLED);
            cv::rectangle(picture, cell, cv::Scalar(160, 160, 160), 1);
            cv::putText(picture, std::to_string(accepted[static_cast<size_t>(t)][static_cast<size_t>(p)]),
                        cell.tl() + cv::Point(9, 17), cv::FONT_HERSHEY_SIMPLEX, 0.4, cv::Scalar(0, 0, 0), 1,
                        cv::LINE_AA);
        }
        const std::string name = std::to_string(kFirst + t);
        cv::putText(picture, name, cv::Point(4, kTop + t * kCell + 17), cv::FONT_HERSHEY_SIMPLEX, 0.35,
                    cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
        cv::putText(picture, name, cv::Point(kLeft + t * kCell + 2, 15), cv::FONT_HERSHEY_SIMPLEX, 0.3,
                    cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
    }
    return Write(path, picture);
}

bool EvaluationPictures(const std::string& docsDir) {
    return AwbPicture(docsDir + "/" + osp_docs::kEvaluationPictures[0]) &&
           FingerprintPicture(docsDir + "/" + osp_docs::kEvaluationPictures[1]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MAIN_JOB_OUT_DIR DOCS_DIR | --evaluations DOCS_DIR\n", argv[0]);
        return 2;
    }
    const std::string docsDir = argv[2];
    if (std::string(argv[1]) != "--evaluations") {
        const std::string outDir = argv[1];
        for (const osp_docs::MainJobPicture& p : osp_docs::kMainJobPictures) {
            const cv::Mat output = cv::imread(outDir + "/" + p.output, cv::IMREAD_UNCHANGED);
            if (output.empty()) {
                std::fprintf(stderr, "cannot read %s/%s\n", outDir.c_str(), p.output);
                return 1;
            }
            if (!Write(docsDir + "/" + p.picture, osp_docs::DocsPicture(output))) return 1;
        }
    }
    return EvaluationPictures(docsDir) ? 0 : 1;
}
