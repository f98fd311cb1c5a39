// stelor-sim: the software sensor as a program, for the demo and the
// benchmarks. Runs until SIGINT or SIGTERM (or --duration, or the end of a
// replay: status 1 when the capture could not be played to its end) and
// logs one summary line per second. SIGUSR1 cycles the sensor's power.

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "logging_utils/float_text.h"
#include "logging_utils/log.h"
#include "logging_utils/log_init.h"
#include "stelor_sim/command_line.h"
#include "stelor_sim/stelor_sim.h"

namespace {

using namespace quelto::stelor_sim;
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // The microsecond part is scaled to seconds and added to the whole seconds.
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Precondition: 0 <= seconds <= 1.
timespec timeout_of(double seconds) {
  // 0.25 gives {0, 250000000}, and 1.0 gives {1, 0}.
  const auto ns = static_cast<long>(seconds * 1e9);
  return {static_cast<time_t>(ns / 1'000'000'000), ns % 1'000'000'000};
}

void cause(StelorSim& sim, const ScheduledOutage& outage) {
  if (outage.kind == ScheduledOutage::Kind::PowerCycle) {
    sim.power_cycle(outage.duration);
  } else {
    sim.blackout(outage.duration);
  }
}

// What the status line adds while an outage lasts.
std::string_view outage_note(const StelorSim& sim) {
  if (sim.powered_off()) return " power off";
  return sim.blacked_out() ? " blackout" : "";
}

int run(const CommandLine& line) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  // Blocked before the sensor's thread starts, so that only sigtimedwait sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto sim = StelorSim::start(line.config);
  if (!sim) {
    std::fprintf(stderr, "stelor-sim: %s\n", sim.error().to_string().c_str());
    return 1;
  }
  const auto start = Clock::now();
  auto last_tick = start;
  OutageSchedule outages(line.outages);
  double last_cpu = cpu_seconds();
  auto last_counts = (*sim)->counters();
  // The first restart falls one period after the start, at the first status tick at or past it.
  double next_restart = line.restart_every_s.value_or(0.0);
  bool heartbeats_stopped = false;
  int exit_code = 0;

  for (;;) {
    // Wake for the status line once a second, and for each outage when it is due.
    double wait_s = 1.0 - since(last_tick);
    // An outage already overdue makes wait_s negative, and the clamp then turns it into an
    // immediate poll.
    if (const auto next = outages.next_at_s()) wait_s = std::min(wait_s, *next - since(start));
    const timespec timeout = timeout_of(std::clamp(wait_s, 0.0, 1.0));
    // On timeout sigtimedwait returns -1, which falls through to the outage and tick checks.
    const int signal = sigtimedwait(&signals, nullptr, &timeout);
    if (signal == SIGINT || signal == SIGTERM) {
      QLOG_INFO("Stopping on {}", signal == SIGINT ? "SIGINT" : "SIGTERM");
      break;
    }
    if (signal == SIGUSR1) {
      QLOG_INFO("Power cycle on SIGUSR1");
      (*sim)->power_cycle(line.power_off);
    }
    // Due outages are taken after every wake, including wakes on signals, not only once a second.
    for (const ScheduledOutage& outage : outages.take_due(since(start))) cause(**sim, outage);
    // The fault switches and the status line run only once a full second has passed since the last
    // tick.
    if (since(last_tick) < 1.0) continue;

    const double elapsed = since(start);
    if (line.stop_heartbeats_after_s && !heartbeats_stopped && elapsed >= *line.stop_heartbeats_after_s) {
      (*sim)->set_heartbeats_enabled(false);
      heartbeats_stopped = true;
      QLOG_INFO("Heartbeats stopped");
    }
    if (line.restart_every_s && *line.restart_every_s > 0 && elapsed >= next_restart) {
      (*sim)->restart_stream();
      // The restart time advances by one period per tick, so after a long stall restarts catch up
      // one per second.
      next_restart += *line.restart_every_s;
      QLOG_INFO("Stream restarted");
    }

    // The interval is measured before last_tick is reset; the rates below divide by it.
    const double interval = since(last_tick);
    last_tick = Clock::now();
    const double cpu = cpu_seconds();
    const auto counts = (*sim)->counters();
    const auto delta = [&](SimCounter counter) {
      const auto i = SimCounters::index(counter);
      return static_cast<double>(counts[i] - last_counts[i]);
    };
    // getrusage counts every thread of the process, the sensor's included, so this can exceed
    // 100%.
    const double cpu_percent = 100.0 * (cpu - last_cpu) / interval;
    if (const auto replay = (*sim)->replay_status()) {
      // Passes are shown counting from 1.
      QLOG_INFO("replay pass {} heartbeats/s {:.1f} datagrams/s {:.0f} cpu {:.1f}%{}", replay->passes + 1,
                delta(SimCounter::HeartbeatsSent) / interval,
                (delta(SimCounter::PeaksSent) + delta(SimCounter::HeartbeatsSent)) / interval, cpu_percent,
                outage_note(**sim));
      if (replay->finished) {
        // A finished replay ends the run, with status 1 when the capture could not be played to
        // its end.
        exit_code = replay->failure ? 1 : 0;
        break;
      }
    } else {
      const StreamStatus status = (*sim)->status();
      QLOG_INFO("state {} fps {} frame {} frames/s {:.1f} datagrams/s {:.0f} cpu {:.1f}%{}",
                name(status.sdl_echo.req_state().value_or(quelto::stelor_interface_contract::SdlState::Unknown)),
                quelto::float_text(status.sdl_echo.frame_rate_fps()), status.frame_count,
                delta(SimCounter::FramesStarted) / interval,
                (delta(SimCounter::PeaksSent) + delta(SimCounter::HeartbeatsSent)) / interval, cpu_percent,
                outage_note(**sim));
    }
    last_cpu = cpu;
    last_counts = counts;
    // The duration is checked only at status ticks, so the exit comes at the first tick at or
    // after it.
    if (line.duration_s && elapsed >= *line.duration_s) break;
  }
  (*sim)->stop();
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  // A bad command line exits with status 2 and --help with 0, both before logging is set up or the
  // sensor is started.
  const auto line = parse_command_line(arguments);
  if (!line) {
    std::fprintf(stderr, "stelor-sim: %s\nTry 'stelor-sim --help'.\n", line.error().to_string().c_str());
    return 2;
  }
  if (line->help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  (void)quelto::logging_utils::quelto_log_init();
  return run(*line);
}
