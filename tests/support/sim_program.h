#pragma once
// The software sensor as a program of its own (the stelor-sim executable built
// beside the tests), for tests of what a process boundary and signals make
// real: it is started on a given loopback control port with options, can be
// signalled, and ends with SIGTERM when dropped. Its standard error goes to a
// file, read to know when it listens.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quelto::test_support {

class SimProgram {
 public:
  // Runs `program` with --control 127.0.0.1:`control_port` and `options`,
  // logging to `log_path`; none when it does not listen within 10 s.
  static std::unique_ptr<SimProgram> start(const std::string& program, std::uint16_t control_port,
                                           const std::vector<std::string>& options, const std::string& log_path) {
    std::vector<std::string> arguments = {program, "--control", "127.0.0.1:" + std::to_string(control_port)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return nullptr;
    auto sim = std::unique_ptr<SimProgram>(new SimProgram(pid, log_path));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sim->log().find("listening on") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return sim;
  }

  SimProgram(const SimProgram&) = delete;
  SimProgram& operator=(const SimProgram&) = delete;
  ~SimProgram() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  void signal(int number) const { ::kill(pid_, number); }
  // What it has written to standard error so far.
  std::string log() const {
    std::ifstream file(log_path_);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  SimProgram(pid_t pid, std::string log_path) : pid_(pid), log_path_(std::move(log_path)) {}

  pid_t pid_;
  std::string log_path_;
};

}  // namespace quelto::test_support
