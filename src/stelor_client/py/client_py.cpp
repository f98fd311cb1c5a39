#include <fmt/format.h>
#include <pybind11/stl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "ffi_utils/py/py_args.h"
#include "ffi_utils/py/py_wait.h"
#include "quelto_api_docs.h"
#include "quelto_types/py/quelto_types_py.h"
#include "stelor_client/py/stelor_client_py.h"
#include "stelor_client/stelor_client_handle.h"

namespace quelto::stelor_client {
namespace {

namespace pyb = pybind11;
namespace docs = py_docs::StelorClient;
using quelto_types::PyQueltoFrame;
using quelto_types::SdlStatus;
using stelor_interface_contract::SdlCommand;

// How often the waits look: for a stop or a signal, for the next frame, and
// for an SDL command's outcome.
constexpr std::chrono::milliseconds kShutdownPollInterval{20};
constexpr std::chrono::milliseconds kFramePollInterval{2};
constexpr std::chrono::milliseconds kSdlPollInterval{10};

// Ends a wait whose pause a signal handler interrupted, with its exception.
void pause_or_raise(std::chrono::milliseconds pause) {
  if (!ffi_utils::py::pause_for(pause)) throw pyb::error_already_set();
}

// A started client consumes Ctrl-C (and the other termination signals), so
// Python's own handler never sees it: a wait for something other than the
// shutdown ends as Ctrl-C would have ended it.
[[noreturn]] void raise_keyboard_interrupt() {
  PyErr_SetNone(PyExc_KeyboardInterrupt);
  throw pyb::error_already_set();
}

// A failed operation as RuntimeError with its whole error chain.
template <class T>
void raise_on_error(const Result<T>& result) {
  if (!result) throw std::runtime_error(result.error().to_string());
}

// The Python client. Every call reaches the client with the interpreter lock
// released and the client's own lock held, so that a call on one thread
// (stop) can end another thread's wait (wait_for_shutdown, iteration), and
// no call ever holds the interpreter while the client works. Waits hold
// neither lock between their looks. The client's threads never call into
// Python.
class PyStelorClient {
 public:
  explicit PyStelorClient(std::unique_ptr<StelorClientHandle> handle) : handle_(std::move(handle)) {}

  // Runs body(handle) under the client lock, with the interpreter lock released.
  template <class Body>
  auto locked(Body body) {
    pyb::gil_scoped_release unlocked;
    const std::lock_guard lock(mutex_);
    return body(*handle_);
  }

  void start() {
    const auto started = locked([](StelorClientHandle& h) { return h.start(); });
    if (!started) {
      throw std::runtime_error(fmt::format("Failed to start StelorClient: {}", started.error().to_string()));
    }
  }

  void stop() {
    locked([](StelorClientHandle& h) { h.stop(); });
  }

  bool is_running() {
    return locked([](StelorClientHandle& h) { return h.is_running(); });
  }

  void wait_for_shutdown() {
    while (is_running()) pause_or_raise(kShutdownPollInterval);
  }

  void wait_for_heartbeat() {
    const auto deadline = std::chrono::steady_clock::now() + kHeartbeatWait;
    while (!locked([](StelorClientHandle& h) { return h.heard_heartbeat(); })) {
      if (std::chrono::steady_clock::now() > deadline) {
        throw std::runtime_error(no_heartbeat_error(kHeartbeatWait).to_string());
      }
      pause_or_signal(kHeartbeatPollInterval);
    }
  }

  std::optional<PyQueltoFrame> try_receive_frame() {
    auto frame = locked([](StelorClientHandle& h) { return h.try_receive_frame(); });
    if (!frame) return std::nullopt;
    return PyQueltoFrame{std::move(*frame)};
  }

