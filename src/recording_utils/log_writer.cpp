/*
 * Writes .qlto recordings in three stages: create() stamps a provisional header with the
 * wall-clock time and flushes it after the prefix, write_entry() appends entries, and finalize()
 * rewrites the header in place. Two Extents track progress: written_ advances with every entry
 * handed to the file, flushed_ only after a file flush succeeds. A failed write or flush goes
 * through cut_back(), which truncates the file to flushed_, rolls written_ back to it and sets
 * cut_, so every later entry is refused. finalize() consumes the writer, always attempts the
 * header rewrite and the close, and reports the first failure.
 */
#include "recording_utils/log_writer.h"

#include <array>
#include <chrono>
#include <limits>

#include "logging_utils/log.h"
#include "quelto_api_version/quelto_version.h"

namespace quelto::recording_utils {
namespace {

// Indices 0 through 2^32 - 1 fit the 32-bit entry_index field, so the check in write_entry refuses
// the entry that would need index 2^32.
constexpr std::uint64_t kMaxEntries = std::uint64_t{1} << 32;

}  // namespace

LogWriter::LogWriter(LogFile file, DataLogHeader header) : file_(std::move(file)), header_(header) {}

Result<LogWriter> LogWriter::create(LogFile file, ContentProfile content_profile) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would wrap when cast to the unsigned header fields below.
  if (since_epoch.count() < 0) return fail("the host clock reads before the Unix epoch");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // Only the remainder below one second: 1.25 s since the epoch gives seconds 1 and nanoseconds
  // 250000000, which fits the 32-bit field.
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);

  DataLogHeader header;
  header.set<std::uint16_t>(0, kFramingVersion);
  header.set_content_profile(content_profile);
  header.set<std::uint64_t>(4, static_cast<std::uint64_t>(seconds.count()));
  header.set<std::uint32_t>(12, static_cast<std::uint32_t>(nanoseconds.count()));
  header.set<std::uint32_t>(16, quelto_api_version::kQueltoApiVersion.packed());
  header.set<std::uint32_t>(20, kPayloadHeaderSize);
  header.set_total_entries(0);

  // The file is written before it moves into the writer; on any failure it is dropped together
  // with the Result and no writer exists.
  if (auto written = file.write(DataLogPrefix::current().bytes); !written) return std::unexpected(written.error());
  if (auto written = file.write(header.bytes); !written) return std::unexpected(written.error());
  if (auto flushed = file.flush(); !flushed) return std::unexpected(flushed.error());
  return LogWriter(std::move(file), header);
}

Error LogWriter::cut_back(Error cause) {
  cut_ = true;
  // Entries written since the last good flush are forgotten, so entries_written() and
  // bytes_written() report only what is on the file.
  written_ = flushed_;
  if (auto truncated = file_.truncate_to(flushed_.bytes); !truncated) {
    // Nothing more is appended, so the torn entry stays last, where readers stop at it.
    QLOG_WARN("Cannot cut the file back to its last complete entry: {}", truncated.error().to_string());
  }
  return cause;
}

Result<void> LogWriter::flush() {
  // After a cut there is nothing buffered worth pushing; the failure was already reported by the
  // call that cut.
  if (cut_) return {};
  if (auto flushed = file_.flush(); !flushed) return std::unexpected(cut_back(flushed.error()));
  flushed_ = written_;
  return {};
}

Result<std::uint64_t> LogWriter::write_entry(std::uint64_t timestamp_seconds, std::uint32_t timestamp_nanoseconds,
                                             std::uint16_t payload_format, std::span<const std::uint8_t> payload) {
  if (cut_) return fail("an earlier write to this file failed; it ends at its last complete entry and takes no more");
  const std::size_t length = payload.size();
  // Guards the rounding addition below against wrapping around size_t.
  if (length > std::numeric_limits<std::size_t>::max() - (kPayloadAlignment - 1)) {
    return fail("payload of {} bytes overflows when padded", length);
  }
  // Rounds up to a multiple of 4: 5 bytes give (5 + 3) / 4 * 4 = 8, and an empty payload stays 0.
  const std::size_t padded = (length + kPayloadAlignment - 1) / kPayloadAlignment * kPayloadAlignment;
  // The cap applies to the padded size, so a payload of 64 MiB - 1 bytes pads to exactly the cap
  // and is still accepted.
  if (padded > kMaxEntryPayload) {
    return fail("entry payload of {} padded bytes exceeds the {}-byte .qlto entry cap — split it across entries",
                padded, kMaxEntryPayload);
  }
  if (written_.entries >= kMaxEntries) {
    return fail("the file already holds {} entries, the most a 32-bit entry index can number — start a new file",
                written_.entries);
  }
  // data_size records the padded length, not the payload length; the index cast cannot truncate
  // after the check above.
  const PayloadHeader header(timestamp_seconds, timestamp_nanoseconds, static_cast<std::uint32_t>(written_.entries),
                             static_cast<std::uint32_t>(padded), payload_format);
  static constexpr std::array<std::uint8_t, kPayloadAlignment> kZeros{};
  // Header, payload, then 0 to 3 zero bytes of padding; a failure in any part cuts the whole
  // partial entry away.
  for (const std::span<const std::uint8_t> part : {std::span<const std::uint8_t>(header.bytes), payload,
                                                   std::span<const std::uint8_t>(kZeros).first(padded - length)}) {
    if (auto written = file_.write(part); !written) return std::unexpected(cut_back(written.error()));
  }

  // The first entry sets the profile; any differing one turns it into Unspecified, which then
  // never changes back, e.g. PointFrame then Peaks ends Unspecified.
  const auto profile = static_cast<std::uint8_t>(profile_of_format(payload_format));
  if (written_.profile == kNoEntries) {
    written_.profile = profile;
  } else if (written_.profile != profile) {
    written_.profile = static_cast<std::uint8_t>(ContentProfile::Unspecified);
  }
  // Counters advance only once every part of the entry was handed over.
  ++written_.entries;
  written_.bytes += kPayloadHeaderSize + padded;
  return kPayloadHeaderSize + padded;
}

Result<void> LogWriter::finalize() && {
  // Whatever fails, the header is rewritten for the entries that are on the file.
  Result<void> outcome = flush();
  header_.set_total_entries(flushed_.entries);
  // Only a profile given as Unspecified at creation is replaced by the derived one; a file with no
  // entries keeps Unspecified.
  if (header_.content_profile() == static_cast<std::uint8_t>(ContentProfile::Unspecified)) {
    header_.set_content_profile(flushed_.profile == kNoEntries ? ContentProfile::Unspecified
                                                               : static_cast<ContentProfile>(flushed_.profile));
  }
  // The header begins right after the 8-byte prefix.
  Result<void> rewritten = file_.seek(8);
  if (rewritten) rewritten = file_.write(header_.bytes);
  if (rewritten) rewritten = file_.flush();
  if (!rewritten) (void)file_.truncate_to(flushed_.bytes);  // so that closing does not retry the torn header
  const Result<void> closed = file_.close();
  // Failures are reported in order: flush first, then the header rewrite, then the close.
  if (!outcome) return outcome;
  if (!rewritten) return rewritten;
  return closed;
}

}  // namespace quelto::recording_utils
