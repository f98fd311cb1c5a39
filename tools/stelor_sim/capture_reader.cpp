/*
 * Reads a capture log as a stream of receiver messages. open() checks the file's framing and
 * content profile and sets an EntryReader over its entries; load_entry() pulls the next entry
 * whose payload format carries messages; next() cuts that payload into one sensor-state snapshot
 * or a run of peaks messages, and loads further entries as each one runs out. payload_ and offset_
 * are the state next() and load_entry() share, and rewind() empties them so the next call starts
 * again from the first entry.
 */
#include "stelor_sim/capture_reader.h"

#include "file_utils/filename_utils.h"
#include "recording_utils/log_open.h"
#include "recording_utils/log_records.h"

namespace quelto::stelor_sim {
namespace {

using recording_utils::ContentProfile;
using recording_utils::PayloadHeader;
namespace payload_format = recording_utils::payload_format;
using stelor_interface_contract::PeaksMessage;

// The filter handed to EntryReader::next; entries of any other payload format are passed over.
bool holds_messages(const PayloadHeader& header) {
  return header.payload_format() == payload_format::kPeaks || header.payload_format() == payload_format::kSensorState;
}

}  // namespace

Result<CaptureReader> CaptureReader::open(const std::string& path) {
  auto file = file_utils::open_recording(path);
  if (!file) return fail_with_cause(fmt::format("cannot open {:?}", path), file.error());
  const auto length = file->length();
  const auto framing = recording_utils::read_log_framing(*file, path);
  if (!framing) return std::unexpected(framing.error());
  const auto* current = std::get_if<recording_utils::CurrentFraming>(&*framing);
  // Any framing other than the current one is refused as a legacy recording.
  if (current == nullptr) return fail(recording_utils::legacy_recording_message(path));
  const std::uint8_t profile = current->header.content_profile();
  if (profile != static_cast<std::uint8_t>(ContentProfile::Peaks)) {
    return fail("{:?} is a {} log, not a diagnostic capture (a Peaks log)", path,
                recording_utils::profile_name(profile));
  }
  // Entries are read from past the prefix's file header up to the length taken when the file was
  // opened.
  recording_utils::EntryReader entries(8 + current->prefix.file_header_size(), length);
  return CaptureReader(path, std::move(*file), std::move(entries));
}

Result<bool> CaptureReader::load_entry() {
  const auto entry = entries_.next(file_, holds_messages);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) {
    // No further message entry: a cut inside an entry is an error, a clean end is just false.
    if (entries_.ended_mid_entry()) return fail("{:?} is truncated: it ends inside an entry", path_);
    return false;
  }
  payload_format_ = (*entry)->header.payload_format();
  payload_.assign((*entry)->payload.begin(), (*entry)->payload.end());
  offset_ = 0;
  return true;
}

Result<std::optional<stelor_receiver::ReceiverMessage>> CaptureReader::next() {
  for (;;) {
    // offset_ only advances by whole messages that fit, so it never passes payload_.size() and
    // this cannot wrap; with an empty payload left is 0 and an entry is loaded.
    const std::size_t left = payload_.size() - offset_;
    if (payload_format_ == payload_format::kSensorState && left >= quelto_types::SensorStateRawV1::kSize) {
      quelto_types::SensorStateRawV1 snapshot;
      snapshot.assign(std::span(payload_).subspan(offset_, snapshot.bytes.size()));
      offset_ = payload_.size();  // the rest is the entry's padding
      return snapshot;
    }
    if (payload_format_ == payload_format::kPeaks && left >= PeaksMessage::kSize) {
      PeaksMessage peaks;
      peaks.assign(std::span(payload_).subspan(offset_, PeaksMessage::kSize));
      offset_ += PeaksMessage::kSize;
      return peaks;
    }
    const auto loaded = load_entry();
    if (!loaded) return std::unexpected(loaded.error());
    if (!*loaded) return std::nullopt;
  }
}

Result<void> CaptureReader::rewind() {
  payload_.clear();
  offset_ = 0;
  return entries_.rewind(file_);
}

}  // namespace quelto::stelor_sim
