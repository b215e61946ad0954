// Writes a degraded copy of a folder of prints for fp_eval: every TIFF or PNG
// image of DIR degraded as named and saved under the same stem, as PNG, in
// OUTDIR (fp_eval then reads it with the pattern's extension .png).
//
// Usage: fp_degrade DIR OUTDIR DEGRADATION
//   DEGRADATION is one of the names fp_degrade lists when given none of them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <opencv2/imgcodecs.hpp>

#include "print_degradations.h"

int main(int argc, char** argv) {
    const fp_examples::Degradation* d = nullptr;
    for (const fp_examples::Degradation& k : fp_examples::kDegradations) {
        if (argc == 4 && std::strcmp(argv[3], k.name) == 0) d = &k;
    }
    if (d == nullptr) {
        std::fprintf(stderr, "usage: fp_degrade DIR OUTDIR DEGRADATION\ndegradations:");
        for (const fp_examples::Degradation& k : fp_examples::kDegradations) std::fprintf(stderr, " %s", k.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[2], ec);
    uint64_t seed = 1;
    int written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1], ec)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".tif" && extension != ".tiff" && extension != ".png") continue;
        const cv::Mat image = cv::imread(entry.path().string(), cv::IMREAD_GRAYSCALE);
        if (image.empty()) continue;
        const std::string out = (std::filesystem::path(argv[2]) / entry.path().stem()).string() + ".png";
        if (!cv::imwrite(out, fp_examples::Degrade(image, *d, seed++))) {
            std::fprintf(stderr, "fp_degrade: %s could not be written\n", out.c_str());
            return 1;
        }
        ++written;
    }
    if (ec || written == 0) {
        std::fprintf(stderr, "fp_degrade: no TIFF or PNG image in %s\n", argv[1]);
        return 1;
    }
    std::printf("%d images written to %s\n", written, argv[2]);
    return 0;
}
