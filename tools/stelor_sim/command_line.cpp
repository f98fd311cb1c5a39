/*
 * Turns the program's arguments into a CommandLine through CLI11. describe_options binds each
 * option to a field of a Parsing scratch value: either the final configuration or an intermediate
 * such as the scan settings, replay path, power-cycle times and blackouts. parse_command_line then
 * runs the parse and combines those intermediates into the replay configuration, the outage list
 * and the power-on SDL command. Name-valued options go through validators that rewrite the text to
 * the enumeration's number before CLI11 stores it. usage_text builds a throwaway app only to
 * produce its help.
 */
#include "stelor_sim/command_line.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include "stelor_interface_contract/sdl_enums.h"
#include "stelor_sim/velocity_text.h"

namespace quelto::stelor_sim {
namespace {

using stelor_interface_contract::SdlCommand;
using stelor_interface_contract::SdlRampLength;
using stelor_interface_contract::SdlState;

// Scan settings given on the command line, combined into one command at the end.
struct ScanSettings {
  // These defaults are what the help texts below report for --fps, --hfov and --bandwidth.
  float fps = 10.0f;
  float hfov_deg = 45.0f;
  float bandwidth_ghz = 6.0f;
  bool linescan = false;
};

// What the options fill in; some of it is combined into the configuration once all are read.
struct Parsing {
  CommandLine result;
  ScanSettings scan;
  // Kept apart from the configuration until parsing ends, so --loop can be checked against it
  // whichever order the two came in.
  std::optional<std::string> replay_path;
  bool loop = false;
  // Turned into outages only after parsing, so each takes the --power-off-seconds value however
  // the options were ordered.
  std::vector<double> power_cycles_at_s;
  std::vector<ScheduledOutage> blackouts;
};

constexpr const char* kDescription =
    "A software Stelor sensor: answers register, RAM and SDL packets on its control address and pushes\n"
    "peaks and heartbeats of a synthetic room to the host that last talked to it (or to the multicast\n"
    "group its push_dest_ip register names), or replays a diagnostic capture. Binds and pushes on loopback only\n"
    "unless --allow-external. Options take their value as --name VALUE or --name=VALUE.";

// Names compare without case, hyphens, underscores and spaces: "point-cloud" is PointCloud.
std::string folded(std::string text) {
  // For example "Point_Cloud" and "point cloud" both fold to "pointcloud".
  std::erase_if(text, [](char c) { return c == '-' || c == '_' || c == ' '; });
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<unsigned> byte_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a decimal number up to 255: "256", "12x", "-1" and the empty text all
  // give nothing.
  if (error != std::errc{} || end != text.data() + text.size() || value > 255) return std::nullopt;
  return value;
}

// A validator that turns a name (or, where numbers are allowed, a byte) into the enumeration's number,
// which the option then stores. `is_listed` tells the bytes the enumeration names; an unlisted number
// becomes 0 (Unknown), as it would in a heartbeat.
template <class Enum>
CLI::Validator named(const char* noun, bool numbers_too, bool (*is_listed)(std::uint8_t)) {
  // CLI11 treats an empty returned string as acceptance and any other as the reason for refusal;
  // the rewritten text is what the option then converts into its field.
  return CLI::Validator(
      [noun, numbers_too, is_listed](std::string& text) -> std::string {
        // Numbers are only taken where numbers_too allows, otherwise the text falls through to the
        // name search; an unlisted byte is stored as 0.
        if (const auto byte = byte_number(text); byte && numbers_too) {
          text = std::to_string(is_listed(static_cast<std::uint8_t>(*byte)) ? *byte : 0u);
          return {};
        }
        // Tries every listed byte in ascending order and keeps the first whose folded name equals
        // the folded text.
        for (unsigned byte = 0; byte <= 255; ++byte) {
          if (is_listed(static_cast<std::uint8_t>(byte)) &&
              folded(text) == folded(std::string(name(static_cast<Enum>(byte))))) {
            text = std::to_string(byte);
            return {};
          }
        }
        return fmt::format("'{}' is no {}", text, noun);
      },
      "");
}

// The sensor-state enumeration is treated as listing the bytes 0 to 15.
bool is_state_byte(std::uint8_t byte) { return byte < 16; }

CLI::Validator probability() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc{} || end != text.data() + text.size()) return fmt::format("'{}' is not a number", text);
        // Both ends are allowed: "0" and "1" pass, while "1.5" and "-0.1" are refused; the text
        // itself is left unchanged.
        return value >= 0.0 && value <= 1.0 ? "" : fmt::format("{} is not a probability in [0, 1]", text);
      },
      "");
}

