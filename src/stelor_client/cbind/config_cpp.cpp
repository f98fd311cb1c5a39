// The C interface's configuration functions. Setters take the handle itself;
// a null handle, and a null or non-UTF-8 text, leave everything unchanged.

#include <optional>
#include <string>

#include "ffi_utils/c_guard.h"
#include "ffi_utils/c_text.h"
#include "logging_utils/log.h"
#include "quelto.h"
#include "stelor_client/cbind/config_handle.h"
#include "stelor_client/config_setters.h"

namespace {

namespace sc = quelto::stelor_client;
using quelto::ffi_utils::guard_c_call;

// The value a setter hands on, by the kind of its field; none to leave the field as it is.
std::optional<std::string> setter_value_Text(const char* v) {
  // Text rejected by c_str_to_text yields none, so the setter leaves the field unchanged.
  const auto text = quelto::ffi_utils::c_str_to_text(v);
  return text ? std::optional(std::string(*text)) : std::nullopt;
}
// The C size_t is widened to the 64-bit count the setter takes.
std::optional<std::uint64_t> setter_value_Count(size_t v) { return v; }
std::optional<std::uint8_t> setter_value_Byte(uint8_t v) { return v; }
std::optional<float> setter_value_Single(float v) { return v; }
std::optional<bool> setter_value_Flag(bool v) { return v; }
// Any byte above Multicast's numeric value is rejected. Every byte from 0 up to it is cast to a
// StreamTransport.
std::optional<sc::StreamTransport> setter_value_Transport(uint8_t v) {
  if (v > static_cast<uint8_t>(sc::StreamTransport::Multicast)) return std::nullopt;
  return static_cast<sc::StreamTransport>(v);
}

using c_type_Text = const char*;
using c_type_Count = size_t;
using c_type_Byte = uint8_t;
using c_type_Single = float;
using c_type_Flag = bool;
using c_type_Transport = uint8_t;

}  // namespace

extern "C" {

StelorConfigHandle* stelor_config_new() {
  return guard_c_call("stelor_config_new", static_cast<StelorConfigHandle*>(nullptr),
                      [] { return new StelorConfigHandle{}; });
}

// Null and non-UTF-8 paths are logged and rejected before guard_c_call is entered.
StelorConfigHandle* stelor_config_from_json(const char* path) {
  if (path == nullptr) {
    QLOG_ERROR("stelor_config_from_json: null path pointer");
    return nullptr;
  }
  const auto text = quelto::ffi_utils::c_str_to_text(path);
  if (!text) {
    QLOG_ERROR("stelor_config_from_json: path contains invalid UTF-8");
    return nullptr;
  }
  return guard_c_call("stelor_config_from_json", static_cast<StelorConfigHandle*>(nullptr),
                      [&]() -> StelorConfigHandle* {
                        auto loaded = sc::StelorConfig::from_json(*text);
                        if (!loaded) {
                          // Logs only the error's message, not a cause chain as the client
                          // functions do.
                          QLOG_ERROR("stelor_config_from_json failed: {}", loaded.error().message());
                          return nullptr;
                        }
                        return new StelorConfigHandle{std::move(*loaded)};
                      });
}

// Not wrapped in guard_c_call; deleting null is a no-op.
void stelor_config_free(StelorConfigHandle* config) { delete config; }

// Defines one extern "C" setter, stelor_config_set_<name>, for each listed field. Its C parameter
// type comes from c_type_<kind> and its conversion from setter_value_<kind>. A none result skips
// set_<name>.
#define QUELTO_C_CONFIG_SETTER(name, kind)                                                   \
  void stelor_config_set_##name(StelorConfigHandle* config, c_type_##kind v) {               \
    if (config == nullptr) return;                                                           \
    guard_c_call("stelor_config_set_" #name, 0, [&] {                                        \
      if (auto value = setter_value_##kind(v)) config->config.set_##name(std::move(*value)); \
      return 0;                                                                              \
    });                                                                                      \
  }

// Expands the macro once for each (name, kind) pair STELOR_CONFIG_SETTERS lists, so a new kind
// needs both a c_type_ alias and a setter_value_ function above.
STELOR_CONFIG_SETTERS(QUELTO_C_CONFIG_SETTER)

#undef QUELTO_C_CONFIG_SETTER

}  // extern "C"
