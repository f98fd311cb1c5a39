/*
 * Runs a software sensor on a thread of its own. start() validates the configuration, opens the
 * control, data and eventfd sockets, and launches run(). Each pass of run() ends finished outages,
 * rebooting after a power cut. It then drains control datagrams into ControlPlane replies, sends
 * delayed replies that are due, and pushes due datagrams from the replay or the synthetic stream.
 * Finally it sleeps in ppoll until the next deadline, and the eventfd cuts that sleep short for
 * stop() and the outage requests.
 */
#include "stelor_sim/stelor_sim.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "logging_utils/log.h"
#include "quelto_types/product_id.h"
#include "stelor_sim/control_plane.h"
#include "stelor_sim/push_route.h"
#include "stelor_sim/sim_sockets.h"
#include "udp_base/socket_address.h"

namespace quelto::stelor_sim {
namespace {

using Clock = std::chrono::steady_clock;

// The longest sleep: a finished replay has nothing more to send.
constexpr auto kLongestSleep = std::chrono::seconds(1);
constexpr std::size_t kControlDatagramBytes = 65536;

// A control reply held back by a scripted delay, kept until due and then sent to the sender it
// answers.
struct DelayedReply {
  Clock::time_point due;
  sockaddr_in to;
  std::vector<std::uint8_t> datagram;
};

// The sendto result is ignored, and MSG_DONTWAIT keeps a full socket buffer from stalling the
// loop.
void send_reply(const udp_base::FileDescriptor& socket, const sockaddr_in& to, std::span<const std::uint8_t> bytes) {
  ::sendto(socket.get(), bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace

StelorSim::StelorSim(SimConfig config)
    : config_(std::move(config)),
      clock_(config_.clock_drift_ppm),
      firmware_(config_.initial_state, config_.initial_settings) {}

Result<std::unique_ptr<StelorSim>> StelorSim::start(SimConfig config) {
  // Written as a negation so that a NaN rate fails along with zero and negative rates.
  if (!(config.rate > 0.0)) return fail("the rate must be positive, got {}", config.rate);
  if (config.burst == 0) return fail("the burst must hold at least one datagram");
  std::optional<sockaddr_in> initial;
  if (config.push_to) {
    const auto parsed = udp_base::parse_socket_address(*config.push_to);
    if (!parsed || parsed->ss_family != AF_INET) return fail("invalid push destination '{}'", *config.push_to);
    initial.emplace();
    std::memcpy(&*initial, &*parsed, sizeof *initial);
    // Multicast groups pass without allow_external because open_data_socket then sends multicast
    // through loopback.
    if (!config.allow_external && !is_loopback(*initial) && !is_multicast(*initial)) {
      return fail("refusing to push to {}: not a loopback address (external addresses need allow_external)",
                  *config.push_to);
    }
  }
  std::unique_ptr<CaptureReplay> replay;
  if (config.replay) {
    auto reader = CaptureReader::open(config.replay->path);
    if (!reader) return std::unexpected(reader.error());
    replay = std::make_unique<CaptureReplay>(std::move(*reader), config.replay->loop, config.rate);
  }
  auto control = bind_control_socket(config.control_addr, config.allow_external);
  if (!control) return std::unexpected(control.error());
  auto data = open_data_socket(config.allow_external);
  if (!data) return std::unexpected(data.error());
  udp_base::FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return std::unexpected(os_error(errno));

  std::unique_ptr<StelorSim> sim(new StelorSim(std::move(config)));
  sim->control_socket_ = std::move(*control);
  sim->data_socket_ = std::move(*data);
  sim->wake_ = std::move(wake);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(sim->control_socket_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  // Read back after bind because port 0 in the address lets the kernel choose a free port.
  sim->control_port_ = ntohs(bound.sin_port);
  sim->stream_ = std::make_unique<PushStream>(sim->config_, sim->firmware_, sim->memory_, sim->clock_, sim->counters_,
                                              Clock::now());
  sim->replay_ = std::move(replay);
  // When a replay is configured it is what gets pushed; stream_ still exists for status() and the
  // fault setters.
  sim->source_ = sim->replay_ ? static_cast<DatagramSource*>(sim->replay_.get()) : sim->stream_.get();
  if (sim->replay_) {
    QLOG_INFO("Software sensor listening on {}, replaying {:?} at {}x its pace", sim->control_address(),
              sim->config_.replay->path, sim->config_.rate);
  } else {
    QLOG_INFO("Software sensor {} listening on {}, pushing at {}x line rate",
              quelto_types::name(sim->config_.device.product), sim->control_address(), sim->config_.rate);
  }
  sim->initial_destination_ = initial;
  // The thread holds a raw pointer; the destructor's stop() joins it before the members it uses
  // are destroyed.
  sim->thread_ = std::thread([raw = sim.get()] { raw->run(); });
  return sim;
}

StelorSim::~StelorSim() { stop(); }

void StelorSim::stop() {
  // A later caller finds the flag already set and only joins; the first caller also writes the
  // eventfd so that a sleeping ppoll returns at once.
  if (stopping_.exchange(true)) {
    if (thread_.joinable()) thread_.join();
    return;
  }
  wake();
  if (thread_.joinable()) thread_.join();
}

std::optional<ReplayStatus> StelorSim::replay_status() const {
  if (!replay_) return std::nullopt;
  return replay_->status();
}

std::string StelorSim::control_address() const {
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(control_socket_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
  return address_text(bound);
}

void StelorSim::power_cycle(std::chrono::milliseconds off_time) {
  outages_.power_cycle(Clock::now(), off_time);
  QLOG_INFO("Power off for {} ms", off_time.count());
  wake();
}

void StelorSim::blackout(std::chrono::milliseconds duration) {
  outages_.blackout(Clock::now(), duration);
  QLOG_INFO("Blackout for {} ms: nothing sent or heard", duration.count());
  wake();
}

void StelorSim::wake() {
  const std::uint64_t one = 1;
  // Adds 1 to the eventfd counter; a nonzero counter is all that ppoll needs, so the write's
  // result is ignored.
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

void StelorSim::boot(Clock::time_point now) {
  // Rebuilds the firmware and powers on memory, clock and source, restoring the configured start
  // state; the clock restarts from zero at now.
  firmware_ = SdlFirmware(config_.initial_state, config_.initial_settings);
  memory_.power_on();
  clock_.power_on(now);
  source_->power_on(now);
  counters_.add(SimCounter::PowerCycles);
  QLOG_INFO("Power on in {}, the clock from zero", name(config_.initial_state));
}

void StelorSim::run() {
  ControlPlane control(config_, memory_, firmware_, clock_, counters_, scripted_replies_);
  PushRoute route(initial_destination_, config_.data_port, config_.allow_external);
  std::vector<std::uint8_t> buffer(kControlDatagramBytes);
  std::vector<DelayedReply> delayed;
  std::vector<PushedDatagram> out;
  out.reserve(config_.burst + 4);

  while (!stopping_.load()) {
    // step reports which outages ended since the last pass, so the reboot after a power cut
    // happens on this thread.
    const auto ended = outages_.step(Clock::now());
    if (ended.power_cut) {
      boot(Clock::now());
      // Once the sender is forgotten, the rebooted stream goes to the initial destination, or
      // nowhere, until a control packet arrives.
      route.forget_sender();
      // Replies not yet sent died with the power.
      counters_.add(SimCounter::SilencedDatagrams, delayed.size());
      delayed.clear();
    }
    if (ended.blackout) {
      counters_.add(SimCounter::Blackouts);
      QLOG_INFO("Blackout ended");
    }

    // Control first: a command or register write takes effect before the
    // next ramps go out.
    for (;;) {
      sockaddr_in sender{};
      socklen_t sender_length = sizeof sender;
      const ssize_t received = ::recvfrom(control_socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(&sender), &sender_length);
      // Any negative result ends the drain; on this non-blocking socket that includes an empty
      // queue.
      if (received < 0) break;
      // Asked for each datagram: an outage is in force from the moment it is requested.
      if (outages_.silent()) {
        counters_.add(SimCounter::UnheardDatagrams);
        continue;
      }
      // Recorded before handling, so even a datagram that gets no reply updates the push route's
      // last sender.
      route.heard_from(sender);
      auto reply = control.handle({buffer.data(), static_cast<std::size_t>(received)}, Clock::now());
      if (!reply) continue;
      // A zero delay replies at once; otherwise the reply waits in delayed until its due time, for
      // example 50 ms later for a 50 ms delay.
      if (reply->delay.count() == 0) {
        send_reply(control_socket_, sender, reply->datagram);
        counters_.add(SimCounter::RepliesSent);
      } else {
        delayed.push_back({Clock::now() + reply->delay, sender, std::move(reply->datagram)});
      }
    }
    const auto now = Clock::now();
    const bool powered = !outages_.powered_off();
    const bool silent = outages_.silent();
    // Removes every due reply, either sending it or, during an outage, counting it as silenced;
    // replies not yet due stay.
    std::erase_if(delayed, [&](const DelayedReply& reply) {
      if (reply.due > now) return false;
      if (silent) {
        counters_.add(SimCounter::SilencedDatagrams);
      } else {
        send_reply(control_socket_, reply.to, reply.datagram);
        counters_.add(SimCounter::RepliesSent);
      }
      return true;
    });

    // Switched off, the stream stands still; cut off, it runs on unheard.
    const auto destination = silent ? std::nullopt : route.destination(memory_.push_dest_ip());
    // Repeats while produce_due reports more due datagrams, taking at most burst per call; while
    // powered off, produce_due is not called at all.
    for (bool more = powered; more;) {
      out.clear();
      more = source_->produce_due(now, config_.burst, out);
      if (silent) {
        // During a blackout, datagrams are still produced and counted, as if each was sent and
        // lost.
        counters_.add(SimCounter::SilencedDatagrams, out.size());
        continue;
      }
      if (!destination || out.empty()) continue;
      const std::size_t sent = send_datagrams(data_socket_, *destination, out);
      // Only datagrams that sendmmsg accepted are counted, by opcode; the rest of a refused burst
      // is not.
      for (std::size_t i = 0; i < sent; ++i) {
        counters_.add(out[i].opcode == stelor_interface_contract::Opcode::HeartbeatMessage ? SimCounter::HeartbeatsSent
                                                                                           : SimCounter::PeaksSent);
      }
    }

    // Sleep until a burst is due, a delayed reply is due, an outage ends, a
    // control datagram arrives, or stop() or an outage wakes us.
    auto wake_at = std::min(powered ? source_->next_wake() : Clock::time_point::max(), outages_.next_end());
    for (const DelayedReply& reply : delayed) wake_at = std::min(wake_at, reply.due);
    // Clamped to between zero and one second: a past deadline polls without waiting, and a far
    // deadline still wakes the loop every second.
    const auto wait = std::clamp(wake_at - Clock::now(), Clock::duration::zero(),
                                 std::chrono::duration_cast<Clock::duration>(kLongestSleep));
    const auto wait_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timespec timeout{static_cast<time_t>(wait_ns / 1'000'000'000), static_cast<long>(wait_ns % 1'000'000'000)};
    std::array<pollfd, 2> watched = {pollfd{control_socket_.get(), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
    // The eventfd is read only when it fired, which clears it so the next ppoll can sleep; ready
    // control datagrams are read on the next pass.
    if (::ppoll(watched.data(), watched.size(), &timeout, nullptr) > 0 && (watched[1].revents & POLLIN) != 0) {
      std::uint64_t wakes = 0;
      [[maybe_unused]] const auto read = ::read(wake_.get(), &wakes, sizeof wakes);
    }
  }
}

}  // namespace quelto::stelor_sim
