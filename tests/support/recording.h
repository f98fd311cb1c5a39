#pragma once
// Recordings for tests and benchmarks: recorder settings for one file at
// exactly `path` (replacing whatever was there), and a recording's entries
// read byte by byte without the library's reader.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quelto_recorder/recorder_config.h"
#include "stelor_interface_contract/byte_image.h"
#include "support/temp_dir.h"

namespace quelto::test_support {

inline quelto_recorder::RecorderConfig single_file_config(const std::string& path) {
  quelto_recorder::RecorderConfig config;
  config.output_path = path;
  config.timestamp_filename = false;
  config.overwrite = true;
  return config;
}

// What a recording holds: its header's entry count, the time (whole seconds)
// and end offset of each complete entry, and whether those entries fill the
// file exactly.
struct FileBytes {
  bool framed = false;
  std::uint64_t header_entries = 0;
  std::vector<std::uint64_t> entry_seconds;
  std::vector<std::uint64_t> entry_ends;
  bool ends_after_last_entry = false;
};

inline FileBytes read_independently(std::span<const std::uint8_t> bytes) {
  using stelor_interface_contract::load_le;
  FileBytes read;
  read.framed = bytes.size() >= 40 && std::string(bytes.begin(), bytes.begin() + 4) == "QLTO" &&
                load_le<std::uint32_t>(&bytes[4]) == 32;
  if (!read.framed) return read;
  read.header_entries = load_le<std::uint64_t>(&bytes[32]);
  std::size_t at = 40;
  while (at + 24 <= bytes.size() && at + 24 + load_le<std::uint32_t>(&bytes[at + 16]) <= bytes.size()) {
    read.entry_seconds.push_back(load_le<std::uint64_t>(&bytes[at]));
    at += 24 + load_le<std::uint32_t>(&bytes[at + 16]);
    read.entry_ends.push_back(at);
  }
  read.ends_after_last_entry = at == bytes.size();
  return read;
}

inline FileBytes read_independently(const std::string& path) { return read_independently(read_file(path)); }

}  // namespace quelto::test_support
