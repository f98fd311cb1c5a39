/*
 * Runs one capture. start builds a one-thread asio runtime and a bounded channel, creates the
 * PeaksDumper with a view of the shared stop flag, and spawns writer_main, which runs the dumper
 * to its end and records why it ended. stop_requested and finished are atomics read without the
 * lock; error and abnormal_end are guarded by Shared's mutex, and error is set at most once. The
 * destructor requests the stop and joins the writer.
 */
#include "stelor_peaks/peak_dump_session.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <exception>

#include "async/task_thread.h"
#include "logging_utils/log.h"

namespace quelto::stelor_peaks {
namespace {

using stelor_receiver::BatchReceiver;
using stelor_receiver::ReceiverBatch;
using Shared = PeakDumpSession::Shared;

constexpr char kThreadName[] = "peak-dump-writer";

// Runs the dumper coroutine on the calling thread until the runtime runs out of work; an exception
// escaping the coroutine is rethrown out of run() and reaches writer_main's catch.
Result<void> run_dumper(asio::io_context& runtime, PeaksDumper& dumper, BatchReceiver input) {
  Result<void> outcome;
  asio::co_spawn(
      runtime, [&]() -> asio::awaitable<void> { outcome = co_await dumper.run(std::move(input)); },
      [](std::exception_ptr failure) {
        if (failure) std::rethrow_exception(failure);
      });
  runtime.run();
  return outcome;
}

void writer_main(std::shared_ptr<Shared> shared, std::shared_ptr<asio::io_context> runtime, PeaksDumper dumper,
                 BatchReceiver input) {
  async::name_this_thread(kThreadName);
  try {
    // A dumper failure is recorded first, so it wins over the reasons below.
    if (auto outcome = run_dumper(*runtime, dumper, std::move(input)); !outcome) {
      QLOG_ERROR("Peak dump writer failed: {}", outcome.error().to_string());
      shared->record(outcome.error().to_string());
    }
    QLOG_INFO("Peak dump finished: {} peaks written", dumper.counters().peaks_written);
    // An end without a stop request is reported as the input closing early.
    if (!shared->stop_requested.load(std::memory_order_acquire)) {
      shared->record("the capture ended on its own — its input closed before the recording did");
    }
    // Checked last, so this reason shows only when neither earlier one was recorded.
    if (dumper.counters().peaks_written == 0) {
      shared->record("no peaks captured — the capture ended before its first frame-start heartbeat");
    }
  } catch (const std::exception& failure) {
    // An exception always sets abnormal_end, which the destructor logs, but sets error only when
    // no reason was recorded yet.
    const std::lock_guard lock(shared->mutex);
    shared->abnormal_end = failure.what();
    if (!shared->error) shared->error = fmt::format("peak dump writer ended abnormally: {}", failure.what());
  }
  // Stored last with release, so a thread whose acquire load in is_finished sees true also sees
  // the recorded error.
  shared->finished.store(true, std::memory_order_release);
}

}  // namespace

void Shared::record(std::string reason) {
  const std::lock_guard lock(mutex);
  if (!error) error = std::move(reason);
}

PeakDumpSession::PeakDumpSession(std::string path, std::shared_ptr<Shared> shared, stelor_pipeline::PeakDumpSink sink,
                                 std::thread writer)
    : path_(std::move(path)), shared_(std::move(shared)), sink_(std::move(sink)), writer_(std::move(writer)) {}

Result<PeakDumpSession> PeakDumpSession::start(DumperSettings settings) {
  std::shared_ptr<asio::io_context> runtime;
  std::optional<std::pair<stelor_pipeline::PeakDumpSink, BatchReceiver>> channel;
  try {
    // The concurrency hint of 1 matches the single writer thread that runs this context.
    runtime = std::make_shared<asio::io_context>(1);
    // The channel keeps the runtime alive: the tee may hold its end longer than the writer runs.
    channel.emplace(
        async::make_bounded_channel<ReceiverBatch>(runtime->get_executor(), kCaptureChannelCapacity, runtime));
  } catch (const std::exception& failure) {
    QLOG_ERROR("Failed to build peak-dump writer runtime: {}", failure.what());
    return fail("writer runtime unavailable: {}", failure.what());
  }

  auto shared = std::make_shared<Shared>();
  std::string path = settings.path;
  auto dumper = PeaksDumper::create(std::move(settings),
                                    std::shared_ptr<const std::atomic<bool>>(shared, &shared->stop_requested));
  if (!dumper) return std::unexpected(dumper.error());

  std::thread writer;
  try {
    // The thread gets its own reference to shared and takes the runtime, dumper and receiving end;
    // if spawning throws, no session is made.
    writer = std::thread(writer_main, shared, std::move(runtime), std::move(*dumper), std::move(channel->second));
  } catch (const std::system_error& failure) {
    return fail("cannot start the {} thread: {}", kThreadName, failure.what());
  }
  return PeakDumpSession(std::move(path), std::move(shared), std::move(channel->first), std::move(writer));
}

PeakDumpSession::~PeakDumpSession() {
  // The defaulted move constructor leaves the source's shared_ null, so a moved-from session skips
  // the stop and the join.
  if (!shared_) return;  // moved from
  request_stop();
  if (writer_.joinable()) writer_.join();
  const std::lock_guard lock(shared_->mutex);
  if (shared_->abnormal_end) QLOG_ERROR("Peak dump writer thread ended abnormally: {}", *shared_->abnormal_end);
}

void PeakDumpSession::request_stop() { shared_->stop_requested.store(true, std::memory_order_release); }

bool PeakDumpSession::is_finished() const { return shared_->finished.load(std::memory_order_acquire); }

std::optional<std::string> PeakDumpSession::error() const {
  // The error is read only once finished is seen, so a reason the running writer is still
  // recording is not reported.
  if (!is_finished()) return std::nullopt;
  const std::lock_guard lock(shared_->mutex);
  return shared_->error;
}

}  // namespace quelto::stelor_peaks
