#include "library_state.h"

#include "finger_template.h"
#include "variant.h"

namespace fpm {
namespace {

// A version with fixed preprocessing parameters has them from the start.
bool TakeFixedParams(LibraryState& state) {
    if (ThisVariant().fixedParams == nullptr) return false;
    state.params = *ThisVariant().fixedParams;
    state.paramsInitialised = true;
    return true;
}

LibraryState g_state{};
[[maybe_unused]] const bool g_fixedParams = TakeFixedParams(g_state);

}  // namespace

LibraryState& State() { return g_state; }

void ResetLibraryState() {
    FreeFeature(g_state.heldProbe);
    g_state = LibraryState{};
    TakeFixedParams(g_state);
}

}  // namespace fpm
