/*
 * Implements RecorderConfig's checks and text forms. validation_failures applies each rule in a
 * fixed order and adds one message per problem, and validate joins those messages into a single
 * error. to_string passes each optional limit through limit_text with a renderer for its unit, so
 * an absent limit prints as "unlimited". mib_to_bytes, duration_text and size_text are free
 * helpers, and the last two also serve as to_string's renderers.
 */
#include "quelto_recorder/recorder_config.h"

#include <fmt/format.h>

#include <filesystem>
#include <limits>
#include <vector>

namespace quelto::quelto_recorder {
namespace {

// Used both to convert MiB to bytes and as the 1 MB floor for the size limits.
constexpr std::uint64_t kMib = 1024 * 1024;

// Takes a plain function pointer so count_text, duration_text and size_text can all be passed; a
// 32-bit frame limit is widened to 64 bits on the call.
template <class T>
std::string limit_text(const std::optional<T>& limit, std::string (*render)(std::uint64_t)) {
  return limit ? render(*limit) : std::string("unlimited");
}

std::string count_text(std::uint64_t frames) { return fmt::format("{}", frames); }

}  // namespace

std::uint64_t mib_to_bytes(std::uint64_t mib) {
  // (2^44 - 1) * 2^20 is 2^64 - 2^20, which still fits in 64 bits, so this is the largest input
  // that multiplies exactly; 2^44 or more returns the maximum value instead of wrapping.
  constexpr std::uint64_t kLargestExact = (std::uint64_t{1} << 44) - 1;
  return mib > kLargestExact ? std::numeric_limits<std::uint64_t>::max() : mib * kMib;
}

// Worked example: 3725 gives 3725 / 3600 = 1 hour, 125 / 60 = 2 minutes and 5 seconds, so "1h 2m
// 5s".
std::string duration_text(std::uint64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
  return fmt::format("{}h {}m {}s", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  // Starts in KB and divides by 1024 until the value is below 1024 or TB is reached, so 1536 gives
  // "1.5 KB" and 1048576 gives "1.0 MB"; anything larger stays in TB.
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

bool RecorderConfig::has_per_file_limit() const {
  return frames_per_file.has_value() || duration_per_file.has_value() || size_per_file.has_value();
}

std::string RecorderConfig::to_string() const {
  return fmt::format(
      "RecorderConfig {{\n  Output: {} {}\n  Per-file limits:\n    Frames: {}\n    Duration: {}\n    Size: {}\n  Total "
      "limits:\n    Frames: {}\n    Duration: {}\n    Size: {}\n  Overwrite existing: {}\n}}",
      output_path, timestamp_filename ? "(with timestamp)" : "", limit_text(frames_per_file, &count_text),
      limit_text(duration_per_file, &duration_text), limit_text(size_per_file, &size_text),
      limit_text(max_total_frames, &count_text), limit_text(max_total_duration, &duration_text),
      limit_text(max_total_size, &size_text), overwrite);
}

// An empty path also fails the extension check below, so it produces two messages.
std::vector<std::string> RecorderConfig::validation_failures() const {
  std::vector<std::string> failures;
  if (output_path.empty()) failures.emplace_back("Output path cannot be empty");
  const std::string extension = std::filesystem::path(output_path).extension().string();
  // An extension() of "" (no dot) or "." (trailing dot) has size at most 1 and falls to the last
  // branch; ".bin" is caught first so it gets the migration hint instead of the generic message.
  if (extension == ".bin") {
    failures.emplace_back(
        "'.bin' output is no longer supported — record to a '.qlto' file (convert old '.bin' recordings with "
        "quelto_recording_migrate)");
  } else if (extension.size() > 1 && extension != ".qlto") {
    failures.push_back(fmt::format("Invalid file extension '{}'. Only '.qlto' is supported", extension));
  } else if (extension.size() <= 1) {
    failures.emplace_back("Output path must have a .qlto file extension");
  }
  // Zero is rejected for the frame and duration limits; an absent limit passes.
  const auto positive = [&](const char* field, std::optional<std::uint64_t> value) {
    if (value && *value == 0) failures.push_back(fmt::format("{} must be greater than 0", field));
  };
  positive("frames_per_file", frames_per_file);
  positive("duration_per_file", duration_per_file);
  positive("max_total_frames", max_total_frames);
  positive("max_total_duration", max_total_duration);
  // Size limits must be at least 1,048,576 bytes, not just non-zero.
  if (size_per_file && *size_per_file < kMib) failures.emplace_back("size_per_file must not be less than 1 MB");
  if (max_total_size && *max_total_size < kMib) failures.emplace_back("max_total_size must not be less than 1 MB");
  // A per-file limit equal to its total is allowed; only a larger one fails, e.g. "frames_per_file
  // (10) cannot be greater than max_total_frames (5)".
  const auto within_total = [&](const char* word, std::optional<std::uint64_t> per_file,
                                std::optional<std::uint64_t> total) {
    if (per_file && total && *total < *per_file) {
      failures.push_back(
          fmt::format("{}_per_file ({}) cannot be greater than max_total_{} ({})", word, *per_file, word, *total));
    }
  };
  within_total("frames", frames_per_file, max_total_frames);
  within_total("duration", duration_per_file, max_total_duration);
  within_total("size", size_per_file, max_total_size);
  return failures;
}

Result<void> RecorderConfig::validate() const {
  const auto failures = validation_failures();
  if (failures.empty()) return {};
  std::string text = "RecorderConfig validation failed:";
  for (const std::string& failure : failures) text += "\n - " + failure;
  return fail(std::move(text));
}

}  // namespace quelto::quelto_recorder
