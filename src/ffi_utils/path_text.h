#pragma once
// Paths given as text. The OS reads a path up to its first NUL byte, so a
// path with a NUL inside would silently name another file: every surface
// that takes a path (Python, C, configuration) refuses one. Pure function.

#include <string_view>

#include "logging_utils/error.h"

namespace quelto::ffi_utils {

// Fails with "path \"...\" contains a NUL byte" when `path` holds one.
Result<void> check_path_text(std::string_view path);

}  // namespace quelto::ffi_utils
