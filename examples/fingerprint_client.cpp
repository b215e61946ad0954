// The fingerprint client on real fingerprints: pellorfp booted in the runner
// against the simulated sensor, a finger of fingerprint/testdata/set-a
// enrolled and saved, a reboot, then the finger's later impressions and two
// other fingers recognised. Prints every attempt and the counts.
//
// Usage: fingerprint_client [finger [impostor impostor]]   (default 101, 102, 103)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fp_client.h"
#include "qsee/qsee_test.h"

namespace {

void Print(const char* kind, const fpclient::Attempt& a) {
    std::printf("%-8s finger %d impression %d: code %d slot %d feature id %d score %d (coverage %d, quality %d)\n", kind,
                a.finger, a.impression, a.result.code, a.result.slot, a.result.feature_id, a.result.score,
                a.result.coverage, a.result.quality);
}

}  // namespace

int main(int argc, char** argv) {
    const int finger = argc > 1 ? std::atoi(argv[1]) : 101;
    std::vector<int> impostors = {102, 103};
    if (argc > 3) impostors = {std::atoi(argv[2]), std::atoi(argv[3])};
    qsee_test::Reset();
    const fpclient::EndToEnd e = fpclient::RunEndToEnd(PELLORFP_OBJECT, finger, impostors);
    std::printf("start: calibration %d\n", e.start);
    std::printf("enrolled finger %d: %d images accepted, saved in slot %d as feature id %d\n", finger, e.enrolled,
                e.saved.slot, e.saved.feature_id);
    std::printf("after the reboot %zu finger(s) listed\n", e.listed.size());
    for (const fpclient::Attempt& a : e.genuine) Print("genuine", a);
    for (const fpclient::Attempt& a : e.impostor) Print("impostor", a);
    std::printf("genuine matched %d of %zu, impostors matched %d of %zu\n", e.genuine_matched, e.genuine.size(),
                e.impostor_matched, e.impostor.size());
    return e.saved.slot == 1 && e.impostor_matched == 0 ? 0 : 1;
}
