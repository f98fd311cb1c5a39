// The C interface's client functions: a client handle with the frame it last
// delivered. Every function takes the handle itself; null is a bad argument.

#include <memory>
#include <optional>
#include <string>

#include "ffi_utils/c_guard.h"
#include "ffi_utils/c_text.h"
#include "logging_utils/log.h"
#include "quelto.h"
#include "quelto_types/c_records.h"
#include "quelto_types/sdl_command_ffi.h"
#include "stelor_client/cbind/config_handle.h"
#include "stelor_client/stelor_client_handle.h"

// Owns the client handle. Deleting this struct in stelor_client_free destroys the handle and the
// frame held here.
struct StelorClientFfi {
  std::unique_ptr<quelto::stelor_client::StelorClientHandle> handle;
  // The frame the caller reads; replaced only by stelor_client_try_receive_frame.
  quelto::stelor_pipeline::SharedFrame current_frame;
};

namespace {

namespace qt = quelto::quelto_types;
namespace sc = quelto::stelor_client;
using qt::SdlStatus;
using quelto::ffi_utils::guard_c_call;

// The byte returned when a call cannot reach the SDL manager: a null argument, or the fallback
// handed to guard_c_call.
constexpr auto kSendFailed = static_cast<uint8_t>(SdlStatus::SendFailed);

uint8_t status_byte(SdlStatus status) { return static_cast<uint8_t>(status); }

// Builds the command and sends it, without waiting; SendFailed for null arguments.
template <class Send>
uint8_t send_sdl_with(const char* function, StelorClientFfi* client, const SdlCommandFfi* command, Send send) {
  if (client == nullptr || command == nullptr) return kSendFailed;
  return guard_c_call(function, kSendFailed, [&] {
    const auto built = qt::build_sdl_command(*command);
    // A command that fails to build returns build_sdl_command's own status, and nothing is sent.
    if (!built) return status_byte(built.error());
    return status_byte(send(client->handle->client().sdl(), *built));
  });
}

// Runs a client operation that returns a Result; logs a failure as
// "{function}: {chain}".
template <class Operation>
bool succeeded(const char* function, StelorClientFfi* client, Operation operation) {
  // A null client returns false without logging anything.
  if (client == nullptr) return false;
  return guard_c_call(function, false, [&] {
    const auto done = operation(client->handle->client());
    if (!done) QLOG_ERROR("{}: {}", function, done.error().to_string());
    return done.has_value();
  });
}

}  // namespace

