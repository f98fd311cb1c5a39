#include "stelor_sim/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>

#include "stelor_interface_contract/sdl_enums.h"
#include "stelor_sim/velocity_text.h"

namespace quelto::stelor_sim {
namespace {

using stelor_interface_contract::SdlCommand;
using stelor_interface_contract::SdlRampLength;
using stelor_interface_contract::SdlState;

// Scan settings given on the command line, combined into one command at the end.
struct ScanSettings {
  float fps = 10.0f;
  float hfov_deg = 45.0f;
  float bandwidth_ghz = 6.0f;
  bool linescan = false;
};

struct Parsing {
  CommandLine result;
  ScanSettings scan;
  std::optional<std::string> replay_path;
  bool loop = false;
};

using Handler = std::function<Result<void>(Parsing&, std::string_view)>;

struct Option {
  std::string name;
  std::string_view value;  // empty for a flag
  std::string help;
  Handler apply;
};

bool same_words(std::string_view a, std::string_view b) {
  const auto fold = [](std::string_view text) {
    std::string folded;
    for (char c : text) {
      if (c != '-' && c != '_' && c != ' ') folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return folded;
  };
  return fold(a) == fold(b);
}

template <class T>
Result<T> number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return fail("'{}' is not a number", text);
  return value;
}

Result<double> probability(std::string_view text) {
  const auto value = number<double>(text);
  if (!value) return value;
  if (*value < 0.0 || *value > 1.0) return fail("{} is not a probability in [0, 1]", text);
  return value;
}

// An option that stores a parsed value into a field.
template <class T, class Field>
Handler store(Field field, Result<T> (*parse)(std::string_view) = &number<T>) {
  return [field, parse](Parsing& p, std::string_view text) -> Result<void> {
    const auto value = parse(text);
    if (!value) return std::unexpected(value.error());
    field(p) = *value;
    return {};
  };
}

Handler flag(std::function<void(Parsing&)> set) {
  return [set](Parsing& p, std::string_view) -> Result<void> {
    set(p);
    return {};
  };
}

Result<std::string> as_text(std::string_view value) { return std::string(value); }
Result<std::optional<std::string>> some_text(std::string_view value) { return std::string(value); }
Result<std::optional<double>> some_number(std::string_view value) { return number<double>(value); }

Result<SdlState> state_named(std::string_view text) {
  for (std::uint8_t byte = 0; byte < 16; ++byte) {
    const auto state = static_cast<SdlState>(byte);
    if (same_words(text, name(state))) return state;
  }
  return fail("'{}' is no sensor state", text);
}

Result<quelto_types::ProductId> product_named(std::string_view text) {
  if (const auto byte = number<unsigned>(text); byte && *byte <= 255) {
    return quelto_types::product_id_from_byte(static_cast<std::uint8_t>(*byte));
  }
  for (unsigned byte = 0; byte <= 255; ++byte) {
    if (!quelto_types::is_known_product_byte(static_cast<std::uint8_t>(byte))) continue;
    const auto product = quelto_types::product_id_from_byte(static_cast<std::uint8_t>(byte));
    if (same_words(text, name(product))) return product;
  }
  return fail("'{}' is no product", text);
}

Result<void> version(std::uint8_t (&field)[3], std::string_view text) {
  unsigned parts[3] = {};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.', at) : text.size();
    if (dot == std::string_view::npos) return fail("'{}' is not a version a.b.c", text);
    const auto part = number<unsigned>(text.substr(at, dot - at));
    if (!part || *part > 255) return fail("'{}' is not a version a.b.c", text);
    parts[i] = *part;
    at = dot + 1;
  }
  for (int i = 0; i < 3; ++i) field[i] = static_cast<std::uint8_t>(parts[i]);
  return {};
}

#define FIELD(expression) \
  [](Parsing & p) -> auto& { return p.expression; }

// --{kind}-loss, -duplicate, -reorder and -corrupt for one kind of pushed datagram.
void add_datagram_fault_options(std::vector<Option>& table, std::string_view kind, std::string_view noun,
                                DatagramFaults FaultConfig::*faults) {
  using Fault = double DatagramFaults::*;
  const struct {
    const char* suffix;
    Fault fault;
    const char* help;  // with the noun in place of {}
  } rows[] = {
      {"loss", &DatagramFaults::loss, "probability that {} is lost"},
      {"duplicate", &DatagramFaults::duplicate, "probability that {} is sent twice"},
      {"reorder", &DatagramFaults::reorder, "probability that {} swaps places with the next"},
      {"corrupt", &DatagramFaults::corrupt, "probability that a byte of {} is flipped"},
  };
  for (const auto& row : rows) {
    const Fault fault = row.fault;
    table.push_back({fmt::format("{}-{}", kind, row.suffix), "P", fmt::format(fmt::runtime(row.help), noun),
                     [faults, fault](Parsing& p, std::string_view text) -> Result<void> {
                       const auto value = probability(text);
                       if (!value) return std::unexpected(value.error());
                       p.result.config.faults.*faults.*fault = *value;
                       return {};
                     }});
  }
}

std::vector<Option> make_options();

const std::vector<Option>& options() {
  static const std::vector<Option> table = make_options();
  return table;
}

std::vector<Option> make_options() {
  std::vector<Option> table = {
      {"help", "", "show this text and exit", flag([](Parsing& p) { p.result.help = true; })},
      // Network
      {"control", "ADDR", "control address to listen on (default 127.0.0.1:1234)",
       store<std::string>(FIELD(result.config.control_addr), &as_text)},
      {"data-port", "PORT", "port the stream is pushed to when push_dest_ip is 0 (default 5678)",
       store<std::uint16_t>(FIELD(result.config.data_port))},
      {"push-to", "ADDR", "push the stream here until a host sends a control packet",
       store<std::optional<std::string>>(FIELD(result.config.push_to), &some_text)},
      {"allow-external", "", "bind and push beyond loopback",
       flag([](Parsing& p) { p.result.config.allow_external = true; })},
      // Stream
      {"rate", "X", "multiplier of the line rate (61,000 ramps/s) and every stream timing (default 1)",
       store<double>(FIELD(result.config.rate))},
      {"burst", "N", "most datagrams sent back to back (default 16)", store<std::size_t>(FIELD(result.config.burst))},
      {"state", "NAME", "state at power-on: Idle (default), PointCloud, Standby, ...",
       store<SdlState>(FIELD(result.config.initial_state), &state_named)},
      {"fps", "X", "frame rate at power-on, 1..20 (default 10)", store<float>(FIELD(scan.fps))},
      {"hfov", "DEG", "horizontal field of view at power-on (default 45)", store<float>(FIELD(scan.hfov_deg))},
      {"bandwidth", "GHZ", "ramp bandwidth at power-on (default 6)", store<float>(FIELD(scan.bandwidth_ghz))},
      {"linescan", "", "power on as a static line (mirror parked, 900 lines/s)",
       flag([](Parsing& p) { p.scan.linescan = true; })},
      {"settle-heartbeats", "N", "heartbeats reporting a settling laser after each change (default 2)",
       store<unsigned>(FIELD(result.config.settle_heartbeats))},
      {"drift-ppm", "X", "FPGA clock drift against the host in ppm (default 20)",
       store<double>(FIELD(result.config.clock_drift_ppm))},
      // Identity
      {"product", "NAME|N", "product identity: SoftwareSimulator (default), Stelor30, ... or its number",
       store<quelto_types::ProductId>(FIELD(result.config.device.product), &product_named)},
      {"serial", "N", "serial number (default 0)", store<std::uint32_t>(FIELD(result.config.device.serial_number))},
      {"fpga-version", "A.B.C", "FPGA version (default 3.7.2)",
       [](Parsing& p, std::string_view t) { return version(p.result.config.device.fpga_version, t); }},
      // Scene
      {"front-wall", "M", "distance of the front wall (default 12)",
       store<float>(FIELD(result.config.scene.front_wall_m))},
      {"side-wall", "M", "distance of both side walls (default 6)",
       store<float>(FIELD(result.config.scene.side_wall_m))},
      {"floor", "M", "depth of the floor below the sensor (default 1.5)",
       store<float>(FIELD(result.config.scene.floor_m))},
      {"ceiling", "M", "height of the ceiling above the sensor (default 2.5)",
       store<float>(FIELD(result.config.scene.ceiling_m))},
      {"no-boxes", "", "leave out the two boxes on the floor",
       flag([](Parsing& p) { p.result.config.scene.boxes = false; })},
      {"target-speed", "MPS", "radial speed of the moving target, positive away (default 1.5)",
       store<float>(FIELD(result.config.scene.target_speed_mps))},
      {"target-azimuth", "DEG", "azimuth of the moving target (default -10)",
       store<float>(FIELD(result.config.scene.target_azimuth_deg))},
      {"ego-velocity", "VX,VY,VZ",
       "the sensor's own velocity in m/s (+x forward, +y left, +z up): the room's returns carry its Doppler "
       "(default 0,0,0)",
       store<std::array<float, 3>>(FIELD(result.config.scene.ego_velocity_mps), &parse_velocity)},
      {"covered-window", "", "every peak is background noise shaped by the whitening masks",
       flag([](Parsing& p) { p.result.config.scene.covered_window = true; })},
      // Replay
      {"replay", "FILE",
       "push a diagnostic capture's heartbeats and peaks at their recorded pace (times --rate) instead of the room; "
       "exit at its end",
       store<std::optional<std::string>>(FIELD(replay_path), &some_text)},
      {"loop", "", "with --replay: start the capture again after its end", flag([](Parsing& p) { p.loop = true; })},
      // Faults of replies and of the stream over time (per-datagram faults follow)
      {"reply-loss", "P", "probability that a read goes unanswered",
       store<double>(FIELD(result.config.faults.reply_loss), &probability)},
      {"reply-delay-probability", "P", "probability that a reply is delayed by --reply-delay",
       store<double>(FIELD(result.config.faults.reply_delay_probability), &probability)},
      {"reply-delay", "MS", "delay of a delayed reply in milliseconds",
       [](Parsing& p, std::string_view t) -> Result<void> {
         const auto ms = number<unsigned>(t);
         if (!ms) return std::unexpected(ms.error());
         p.result.config.faults.reply_delay = std::chrono::milliseconds(*ms);
         return {};
       }},
      {"late-announce", "RAMPS", "announce a frame-length change only after this many ramps of the new frame",
       store<std::uint32_t>(FIELD(result.config.faults.late_announce_ramps))},
      {"seed", "N", "seed of every random decision (default 1)",
       store<std::uint64_t>(FIELD(result.config.faults.seed))},
      {"stop-heartbeats-after", "S", "stop sending heartbeats after this many seconds",
       store<std::optional<double>>(FIELD(result.stop_heartbeats_after_s), &some_number)},
      {"restart-every", "S", "restart the stream (frame counter back to 1) this often",
       store<std::optional<double>>(FIELD(result.restart_every_s), &some_number)},
      {"duration", "S", "exit after this many seconds (default: run until SIGINT or SIGTERM)",
       store<std::optional<double>>(FIELD(result.duration_s), &some_number)},
  };
  // Faults of the push stream, per kind of datagram.
  add_datagram_fault_options(table, "peaks", "a peaks datagram", &FaultConfig::peaks);
  add_datagram_fault_options(table, "heartbeat", "a heartbeat", &FaultConfig::heartbeats);
  return table;
}

#undef FIELD

Result<SdlCommand> power_on_settings(const CommandLine& line, const ScanSettings& scan) {
  // configure() takes only requestable states; the state itself is set by the firmware.
  const SdlState requestable = stelor_interface_contract::is_host_requestable(line.config.initial_state)
                                   ? line.config.initial_state
                                   : SdlState::Idle;
  if (scan.linescan) return SdlCommand::linescan(requestable, SdlRampLength::V16_384us, 0.0f, scan.bandwidth_ghz);
  SdlCommand settings;
  if (auto configured =
          settings.configure(requestable, SdlRampLength::V16_384us, scan.fps, scan.hfov_deg, 0.0f, scan.bandwidth_ghz);
      !configured) {
    return std::unexpected(configured.error());
  }
  return settings;
}

}  // namespace

