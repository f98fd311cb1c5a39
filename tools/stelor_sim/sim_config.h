#pragma once
// SimConfig: everything a software sensor is started with: where it listens
// and pushes, how fast its clock runs and drifts, who it claims to be, the
// scene it measures, the settings it boots with, and the faults it injects.
// Instead of the scene it may replay a diagnostic capture.
// The defaults are a SoftwareSimulator idling on 127.0.0.1:1234 with the
// power-on scan settings, pushing to port 5678 of whoever talks to it.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "quelto_types/product_id.h"
#include "stelor_interface_contract/sdl_command.h"

namespace quelto::stelor_sim {

// Probabilities (0..1) of what happens to one pushed datagram of a kind.
struct DatagramFaults {
  double loss = 0;
  double duplicate = 0;
  double reorder = 0;  // sent after the next datagram of its kind
  double corrupt = 0;  // one byte flipped, the trailer left as it was

  bool any() const { return loss > 0 || duplicate > 0 || reorder > 0 || corrupt > 0; }
};

struct FaultConfig {
  DatagramFaults peaks;
  DatagramFaults heartbeats;
  double reply_loss = 0;               // probability that a read goes unanswered
  double reply_delay_probability = 0;  // probability that a reply waits reply_delay
  std::chrono::milliseconds reply_delay{0};
  // When an applied command changes the ramps per frame, the heartbeat that
  // announces it goes out only after this many ramps of the new frame.
  std::uint32_t late_announce_ramps = 0;
  std::uint64_t seed = 1;  // every random decision follows from it
};

// A room around the sensor (+x forward, +y left, +z up, metres), two boxes on
// the floor and one target moving radially.
struct SceneConfig {
  float front_wall_m = 12.0f;
  float back_wall_m = 3.0f;
  float side_wall_m = 6.0f;  // both side walls, left and right
  float floor_m = 1.5f;      // below the sensor
  float ceiling_m = 2.5f;    // above the sensor
  bool boxes = true;
  float target_azimuth_deg = -10.0f;
  float target_near_m = 4.0f;  // the target runs from near to far, then starts again
  float target_far_m = 9.0f;
  float target_speed_mps = 1.5f;  // positive: moving away
  float target_radius_m = 0.4f;
  // The sensor's own velocity (m/s, sensor axes). The sensor gets nowhere:
  // the room stays where it is and only the Doppler of every return, the
  // target's on top of its own, shows the motion.
  std::array<float, 3> ego_velocity_mps{};
  // Covered window: every peak is background noise shaped by the whitening
  // masks, for the background-noise calibration.
  bool covered_window = false;
};

struct DeviceConfig {
  quelto_types::ProductId product = quelto_types::ProductId::SoftwareSimulator;
  std::uint32_t serial_number = 0;
  std::uint8_t fpga_version[3] = {3, 7, 2};
  std::uint8_t mcu_version[3] = {2, 4, 1};
};

// A diagnostic capture pushed in place of the synthetic stream (the
// stream's faults do not apply to it).
struct ReplayConfig {
  std::string path;
  bool loop = false;  // start again after the end
};

struct SimConfig {
  std::string control_addr = "127.0.0.1:1234";
  std::uint16_t data_port = 5678;  // where "back to the last sender" pushes
  // A destination to push to before any host has talked to the sensor.
  std::optional<std::string> push_to;
  // Without it, the sensor binds and pushes on loopback only.
  bool allow_external = false;

  double rate = 1.0;       // multiplier of the line rate and every stream timing
  std::size_t burst = 16;  // most datagrams sent back to back
  double clock_drift_ppm = 20.0;
  // Heartbeats after an applied command that report the laser linearisation
  // as still settling.
  unsigned settle_heartbeats = 2;

  stelor_interface_contract::SdlState initial_state = stelor_interface_contract::SdlState::Idle;
  // The scan settings it boots with (the status byte is ignored).
  stelor_interface_contract::SdlCommand initial_settings;

  DeviceConfig device;
  SceneConfig scene;
  FaultConfig faults;
  // Paced by the rate above.
  std::optional<ReplayConfig> replay;
};

}  // namespace quelto::stelor_sim
