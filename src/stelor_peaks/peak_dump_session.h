#pragma once
// PeakDumpSession: one running diagnostic capture. start() opens the capture
// file, makes the bounded channel (2048 batches) that the pipeline's tee
// feeds, and starts the "peak-dump-writer" thread, which runs a PeaksDumper
// on a single-threaded runtime of its own so that file writing never stalls
// the pipeline. The writer ends when a stop request is honoured at a frame
// boundary, when its input closes, or on an error; it then records why the
// capture ended badly (the first reason wins) and sets the finished flag.
// Dropping the session requests the stop and waits for the writer.
//
// The session's calls may be made from any thread, one at a time.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "logging_utils/error.h"
#include "stelor_peaks/peaks_dumper.h"
#include "stelor_pipeline/peak_dump.h"

namespace quelto::stelor_peaks {

inline constexpr std::size_t kCaptureChannelCapacity = 2048;

class PeakDumpSession {
 public:
  // Fails, with nothing started, when the writer's runtime cannot be built,
  // the file cannot be created, or the thread cannot be spawned.
  static Result<PeakDumpSession> start(DumperSettings settings);

  PeakDumpSession(PeakDumpSession&&) noexcept = default;
  PeakDumpSession& operator=(PeakDumpSession&&) = delete;
  // Requests the stop and joins the writer.
  ~PeakDumpSession();

  // The sending end for the pipeline's tee, handed out once: the session
  // keeps none, so the writer sees its input close when the tee lets go.
  std::optional<stelor_pipeline::PeakDumpSink> take_sink() { return std::exchange(sink_, std::nullopt); }
  // Returns at once; the capture ends at the next frame boundary.
  void request_stop();
  bool is_finished() const;
  // Why the capture ended badly; none while it runs or when it ended well.
  std::optional<std::string> error() const;
  const std::string& path() const { return path_; }

  // What the session and its writer thread share.
  struct Shared {
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> finished{false};
    mutable std::mutex mutex;
    std::optional<std::string> error;  // written once: the first reason wins
    std::optional<std::string> abnormal_end;

    void record(std::string reason);
  };

 private:
  PeakDumpSession(std::string path, std::shared_ptr<Shared> shared, stelor_pipeline::PeakDumpSink sink,
                  std::thread writer);

  std::string path_;
  std::shared_ptr<Shared> shared_;
  std::optional<stelor_pipeline::PeakDumpSink> sink_;
  std::thread writer_;
};

}  // namespace quelto::stelor_peaks
