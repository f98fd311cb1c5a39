// Fuzz target: a .qlto file, opened and played to its end as a caller would,
// keeping invalid points and dropping them, then rewound and played again;
// and walked entry by entry with every kind of payload this library decodes.
// Both plays must deliver the same frames, the filtered one exactly the valid
// points of the other; a play must end within one call per entry header the
// file could hold. The file lives in memory (a memfd opened by its /proc
// path), so no input touches the disk.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_utils/filename_utils.h"
#include "fuzz/fuzz_check.h"
#include "quelto_playback_base/quelto_playback_base.h"
#include "quelto_types/file_format.h"
#include "recording_utils/entry_reader.h"
#include "recording_utils/log_open.h"

namespace {

using namespace quelto;
using quelto_playback_base::FrameReadErrorKind;
using quelto_playback_base::QueltoPlaybackBase;

// The input as a file, rewritten for every input.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("recording-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  const std::string& hold(const std::uint8_t* data, std::size_t size) {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    for (std::size_t written = 0; written < size;) {
      const ssize_t n = ::pwrite(fd_, data + written, size - written, static_cast<off_t>(written));
      if (n <= 0) std::abort();
      written += static_cast<std::size_t>(n);
    }
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

struct PlayedFrame {
  std::size_t points = 0;
  std::size_t valid_points = 0;
  std::uint32_t frame_index = 0;
};

// Every frame the recording yields, using each frame as a caller would.
std::vector<PlayedFrame> play(QueltoPlaybackBase& playback, std::size_t file_size, bool keep_invalid_points) {
  std::vector<PlayedFrame> frames;
  const std::size_t max_calls = file_size / recording_utils::kPayloadHeaderSize + 2;
  for (std::size_t call = 0;; ++call) {
    FUZZ_CHECK(call < max_calls, "a recording ends within one call per entry header it could hold");
    const auto next = playback.next_frame();
    if (!next) {
      FUZZ_CHECK(next.error().kind == FrameReadErrorKind::EndOfFile, "an in-memory file reads without I/O errors");
      return frames;
    }
    const quelto_types::QueltoFrame& frame = **next;
    FUZZ_CHECK(keep_invalid_points || frame.n_valid_points() == frame.n_points(), "only valid points are kept");
    std::vector<double> rows(frame.row_count(quelto_types::PointRows::All) * 12);
    frame.fill_points(rows, quelto_types::PointRows::All, true);
    (void)frame.sensor_state();
    (void)frame.host_state();
    (void)frame.device_id();
    frames.push_back({frame.n_points(), frame.n_valid_points(), frame.frame_index()});
    FUZZ_CHECK(playback.frame_index() == frames.size() - 1, "the frame index counts the frames delivered");
  }
}

// Every entry through the reader that consumes them all, decoding the kinds
// this library writes.
void walk_entries(const std::string& path) {
  auto file = file_utils::open_recording(path);
  if (!file) return;
  const auto length = file->length();
  const auto framing = recording_utils::read_log_framing(*file, path);
  if (!framing) return;
  const auto* current = std::get_if<recording_utils::CurrentFraming>(&*framing);
  if (current == nullptr) return;
  recording_utils::EntryReader entries(8 + current->prefix.file_header_size(), length);
  quelto_types::QueltoFrame frame;
  const auto every_entry = [](const recording_utils::PayloadHeader&) { return true; };
  for (;;) {
    const auto entry = entries.next(*file, every_entry);
    FUZZ_CHECK(entry.has_value(), "an in-memory file reads without I/O errors");
    if (!*entry) return;
    const auto& [header, payload] = **entry;
    FUZZ_CHECK(payload.size() == header.data_size(), "an entry's payload is as long as its header says");
    switch (header.payload_format()) {
      case recording_utils::payload_format::kSensorState: (void)quelto_types::decode_sensor_state(payload); break;
      case recording_utils::payload_format::kPointFrame:
      case recording_utils::payload_format::kStatelessPointFrame:
        (void)quelto_types::decode_point_frame_into(frame, payload, header.timestamp_seconds(),
                                                    header.timestamp_nanoseconds());
        break;
      default: break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  const std::string& path = file.hold(data, size);

  QueltoPlaybackBase all(true);
  if (!all.open_file(path)) {
    FUZZ_CHECK(!all.is_open(), "a failed open leaves no file open");
    return 0;
  }
  const auto frames = play(all, size, true);
  FUZZ_CHECK(all.reset().has_value(), "an open recording rewinds");
  const auto again = play(all, size, true);
  FUZZ_CHECK(again.size() == frames.size(), "a rewound recording plays the same frames");

  QueltoPlaybackBase valid_only(false);
  FUZZ_CHECK(valid_only.open_file(path).has_value(), "what opened once opens again");
  const auto filtered = play(valid_only, size, false);
  FUZZ_CHECK(filtered.size() == frames.size(), "dropping invalid points drops no frame");
  for (std::size_t i = 0; i < frames.size(); ++i) {
    FUZZ_CHECK(filtered[i].points == frames[i].valid_points, "the filtered frame holds exactly the valid points");
    FUZZ_CHECK(filtered[i].frame_index == frames[i].frame_index && again[i].points == frames[i].points,
               "every play decodes the same frames");
  }
  walk_entries(path);
  return 0;
}
