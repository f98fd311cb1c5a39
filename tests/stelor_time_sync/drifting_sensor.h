#pragma once
// A software sensor on an ephemeral loopback control port whose clock runs
// 300 ppm fast, streaming slowly to a port nobody listens on: the time-sync
// tests want its control plane only.

#include <gtest/gtest.h>

#include <memory>

#include "stelor_sim/stelor_sim.h"

namespace quelto::stelor_time_sync {

inline std::unique_ptr<stelor_sim::StelorSim> start_drifting_sensor() {
  stelor_sim::SimConfig config;
  config.control_addr = "127.0.0.1:0";
  config.data_port = 9;  // discard
  config.rate = 0.05;
  config.clock_drift_ppm = 300.0;
  auto sim = stelor_sim::StelorSim::start(config);
  EXPECT_TRUE(sim.has_value()) << sim.error().to_string();
  return sim ? std::move(*sim) : nullptr;
}

}  // namespace quelto::stelor_time_sync
