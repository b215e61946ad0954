// Writes the tuning source file (zt_awb_tuning_data.cpp) to standard output.
#include <cstdio>
#include <exception>

#include "zt_awb_tuning_model.h"

int main() {
    try {
        const std::string text = zt_awb_model::GenerateTuningSource();
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zt_awb_tuning_gen: %s\n", e.what());
        return 1;
    }
}
