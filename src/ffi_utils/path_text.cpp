/*
 * Refuses a path whose text holds a NUL byte anywhere, quoting the path in the error.
 */
#include "ffi_utils/path_text.h"

#include <fmt/format.h>

namespace quelto::ffi_utils {

Result<void> check_path_text(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail("path {:?} contains a NUL byte", path);
  return {};
}

}  // namespace quelto::ffi_utils
