#pragma once
// RecorderConfig: where a recording goes and when it splits into a new file
// or stops. Absent limits are unlimited; sizes are bytes, durations whole
// seconds. validate() collects every problem into one error; to_string() is
// the text form logged with it. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logging_utils/error.h"

namespace quelto::quelto_recorder {

struct RecorderConfig {
  std::string output_path;
  bool timestamp_filename = true;
  std::optional<std::uint32_t> frames_per_file;
  std::optional<std::uint64_t> duration_per_file;
  std::optional<std::uint64_t> size_per_file;
  std::optional<std::uint32_t> max_total_frames;
  std::optional<std::uint64_t> max_total_duration;
  std::optional<std::uint64_t> max_total_size;
  bool overwrite = false;

  // Every problem, in the order the rules are checked.
  std::vector<std::string> validation_failures() const;
  // Fails with "RecorderConfig validation failed:\n - ...", one line per problem.
  Result<void> validate() const;
  // "RecorderConfig {\n  Output: ...\n  ...\n}".
  std::string to_string() const;
  // Any per-file limit: the recording is split into numbered files.
  bool has_per_file_limit() const;
};

// MiB as given to the bindings, in bytes; saturates above 2^44 - 1.
std::uint64_t mib_to_bytes(std::uint64_t mib);
// "59s", "1m 0s", "1h 0m 5s".
std::string duration_text(std::uint64_t seconds);
// "512 B", "1.5 KB", "2.0 MB", up to TB.
std::string size_text(std::uint64_t bytes);

}  // namespace quelto::quelto_recorder
