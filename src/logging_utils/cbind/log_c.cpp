// The C interface's logging set-up.

#include "ffi_utils/c_guard.h"
#include "logging_utils/log.h"
#include "logging_utils/log_init.h"
#include "quelto.h"

extern "C" {

void quelto_log_init_c(void) {
  quelto::ffi_utils::guard_c_call("quelto_log_init_c", [] {
    // There is no result to report a second set-up through, and it must not end
    // the host: keep the first set-up and say so in its output.
    if (const auto initialised = quelto::logging_utils::quelto_log_init(); !initialised) {
      QLOG_WARN("quelto_log_init_c: {}", initialised.error().to_string());
    }
  });
}

}  // extern "C"