  // The next frame, waiting for it while the client runs; none once it has
  // stopped (or was never started) and every buffered frame is taken.
  PyQueltoFrame next_frame() {
    for (;;) {
      auto [frame, running] = locked([](StelorClientHandle& h) {
        auto next = h.try_receive_frame();
        const bool running = h.is_running();
        return std::pair(std::move(next), running);
      });
      if (frame) return PyQueltoFrame{std::move(*frame)};
      if (!running) throw pyb::stop_iteration();
      pause_or_raise(kFramePollInterval);
    }
  }

  SdlStatus send_sdl(const SdlCommand& command) {
    return locked([&](StelorClientHandle& h) { return h.client().sdl().send_sdl_orchestrated(command); });
  }

  SdlStatus poll_sdl() {
    return locked([](StelorClientHandle& h) { return h.client().sdl().poll_sdl(); });
  }

  // Sends, then polls until the command ends, which the manager's time-out
  // bounds. A signal ends the wait with the command still in flight;
  // poll_sdl() tells how it ends.
  SdlStatus send_sdl_blocking(const SdlCommand& command) {
    SdlStatus status = send_sdl(command);
    while (status == SdlStatus::Pending) {
      pause_or_signal(kSdlPollInterval);
      status = poll_sdl();
    }
    return status;
  }

  // Calibrations block for as long as they take, with the client lock held:
  // other calls on the client wait for them.
  void ensure_idle_for_calibration() {
    raise_on_error(locked([](StelorClientHandle& h) { return h.client().ensure_idle_for_calibration(); }));
  }
  void apply_default_background_noise() {
    raise_on_error(locked([](StelorClientHandle& h) { return h.client().apply_default_background_noise(); }));
  }
  void refine_background_noise(std::optional<std::uint32_t> iterations) {
    raise_on_error(locked([&](StelorClientHandle& h) { return h.client().refine_background_noise(iterations); }));
  }

  void start_diagnostic_capture(const std::string& path, bool overwrite) {
    raise_on_error(locked([&](StelorClientHandle& h) { return h.client().start_diagnostic_capture(path, overwrite); }));
  }
  void stop_diagnostic_capture() {
    locked([](StelorClientHandle& h) { h.client().stop_diagnostic_capture(); });
  }
  bool is_diagnostic_capturing() {
    return locked([](StelorClientHandle& h) { return h.client().is_diagnostic_capturing(); });
  }
  std::optional<std::string> diagnostic_capture_error() {
    return locked([](StelorClientHandle& h) { return h.client().diagnostic_capture_error(); });
  }

  quelto_types::SensorState sensor_state() {
    return locked(
        [](StelorClientHandle& h) { return quelto_types::SensorState::from_raw(h.client().sensor_state_raw()); });
  }
  quelto_types::TimeSyncState time_sync_state() {
    return locked([](StelorClientHandle& h) { return h.client().time_sync_state(); });
  }
  quelto_types::CommsHealth comms_health() {
    return locked([](StelorClientHandle& h) { return h.client().comms_health(); });
  }
  quelto_types::SessionState session() {
    return locked([](StelorClientHandle& h) { return h.client().session_state(); });
  }

 private:
  // A pause of a wait that a termination signal the client consumed ends
  // with KeyboardInterrupt, like any signal handler that raises.
  void pause_or_signal(std::chrono::milliseconds pause) {
    pause_or_raise(pause);
    if (locked([](StelorClientHandle& h) { return h.client().termination_signal_received(); })) {
      raise_keyboard_interrupt();
    }
  }