void store_version(std::uint8_t (&field)[3], const std::string& text) {
  unsigned parts[3] = {};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    // The last part runs to the end of the text, so any extra dot lands inside it.
    const std::size_t dot = i < 2 ? text.find('.', at) : text.size();
    const auto part =
        dot == std::string::npos ? std::nullopt : byte_number(std::string_view(text).substr(at, dot - at));
    if (!part) throw CLI::ValidationError("--fpga-version", fmt::format("'{}' is not a version a.b.c", text));
    parts[i] = *part;
    at = dot + 1;
  }
  // The field is written only after all three parts parsed, so a refused version leaves the
  // previous value in place.
  for (int i = 0; i < 3; ++i) field[i] = static_cast<std::uint8_t>(parts[i]);
}

// An option whose text `parse` turns into `target`, or refuses with its reason.
template <class Value, class Parse>
CLI::Option* add_parsed_option(CLI::App& app, const std::string& name, Value& target, Parse parse,
                               const std::string& help) {
  // target is captured by reference, so it must outlive the parse; a parse failure becomes a
  // ValidationError, which parse_command_line catches as a ParseError.
  return app.add_option_function<std::string>(
      name,
      [name, &target, parse](const std::string& text) {
        auto parsed = parse(text);
        if (!parsed) throw CLI::ValidationError(name, parsed.error().to_string());
        target = std::move(*parsed);
      },
      help);
}

// --{kind}-loss, -duplicate, -reorder and -corrupt for one kind of pushed datagram.
void add_datagram_fault_options(CLI::App& app, DatagramFaults& faults, std::string_view kind, std::string_view noun) {
  // Each row names one fault field by pointer to member, so the four options differ only in suffix
  // and help; kind "peaks" gives --peaks-loss, --peaks-duplicate and so on.
  const struct {
    const char* suffix;
    double DatagramFaults::*fault;
    const char* help;  // with the noun in place of {}
  } rows[] = {
      {"loss", &DatagramFaults::loss, "probability that {} is lost"},
      {"duplicate", &DatagramFaults::duplicate, "probability that {} is sent twice"},
      {"reorder", &DatagramFaults::reorder, "probability that {} swaps places with the next"},
      {"corrupt", &DatagramFaults::corrupt, "probability that a byte of {} is flipped"},
  };
  for (const auto& row : rows) {
    // fmt::runtime is used because the help template is a runtime string, not a checked format
    // literal.
    app.add_option(fmt::format("--{}-{}", kind, row.suffix), faults.*row.fault,
                   fmt::format(fmt::runtime(row.help), noun))
        ->type_name("P")
        ->check(probability());
  }
}

