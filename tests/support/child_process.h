#pragma once
// Runs a piece of a test in a forked child, for what must not touch the test
// process itself: resource limits, being killed. The child reports numbers
// back through a pipe; the parent gets them and how the child ended.
// Call from a test's thread before it starts threads of its own.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace quelto::test_support {

struct ChildOutcome {
  std::vector<std::int64_t> reports;  // what the child's body returned
  int wait_status = 0;                // as waitpid gives it

  bool exited_cleanly() const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }
  bool killed_by(int signal) const { return WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal; }
};

// `body` runs in the child and returns its reports; the child then ends at
// once, without running destructors or exit handlers of the parent's state.
// An exception escaping `body` ends the child with status 3.
template <class Body>
ChildOutcome run_in_child(Body&& body) {
  int channel[2];
  if (::pipe(channel) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::vector<std::int64_t> reports;
    try {
      reports = body();
    } catch (...) {
      ::_exit(3);
    }
    const auto* bytes = reinterpret_cast<const char*>(reports.data());
    std::size_t left = reports.size() * sizeof(std::int64_t);
    while (left > 0) {
      const ssize_t sent = ::write(channel[1], bytes, left);
      if (sent <= 0) ::_exit(2);
      bytes += sent;
      left -= static_cast<std::size_t>(sent);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  ChildOutcome outcome;
  std::vector<char> received;
  char buffer[4096];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) break;
    received.insert(received.end(), buffer, buffer + got);
  }
  ::close(channel[0]);
  ::waitpid(child, &outcome.wait_status, 0);
  outcome.reports.resize(received.size() / sizeof(std::int64_t));
  std::copy(received.begin(), received.begin() + outcome.reports.size() * sizeof(std::int64_t),
            reinterpret_cast<char*>(outcome.reports.data()));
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

}  // namespace quelto::test_support
