#pragma once
// CaptureReader: the messages of a diagnostic capture file in the order the
// receiver delivered them: each sensor-state entry as a heartbeat snapshot,
// each peaks entry as its 147-byte peaks messages. Opening refuses anything
// but a .qlto file with content profile Peaks; entries of other formats are
// passed over. One thread at a time.

#include <cstdint>
#include <optional>
#include <string>

#include "logging_utils/error.h"
#include "recording_utils/entry_reader.h"
#include "recording_utils/log_file.h"
#include "stelor_receiver/receiver_message.h"

namespace quelto::stelor_sim {

class CaptureReader {
 public:
  static Result<CaptureReader> open(const std::string& path);

  // The next message; none at the end of the file; an error when the file
  // ends inside an entry ("... is truncated ...") or a read fails.
  Result<std::optional<stelor_receiver::ReceiverMessage>> next();
  // Back to the first message.
  Result<void> rewind();

  const std::string& path() const { return path_; }

 private:
  CaptureReader(std::string path, recording_utils::LogFile file, recording_utils::EntryReader entries)
      : path_(std::move(path)), file_(std::move(file)), entries_(std::move(entries)) {}
  // Reads entries until one holds a message; false at the end.
  Result<bool> load_entry();

  std::string path_;
  recording_utils::LogFile file_;
  recording_utils::EntryReader entries_;
  // The current entry's payload and how far it has been handed out.
  std::vector<std::uint8_t> payload_;
  std::uint16_t payload_format_ = 0;
  std::size_t offset_ = 0;
};

}  // namespace quelto::stelor_sim