extern "C" {

StelorClientFfi* stelor_client_new(const StelorConfigHandle* config) {
  if (config == nullptr) {
    QLOG_ERROR("stelor_client_new: null config");
    return nullptr;
  }
  // A create failure logs the error chain and returns null. A non-null result belongs to the C
  // caller, who releases it with stelor_client_free.
  return guard_c_call("stelor_client_new", static_cast<StelorClientFfi*>(nullptr), [&]() -> StelorClientFfi* {
    auto handle = sc::StelorClientHandle::create(config->config);
    if (!handle) {
      QLOG_ERROR("stelor_client_new: {}", handle.error().to_string());
      return nullptr;
    }
    // current_frame starts empty, so frame_meta and frame_points describe an empty frame until a
    // frame is received.
    return new StelorClientFfi{std::move(*handle), nullptr};
  });
}

// Deleting null is a no-op, so freeing a null client is allowed.
void stelor_client_free(StelorClientFfi* client) {
  guard_c_call("stelor_client_free", 0, [&] {
    delete client;
    return 0;
  });
}

bool stelor_client_start(StelorClientFfi* client) {
  if (client == nullptr) return false;
  return guard_c_call("stelor_client_start", false, [&] {
    const auto started = client->handle->start();
    if (!started) QLOG_ERROR("stelor_client_start: {}", started.error().to_string());
    return started.has_value();
  });
}

void stelor_client_stop(StelorClientFfi* client) {
  if (client == nullptr) return;
  guard_c_call("stelor_client_stop", 0, [&] {
    client->handle->stop();
    return 0;
  });
}

// Only a null check is made here; the call is not wrapped in guard_c_call.
bool stelor_client_is_running(const StelorClientFfi* client) {
  return client != nullptr && client->handle->is_running();
}

// When no frame is waiting, the previous current_frame stays in place and false is returned.
bool stelor_client_try_receive_frame(StelorClientFfi* client) {
  if (client == nullptr) return false;
  return guard_c_call("stelor_client_try_receive_frame", false, [&] {
    auto frame = client->handle->try_receive_frame();
    if (!frame) return false;
    client->current_frame = std::move(*frame);
    return true;
  });
}

// A null client, or one with no frame yet, falls back to a default QueltoFrame, so the metadata
// describes an empty frame rather than failing.
QueltoFrameMeta stelor_client_frame_meta(const StelorClientFfi* client) {
  const qt::QueltoFrame empty;
  const qt::QueltoFrame& frame = client != nullptr && client->current_frame ? *client->current_frame : empty;
  return qt::to_c_meta(frame.meta(), frame.n_points());
}

// A null client hands copy_points_out a null frame, and copy_points_out decides the result for
// that case.
int64_t stelor_client_frame_points(const StelorClientFfi* client, PointDataV1* points, size_t capacity) {
  return qt::copy_points_out(client != nullptr ? client->current_frame.get() : nullptr, points, capacity);
}

// This getter and the three below return false only for a null client or output; otherwise they
// always write the output.
bool stelor_client_get_sensor_state(const StelorClientFfi* client, SensorState* out) {
  if (client == nullptr || out == nullptr) return false;
  *out = qt::to_c(qt::SensorState::from_raw(client->handle->client().sensor_state_raw()));
  return true;
}

bool stelor_client_get_time_sync_state(const StelorClientFfi* client, TimeSyncState* out) {
  if (client == nullptr || out == nullptr) return false;
  *out = qt::to_c(client->handle->client().time_sync_state());
  return true;
}

bool stelor_client_get_comms_health(const StelorClientFfi* client, CommsHealthFfi* out) {
  if (client == nullptr || out == nullptr) return false;
  *out = qt::to_c(client->handle->client().comms_health());
  return true;
}

bool stelor_client_get_session(const StelorClientFfi* client, SessionStateFfi* out) {
  if (client == nullptr || out == nullptr) return false;
  *out = qt::to_c(client->handle->client().session_state());
  return true;
}

bool stelor_client_wait_for_heartbeat(StelorClientFfi* client) {
  if (client == nullptr) return false;
  return guard_c_call("stelor_client_wait_for_heartbeat", false, [&] {
    const auto heard = client->handle->wait_for_heartbeat();
    if (!heard) QLOG_ERROR("stelor_client_wait_for_heartbeat: {}", heard.error().to_string());
    return heard.has_value();
  });
}

// Returns the immediate status from send_sdl_orchestrated; stelor_client_poll_sdl reads the state
// afterwards.
uint8_t stelor_client_send_sdl(StelorClientFfi* client, const SdlCommandFfi* command) {
  return send_sdl_with("stelor_client_send_sdl", client, command,
                       [](sc::ClientSdl& sdl, const auto& built) { return sdl.send_sdl_orchestrated(built); });
}

// A null client reports SendFailed, the same byte used for a failed send.
uint8_t stelor_client_poll_sdl(StelorClientFfi* client) {
  if (client == nullptr) return kSendFailed;
  return guard_c_call("stelor_client_poll_sdl", kSendFailed,
                      [&] { return status_byte(client->handle->client().sdl().poll_sdl()); });
}

// Same argument handling as stelor_client_send_sdl, but returns whatever send_sdl_blocking
// returns.
uint8_t stelor_client_send_sdl_blocking(StelorClientFfi* client, const SdlCommandFfi* command) {
  return send_sdl_with("stelor_client_send_sdl_blocking", client, command,
                       [](sc::ClientSdl& sdl, const auto& built) { return sdl.send_sdl_blocking(built); });
}

bool stelor_client_ensure_idle_for_calibration(StelorClientFfi* client) {
  return succeeded("stelor_client_ensure_idle_for_calibration", client,
                   [](sc::StelorClient& c) { return c.ensure_idle_for_calibration(); });
}

bool stelor_client_apply_default_background_noise(StelorClientFfi* client) {
  return succeeded("stelor_client_apply_default_background_noise", client,
                   [](sc::StelorClient& c) { return c.apply_default_background_noise(); });
}

// An iteration count of 0 passes no count at all, leaving the choice to refine_background_noise.
bool stelor_client_refine_background_noise(StelorClientFfi* client, uint32_t iterations) {
  return succeeded("stelor_client_refine_background_noise", client, [&](sc::StelorClient& c) {
    return c.refine_background_noise(iterations == 0 ? std::nullopt : std::optional<std::uint32_t>(iterations));
  });
}

bool stelor_client_start_diagnostic_capture(StelorClientFfi* client, const char* path, bool overwrite) {
  return succeeded("stelor_client_start_diagnostic_capture", client, [&](sc::StelorClient& c) -> quelto::Result<void> {
    // A null path and text rejected by c_str_to_text end in the same failure, which succeeded
    // logs.
    const auto text = path == nullptr ? std::nullopt : quelto::ffi_utils::c_str_to_text(path);
    if (!text) return quelto::fail("path is null or not UTF-8");
    return c.start_diagnostic_capture(std::string(*text), overwrite);
  });
}

void stelor_client_stop_diagnostic_capture(StelorClientFfi* client) {
  if (client == nullptr) return;
  guard_c_call("stelor_client_stop_diagnostic_capture", 0, [&] {
    client->handle->client().stop_diagnostic_capture();
    return 0;
  });
}

bool stelor_client_is_diagnostic_capturing(const StelorClientFfi* client) {
  return client != nullptr && client->handle->client().is_diagnostic_capturing();
}

// Returns 0 both for a null client and when no capture error is recorded; otherwise it returns
// write_c_string's count.
size_t stelor_client_diagnostic_capture_error(const StelorClientFfi* client, char* buffer, size_t buffer_len) {
  if (client == nullptr) return 0;
  return guard_c_call("stelor_client_diagnostic_capture_error", size_t{0}, [&] {
    const auto error = client->handle->client().diagnostic_capture_error();
    return error ? quelto::ffi_utils::write_c_string(*error, buffer, buffer_len) : size_t{0};
  });
}

}  // extern "C"
