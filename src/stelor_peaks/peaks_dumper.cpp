/*
 * Drives a peaks capture: run() waits for receiver batches, handle_batch() passes each message to
 * on_heartbeat() or on_peaks(), and peaks bytes gather in pending_ until the batch ends or a
 * heartbeat arrives, when write_entry() stores them as one entry. Heartbeats and ramp counters
 * running backwards are frame boundaries. A stop request is honoured there and, once a file is
 * past the soft cap, the file rolls at the next heartbeat. The started_ flag gates all writing,
 * the two last-ramp fields are cleared at each heartbeat, and finish() must follow the last batch
 * to write what is pending and finalize the file.
 */
#include "stelor_peaks/peaks_dumper.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <chrono>

#include "file_utils/filename_utils.h"
#include "logging_utils/log.h"
#include "quelto_types/file_format.h"
#include "quelto_types/sensor_state.h"
#include "stelor_peaks/ramp_continuity.h"

namespace quelto::stelor_peaks {
namespace {

using recording_utils::ContentProfile;
using recording_utils::LogWriter;
using stelor_interface_contract::PeaksMessage;

// How long run() waits for a batch before it flushes the file and checks for a stop while no data
// flows.
constexpr auto kIdleWait = std::chrono::milliseconds(100);
constexpr std::uint64_t kPeaksPerMessage = 8;
// At 8 peaks per message this is a debug line every 10,000 messages; peaks_written moves in steps
// of 8, so it lands on each multiple exactly.
constexpr std::uint64_t kProgressEveryPeaks = 80'000;

// Opens the output file with the dump buffer size and wraps it in a writer with the Peaks content
// profile; a file error is passed on unchanged.
Result<LogWriter> open_dump_file(const std::string& path, bool overwrite) {
  auto file = file_utils::create_output_file(path, overwrite, kDumpFileBufferSize);
  if (!file) return std::unexpected(file.error());
  return LogWriter::create(std::move(*file), ContentProfile::Peaks);
}

}  // namespace

// Without frame alignment the dumper counts as started from the first message, so peaks before any
// heartbeat are written too.
PeaksDumper::PeaksDumper(DumperSettings settings, std::shared_ptr<const std::atomic<bool>> stop_requested,
                         std::string path, LogWriter writer)
    : settings_(std::move(settings)),
      stop_requested_(std::move(stop_requested)),
      current_path_(std::move(path)),
      writer_(std::move(writer)),
      started_(!settings_.frame_align) {}

Result<PeaksDumper> PeaksDumper::create(DumperSettings settings,
                                        std::shared_ptr<const std::atomic<bool>> stop_requested) {
  auto writer = open_dump_file(settings.path, settings.overwrite);
  if (!writer) return std::unexpected(writer.error());
  // The path is copied before the call because the order in which the arguments are built is
  // unspecified, and settings may already be moved-from when the path is read.
  std::string path = settings.path;
  return PeaksDumper(std::move(settings), std::move(stop_requested), std::move(path), std::move(*writer));
}

asio::awaitable<Result<void>> PeaksDumper::run(stelor_receiver::BatchReceiver input) {
  // The timer bounds each receive, so an idle input still leads to periodic flushes and stop
  // checks.
  asio::steady_timer idle(co_await asio::this_coro::executor);
  Result<void> outcome;
  for (;;) {
    idle.expires_after(kIdleWait);
    auto received = co_await input.receive_before(idle);
    // A timed-out wait is the one place a stop is honoured away from a frame boundary: with no
    // data flowing there is no frame to cut in half.
    if (received.timed_out) {
      if (writer_) {
        if (auto flushed = writer_->flush(); !flushed) {
          outcome = flushed;
          break;
        }
      }
      if (stop_requested()) {
        QLOG_INFO("Stop requested with no data flowing — finalizing peak dump");
        break;
      }
      continue;
    }
    const auto& batch = received.item;
    // An empty item means the channel has closed.
    if (!batch) {
      QLOG_INFO("Channel closed, finishing up...");
      break;
    }
    const auto progress = handle_batch(*batch);
    if (!progress) {
      QLOG_ERROR("Peak dump stopping on error: {}", progress.error().to_string());
      outcome = std::unexpected(progress.error());
      break;
    }
    if (*progress == Progress::Done) break;
  }
  // finish() runs on every way out of the loop, and its error is kept only when the loop ended
  // without one, so the first error is the one returned.
  auto finished = finish();
  if (outcome && !finished) outcome = finished;
  co_return outcome;
}

Result<PeaksDumper::Progress> PeaksDumper::handle_batch(const stelor_receiver::ReceiverBatch& batch) {
  for (const auto& message : batch) {
    const auto progress = handle_message(message);
    // On Done the rest of the batch is skipped and the pending peaks stay buffered; finish()
    // writes them.
    if (!progress || *progress == Progress::Done) return progress;
  }
  // Every peaks message of the batch since the last heartbeat becomes one entry here.
  if (auto written = write_pending(); !written) return std::unexpected(written.error());
  return Progress::Continue;
}

Result<PeaksDumper::Progress> PeaksDumper::handle_message(const stelor_receiver::ReceiverMessage& message) {
  // Before the first heartbeat nothing has been written, so a stop ends the capture at once
  // instead of waiting for a boundary.
  if (!started_ && stop_requested()) {
    QLOG_INFO("Stop requested before the first frame boundary — ending peak dump");
    return Progress::Done;
  }
  // Any message other than a heartbeat snapshot is taken as a peaks message.
  if (const auto* snapshot = std::get_if<quelto_types::SensorStateRawV1>(&message)) return on_heartbeat(*snapshot);
  return on_peaks(std::get<PeaksMessage>(message));
}

Result<PeaksDumper::Progress> PeaksDumper::frame_boundary() {
  // A stop found here ends the capture with only whole frames in the file, and that boundary is
  // not counted in frames_seen.
  if (stop_requested()) {
    QLOG_INFO("Stop requested — ending peak dump at frame boundary");
    return Progress::Done;
  }
  ++counters_.frames_seen;
  return Progress::Continue;
}

Result<PeaksDumper::Progress> PeaksDumper::on_heartbeat(const quelto_types::SensorStateRawV1& snapshot) {
  // With both cleared, the first peaks message after a heartbeat is neither a boundary nor checked
  // against the previous frame's last ramp.
  last_ramp_seen_.reset();
  last_ramp_written_.reset();
  // The first heartbeat of a frame-aligned capture only starts it and is not counted as a frame
  // boundary.
  if (!started_) {
    started_ = true;
    QLOG_INFO("Frame-start heartbeat reached — starting peak dump");
  } else if (auto boundary = frame_boundary(); !boundary || *boundary == Progress::Done) {
    return boundary;
  }

  const auto state = quelto_types::SensorState::from_raw(snapshot);
  // The bounds keep peaks_per_frame - 1 inside uint16_t; with 1024 peaks per frame the largest
  // counter is 1023. Outside them the continuity check falls back to plain 16-bit succession.
  if (state.peaks_per_frame >= 2 && state.peaks_per_frame <= 65536) {
    max_ramp_counter_ = static_cast<std::uint16_t>(state.peaks_per_frame - 1);
  } else {
    max_ramp_counter_.reset();
  }
  QLOG_DEBUG("Heartbeat: frame={}, ramps={}, total_drops_count={}, mirror_dir={}", state.counters.total_frame_count,
             state.counters.total_ramp_count, state.counters.total_drops_count,
             name(state.dsp_header.frame_start_toggle));

  // Buffered peaks belong to the frame that just ended, so they go into the current file before
  // any roll, and the roll then makes this sensor state the new file's first entry.
  if (auto written = write_pending(); !written) return std::unexpected(written.error());
  if (roll_pending_) {
    if (auto rolled = roll(); !rolled) return std::unexpected(rolled.error());
  }
  quelto_types::encode_sensor_state(snapshot, state_payload_);
  if (auto written = write_entry(recording_utils::payload_format::kSensorState, state_payload_); !written) {
    return std::unexpected(written.error());
  }
  ++counters_.state_entries_written;
  return Progress::Continue;
}

Result<PeaksDumper::Progress> PeaksDumper::on_peaks(const PeaksMessage& peaks) {
  const std::uint16_t ramp = peaks.ramp_counter();
  // A counter lower than the last one seen, such as 1023 followed by 0, marks a new frame.
  if (last_ramp_seen_ && ramp < *last_ramp_seen_ && started_) {
    if (auto boundary = frame_boundary(); !boundary || *boundary == Progress::Done) return boundary;
  }
  last_ramp_seen_ = ramp;
  if (!started_) return Progress::Continue;

  // Gaps and repeats are only counted and logged; the message is buffered regardless.
  if (last_ramp_written_) check_continuity(ramp);
  last_ramp_written_ = ramp;
  pending_.insert(pending_.end(), peaks.bytes.begin(), peaks.bytes.end());
  counters_.peaks_written += kPeaksPerMessage;
  if (counters_.peaks_written % kProgressEveryPeaks == 0) QLOG_DEBUG("Written {} peaks", counters_.peaks_written);
  return Progress::Continue;
}

void PeaksDumper::check_continuity(std::uint16_t ramp) {
  const std::uint16_t last = *last_ramp_written_;
  // max_ramp_counter_ comes from the last heartbeat and may be unset.
  const RampStep step = classify_ramp_step(last, ramp, max_ramp_counter_);
  switch (step.kind) {
    case RampStep::Kind::InOrder: return;
    case RampStep::Kind::Duplicate:
      ++counters_.duplicate_ramps;
      QLOG_WARN("Peak dump duplicate: ramp {} written twice in a row", ramp);
      return;
    case RampStep::Kind::Gap:
      ++counters_.gap_events;
      counters_.ramps_missing += step.missing;
      QLOG_WARN("Peak dump gap: ramp {} -> {} (at least {} ramp(s) missing)", last, ramp, step.missing);
      return;
  }
}

Result<void> PeaksDumper::write_pending() {
  // An empty buffer writes no entry, so a batch of only heartbeats adds nothing here.
  if (pending_.empty()) return {};
  const auto written = write_entry(recording_utils::payload_format::kPeaks, pending_);
  // Counted before clear(), because the buffer is emptied whether or not the write succeeds: a
  // failed write drops these messages instead of retrying them.
  const std::size_t messages = pending_.size() / PeaksMessage::kSize;
  pending_.clear();
  if (!written) {
    QLOG_ERROR("Peak dump lost {} buffered peak message(s) to a failed entry write", messages);
    return written;
  }
  return {};
}

Result<void> PeaksDumper::write_entry(std::uint16_t payload_format, std::span<const std::uint8_t> payload) {
  if (!writer_) {
    // Without a writer every write fails, carrying the open error of the failed roll when there is
    // one.
    if (roll_error_) return fail_with_cause("peak dump writer unavailable after a failed file roll", *roll_error_);
    return fail("peak dump writer unavailable after a failed file roll");
  }
  // At the hard cap the file rolls at once, even mid-frame. Between the soft and hard caps the
  // roll waits for the next heartbeat, so the new file starts with a sensor state.
  if (writer_->entries_written() >= settings_.caps.hard) {
    if (auto rolled = roll(); !rolled) return rolled;
    // If the roll could not open a new file, this call takes the no-writer branch and returns the
    // stored error.
    if (!writer_) return write_entry(payload_format, payload);
  } else if (writer_->entries_written() >= settings_.caps.soft) {
    roll_pending_ = true;
  }
  // Each entry is stamped with the host's wall-clock time at the moment of writing.
  stelor_interface_contract::Timestamp now;
  now.set_from_systemtime(std::chrono::system_clock::now());
  const auto written = writer_->write_entry(now.raw_seconds(), now.raw_nanoseconds(), payload_format, payload);
  if (!written) return std::unexpected(written.error());
  return {};
}

Result<void> PeaksDumper::roll() {
  // Cleared first, so a roll forced by the hard cap is not repeated at the next heartbeat.
  roll_pending_ = false;
  if (writer_) {
    auto closing = std::move(*writer_);
    writer_.reset();
    // A finalize error is returned with no writer and no roll_error_, so later writes fail with
    // the plain message.
    if (auto finalized = std::move(closing).finalize(); !finalized) return finalized;
  }
  const file_utils::OutputNaming naming{settings_.path, false, true};
  // The index is files_rolled + 1, so the first roll opens file 1, and a failed open does not use
  // up a number.
  const std::string path = file_utils::resolve_output_path(naming, counters_.files_rolled + 1, 0);
  auto writer = open_dump_file(path, settings_.overwrite);
  // An open failure is stored and success returned: the capture goes on, and the next write_entry
  // reports the stored error.
  if (!writer) {
    roll_error_ = writer.error();
    return {};
  }
  ++counters_.files_rolled;
  current_path_ = path;
  QLOG_INFO("Peak dump entry cap reached — continuing in {}", current_path_);
  writer_.emplace(std::move(*writer));
  return {};
}

Result<void> PeaksDumper::finish() {
  QLOG_INFO("Peak dump finishing — flushing final data...");
  // Pending peaks are written before the file is finalized, and a write error takes priority over
  // a finalize error.
  Result<void> outcome = write_pending();
  if (writer_) {
    auto closing = std::move(*writer_);
    writer_.reset();
    if (auto finalized = std::move(closing).finalize(); outcome && !finalized) outcome = finalized;
  }
  log_completeness();
  return outcome;
}

void PeaksDumper::log_completeness() const {
  // This can only happen with frame alignment, because otherwise started_ is set at construction.
  if (!started_) {
    QLOG_WARN(
        "Peak dump wrote NOTHING: it waits for a frame-start heartbeat to align the file, and none arrived. Check "
        "the sensor is streaming, or pass --no-frame-align to start mid-frame.");
    return;
  }
  QLOG_INFO("Peak dump wrote {} peak readout(s) across {} state entries", counters_.peaks_written,
            counters_.state_entries_written);
  if (counters_.gap_events > 0) {
    QLOG_WARN("Peak dump completeness: {} ramp discontinuities, at least {} ramps MISSING from the file",
              counters_.gap_events, counters_.ramps_missing);
  } else {
    QLOG_INFO("Peak dump completeness: no ramp discontinuities detected");
  }
  if (counters_.duplicate_ramps > 0) {
    QLOG_WARN("Peak dump completeness: {} ramp(s) written more than once (duplicate delivery)",
              counters_.duplicate_ramps);
  }
}

}  // namespace quelto::stelor_peaks
