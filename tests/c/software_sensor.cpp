#include "software_sensor.h"

#include <memory>

#include "ffi_utils/c_text.h"
#include "stelor_sim/stelor_sim.h"
#include "support/loopback_client.h"
#include "support/loopback_sockets.h"

struct SoftwareSensor {
  std::unique_ptr<quelto::stelor_sim::StelorSim> sim;
};

namespace {

using quelto::stelor_sim::SimCounter;

}  // namespace

extern "C" {

uint16_t free_loopback_port(void) { return quelto::test_support::free_loopback_port(); }

SoftwareSensor* software_sensor_start(uint16_t data_port, bool streaming) {
  auto config = quelto::test_support::streaming_sensor_config(data_port);
  // These tests judge the C surface, not the pace. A thread-sanitized client
  // falls behind the full line rate, and a lagging pipeline confirms SDL
  // commands from heartbeats the sensor sent before them: a quarter of the
  // rate keeps even that build current.
  config.rate = 0.25;
  if (!streaming) {
    config.initial_state = quelto::stelor_interface_contract::SdlState::Idle;
    config.push_to.reset();
  }
  auto sim = quelto::stelor_sim::StelorSim::start(std::move(config));
  if (!sim) return nullptr;
  return new SoftwareSensor{std::move(*sim)};
}

size_t software_sensor_control_address(const SoftwareSensor* sensor, char* buffer, size_t buffer_len) {
  return quelto::ffi_utils::write_c_string(sensor->sim->control_address(), buffer, buffer_len);
}

uint64_t software_sensor_control_packets(const SoftwareSensor* sensor) {
  uint64_t packets = 0;
  for (const SimCounter counter :
       {SimCounter::RegisterReads, SimCounter::RegisterWrites, SimCounter::RamReads, SimCounter::RamWrites,
        SimCounter::SdlCommandsReceived, SimCounter::UnparsableDatagrams, SimCounter::IgnoredDatagrams}) {
    packets += sensor->sim->counter(counter);
  }
  return packets;
}

uint64_t software_sensor_sdl_commands(const SoftwareSensor* sensor) {
  return sensor->sim->counter(SimCounter::SdlCommandsReceived);
}

void software_sensor_stop(SoftwareSensor* sensor) { delete sensor; }

}  // extern "C"
