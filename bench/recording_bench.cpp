// Recording and playback against raw sequential I/O of the same bytes. Records
// N frames of 23,040 points with QueltoRecorder, plays them back with
// QueltoPlaybackBase, and in the same run writes and reads the same number
// of bytes in frame-sized chunks with plain write(2)/read(2). Reports MB/s of
// each and the ratios (budget: within 2x of raw for both). Files go to a
// temporary directory under $TMPDIR (or /tmp) and are removed afterwards.
//
// Usage: bench_recording [frames, default 2000]

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frame_utils/test_frame.h"
#include "quelto_playback_base/quelto_playback_base.h"
#include "quelto_recorder/quelto_recorder.h"
#include "support/recording.h"

namespace {

using namespace quelto;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double raw_write(const std::string& path, std::size_t chunks, std::size_t chunk_bytes) {
  const std::vector<char> chunk(chunk_bytes, 'x');
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (std::size_t i = 0; i < chunks; ++i) {
    if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
  }
  ::close(fd);
  return seconds_since(start);
}

double raw_read(const std::string& path, std::size_t chunk_bytes) {
  std::vector<char> chunk(chunk_bytes);
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (::read(fd, chunk.data(), chunk.size()) > 0) {
  }
  ::close(fd);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t frames = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  frame_utils::TestFrameParams params;  // 32 x 720 = 23,040 points
  const auto frame = *frame_utils::generate_test_frame(params);
  const std::size_t entry_bytes = 24 + 180 + 36 * frame.n_points();
  const double total_mb = static_cast<double>(entry_bytes * frames) / 1e6;

  const auto dir = std::filesystem::temp_directory_path() / ("quelto-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string recording = (dir / "bench.qlto").string();
  const std::string raw = (dir / "raw.bin").string();

  auto start = Clock::now();
  auto recorder = std::move(*quelto_recorder::QueltoRecorder::create(test_support::single_file_config(recording)));
  for (std::size_t i = 0; i < frames; ++i) {
    if (!recorder->record_frame(frame)) std::abort();
  }
  if (!recorder->finalize()) std::abort();
  const double record_s = seconds_since(start);
  const double raw_write_s = raw_write(raw, frames, entry_bytes);

  start = Clock::now();
  quelto_playback_base::QueltoPlaybackBase playback(true);
  if (!playback.open_file(recording)) std::abort();
  std::size_t played = 0;
  std::size_t points = 0;
  for (;;) {
    const auto next = playback.next_frame();
    if (!next) break;
    ++played;
    points += (*next)->n_points();
  }
  const double playback_s = seconds_since(start);
  const double raw_read_s = raw_read(raw, entry_bytes);
  std::filesystem::remove_all(dir);
  if (played != frames || points != frames * frame.n_points()) std::abort();

  std::printf("%zu frames of %zu points, %.1f MB\n", frames, frame.n_points(), total_mb);
  std::printf("record:   %8.1f MB/s   raw write: %8.1f MB/s   ratio %.2fx\n", total_mb / record_s,
              total_mb / raw_write_s, record_s / raw_write_s);
  std::printf("playback: %8.1f MB/s   raw read:  %8.1f MB/s   ratio %.2fx\n", total_mb / playback_s,
              total_mb / raw_read_s, playback_s / raw_read_s);
  return 0;
}
