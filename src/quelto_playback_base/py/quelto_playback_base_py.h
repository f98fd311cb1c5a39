#pragma once
// Python binding of playback.

#include <pybind11/pybind11.h>

namespace quelto::quelto_playback_base {

// QueltoPlayback.
void register_playback(pybind11::module_& module);

}  // namespace quelto::quelto_playback_base
