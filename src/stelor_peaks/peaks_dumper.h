#pragma once
// PeaksDumper: the writer of a diagnostic capture. It takes the raw stream
// (batches of peaks messages and heartbeat snapshots, as the pipeline's tee
// copies them) and writes it to a .qlto file with content profile Peaks: a
// sensor-state entry (0x0501) per heartbeat and the peaks messages of each
// batch, byte for byte, as one peaks entry (0x0401). A frame-aligned capture
// starts at the first heartbeat and honours a stop request at the next frame
// boundary (a heartbeat or a ramp counter running backwards), so the file
// holds whole frames. Ramp counters are checked for gaps and repeats, which
// are logged and counted but still written. When a file nears the 32-bit
// entry limit the capture rolls to a numbered file (path.001.qlto, ...) at
// the next heartbeat, so every file starts with a sensor state.
//
// One thread at a time: the capture's writer thread.

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging_utils/error.h"
#include "quelto_types/sensor_state_raw.h"
#include "recording_utils/log_writer.h"
#include "stelor_interface_contract/peaks_message.h"
#include "stelor_receiver/receiver_message.h"

namespace quelto::stelor_peaks {

// A file rolls at the first heartbeat after it holds the soft cap of
// entries, and at once when it holds the hard cap (the most a 32-bit entry
// index can number, less one).
inline constexpr std::uint64_t kSoftEntryCap = 4'293'967'295;  // 2^32 - 1,000,001
inline constexpr std::uint64_t kHardEntryCap = 4'294'967'295;  // 2^32 - 1
inline constexpr std::size_t kDumpFileBufferSize = 1024 * 1024;

struct EntryCaps {
  std::uint64_t soft = kSoftEntryCap;
  std::uint64_t hard = kHardEntryCap;
};

struct DumperSettings {
  std::string path;
  bool overwrite = false;
  // Start at the first heartbeat; without it the capture starts mid-frame.
  bool frame_align = true;
  EntryCaps caps;
};

struct DumpCounters {
  std::uint64_t peaks_written = 0;  // 8 per peaks message
  std::uint64_t state_entries_written = 0;
  std::uint64_t frames_seen = 0;
  std::uint64_t gap_events = 0;
  std::uint64_t ramps_missing = 0;
  std::uint64_t duplicate_ramps = 0;
  std::uint32_t files_rolled = 0;
};

class PeaksDumper {
 public:
  enum class Progress { Continue, Done };

  // Opens the file at exactly settings.path (refusing an existing one
  // unless overwriting) and writes the prefix and header. `stop_requested`
  // is read before every message.
  static Result<PeaksDumper> create(DumperSettings settings, std::shared_ptr<const std::atomic<bool>> stop_requested);

  // The capture: batches from `input` (each waited for at most 100 ms, the
  // file flushed on every idle wait) until a stop is honoured, the input
  // closes or an error ends it; then finish(). Returns the first error.
  asio::awaitable<Result<void>> run(stelor_receiver::BatchReceiver input);

  // One batch, in order, then its pending peaks as one entry. Done once the
  // capture is over (a stop honoured at a frame boundary).
  Result<Progress> handle_batch(const stelor_receiver::ReceiverBatch& batch);
  // Writes what is pending, finalizes the file and logs the completeness
  // lines. Call once, at the end.
  Result<void> finish();

  bool started() const { return started_; }
  const DumpCounters& counters() const { return counters_; }
  // The file being written (the last one after a roll).
  const std::string& current_path() const { return current_path_; }

 private:
  PeaksDumper(DumperSettings settings, std::shared_ptr<const std::atomic<bool>> stop_requested, std::string path,
              recording_utils::LogWriter writer);

  bool stop_requested() const { return stop_requested_->load(std::memory_order_acquire); }
  Result<Progress> handle_message(const stelor_receiver::ReceiverMessage& message);
  Result<Progress> on_heartbeat(const quelto_types::SensorStateRawV1& snapshot);
  Result<Progress> on_peaks(const stelor_interface_contract::PeaksMessage& peaks);
  Result<Progress> frame_boundary();
  void check_continuity(std::uint16_t ramp_counter);
  Result<void> write_pending();
  Result<void> write_entry(std::uint16_t payload_format, std::span<const std::uint8_t> payload);
  Result<void> roll();
  void log_completeness() const;

  DumperSettings settings_;
  std::shared_ptr<const std::atomic<bool>> stop_requested_;
  std::string current_path_;
  // None after a failed roll, whose error stays for the writes that follow.
  std::optional<recording_utils::LogWriter> writer_;
  std::optional<Error> roll_error_;
  // Whole peaks messages (147 bytes each) waiting to become one entry.
  std::vector<std::uint8_t> pending_;
  std::vector<std::uint8_t> state_payload_;
  bool started_;
  // Both forgotten at every heartbeat: the last counter seen, to notice a
  // frame boundary, and the last one written, for the continuity check.
  std::optional<std::uint16_t> last_ramp_seen_;
  std::optional<std::uint16_t> last_ramp_written_;
  // The largest ramp counter of a frame, from the last heartbeat.
  std::optional<std::uint16_t> max_ramp_counter_;
  bool roll_pending_ = false;
  DumpCounters counters_;
};

}  // namespace quelto::stelor_peaks
