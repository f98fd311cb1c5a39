#pragma once
// InstructionCounter: the instructions the calling thread retires in user
// space, from the processor's hardware counter (perf_event_open). Many VMs
// expose no such counter: then available() is false and the benchmarks leave
// the figure out (bench/pipeline_instructions.sh counts under callgrind instead).

#include <cstdint>

namespace quelto::bench {

class InstructionCounter {
 public:
  InstructionCounter();
  InstructionCounter(const InstructionCounter&) = delete;
  InstructionCounter& operator=(const InstructionCounter&) = delete;
  ~InstructionCounter();

  bool available() const { return fd_ >= 0; }
  // Instructions since construction; 0 when not available.
  std::uint64_t read() const;

 private:
  int fd_ = -1;  // the perf event, or -1
};

}  // namespace quelto::bench
