// Set-a's attempts with the matcher's decision records collected at the stage
// that reads them: for fp_derive_limits and the test that checks its records
// file is current. Needs the matcher's own headers (an internal observer).
#ifndef FP_EVAL_DECISION_RECORDS_H
#define FP_EVAL_DECISION_RECORDS_H

#include <string>
#include <vector>

#include "decision_limits.h"
#include "evaluation.h"
#include "limit_derivation.h"
#include "print_degradations.h"
#include "variant.h"

namespace fp_derive {

constexpr int kFingers = 10;
constexpr int kFirstFinger = 101;
constexpr int kImpressions = 8;
constexpr int kEnrolImpressions = 4;
constexpr int kTries = 3;
constexpr int kModes[] = {0, 1, 2};  // from the loosest of the service's

inline int FoldOf(int finger) { return finger < kFingers / 2 ? 0 : 1; }

// The records of stages 1 (an impression's comparison), 3 (the combined
// record) and 6 (a dense comparison) while active, as samples. While it
// observes, the derived rows are closed (CollectionLimits).
struct Collector {
    Collector() : limits(CollectionLimits()) {
        fpm::UseDecisionLimits(&limits);
        fpm::ObserveDecisions(Observe, this);
    }
    ~Collector() {
        fpm::ObserveDecisions(nullptr, nullptr);
        fpm::UseDecisionLimits(nullptr);
    }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    fpm::DecisionLimits limits;
    std::string window;
    int fold = 0;
    bool genuine = false;
    bool active = false;
    std::vector<Sample> samples;

    static void Observe(void* context, int32_t chipType, int32_t stage, const fpm::DecisionRecord& record, int32_t) {
        Collector* c = static_cast<Collector*>(context);
        if (!c->active || (stage != 1 && stage != 3 && stage != 6)) return;
        // Both versions know the tables by chip types 1 and 8.
        c->samples.push_back(SampleOf(c->window, c->fold, c->genuine, fpm::DecisionTablesOf(chipType), stage, record));
    }
};

// One variant of set-a (clean when `d` is null) at one window, preprocessed
// and enrolled: the first `fingers` fingers, one template each from
// impressions 1 to 4.
class Variant {
public:
    Variant(const fpm_test::RawSensor& sensor, const fp_examples::Degradation* d, int fingers = kFingers)
        : road_(sensor) {
        ok_ = road_.Start() == FP_MATCHER_OK;
        windows_.resize(static_cast<size_t>(fingers));
        for (int f = 0; f < fingers && ok_; ++f) {
            for (int i = 0; i < kImpressions; ++i) {
                fptest::Impression impression = fptest::LoadFinger(kFirstFinger + f, i + 1);
                if (d != nullptr) {
                    impression.image = fp_examples::Degrade(impression.image, *d, 1000u * f + i);
                    impression.mask = fptest::ForegroundMask(impression.image);
                }
                windows_[f].emplace_back();
                for (int k = 0; k < kTries; ++k) {
                    fptest::WindowSpec spec;
                    spec.size = sensor.window;
                    spec.place = fpm_test::kEvaluationPlaces[k];
                    windows_[f].back().push_back(fpm_test::Preprocess(
                        road_, fptest::CutWindow(impression, spec), 100000u * f + 10u * i + k));
                }
            }
            fpm_test::EvaluationEnrolment enrolment;
            for (int i = 0; i < kEnrolImpressions; ++i) {
                for (fpm_test::Preprocessed& p : windows_[f][i]) enrolment.Add(p);
            }
            stored_.push_back(enrolment.Packed());
        }
    }
    ~Variant() { preprocessor_exit(); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    bool ok() const { return ok_; }

    // The attempts on the templates of fold `fold` (-1: both), in finger
    // order: genuine ones on impressions 5 to 8, impostors on every impression
    // of the other fingers of the fold, each try at modes 0 to `modes` - 1.
    // `visit` gets whether the attempt was genuine and per try and mode
    // whether it matched. With a collector, mode 0's records are collected.
    // `templates` limits the templates to the first ones.
    template <typename Visit>
    void Attempts(int fold, int modes, Collector* collector, Visit visit, int templates = kFingers) {
        const int fingers = static_cast<int>(stored_.size());
        for (int t = 0; t < fingers && t < templates; ++t) {
            if (fold >= 0 && FoldOf(t) != fold) continue;
            for (int probe = 0; probe < fingers; ++probe) {
                if (FoldOf(probe) != FoldOf(t)) continue;
                const bool genuine = probe == t;
                for (int i = genuine ? kEnrolImpressions : 0; i < kImpressions; ++i) {
                    bool matched[kTries][3] = {};
                    for (int k = 0; k < kTries; ++k) {
                        for (int m = 0; m < modes; ++m) {
                            if (collector != nullptr) {
                                collector->fold = FoldOf(t);
                                collector->genuine = genuine;
                                collector->active = m == 0;
                            }
                            matched[k][m] = fpm_test::IdentifyPacked(stored_[t], windows_[probe][i][k], kModes[m]);
                        }
                    }
                    visit(genuine, matched);
                }
            }
        }
        if (collector != nullptr) collector->active = false;
    }

private:
    fpm_test::ServiceRoad road_;
    bool ok_ = false;
    std::vector<std::vector<std::vector<fpm_test::Preprocessed>>> windows_;
    std::vector<std::vector<uint8_t>> stored_;
};

inline std::string WindowName(const fpm_test::RawSensor& s) {
    return std::to_string(s.window.width) + "x" + std::to_string(s.window.height) + (FPM_OLDER_VERSION ? "-older" : "");
}

}  // namespace fp_derive

#endif