Result<CommandLine> parse_command_line(const std::vector<std::string_view>& arguments) {
  Parsing parsing;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (!argument.starts_with("--")) return fail("unexpected argument '{}'", argument);
    argument.remove_prefix(2);
    std::optional<std::string_view> inline_value;
    if (const auto equals = argument.find('='); equals != std::string_view::npos) {
      inline_value = argument.substr(equals + 1);
      argument = argument.substr(0, equals);
    }
    const auto option = std::ranges::find(options(), argument, &Option::name);
    if (option == options().end()) return fail("unknown option --{}", argument);
    std::string_view value;
    if (!option->value.empty()) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        return fail("--{} needs a value ({})", option->name, option->value);
      }
    } else if (inline_value) {
      return fail("--{} takes no value", option->name);
    }
    if (auto applied = option->apply(parsing, value); !applied) {
      return std::unexpected(Error(fmt::format("--{}", option->name), applied.error()));
    }
  }
  if (parsing.loop && !parsing.replay_path) return fail("--loop needs --replay FILE");
  if (parsing.replay_path) parsing.result.config.replay = ReplayConfig{*parsing.replay_path, parsing.loop};
  auto settings = power_on_settings(parsing.result, parsing.scan);
  if (!settings) return std::unexpected(Error("power-on settings", settings.error()));
  parsing.result.config.initial_settings = *settings;
  return parsing.result;
}

std::string usage_text() {
  std::string text =
      "Usage: stelor-sim [options]\n"
      "A software Stelor sensor: answers register, RAM and SDL packets on its control address and pushes\n"
      "peaks and heartbeats of a synthetic room to the host that last talked to it (or to the multicast\n"
      "group its push_dest_ip register names), or replays a diagnostic capture. Binds and pushes on loopback only\n"
      "unless --allow-external.\n\n"
      "Options (--name VALUE or --name=VALUE):\n";
  for (const Option& option : options()) {
    const std::string head =
        option.value.empty() ? fmt::format("--{}", option.name) : fmt::format("--{} {}", option.name, option.value);
    text += fmt::format("  {:<32} {}\n", head, option.help);
  }
  return text;
}

}  // namespace quelto::stelor_sim
