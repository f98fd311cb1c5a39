#pragma once
// The library's process-wide logger. Every component logs through the
// QLOG_* macros; a record carries a level, a target (the emitting module's
// path, derived from its source file: src/stelor_pipeline/peak_sequencer.cpp
// logs as "stelor_pipeline::peak_sequencer") and a message.
//
// Nothing is written until the host calls quelto_log_init() (log_init.h).
// A disabled level costs one relaxed atomic load: the message is neither
// formatted nor its arguments evaluated. Safe to use from any thread.

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace quelto::logging_utils {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The lower-case name used in filters ("warn").
std::string_view level_name(Level level);

namespace detail {
// The most verbose level any destination (the stderr sink or a capture) wants.
extern std::atomic<std::uint8_t> g_max_level;
// Slow path, behind the gate: does any destination want this record?
bool target_enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string message);
}  // namespace detail

inline bool level_may_log(Level level) {
  return static_cast<std::uint8_t>(level) <= detail::g_max_level.load(std::memory_order_relaxed);
}

// A log target computed at compile time from a source path: the part after the
// last "/src/" (or, for the tools, "/tools/") with the extension dropped and
// "/" turned into "::".
class LogTarget {
 public:
  consteval explicit LogTarget(std::string_view source_path) {
    std::string_view path = source_path;
    const auto src = path.rfind("/src/");
    const auto tools = path.rfind("/tools/");
    if (src != std::string_view::npos) {
      path.remove_prefix(src + 5);
    } else if (tools != std::string_view::npos) {
      path.remove_prefix(tools + 7);
    } else if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
      path.remove_prefix(slash + 1);
    }
    if (const auto dot = path.rfind('.'); dot != std::string_view::npos) path = path.substr(0, dot);
    for (char c : path) {
      if (size_ + 2 >= text_.size()) break;
      if (c == '/') {
        text_[size_++] = ':';
        text_[size_++] = ':';
      } else {
        text_[size_++] = c;
      }
    }
  }
  constexpr std::string_view view() const { return {text_.data(), size_}; }

 private:
  std::array<char, 96> text_{};
  std::size_t size_ = 0;
};

}  // namespace quelto::logging_utils

// A record on a named target rather than the one derived from the file.
#define QUELTO_LOG_TO(level, target, ...)                                                  \
  do {                                                                                     \
    if (::quelto::logging_utils::level_may_log(level)) {                                   \
      if (::quelto::logging_utils::detail::target_enabled(level, target)) {                \
        ::quelto::logging_utils::detail::write(level, target, ::fmt::format(__VA_ARGS__)); \
      }                                                                                    \
    }                                                                                      \
  } while (false)

#define QUELTO_LOG(level, ...)                                                        \
  do {                                                                                \
    static constexpr ::quelto::logging_utils::LogTarget quelto_log_target_{__FILE__}; \
    QUELTO_LOG_TO(level, quelto_log_target_.view(), __VA_ARGS__);                     \
  } while (false)

#define QLOG_ERROR(...) QUELTO_LOG(::quelto::logging_utils::Level::Error, __VA_ARGS__)
#define QLOG_WARN(...) QUELTO_LOG(::quelto::logging_utils::Level::Warn, __VA_ARGS__)
#define QLOG_INFO(...) QUELTO_LOG(::quelto::logging_utils::Level::Info, __VA_ARGS__)
#define QLOG_DEBUG(...) QUELTO_LOG(::quelto::logging_utils::Level::Debug, __VA_ARGS__)
#define QLOG_TRACE(...) QUELTO_LOG(::quelto::logging_utils::Level::Trace, __VA_ARGS__)
