/*
 * Walks entries one header at a time, tracking the byte offset, the unread remainder of the entry
 * handed out last and whether the walk has ended. next_header must come before read_payload for
 * the same entry; next does both, reading into one reusable buffer. Once the walk ends, cleanly or
 * inside an entry, every further call yields none until rewind.
 */
#include "recording_utils/entry_reader.h"

#include <algorithm>

#include "logging_utils/log.h"

namespace quelto::recording_utils {
namespace {

// The smallest buffer ever allocated; larger payloads double it from here.
constexpr std::size_t kInitialPayloadBuffer = 1024 * 1024;

}  // namespace

EntryReader::EntryReader(std::uint64_t first_entry, std::optional<std::uint64_t> file_length)
    : first_entry_(first_entry), position_(first_entry), file_length_(file_length) {}

// The warning flags survive a rewind, so a second pass repeats none of the once-per-file warnings.
Result<void> EntryReader::rewind(LogFile& file) {
  if (auto sought = file.seek(first_entry_); !sought) return sought;
  position_ = first_entry_;
  payload_left_ = 0;
  ended_ = false;
  ended_mid_entry_ = false;
  return {};
}

void EntryReader::warn_mid_entry() {
  ended_ = true;
  ended_mid_entry_ = true;
  if (!warned_mid_entry_) {
    QLOG_WARN("Recording ends mid-entry (writer crashed or the disk filled) — playing back the complete entries only");
    warned_mid_entry_ = true;
  }
}

// A 3 MiB payload grows an empty buffer to 1 MiB, then 2, then 4 MiB; the buffer never shrinks,
// and the span covers only the first `size` bytes.
std::span<std::uint8_t> EntryReader::payload_space(std::uint32_t size) {
  if (payload_.size() < size) {
    // Allocated on first use: readers that stream payloads never need it.
    std::size_t grown = std::max(payload_.size(), kInitialPayloadBuffer);
    while (grown < size) grown *= 2;
    payload_.resize(grown);
  }
  return std::span(payload_).first(size);
}

Result<std::optional<PayloadHeader>> EntryReader::next_header(LogFile& file, const Consumes& consumes) {
  if (ended_) return std::nullopt;
  // Whatever the consumer left unread of the previous entry is skipped first, so the file stands
  // at a header.
  if (payload_left_ != 0) {
    if (auto skipped = file.skip(payload_left_); !skipped) return std::unexpected(skipped.error());
    position_ += payload_left_;
    payload_left_ = 0;
  }
  for (;;) {
    PayloadHeader header;
    const auto got = file.read(header.bytes);
    if (!got) return std::unexpected(got.error());
    position_ += *got;
    // Zero bytes at a header boundary is a clean end; a partial header means the file was cut
    // short.
    if (*got == 0) {
      ended_ = true;
      return std::nullopt;
    }
    if (*got < header.bytes.size()) {
      warn_mid_entry();
      return std::nullopt;
    }

    const std::uint32_t size = header.data_size();
    if (size % kPayloadAlignment != 0 && !warned_misaligned_) {
      QLOG_WARN(
          "Entry {} has a data_size of {} bytes (not a multiple of {}) — the file violates the alignment contract "
          "and may be corrupt",
          header.entry_index(), size, kPayloadAlignment);
      warned_misaligned_ = true;
    }
    if (!is_known_payload_format(header.payload_format()) && !warned_unknown_format_) {
      QLOG_WARN("Skipping entries with format {} — written by a newer API",
                unknown_format_text(header.payload_format()));
      warned_unknown_format_ = true;
    }
    // A payload that overruns the known length counts as a cut-short file: with length 1000 and
    // position 980 after the header, 20 bytes remain, so a 64-byte entry ends the walk.
    if (size > kMaxEntryPayload || (file_length_ && *file_length_ - std::min(position_, *file_length_) < size)) {
      warn_mid_entry();
      return std::nullopt;
    }
    if (consumes(header)) {
      payload_left_ = size;
      return header;
    }
    if (auto skipped = file.skip(size); !skipped) return std::unexpected(skipped.error());
    // position_ keeps pace with the skip so the length check stays correct for the next entry.
    position_ += size;
  }
}

Result<bool> EntryReader::read_payload(LogFile& file, std::span<std::uint8_t> bytes) {
  const auto read = file.read(bytes);
  if (!read) return std::unexpected(read.error());
  position_ += *read;
  // A short read ends the walk and zeroes the remainder, so no later skip is attempted past the
  // end.
  payload_left_ -= *read;
  if (*read < bytes.size()) {
    payload_left_ = 0;
    warn_mid_entry();
    return false;
  }
  return true;
}

Result<std::optional<ReadEntry>> EntryReader::next(LogFile& file, const Consumes& consumes) {
  const auto header = next_header(file, consumes);
  if (!header) return std::unexpected(header.error());
  if (!*header) return std::nullopt;
  const auto space = payload_space((*header)->data_size());
  const auto complete = read_payload(file, space);
  if (!complete) return std::unexpected(complete.error());
  if (!*complete) return std::nullopt;
  return ReadEntry{**header, space};
}

}  // namespace quelto::recording_utils
