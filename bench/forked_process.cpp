/*
 * Runs a function in a forked child joined to the parent by two pipes. One pipe carries one-byte
 * commands to the child, the other raw int64 reports back. Each side closes the pipe ends it does
 * not use, so either one sees end of file when the other exits. The child leaves with _exit once
 * its body returns. The parent's object kills, unpipes and reaps the child on destruction.
 */
#include "forked_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace quelto::bench {
namespace {

void write_all(int fd, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    // A zero write or a non-EINTR error stops silently; the rest of the data is lost.
    if (written <= 0) return;  // the other side has gone
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

// The bytes read, fewer than `length` at end of file.
std::size_t read_all(int fd, void* data, std::size_t length) {
  auto* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = ::read(fd, bytes + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    // 0 is end of file, the writer having closed its end.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

char ParentLink::next_command() const {
  char command = 0;
  // 0 on end of file or error, so child loops stop once the parent closes or dies.
  return read_all(commands_, &command, 1) == 1 ? command : 0;
}

void ParentLink::report(const std::vector<std::int64_t>& values) const {
  // Values travel as raw native int64 bytes; receive reads them back in the same layout.
  write_all(reports_, values.data(), values.size() * sizeof(std::int64_t));
}

ForkedProcess ForkedProcess::start(const std::function<void(const ParentLink&)>& body) {
  int commands[2];
  int reports[2];
  // O_CLOEXEC keeps the pipe ends out of any program a child later executes.
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(reports, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    ::close(commands[1]);
    ::close(reports[0]);
    // _exit skips atexit handlers and stdio flushing inherited from the parent, so the parent's
    // buffered output is not written twice.
    body(ParentLink(commands[0], reports[1]));
    ::_exit(0);
  }
  ::close(commands[0]);
  ::close(reports[1]);
  return ForkedProcess(pid, commands[1], reports[0]);
}

// The moved-from object gets -1 everywhere, so its destructor neither kills nor closes.
ForkedProcess::ForkedProcess(ForkedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      commands_(std::exchange(other.commands_, -1)),
      reports_(std::exchange(other.reports_, -1)) {}

ForkedProcess::~ForkedProcess() {
  // The kill comes first because wait blocks in waitpid, and a child like the spin loop never
  // exits on its own.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
  wait();
}

void ForkedProcess::send(char command) const { write_all(commands_, &command, 1); }

std::vector<std::int64_t> ForkedProcess::receive(std::size_t count) const {
  std::vector<std::int64_t> values(count);
  const std::size_t got = read_all(reports_, values.data(), count * sizeof(std::int64_t));
  // Trailing partial bytes are dropped; at end of file fewer values than requested come back.
  values.resize(got / sizeof(std::int64_t));
  return values;
}

void ForkedProcess::wait() {
  if (commands_ >= 0) ::close(std::exchange(commands_, -1));
  if (reports_ >= 0) ::close(std::exchange(reports_, -1));
  if (pid_ > 0) {
    int status = 0;
    // Retries only on EINTR; any other waitpid error leaves the child unreaped.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

}  // namespace quelto::bench
