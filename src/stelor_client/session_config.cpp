/*
 * Checks that a SessionConfig's silence_frames is in range, and reads a SessionConfig from a JSON
 * section opened with the keys in kKeys.
 */
#include "stelor_client/session_config.h"

#include <array>
#include <string_view>

namespace quelto::stelor_client {
namespace {

// The key set passed to the section when it is opened.
constexpr std::array<std::string_view, 2> kKeys = {"restore_state_after_reset", "silence_frames"};

}  // namespace

Result<void> SessionConfig::validate() const {
  // Both bounds are inclusive: 2 and 1000 pass, while 1 or 1001 fails with the range in the
  // message.
  if (silence_frames < kMinSilenceFrames || silence_frames > kMaxSilenceFrames) {
    return fail("session.silence_frames must be between {} and {}, got {}", kMinSilenceFrames, kMaxSilenceFrames,
                silence_frames);
  }
  return {};
}

Result<SessionConfig> session_config_from_json(const json_config::JsonNode& node) {
  const auto section = json_config::JsonSection::open(node, "SessionConfig", kKeys);
  if (!section) return std::unexpected(section.error());
  SessionConfig config;
  // The initializer list runs every read before the loop checks any of them. When a read fails,
  // the first failure in key order is returned.
  for (const auto& read : {section->read("restore_state_after_reset", config.restore_state_after_reset),
                           section->read("silence_frames", config.silence_frames)}) {
    if (!read) return std::unexpected(read.error());
  }
  return config;
}

}  // namespace quelto::stelor_client
