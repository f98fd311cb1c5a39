#include "ffi_utils/c_guard.h"

#include "logging_utils/log.h"

namespace quelto::ffi_utils {

void log_stopped_exception(const char* function, const char* what) noexcept {
  try {
    QLOG_ERROR("{}: {}", function, what);
  } catch (...) {
    // Out of memory even for the log line: the failure value has to say it all.
  }
}

}  // namespace quelto::ffi_utils