// Every option, by group; an option is one add_option or add_flag on the field it fills.
void describe_options(CLI::App& app, Parsing& p) {
  SimConfig& config = p.result.config;
  app.set_help_flag("--help", "show this text and exit");
  app.get_formatter()->column_width(32);
  // An option given again replaces its value, so that a script can append what it wants to change.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  // option_defaults applies to options added afterwards, so each group call must come before the
  // options it collects.
  app.option_defaults()->group("Network");
  app.add_option("--control", config.control_addr, "control address to listen on (default 127.0.0.1:1234)")
      ->type_name("ADDR");
  app.add_option("--data-port", config.data_port, "port the stream is pushed to when push_dest_ip is 0 (default 5678)")
      ->type_name("PORT");
  app.add_option("--push-to", config.push_to, "push the stream here until a host sends a control packet")
      ->type_name("ADDR");
  app.add_flag("--allow-external", config.allow_external, "bind and push beyond loopback");

  app.option_defaults()->group("Stream");
  app.add_option("--rate", config.rate,
                 "multiplier of the line rate (61,000 ramps/s) and every stream timing (default 1)")
      ->type_name("X");
  app.add_option("--burst", config.burst, "most datagrams sent back to back (default 16)")->type_name("N");
  // The transform rewrites the name to its number before CLI11 converts it into initial_state.
  app.add_option("--state", config.initial_state, "state at power-on: Idle (default), PointCloud, Standby, ...")
      ->type_name("NAME")
      ->transform(named<SdlState>("sensor state", false, &is_state_byte));
  // These three and --linescan fill the scan settings, which become the power-on command only
  // after parsing.
  app.add_option("--fps", p.scan.fps, "frame rate at power-on, 1..20 (default 10)")->type_name("X");
  app.add_option("--hfov", p.scan.hfov_deg, "horizontal field of view at power-on (default 45)")->type_name("DEG");
  app.add_option("--bandwidth", p.scan.bandwidth_ghz, "ramp bandwidth at power-on (default 6)")->type_name("GHZ");
  app.add_flag("--linescan", p.scan.linescan, "power on as a static line (mirror parked, 900 lines/s)");
  app.add_option("--settle-heartbeats", config.settle_heartbeats,
                 "heartbeats reporting a settling laser after each change (default 2)")
      ->type_name("N");
  app.add_option("--drift-ppm", config.clock_drift_ppm, "FPGA clock drift against the host in ppm (default 20)")
      ->type_name("X");

  app.option_defaults()->group("Identity");
  app.add_option("--product", config.device.product,
                 "product identity: SoftwareSimulator (default), Stelor30, ... or its number")
      ->type_name("NAME|N")
      ->transform(named<quelto_types::ProductId>("product", true, &quelto_types::is_known_product_byte));
  app.add_option("--serial", config.device.serial_number, "serial number (default 0)")->type_name("N");
  app.add_option_function<std::string>(
         "--fpga-version", [&config](const std::string& text) { store_version(config.device.fpga_version, text); },
         "FPGA version (default 3.7.2)")
      ->type_name("A.B.C");

  app.option_defaults()->group("Scene");
  app.add_option("--front-wall", config.scene.front_wall_m, "distance of the front wall (default 12)")->type_name("M");
  app.add_option("--side-wall", config.scene.side_wall_m, "distance of both side walls (default 6)")->type_name("M");
  app.add_option("--floor", config.scene.floor_m, "depth of the floor below the sensor (default 1.5)")->type_name("M");
  app.add_option("--ceiling", config.scene.ceiling_m, "height of the ceiling above the sensor (default 2.5)")
      ->type_name("M");
  // A callback rather than a bound flag, because giving the flag turns the boxes off.
  app.add_flag_callback(
      "--no-boxes", [&config] { config.scene.boxes = false; }, "leave out the two boxes on the floor");
  app.add_option("--target-speed", config.scene.target_speed_mps,
                 "radial speed of the moving target, positive away (default 1.5)")
      ->type_name("MPS");
  app.add_option("--target-azimuth", config.scene.target_azimuth_deg, "azimuth of the moving target (default -10)")
      ->type_name("DEG");
  add_parsed_option(app, "--ego-velocity", config.scene.ego_velocity_mps, parse_velocity,
                    "the sensor's own velocity in m/s (+x forward, +y left, +z up): the room's returns carry its "
                    "Doppler (default 0,0,0)")
      ->type_name("VX,VY,VZ");
  app.add_flag("--covered-window", config.scene.covered_window,
               "every peak is background noise shaped by the whitening masks");

  app.option_defaults()->group("Replay");
  app.add_option("--replay", p.replay_path,
                 "push a diagnostic capture's heartbeats and peaks at their recorded pace (times --rate) instead of "
                 "the room; exit at its end")
      ->type_name("FILE");
  app.add_flag("--loop", p.loop, "with --replay: start the capture again after its end");

  app.option_defaults()->group("Faults");
  FaultConfig& faults = config.faults;
  app.add_option("--reply-loss", faults.reply_loss, "probability that a read goes unanswered")
      ->type_name("P")
      ->check(probability());
  app.add_option("--reply-delay-probability", faults.reply_delay_probability,
                 "probability that a reply is delayed by --reply-delay")
      ->type_name("P")
      ->check(probability());
  // Taken as whole milliseconds and stored as a chrono duration.
  app.add_option_function<unsigned>(
         "--reply-delay", [&faults](unsigned ms) { faults.reply_delay = std::chrono::milliseconds(ms); },
         "delay of a delayed reply in milliseconds")
      ->type_name("MS");
  app.add_option("--late-announce", faults.late_announce_ramps,
                 "announce a frame-length change only after this many ramps of the new frame")
      ->type_name("RAMPS");
  app.add_option("--seed", faults.seed, "seed of every random decision (default 1)")->type_name("N");
  app.add_option("--stop-heartbeats-after", p.result.stop_heartbeats_after_s,
                 "stop sending heartbeats after this many seconds")
      ->type_name("S");
  app.add_option("--restart-every", p.result.restart_every_s, "restart the stream (frame counter back to 1) this often")
      ->type_name("S");
  // The parser's error becomes the refusal reason, reported under the option's name.
  add_parsed_option(app, "--power-cycle-at", p.power_cycles_at_s, parse_times,
                    "cut the power at these seconds since the start; after --power-off-seconds the sensor boots "
                    "afresh, its clock from zero (SIGUSR1 cuts it at once)")
      ->type_name("S[,S...]");
  add_parsed_option(app, "--power-off-seconds", p.result.power_off, parse_duration,
                    "how long each power cycle keeps the sensor off (default 1)")
      ->type_name("S");
  add_parsed_option(app, "--blackout-at", p.blackouts, parse_blackouts,
                    "at S seconds since the start, send and hear nothing for SECONDS while the sensor runs on")
      ->type_name("S:SECONDS[,...]");
  add_datagram_fault_options(app, faults.peaks, "peaks", "a peaks datagram");
  add_datagram_fault_options(app, faults.heartbeats, "heartbeat", "a heartbeat");

  app.option_defaults()->group("Run");
  app.add_option("--duration", p.result.duration_s,
                 "exit after this many seconds (default: run until SIGINT or SIGTERM)")
      ->type_name("S");
}

