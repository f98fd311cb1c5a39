// The C interface's playback functions. The C playback neither paces nor loops.

#include "ffi_utils/c_guard.h"
#include "ffi_utils/c_text.h"
#include "quelto.h"
#include "quelto_playback_base/quelto_playback_base.h"
#include "quelto_types/c_records.h"

// Wraps the playback so C holds an opaque pointer, created by quelto_playback_create and deleted
// by quelto_playback_free.
struct QueltoPlaybackHandle {
  quelto::quelto_playback_base::QueltoPlaybackBase playback;
};

namespace {

namespace qp = quelto::quelto_playback_base;
using quelto::ffi_utils::guard_c_call;
using quelto::ffi_utils::write_c_string;

// Accessors take the address of the caller's handle variable; a null at either level yields null,
// which each function turns into its own failure result.
qp::QueltoPlaybackBase* playback_of(QueltoPlaybackHandle* const* handle) {
  return handle != nullptr && *handle != nullptr ? &(*handle)->playback : nullptr;
}

}  // namespace

extern "C" {

QueltoPlaybackHandle* quelto_playback_create(bool keep_invalid_points) {
  return guard_c_call("quelto_playback_create", static_cast<QueltoPlaybackHandle*>(nullptr),
                      [&] { return new QueltoPlaybackHandle{qp::QueltoPlaybackBase(keep_invalid_points)}; });
}

// Takes the handle itself; deleting null does nothing, and the handle must not be used afterwards.
void quelto_playback_free(QueltoPlaybackHandle* playback) {
  guard_c_call("quelto_playback_free", [&] { delete playback; });
}

// On failure, writes a description into error_buffer: an invalid handle, a null or non-UTF-8 path,
// or the open error's text.
bool quelto_playback_open_file(QueltoPlaybackHandle* const* playback, const char* path, char* error_buffer,
                               size_t error_buffer_len) {
  return guard_c_call("quelto_playback_open_file", false, [&] {
    qp::QueltoPlaybackBase* target = playback_of(playback);
    if (target == nullptr) {
      write_c_string("Invalid playback instance", error_buffer, error_buffer_len);
      return false;
    }
    const auto text = quelto::ffi_utils::c_str_to_text(path);
    if (!text) {
      write_c_string("File path is null or not valid UTF-8", error_buffer, error_buffer_len);
      return false;
    }
    const auto opened = target->open_file(std::string(*text));
    if (!opened) write_c_string(opened.error().to_string(), error_buffer, error_buffer_len);
    return opened.has_value();
  });
}

// Returns 1 when a frame was read, 0 at end of file, -2 for an invalid handle, and -1 for any
// other read error and as guard_c_call's fallback.
int32_t quelto_playback_next_frame(QueltoPlaybackHandle* const* playback) {
  return guard_c_call("quelto_playback_next_frame", std::int32_t{-1}, [&]() -> std::int32_t {
    qp::QueltoPlaybackBase* target = playback_of(playback);
    if (target == nullptr) return -2;
    const auto frame = target->next_frame();
    if (frame) return 1;
    return frame.error().kind == qp::FrameReadErrorKind::EndOfFile ? 0 : -1;
  });
}

bool quelto_playback_reset(QueltoPlaybackHandle* const* playback) {
  return guard_c_call("quelto_playback_reset", false, [&] {
    qp::QueltoPlaybackBase* target = playback_of(playback);
    // An invalid handle and a failed reset both give false, with no error text.
    return target != nullptr && target->reset().has_value();
  });
}

QueltoFrameMeta quelto_playback_frame_meta(QueltoPlaybackHandle* const* playback) {
  return guard_c_call("quelto_playback_frame_meta", QueltoFrameMeta{}, [&] {
    const qp::QueltoPlaybackBase* target = playback_of(playback);
    // Without a handle the metadata comes from a default-built frame, so the call still returns a
    // record rather than failing.
    const quelto::quelto_types::QueltoFrame empty;
    const auto& frame = target != nullptr ? target->current_frame() : empty;
    return quelto::quelto_types::to_c_meta(frame.meta(), frame.n_points());
  });
}

int64_t quelto_playback_frame_points(QueltoPlaybackHandle* const* playback, PointDataV1* points, size_t capacity) {
  return guard_c_call("quelto_playback_frame_points", std::int64_t{-1}, [&]() -> std::int64_t {
    const qp::QueltoPlaybackBase* target = playback_of(playback);
    // Until a frame has been delivered, or without a handle, copy_points_out is given no frame.
    const bool has_frame = target != nullptr && target->frames_delivered() != 0;
    return quelto::quelto_types::copy_points_out(has_frame ? &target->current_frame() : nullptr, points, capacity);
  });
}

bool quelto_playback_current_frame_index(QueltoPlaybackHandle* const* playback, uint64_t* out) {
  return guard_c_call("quelto_playback_current_frame_index", false, [&] {
    const qp::QueltoPlaybackBase* target = playback_of(playback);
    // out is written only when both the handle and out are present.
    if (target == nullptr || out == nullptr) return false;
    *out = target->frame_index();
    return true;
  });
}

bool quelto_playback_current_frame_timestamp(QueltoPlaybackHandle* const* playback, uint64_t* out) {
  return guard_c_call("quelto_playback_current_frame_timestamp", false, [&] {
    const qp::QueltoPlaybackBase* target = playback_of(playback);
    // Same checks as the frame index.
    if (target == nullptr || out == nullptr) return false;
    *out = target->frame_time_ns();
    return true;
  });
}

bool quelto_playback_api_version(QueltoPlaybackHandle* const* playback, char* buffer, size_t buffer_len) {
  return guard_c_call("quelto_playback_api_version", false, [&] {
    const qp::QueltoPlaybackBase* target = playback_of(playback);
    if (target == nullptr || buffer == nullptr) return false;
    const auto version = target->api_version_text();
    // False also when the playback has no version text or write_c_string's result is not below
    // buffer_len, taken here as the text not fitting.
    return version && write_c_string(*version, buffer, buffer_len) < buffer_len;
  });
}

}  // extern "C"
