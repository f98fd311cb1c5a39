#pragma once
// Recorder settings for tests and benchmarks: one file at exactly `path`,
// replacing whatever was there.

#include <string>

#include "quelto_recorder/recorder_config.h"

namespace quelto::test_support {

inline quelto_recorder::RecorderConfig single_file_config(const std::string& path) {
  quelto_recorder::RecorderConfig config;
  config.output_path = path;
  config.timestamp_filename = false;
  config.overwrite = true;
  return config;
}

}  // namespace quelto::test_support
