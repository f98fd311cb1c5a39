#pragma once
// ForkedProcess: a part of a benchmark run in a process of its own, so that
// its CPU time is not the measured process's and the scheduler treats it as
// another program. The parent sends it one-byte commands; it sends back
// 64-bit numbers. Start every one before the parent starts threads.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace quelto::bench {

// The child's side of the two pipes.
class ParentLink {
 public:
  ParentLink(int commands, int reports) : commands_(commands), reports_(reports) {}
  // Readable when a command is waiting, for poll().
  int command_fd() const { return commands_; }
  // Waits for the next command; 0 once the parent has gone.
  char next_command() const;
  void report(const std::vector<std::int64_t>& values) const;

 private:
  int commands_;
  int reports_;
};

class ForkedProcess {
 public:
  // Forks a child that runs `body` and then ends at once (no destructors or
  // exit handlers of the parent's state run in it).
  static ForkedProcess start(const std::function<void(const ParentLink&)>& body);
  ForkedProcess(ForkedProcess&& other) noexcept;
  ForkedProcess& operator=(ForkedProcess&&) = delete;
  // Kills a child still running and waits for it.
  ~ForkedProcess();

  pid_t pid() const { return pid_; }
  void send(char command) const;
  // Waits for the next `count` numbers the child reports; fewer when it ended.
  std::vector<std::int64_t> receive(std::size_t count) const;
  // Waits for the child to end.
  void wait();

 private:
  ForkedProcess(pid_t pid, int commands, int reports) : pid_(pid), commands_(commands), reports_(reports) {}

  pid_t pid_;
  int commands_;
  int reports_;
};

}  // namespace quelto::bench
