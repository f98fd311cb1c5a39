// The process-wide logger state behind log.h: the stderr destination installed
// by quelto_log_init() and the test captures, and the level gate over both.

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "logging_utils/log.h"
#include "logging_utils/log_capture.h"
#include "logging_utils/log_filter.h"
#include "logging_utils/log_init.h"

namespace quelto::logging_utils {
namespace {

// Filter and sink are built together in quelto_log_init and published as one object through
// g_stderr, so a reader never sees one without the other.
struct StderrDestination {
  LogFilter filter;
  std::shared_ptr<spdlog::sinks::sink> sink;
};

// Installed once and never freed: records may still be written while the
// process runs its static destructors.
std::atomic<const StderrDestination*> g_stderr{nullptr};

// g_any_capture mirrors whether g_captures is non-empty, so write and target_enabled can skip this
// mutex when no capture exists.
std::mutex g_captures_mutex;
std::vector<LogCapture*> g_captures;
std::atomic<bool> g_any_capture{false};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

// Upper-case, fixed-width level names ("WARN ") instead of spdlog's own.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's level numbers, trace through off, so critical also prints ERROR;
    // std::min clamps an out-of-range level to the last entry.
    static constexpr std::string_view kNames[] = {"TRACE", "DEBUG", "INFO ", "WARN ", "ERROR", "ERROR", "OFF  "};
    const std::string_view name = kNames[std::min<std::size_t>(msg.level, std::size(kNames) - 1)];
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::shared_ptr<spdlog::sinks::sink> make_stderr_sink() {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // %* is LevelFlag, coloured between %^ and %$; %n shows the name write puts in each message,
  // which is the record's target.
  formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
  sink->set_formatter(std::move(formatter));
  // The sink passes every level; LogFilter alone decides what reaches it.
  sink->set_level(spdlog::level::trace);
  return sink;
}

void update_gate() {
  // Called under init_mutex by quelto_log_init and under g_captures_mutex by captures, so this
  // lock makes each read-and-store one step.
  static std::mutex gate_mutex;
  const std::lock_guard lock(gate_mutex);
  Level most = Level::Off;
  if (const StderrDestination* destination = g_stderr.load(std::memory_order_acquire)) {
    most = destination->filter.max_level();
  }
  // Captures take every level, so any capture opens the gate fully.
  if (g_any_capture.load(std::memory_order_acquire)) most = Level::Trace;
  detail::g_max_level.store(static_cast<std::uint8_t>(most), std::memory_order_release);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off: return "off";
    case Level::Error: return "error";
    case Level::Warn: return "warn";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "off";
}

namespace detail {

std::atomic<std::uint8_t> g_max_level{0};

// With any capture present every record is enabled, whatever its level or target; the message
// pattern is applied only later, in write.
bool target_enabled(Level level, std::string_view target) {
  if (g_any_capture.load(std::memory_order_acquire)) return true;
  const StderrDestination* destination = g_stderr.load(std::memory_order_acquire);
  return destination != nullptr && level <= destination->filter.level_for(target);
}

void write(Level level, std::string_view target, std::string message) {
  const StderrDestination* destination = g_stderr.load(std::memory_order_acquire);
  // stderr and captures are judged separately: a record the filter drops still reaches every
  // capture.
  if (destination != nullptr && level <= destination->filter.level_for(target) &&
      destination->filter.accepts_message(message)) {
    destination->sink->log(spdlog::details::log_msg(spdlog::source_loc{}, target, to_spdlog(level), message));
  }
  if (g_any_capture.load(std::memory_order_acquire)) {
    // Appends run under g_captures_mutex, so a capture cannot be destroyed mid-append; an
    // on_record callback must not log, create or destroy a capture, as each would take this mutex
    // again.
    const std::lock_guard lock(g_captures_mutex);
    for (LogCapture* capture : g_captures) capture->append(level, target, message);
  }
}

}  // namespace detail

Result<void> quelto_log_init() {
  static std::mutex init_mutex;
  std::vector<std::string> problems;
  {
    const std::lock_guard lock(init_mutex);
    // Checked and installed under one lock, so of racing callers exactly one installs and the rest
    // fail.
    if (g_stderr.load(std::memory_order_acquire) != nullptr) return fail(std::string(kLoggingAlreadyInitialized));
    // An unset variable parses as empty text: base info, no directives, no pattern.
    const char* filter_text = std::getenv(std::string(kLogFilterVariable).c_str());
    g_stderr.store(new StderrDestination{LogFilter::parse(filter_text ? filter_text : "", Level::Info, problems),
                                         make_stderr_sink()},
                   std::memory_order_release);
    update_gate();
  }
  // Logged after the lock is released and through the filter just installed, e.g. "QUELTO_LOG:
  // invalid logging directive 'net=loud', ignoring it".
  for (const std::string& problem : problems) QLOG_WARN("{}: {}", kLogFilterVariable, problem);
  return {};
}

LogCapture::LogCapture() : LogCapture(nullptr) {}

LogCapture::LogCapture(std::function<void(const LogRecord&)> on_record) : on_record_(std::move(on_record)) {
  const std::lock_guard lock(g_captures_mutex);
  g_captures.push_back(this);
  g_any_capture.store(true, std::memory_order_release);
  update_gate();
}

// Removal under g_captures_mutex means no write is appending to this capture once it returns; the
// flag drops only when the last capture goes.
LogCapture::~LogCapture() {
  const std::lock_guard lock(g_captures_mutex);
  std::erase(g_captures, this);
  g_any_capture.store(!g_captures.empty(), std::memory_order_release);
  update_gate();
}

std::vector<LogRecord> LogCapture::records() const {
  const std::lock_guard lock(mutex_);
  return records_;
}

std::size_t LogCapture::count(Level level, std::string_view text) const {
  const std::lock_guard lock(mutex_);
  // Level must match exactly and text is a substring test, so empty text counts every record at
  // that level.
  return static_cast<std::size_t>(std::ranges::count_if(records_, [&](const LogRecord& record) {
    return record.level == level && record.message.find(text) != std::string::npos;
  }));
}

void LogCapture::clear() {
  const std::lock_guard lock(mutex_);
  records_.clear();
}

void LogCapture::append(Level level, std::string_view target, std::string_view message) {
  LogRecord record{level, std::string(target), std::string(message)};
  // A callback capture keeps nothing and runs its callback without taking mutex_.
  if (on_record_) {
    on_record_(record);
    return;
  }
  const std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

}  // namespace quelto::logging_utils
