// Writes a tuning source file to standard output: the white-balance tuning
// (zt_awb_tuning_data.cpp), or with the argument "mcas" the memory-colour
// tuning (zt_mcas_tuning_data.cpp).
#include <cstdio>
#include <cstring>
#include <exception>

#include "zt_awb_tuning_model.h"

int main(int argc, char** argv) {
    try {
        const bool mcas = argc > 1 && std::strcmp(argv[1], "mcas") == 0;
        const std::string text = mcas ? zt_awb_model::GenerateMcasTuningSource() : zt_awb_model::GenerateTuningSource();
        return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zt_awb_tuning_gen: %s\n", e.what());
        return 1;
    }
}
