#pragma once
// Opening a .qlto file: read_log_framing checks the prefix and the file
// header and tells a current file from a pre-1.0.0 (legacy) one, which
// callers refuse with legacy_recording_message. Messages name the path in
// double quotes.

#include <string>
#include <variant>

#include "logging_utils/error.h"
#include "recording_utils/log_file.h"
#include "recording_utils/log_records.h"

namespace quelto::recording_utils {

struct CurrentFraming {
  DataLogPrefix prefix;
  DataLogHeader header;
};
struct LegacyFraming {
  DataLogPrefix prefix;
  LegacyDataLogHeader header;
};
using LogFraming = std::variant<CurrentFraming, LegacyFraming>;

// Reads from the start of `file` and leaves it at the first entry
// (8 + file_header_size). `path` only names the file in messages.
Result<LogFraming> read_log_framing(LogFile& file, const std::string& path);

// Why a legacy recording is refused, with the migration command to run.
std::string legacy_recording_message(const std::string& path);

}  // namespace quelto::recording_utils
