#include "library_state.h"

#include "finger_template.h"

namespace fpm {
namespace {
LibraryState g_state{};
}  // namespace

LibraryState& State() { return g_state; }

void ResetLibraryState() {
    FreeFeature(g_state.heldProbe);
    g_state = LibraryState{};
}

}  // namespace fpm
