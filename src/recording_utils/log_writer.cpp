#include "recording_utils/log_writer.h"

#include <array>
#include <chrono>
#include <limits>

#include "quelto_api_version/quelto_version.h"

namespace quelto::recording_utils {
namespace {

constexpr std::uint64_t kMaxEntries = std::uint64_t{1} << 32;

}  // namespace

LogWriter::LogWriter(LogFile file, DataLogHeader header) : file_(std::move(file)), header_(header) {}

Result<LogWriter> LogWriter::create(LogFile file, ContentProfile content_profile) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return fail("the host clock reads before the Unix epoch");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);

  DataLogHeader header;
  header.set<std::uint16_t>(0, kFramingVersion);
  header.set_content_profile(content_profile);
  header.set<std::uint64_t>(4, static_cast<std::uint64_t>(seconds.count()));
  header.set<std::uint32_t>(12, static_cast<std::uint32_t>(nanoseconds.count()));
  header.set<std::uint32_t>(16, quelto_api_version::kQueltoApiVersion.packed());
  header.set<std::uint32_t>(20, kPayloadHeaderSize);
  header.set_total_entries(0);

  if (auto written = file.write(DataLogPrefix::current().bytes); !written) return std::unexpected(written.error());
  if (auto written = file.write(header.bytes); !written) return std::unexpected(written.error());
  return LogWriter(std::move(file), header);
}

Result<std::uint64_t> LogWriter::write_entry(std::uint64_t timestamp_seconds, std::uint32_t timestamp_nanoseconds,
                                             std::uint16_t payload_format, std::span<const std::uint8_t> payload) {
  const std::size_t length = payload.size();
  if (length > std::numeric_limits<std::size_t>::max() - (kPayloadAlignment - 1)) {
    return fail("payload of {} bytes overflows when padded", length);
  }
  const std::size_t padded = (length + kPayloadAlignment - 1) / kPayloadAlignment * kPayloadAlignment;
  if (padded > kMaxEntryPayload) {
    return fail("entry payload of {} padded bytes exceeds the {}-byte .qlto entry cap — split it across entries",
                padded, kMaxEntryPayload);
  }
  if (entries_written_ >= kMaxEntries) {
    return fail("the file already holds {} entries, the most a 32-bit entry index can number — start a new file",
                entries_written_);
  }
  const PayloadHeader header(timestamp_seconds, timestamp_nanoseconds, static_cast<std::uint32_t>(entries_written_),
                             static_cast<std::uint32_t>(padded), payload_format);
  if (auto written = file_.write(header.bytes); !written) return std::unexpected(written.error());
  if (auto written = file_.write(payload); !written) return std::unexpected(written.error());
  static constexpr std::array<std::uint8_t, kPayloadAlignment> kZeros{};
  if (auto written = file_.write(std::span(kZeros).first(padded - length)); !written) {
    return std::unexpected(written.error());
  }

  const auto profile = static_cast<std::uint8_t>(profile_of_format(payload_format));
  if (profile_tracker_ == kNoEntries) {
    profile_tracker_ = profile;
  } else if (profile_tracker_ != profile) {
    profile_tracker_ = static_cast<std::uint8_t>(ContentProfile::Unspecified);
  }
  ++entries_written_;
  bytes_written_ += kPayloadHeaderSize + padded;
  return kPayloadHeaderSize + padded;
}

Result<void> LogWriter::finalize() && {
  header_.set_total_entries(entries_written_);
  if (header_.content_profile() == static_cast<std::uint8_t>(ContentProfile::Unspecified)) {
    header_.set_content_profile(profile_tracker_ == kNoEntries ? ContentProfile::Unspecified
                                                               : static_cast<ContentProfile>(profile_tracker_));
  }
  if (auto flushed = file_.flush(); !flushed) return flushed;
  if (auto sought = file_.seek(8); !sought) return sought;
  if (auto written = file_.write(header_.bytes); !written) return written;
  if (auto flushed = file_.flush(); !flushed) return flushed;
  return file_.close();
}

}  // namespace quelto::recording_utils