  std::unique_ptr<StelorClientHandle> handle_;
  std::mutex mutex_;
};

std::unique_ptr<PyStelorClient> make_client(pyb::object config) {
  if (!pyb::isinstance<StelorConfig>(config)) ffi_utils::py::throw_type_error("config", "expected a StelorConfig");
  StelorConfig copy = config.cast<const StelorConfig&>();
  auto handle = [&] {
    pyb::gil_scoped_release unlocked;
    return StelorClientHandle::create(std::move(copy));
  }();
  if (!handle) throw std::runtime_error(fmt::format("Failed to create StelorClient: {}", handle.error().to_string()));
  return std::make_unique<PyStelorClient>(std::move(*handle));
}

// The command argument, copied while the interpreter lock still guards it.
SdlCommand command_arg(pyb::object cmd) { return stelor_interface_contract::sdl_command_arg(cmd, "cmd"); }

}  // namespace

void register_client(pyb::module_& module) {
  using Client = PyStelorClient;
  pyb::class_<Client>(module, "StelorClient", docs::class_doc)
      .def(pyb::init(&make_client), pyb::arg("config"), docs::dunder_init)
      .def("start", &Client::start, docs::start)
      .def("stop", &Client::stop, docs::stop)
      .def("is_running", &Client::is_running, docs::is_running)
      .def("wait_for_shutdown", &Client::wait_for_shutdown, docs::wait_for_shutdown)
      .def("try_receive_frame", &Client::try_receive_frame, docs::try_receive_frame)
      .def("sensor_state", &Client::sensor_state, docs::sensor_state)
      .def("time_sync_state", &Client::time_sync_state, docs::time_sync_state)
      .def("comms_health", &Client::comms_health, docs::comms_health)
      .def("session", &Client::session, docs::session)
      .def("wait_for_heartbeat", &Client::wait_for_heartbeat, docs::wait_for_heartbeat)
      .def(
          "send_sdl", [](Client& self, pyb::object cmd) { return self.send_sdl(command_arg(cmd)); }, pyb::arg("cmd"),
          docs::send_sdl)
      .def("poll_sdl", &Client::poll_sdl, docs::poll_sdl)
      .def(
          "send_sdl_blocking", [](Client& self, pyb::object cmd) { return self.send_sdl_blocking(command_arg(cmd)); },
          pyb::arg("cmd"), docs::send_sdl_blocking)
      .def("ensure_idle_for_calibration", &Client::ensure_idle_for_calibration, docs::ensure_idle_for_calibration)
      .def("apply_default_background_noise", &Client::apply_default_background_noise,
           docs::apply_default_background_noise)
      .def(
          "refine_background_noise",
          [](Client& self, pyb::object iterations) {
            std::optional<std::uint32_t> count;
            if (!iterations.is_none()) count = ffi_utils::py::int_arg<std::uint32_t>(iterations, "iterations");
            self.refine_background_noise(count);
          },
          pyb::arg("iterations") = pyb::none(), docs::refine_background_noise)
      .def(
          "start_diagnostic_capture",
          [](Client& self, pyb::object path, pyb::object overwrite) {
            self.start_diagnostic_capture(ffi_utils::py::path_arg(path, "path"),
                                          ffi_utils::py::bool_arg_or(overwrite, "overwrite", false));
          },
          pyb::arg("path"), pyb::arg("overwrite") = pyb::none(), docs::start_diagnostic_capture)
      .def("stop_diagnostic_capture", &Client::stop_diagnostic_capture, docs::stop_diagnostic_capture)
      .def("is_diagnostic_capturing", &Client::is_diagnostic_capturing, docs::is_diagnostic_capturing)
      .def("diagnostic_capture_error", &Client::diagnostic_capture_error, docs::diagnostic_capture_error)
      .def(
          "__enter__",
          [](pyb::object self) {
            self.cast<Client&>().start();
            return self;
          },
          docs::dunder_enter)
      .def(
          "__exit__",
          [](Client& self, pyb::object, pyb::object, pyb::object) {
            self.stop();
            return false;
          },
          pyb::arg("exc_type"), pyb::arg("exc_val"), pyb::arg("exc_tb"), docs::dunder_exit)
      .def(
          "__iter__", [](pyb::object self) { return self; }, docs::dunder_iter)
      .def("__next__", &Client::next_frame, docs::dunder_next);
}

}  // namespace quelto::stelor_client
