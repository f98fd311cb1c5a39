#pragma once
// Reads a diagnostic capture back for tests, independently of the dumper:
// the library's framing and entry walk, and a decoding of its own of the
// 147-byte peaks records and the 156-byte sensor-state payloads.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file_utils/filename_utils.h"
#include "recording_utils/entry_reader.h"
#include "recording_utils/log_open.h"
#include "stelor_interface_contract/byte_image.h"

namespace quelto::test_support {

struct CaptureEntry {
  std::uint16_t format = 0;
  std::vector<std::uint16_t> ramps;  // peaks entries: each record's ramp counter
  std::uint64_t frame_count = 0;     // sensor-state entries: the snapshot's total frame count
};

struct CaptureFile {
  std::uint8_t content_profile = 0;
  std::uint64_t total_entries = 0;
  std::vector<CaptureEntry> entries;

  std::vector<std::uint16_t> ramps() const {
    std::vector<std::uint16_t> all;
    for (const auto& entry : entries) all.insert(all.end(), entry.ramps.begin(), entry.ramps.end());
    return all;
  }
  std::vector<std::uint64_t> state_frames() const {
    std::vector<std::uint64_t> frames;
    for (const auto& entry : entries) {
      if (entry.format == 0x0501) frames.push_back(entry.frame_count);
    }
    return frames;
  }
};

inline CaptureFile read_capture(const std::string& path) {
  using stelor_interface_contract::load_le;
  CaptureFile capture;
  auto file = file_utils::open_recording(path);
  EXPECT_TRUE(file.has_value()) << path;
  if (!file) return capture;
  const auto framing = recording_utils::read_log_framing(*file, path);
  EXPECT_TRUE(framing.has_value()) << path;
  if (!framing) return capture;
  const auto& header = std::get<recording_utils::CurrentFraming>(*framing).header;
  capture.content_profile = header.content_profile();
  capture.total_entries = header.total_entries();
  recording_utils::EntryReader reader(40, file->length());
  for (;;) {
    const auto entry = reader.next(*file, [](const recording_utils::PayloadHeader&) { return true; });
    EXPECT_TRUE(entry.has_value());
    if (!entry || !*entry) break;
    CaptureEntry decoded{(*entry)->header.payload_format(), {}, 0};
    const auto payload = (*entry)->payload;
    EXPECT_EQ((*entry)->header.entry_index(), capture.entries.size());
    if (decoded.format == 0x0401) {
      EXPECT_LT(payload.size() % 147, 4u);  // only the entry's zero padding follows the records
      for (std::size_t at = 0; at + 147 <= payload.size(); at += 147) {
        decoded.ramps.push_back(load_le<std::uint16_t>(payload.data() + at + 12));
      }
    } else {
      EXPECT_EQ(decoded.format, 0x0501);
      EXPECT_EQ(payload.size(), 156u);
      if (payload.size() >= 48) decoded.frame_count = load_le<std::uint64_t>(payload.data() + 40);
    }
    capture.entries.push_back(std::move(decoded));
  }
  return capture;
}

}  // namespace quelto::test_support
