#pragma once
// Runs a piece of a test in a forked child, for what must not touch the test
// process itself: resource limits, being killed. The child reports numbers
// back through a pipe as it goes; the parent reads them while the child runs
// (ReportingChild, which can also kill it) or all at the end (run_in_child),
// and learns how the child ended. Call from a test's thread before it starts
// threads of its own.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <vector>

namespace quelto::test_support {

struct ChildOutcome {
  std::vector<std::int64_t> reports;  // what the child reported
  int wait_status = 0;                // as waitpid gives it

  bool exited_cleanly() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }
  bool killed_by(int signal) const { return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal; }
};

// A forked child running `body(report)`, where each report(n) reaches the
// parent at once. The child then ends without running destructors or exit
// handlers of the parent's state: status 0, or 3 when an exception escapes
// `body`, or 2 when a report cannot be sent.
class ReportingChild {
 public:
  template <class Body>
  explicit ReportingChild(Body&& body) {
    int channel[2];
    if (::pipe(channel) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(channel[0]);
      const int out = channel[1];
      const auto report = [out](std::int64_t value) {
        const auto* bytes = reinterpret_cast<const char*>(&value);
        for (std::size_t left = sizeof value; left > 0;) {
          const ssize_t sent = ::write(out, bytes, left);
          if (sent <= 0) ::_exit(2);
          bytes += sent;
          left -= static_cast<std::size_t>(sent);
        }
      };
      try {
        body(report);
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    ::close(channel[1]);
    reports_ = channel[0];
  }
  ReportingChild(const ReportingChild&) = delete;
  ReportingChild& operator=(const ReportingChild&) = delete;
  // Kills a child still running, so that no test leaves one behind.
  ~ReportingChild() {
    if (pid_ > 0) kill_and_wait(SIGKILL);
    ::close(reports_);
  }

  // The next report, waiting for it; none once the child has ended.
  std::optional<std::int64_t> next_report() {
    std::int64_t value = 0;
    auto* bytes = reinterpret_cast<char*>(&value);
    for (std::size_t got = 0; got < sizeof value;) {
      const ssize_t n = ::read(reports_, bytes + got, sizeof value - got);
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    return value;
  }
  // Waits for the child to end by itself; returns its wait status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }
  int kill_and_wait(int signal) {
    ::kill(pid_, signal);
    return wait();
  }

 private:
  pid_t pid_ = 0;
  int reports_ = -1;
};

// `body` runs in a child and returns its reports, which the parent gets with
// the way the child ended.
template <class Body>
ChildOutcome run_in_child(Body&& body) {
  ReportingChild child([&](const auto& report) {
    for (const std::int64_t value : body()) report(value);
  });
  ChildOutcome outcome;
  while (const auto value = child.next_report()) outcome.reports.push_back(*value);
  outcome.wait_status = child.wait();
  return outcome;
}

// In a child: writing past `bytes` fails with EFBIG (SIGXFSZ, which would
// kill the process, is ignored). RLIM_INFINITY lifts the limit again.
inline void limit_file_size(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
  limit.rlim_cur = std::min(bytes, limit.rlim_max);
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
}

// Whether a child may run out of descriptors and go on checking itself: not
// in the address-sanitizer build, whose undefined-behaviour checks open
// /proc/self/maps to check a dynamic type and report every check they cannot
// make as a fault.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMayRunOutOfDescriptors = false;
#else
inline constexpr bool kMayRunOutOfDescriptors = true;
#endif

// In a child: every descriptor number free now is beyond the limit, so
// that the next descriptor asked for fails with EMFILE.
inline void limit_open_files_to_those_open() {
  const int lowest_free = ::dup(0);
  if (lowest_free < 0) std::abort();
  ::close(lowest_free);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) std::abort();
  limit.rlim_cur = static_cast<rlim_t>(lowest_free);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::abort();
}

// In a child: the address space may grow by `bytes` beyond what it spans
// now, so that one allocation larger than that fails. Not under the address
// or thread sanitizer, which reserve far more address space up front.
inline void limit_address_space_growth(std::uint64_t bytes) {
  std::uint64_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlimit limit{pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + bytes, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::abort();
}

}  // namespace quelto::test_support
