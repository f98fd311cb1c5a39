#pragma once
// EntryReader: walks the entries of an opened .qlto file, handing out those
// the caller consumes and skipping every other one by its declared size, so
// that entries of newer kinds never break an older reader. A clean end of
// file ends the walk; so does a file that ends inside an entry (one warning
// per file: the writer crashed or the disk filled), which is not an error.
// Misaligned sizes and unknown formats are warned about once per file.
// A consumer either takes the whole payload into the reader's buffer (1 MiB,
// doubling as needed; entries are capped at 64 MiB) or reads it piece by
// piece straight into its own storage; what it leaves unread is skipped.
// One thread at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "logging_utils/error.h"
#include "recording_utils/log_file.h"
#include "recording_utils/log_records.h"

namespace quelto::recording_utils {

struct ReadEntry {
  PayloadHeader header;
  std::span<const std::uint8_t> payload;  // valid until the next call
};

class EntryReader {
 public:
  // `first_entry`: the offset of the first entry, where `file` stands now.
  EntryReader(std::uint64_t first_entry, std::optional<std::uint64_t> file_length);

  using Consumes = std::function<bool(const PayloadHeader&)>;

  // The header of the next entry `consumes` accepts, with `file` at its
  // payload; none at the end of the recording; an error only for a failed
  // read or seek.
  Result<std::optional<PayloadHeader>> next_header(LogFile& file, const Consumes& consumes);
  // Reads the next bytes.size() bytes of that payload (precondition: no more
  // than are left of it); false when the file ends first.
  Result<bool> read_payload(LogFile& file, std::span<std::uint8_t> bytes);
  // The next consumed entry with its whole payload.
  Result<std::optional<ReadEntry>> next(LogFile& file, const Consumes& consumes);
  // Back to the first entry.
  Result<void> rewind(LogFile& file);
  // The walk so far ended inside an entry: the file is cut short.
  bool ended_mid_entry() const { return ended_mid_entry_; }

 private:
  // Logs the mid-entry warning once; the walk is over.
  void warn_mid_entry();
  std::span<std::uint8_t> payload_space(std::uint32_t size);

  std::uint64_t first_entry_;
  std::uint64_t position_;
  std::uint64_t payload_left_ = 0;  // unread bytes of the entry handed out last
  bool ended_ = false;
  bool ended_mid_entry_ = false;
  std::optional<std::uint64_t> file_length_;
  std::vector<std::uint8_t> payload_;
  bool warned_mid_entry_ = false;
  bool warned_unknown_format_ = false;
  bool warned_misaligned_ = false;
};

}  // namespace quelto::recording_utils
