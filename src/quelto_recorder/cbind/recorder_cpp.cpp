// The C interface's recorder functions.

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "ffi_utils/c_guard.h"
#include "ffi_utils/c_text.h"
#include "logging_utils/log.h"
#include "quelto.h"
#include "quelto_recorder/quelto_recorder.h"
#include "quelto_types/c_records.h"

// Opaque handle given to C callers. It owns the recorder, and quelto_recorder_finalize deletes it.
struct QueltoRecorderHandle {
  std::unique_ptr<quelto::quelto_recorder::QueltoRecorder> recorder;
};

namespace {

namespace qr = quelto::quelto_recorder;
using quelto::ffi_utils::guard_c_call;
using quelto::ffi_utils::write_c_string;

// C callers pass 0 for no limit, which becomes an empty optional; any other value is the limit
// itself.
template <class Int>
std::optional<Int> limit(Int value) {
  return value == 0 ? std::nullopt : std::optional(value);
}

// Same 0-means-none rule, with a non-zero size in MiB converted to bytes by mib_to_bytes.
std::optional<std::uint64_t> size_limit(std::uint64_t mib) {
  return mib == 0 ? std::nullopt : std::optional(qr::mib_to_bytes(mib));
}

// Most functions take a pointer to the caller's handle pointer. A null at either level yields
// nullptr, which each caller turns into its own error value.
qr::QueltoRecorder* recorder_of(QueltoRecorderHandle* const* handle) {
  return handle != nullptr && *handle != nullptr ? (*handle)->recorder.get() : nullptr;
}

// On a failed create, the error text is logged and copied into the caller's buffer, and no handle
// is allocated.
QueltoRecorderHandle* new_recorder(qr::RecorderConfig config, char* error_buffer, size_t error_buffer_len) {
  QLOG_INFO("Creating QueltoRecorder with config:\n{}", config.to_string());
  auto recorder = qr::QueltoRecorder::create(std::move(config));
  if (!recorder) {
    const std::string text = recorder.error().to_string();
    QLOG_ERROR("quelto_recorder_create: {}", text);
    write_c_string(text, error_buffer, error_buffer_len);
    return nullptr;
  }
  return new QueltoRecorderHandle{std::move(*recorder)};
}

// Counts are reported as int32 so that negative values can signal errors. Larger counts clamp, so
// 3000000000 reports 2147483647.
std::int32_t count_of(std::uint32_t count) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(count, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

extern "C" {

QueltoRecorderHandle* quelto_recorder_create(const char* output_path, bool timestamp_filename, bool overwrite,
                                             uint32_t frames_per_file, uint64_t duration_per_file,
                                             uint64_t size_per_file_mb, uint32_t max_total_frames,
                                             uint64_t max_total_duration, uint64_t max_total_size_mb,
                                             char* error_buffer, size_t error_buffer_len) {
  return guard_c_call("quelto_recorder_create", static_cast<QueltoRecorderHandle*>(nullptr), [&] {
    const auto path = quelto::ffi_utils::c_str_to_text(output_path);
    // A null or non-UTF-8 path is reported through the error buffer and yields a null handle
    // before any config is built.
    if (!path) {
      write_c_string("Output path is null or not valid UTF-8", error_buffer, error_buffer_len);
      return static_cast<QueltoRecorderHandle*>(nullptr);
    }
    qr::RecorderConfig config;
    config.output_path = std::string(*path);
    config.timestamp_filename = timestamp_filename;
    config.overwrite = overwrite;
    config.frames_per_file = limit(frames_per_file);
    config.duration_per_file = limit(duration_per_file);
    config.size_per_file = size_limit(size_per_file_mb);
    config.max_total_frames = limit(max_total_frames);
    config.max_total_duration = limit(max_total_duration);
    config.max_total_size = size_limit(max_total_size_mb);
    return new_recorder(std::move(config), error_buffer, error_buffer_len);
  });
}

int32_t quelto_recorder_record_frame(QueltoRecorderHandle* const* recorder, const QueltoFrameMeta* meta,
                                     const PointDataV1* points) {
  return guard_c_call("quelto_recorder_record_frame", std::int32_t{-1}, [&]() -> std::int32_t {
    qr::QueltoRecorder* target = recorder_of(recorder);
    // Returns -2 for a missing recorder or metadata, or for null points with a positive count;
    // null points are accepted for an empty frame.
    if (target == nullptr || meta == nullptr || (points == nullptr && meta->n_points > 0)) return -2;
    const auto status = [&]() -> quelto::Result<qr::RecordStatus> {
      // Checked before the copy is allocated: the count comes straight from the caller.
      if (auto fits = qr::check_frame_points(meta->n_points, meta->frame_index); !fits) {
        return std::unexpected(fits.error());
      }
      // The C record and the library's point share one 36-byte layout.
      std::vector<quelto::quelto_types::PointDataV1> copied(meta->n_points);
      // The copy is skipped for an empty frame, where points may be null.
      if (!copied.empty()) {
        std::memcpy(static_cast<void*>(copied.data()), points, copied.size() * sizeof(PointDataV1));
      }
      // The frame is built from the converted metadata and takes the copied points by move.
      return target->record_frame(
          quelto::quelto_types::QueltoFrame(quelto::quelto_types::from_c_meta(*meta), std::move(copied)));
    }();
    // Record failures are logged and reported as -1; on success the RecordStatus number is
    // returned.
    if (!status) {
      QLOG_ERROR("quelto_recorder_record_frame: {}", status.error().to_string());
      return -1;
    }
    return static_cast<int32_t>(*status);
  });
}

bool quelto_recorder_finalize(QueltoRecorderHandle* recorder) {
  return guard_c_call("quelto_recorder_finalize", false, [&] {
    if (recorder == nullptr) return false;
    // Ownership passes to this unique_ptr before finalize runs, so the handle and recorder are
    // deleted whether or not finalizing succeeds. This function takes the handle itself rather
    // than a pointer to it.
    const std::unique_ptr<QueltoRecorderHandle> owned(recorder);
    const auto finalized = owned->recorder->finalize();
    if (!finalized) QLOG_ERROR("quelto_recorder_finalize: {}", finalized.error().to_string());
    return finalized.has_value();
  });
}

int32_t quelto_recorder_frames_recorded(QueltoRecorderHandle* const* recorder) {
  return guard_c_call("quelto_recorder_frames_recorded", std::int32_t{-1}, [&] {
    const qr::QueltoRecorder* target = recorder_of(recorder);
    // -1 means no recorder; otherwise the count is clamped by count_of.
    return target == nullptr ? -1 : count_of(target->frames_recorded());
  });
}

int32_t quelto_recorder_split_count(QueltoRecorderHandle* const* recorder) {
  return guard_c_call("quelto_recorder_split_count", std::int32_t{-1}, [&] {
    const qr::QueltoRecorder* target = recorder_of(recorder);
    return target == nullptr ? -1 : count_of(target->split_count());
  });
}

size_t quelto_recorder_current_file_path(QueltoRecorderHandle* const* recorder, char* buffer, size_t buffer_len) {
  return guard_c_call("quelto_recorder_current_file_path", size_t{0}, [&]() -> size_t {
    const qr::QueltoRecorder* target = recorder_of(recorder);
    // Returns write_c_string's result for the path, or 0 when there is no recorder.
    return target == nullptr ? 0 : write_c_string(target->current_file_path(), buffer, buffer_len);
  });
}

}  // extern "C"
