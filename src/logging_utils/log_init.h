#pragma once
// Set-up of the process-wide logger. The host calls it once, at start-up:
// records go to standard error at level info, adjusted by the QUELTO_LOG
// filter (log_filter.h). The library never sets up logging by itself. Any
// thread; set-ups that race are taken one at a time.

#include <string_view>

#include "logging_utils/error.h"

namespace quelto::logging_utils {

inline constexpr std::string_view kLogFilterVariable = "QUELTO_LOG";
inline constexpr std::string_view kLoggingAlreadyInitialized =
    "Logging has already been initialized. Call init_logging() only once.";

// Fails with kLoggingAlreadyInitialized when logging is already set up; the
// first set-up stays in force.
Result<void> quelto_log_init();

}  // namespace quelto::logging_utils
