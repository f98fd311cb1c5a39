#pragma once
// The tee through which a diagnostic or calibration capture receives the raw
// stream. The capture installs a sink (the sending end of a bounded channel
// of batches) in the shared PeakDumpControl; the pipeline's PeakDumpTee
// adopts it at the next batch boundary and copies every batch to it without
// ever waiting: a full sink costs batches, counted per session.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "stelor_receiver/receiver_message.h"

namespace quelto::stelor_pipeline {

using PeakDumpSink = stelor_receiver::BatchSender;

// Shared between the client (any thread) and the pipeline task.
class PeakDumpControl {
 public:
  // Replaces a sink still waiting to be adopted (closing it).
  void install(PeakDumpSink sink);
  // Removes a sink still waiting to be adopted (closing it).
  void clear();
  // The waiting sink, if one was installed since the last call.
  std::optional<PeakDumpSink> take_installed();

 private:
  std::mutex mutex_;
  std::optional<PeakDumpSink> waiting_;
  std::atomic<bool> changed_{false};
};

class PeakDumpTee {
 public:
  // At every batch boundary: adopts a newly installed sink, ending the
  // current session with its summary.
  void poll_control(PeakDumpControl& control);
  // Copies the batch to the sink, if any and if it has room: a full sink
  // costs no copy.
  void forward(const stelor_receiver::ReceiverBatch& batch);

  bool has_sink() const { return sink_.has_value(); }

 private:
  void end_session();

  std::optional<PeakDumpSink> sink_;
  std::uint64_t forwarded_ = 0;
  std::uint64_t dropped_ = 0;
  bool sink_full_ = false;
};

}  // namespace quelto::stelor_pipeline
