#pragma once
// LogCapture records every log record (all levels, all targets) written while
// it exists, whether or not logging was set up, so tests can assert on the
// lines that matter. Several captures may coexist; each sees every record. A
// capture made with a callback hands each record to it, on the thread that
// writes it, instead of keeping it: for a test that acts at the moment a
// line is written.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging_utils/log.h"

namespace quelto::logging_utils {

struct LogRecord {
  Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture();
  explicit LogCapture(std::function<void(const LogRecord&)> on_record);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Number of records at `level` whose message contains `text`.
  std::size_t count(Level level, std::string_view text) const;
  void clear();

  // Called by the logger for every record while the capture is installed.
  void append(Level level, std::string_view target, std::string_view message);

 private:
  // Empty for a capture that keeps its records.
  std::function<void(const LogRecord&)> on_record_;
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

}  // namespace quelto::logging_utils
