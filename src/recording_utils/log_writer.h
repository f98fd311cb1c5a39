#pragma once
// LogWriter: appends entries to one .qlto file. Creation writes the prefix
// and a provisional header through to the file, so that a writer killed
// before its first entry leaves a valid, empty recording. Every entry is a
// PayloadHeader and the payload zero-padded to 4 bytes (at most 64 MiB, at
// most 2^32 entries per file); finalize() rewrites the header with the count
// of entries on the file and, unless a profile was given, the profile they
// add up to.
//
// A file never holds a torn entry followed by more: when a write or a flush
// fails, the writer cuts the file back to the end of the entries its last
// successful flush put there, forgets the later ones and takes no more
// entries (finalize still completes the header). A writer dropped without
// finalize leaves a readable file with the provisional header. One thread at
// a time.

#include <cstdint>
#include <span>

#include "logging_utils/error.h"
#include "recording_utils/log_file.h"
#include "recording_utils/log_records.h"

namespace quelto::recording_utils {

class LogWriter {
 public:
  // Writes prefix and header to `file` (positioned at its start) and flushes
  // them. Fails when the host clock reads before the Unix epoch or the file
  // fails.
  static Result<LogWriter> create(LogFile file, ContentProfile content_profile);

  // Appends one entry to the write buffer; returns the bytes written (24 +
  // the padded payload). A failure before writing leaves the file as it was;
  // a failed write cuts the file back (above) and fails every later entry.
  Result<std::uint64_t> write_entry(std::uint64_t timestamp_seconds, std::uint32_t timestamp_nanoseconds,
                                    std::uint16_t payload_format, std::span<const std::uint8_t> payload);
  // Pushes buffered entries to the file; on failure cuts back as above.
  Result<void> flush();
  // Flushes, rewrites the header and closes the file. An error says what
  // failed; the header then still counts only the entries on the file.
  Result<void> finalize() &&;

  // Entries and bytes written so far, the 40 bytes of prefix and header
  // included; after a failed write, those on the file.
  std::uint64_t entries_written() const { return written_.entries; }
  std::uint64_t bytes_written() const { return written_.bytes; }
  const DataLogHeader& header() const { return header_; }

 private:
  // No entry written yet, for the profile tracker.
  static constexpr std::uint8_t kNoEntries = 255;

  // A stretch of entries from the start of the file.
  struct Extent {
    std::uint64_t entries = 0;
    std::uint64_t bytes = kFileStartSize;
    std::uint8_t profile = kNoEntries;  // what the entries' formats add up to
  };

  LogWriter(LogFile file, DataLogHeader header);
  // Takes back every entry after the last successful flush; returns `cause`.
  Error cut_back(Error cause);

  LogFile file_;
  DataLogHeader header_;
  Extent written_;  // handed to the write buffer
  Extent flushed_;  // known to be on the file
  // A write failed: the file ends at `flushed_` and takes no more entries.
  bool cut_ = false;
};

}  // namespace quelto::recording_utils