std::unique_ptr<CLI::App> make_app(Parsing& parsing) {
  // The options hold references into parsing, so it must outlive the returned app.
  auto app = std::make_unique<CLI::App>(kDescription, "stelor-sim");
  describe_options(*app, parsing);
  return app;
}

// Returns configure()'s failure as is; parse_command_line adds the context.
Result<SdlCommand> power_on_settings(const CommandLine& line, const ScanSettings& scan) {
  // configure() takes only requestable states; the state itself is set by the firmware.
  const SdlState requestable = stelor_interface_contract::is_host_requestable(line.config.initial_state)
                                   ? line.config.initial_state
                                   : SdlState::Idle;
  // The linescan form takes no frame rate or field of view, so --fps and --hfov have no effect
  // with --linescan.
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
  const auto app = make_app(parsing);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    // Validators and option callbacks run during this call, so anything they throw lands in the
    // catches below.
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    parsing.result.help = true;
    return parsing.result;
  } catch (const CLI::ParseError& error) {
    // Any other CLI11 error, including a validator's refusal, becomes the failure text.
    return fail("{}", error.what());
  }
  // --loop alone is refused rather than ignored.
  if (parsing.loop && !parsing.replay_path) return fail("--loop needs --replay FILE");
  // replay is set only when a path was given; the loop flag comes along with it.
  if (parsing.replay_path) parsing.result.config.replay = ReplayConfig{*parsing.replay_path, parsing.loop};
  auto& outages = parsing.result.outages;
  // Power cycles come first, then blackouts, each in the order given; nothing here sorts them by
  // time.
  for (const double at_s : parsing.power_cycles_at_s) {
    outages.push_back({at_s, ScheduledOutage::Kind::PowerCycle, parsing.result.power_off});
  }
  outages.insert(outages.end(), parsing.blackouts.begin(), parsing.blackouts.end());
  auto settings = power_on_settings(parsing.result, parsing.scan);
  if (!settings) return std::unexpected(Error("power-on settings", settings.error()));
  parsing.result.config.initial_settings = *settings;
  return parsing.result;
}

std::string usage_text() {
  // A fresh Parsing only gives the options somewhere to bind; nothing is parsed.
  Parsing parsing;
  return make_app(parsing)->help();
}

}  // namespace quelto::stelor_sim
