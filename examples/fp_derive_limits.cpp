// Derives the matcher's decision limits from the records of 3-try impostor
// attempts on set-a, clean and at half and double contrast (the copies the
// limits must hold on), by the rule in limit_derivation.h, with two-fold
// cross-validation: limits fitted on one half of the fingers are measured on
// the other half through the library itself.
//
// Usage (one window each; fp_derive_limits_older is the older version's):
//   fp_derive_limits 4|5 collect OUT   the impostor records of the set's window
//   fp_derive_limits_older collect OUT
//   fp_derive_limits 4|5 measure FILE...   held-out FRR and FAR of both folds
//   fp_derive_limits_older measure FILE...
//   fp_derive_limits derive FILE...        the limits from all ten fingers, in
//                                          the form the library's source holds them
// tools/fp_limits/derive.sh runs them all over the build's programs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decision_records.h"

namespace {

using fp_derive::Collector;
using fp_derive::kTries;
using fp_derive::Variant;
using fp_derive::WindowName;

// Set-a as one variant: clean (no degradation) or degraded.
const fp_examples::Degradation* const kVariants[] = {nullptr, &fp_examples::kDegradations[7],
                                                     &fp_examples::kDegradations[8]};

#if FPM_OLDER_VERSION
const fpm_test::RawSensor kSensor = fpm_test::kRawSensorType63;
#endif

bool ReadAll(int argc, char** argv, int first, std::vector<fp_derive::Sample>* samples) {
    for (int a = first; a < argc; ++a) {
        if (!fp_derive::ReadSamples(argv[a], samples)) {
            std::fprintf(stderr, "fp_derive_limits: %s could not be read\n", argv[a]);
            return false;
        }
    }
    return !samples->empty();
}

int Usage() {
    std::fprintf(stderr,
#if FPM_OLDER_VERSION
                 "usage: fp_derive_limits_older collect OUT | measure FILE...\n"
#else
                 "usage: fp_derive_limits 4|5 collect OUT | 4|5 measure FILE... | derive FILE...\n"
#endif
    );
    return 2;
}

int Collect(const fpm_test::RawSensor& sensor, const char* out) {
    Collector collector;
    collector.window = WindowName(sensor);
    for (const fp_examples::Degradation* d : kVariants) {
        Variant v(sensor, d);
        if (!v.ok()) return 1;
        v.Attempts(-1, 1, &collector, [](bool, const bool (&)[kTries][3]) {});
    }
    FILE* f = std::fopen(out, "w");
    if (f == nullptr) return 1;
    for (const fp_derive::Sample& s : collector.samples) std::fprintf(f, "%s\n", fp_derive::Line(s).c_str());
    std::fclose(f);
    std::printf("%zu records of %s written to %s\n", collector.samples.size(), collector.window.c_str(), out);
    return 0;
}

int Measure(const fpm_test::RawSensor& sensor, const std::vector<fp_derive::Sample>& samples) {
    std::printf("%s, limits fitted on one half and measured on the other (3 tries)\n\n", WindowName(sensor).c_str());
    std::printf("| held out | set-a | FRR mode 0 | FAR mode 0 | FAR mode 1 | FAR mode 2 |\n|---|---|---|---|---|---|\n");
    double frrSum[3] = {};
    for (int fold : {0, 1}) {
        const fpm::DecisionLimits fit = fp_derive::Derive(samples, 1 - fold);
        fpm::UseDecisionLimits(&fit);
        for (int variant = 0; variant < 3; ++variant) {
            Variant v(sensor, kVariants[variant]);
            if (!v.ok()) return 1;
            int genuine = 0, rejected = 0, impostors = 0, accepted[3] = {};
            v.Attempts(fold, 3, nullptr, [&](bool isGenuine, const bool (&matched)[kTries][3]) {
                bool any[3] = {};
                for (int m = 0; m < 3; ++m) {
                    for (int k = 0; k < kTries; ++k) any[m] = any[m] || matched[k][m];
                }
                if (isGenuine) {
                    ++genuine;
                    rejected += any[0] ? 0 : 1;
                } else {
                    ++impostors;
                    for (int m = 0; m < 3; ++m) accepted[m] += any[m] ? 1 : 0;
                }
            });
            const double frr = 100.0 * rejected / genuine;
            frrSum[variant] += frr;
            std::printf("| %s | %s | %.1f %% | %d / %d | %d / %d | %d / %d |\n", fold == 0 ? "101-105" : "106-110",
                        kVariants[variant] ? kVariants[variant]->name : "clean", frr, accepted[0], impostors,
                        accepted[1], impostors, accepted[2], impostors);
        }
        fpm::UseDecisionLimits(nullptr);
    }
    for (int variant = 0; variant < 3; ++variant) {
        std::printf("| average | %s | %.1f %% | | | |\n", kVariants[variant] ? kVariants[variant]->name : "clean",
                    frrSum[variant] / 2);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    int arg = 1;
    if (std::strcmp(argv[1], "derive") == 0) {
        std::vector<fp_derive::Sample> samples;
        if (!ReadAll(argc, argv, 2, &samples)) return 1;
        std::printf("%s", fp_derive::Source(fp_derive::Derive(samples, -1)).c_str());
        return 0;
    }
#if FPM_OLDER_VERSION
    const fpm_test::RawSensor sensor = kSensor;
#else
    const int set = std::atoi(argv[arg++]);
    if (set != 4 && set != 5) return Usage();
    const fpm_test::RawSensor sensor{set, set == 5 ? 8 : 1, set == 5 ? fptest::kWindowType8 : fptest::kWindowType1};
#endif
    const std::string command = argv[arg++];
    if (command == "collect" && argc == arg + 1) return Collect(sensor, argv[arg]);
    if (command == "measure" && argc > arg) {
        std::vector<fp_derive::Sample> samples;
        if (!ReadAll(argc, argv, arg, &samples)) return 1;
        return Measure(sensor, samples);
    }
    return Usage();
}
