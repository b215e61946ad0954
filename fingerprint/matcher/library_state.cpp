#include "library_state.h"

namespace fpm {
namespace {
LibraryState g_state{};
}  // namespace

LibraryState& State() { return g_state; }

void ResetLibraryState() { g_state = LibraryState{}; }

}  // namespace fpm
