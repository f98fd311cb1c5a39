/*
 * Adapts a started client's links to the calibration library's port and runs whole calibrations
 * synchronously. Mask writes become a bulk-writer callback over a copy of the register-IO handle.
 * State changes become an attempt callback that drives the SDL manager through the exclusive path.
 * Settling is a timer wait, and noise capture reads the peak-dump tap. run_calibration blocks
 * until the calibration coroutine finishes and turns any escaping exception into an error result.
 */
#include "stelor_client/client_calibration.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <exception>

#include "logging_utils/log.h"
#include "stelor_calibration/calibration_transition.h"
#include "stelor_calibration/mask_writer.h"
#include "stelor_client/exclusive_command.h"

namespace quelto::stelor_client {
namespace {

using quelto_types::SdlStatus;
using stelor_interface_contract::SdlCommand;
using stelor_interface_contract::SdlState;

// The actor's bulk write, which always begins at word 0, as masks do.
asio::awaitable<Result<void>> write_from_start(stelor_register_io::RegisterIoHandle io,
                                               stelor_interface_contract::RamDescriptor ram, std::uint32_t word_offset,
                                               std::span<const std::uint8_t> words, bool verify) {
  // Masks are written whole from word 0, so any other offset is refused here, because
  // ram_write_bulk takes no offset to pass it on to.
  if (word_offset != 0) co_return fail("bulk RAM writes start at word 0, not {}", word_offset);
  co_return co_await io.ram_write_bulk(ram, words, verify);
}

}  // namespace

asio::awaitable<Result<void>> ClientCalibrationPort::write_masks(const stelor_calibration::ChannelMasks& masks) {
  // A stopped or observer-only client lends no handle, and the check keeps the dereference below
  // off an empty optional.
  if (!links_.register_io) co_return fail("register-IO actor not running; call start() first");
  // The init-capture copies the handle into the writer, so the callback does not depend on links_
  // staying unchanged while the library holds it.
  const stelor_calibration::RamBulkWriter write_ram =
      [io = *links_.register_io](const stelor_interface_contract::RamDescriptor& ram, std::uint32_t word_offset,
                                 std::span<const std::uint8_t> words,
                                 bool verify) { return write_from_start(io, ram, word_offset, words, verify); };
  co_return co_await stelor_calibration::write_masks(masks, write_ram);
}

asio::awaitable<Result<void>> ClientCalibrationPort::transition_to(SdlState state) {
  // Each attempt captures this and drives one command to its end through
  // send_exclusive/poll_exclusive, bypassing the refusal the application's sends get during a
  // calibration.
  const stelor_calibration::SdlAttempt attempt = [this](const SdlCommand& command) {
    return drive_exclusive(*links_.sdl, command);
  };
  co_return co_await stelor_calibration::transition_to(state, attempt);
}

asio::awaitable<void> ClientCalibrationPort::settle() { co_await sleep_for(links_.timing.settle); }

asio::awaitable<stelor_calibration::NoiseCapture> ClientCalibrationPort::capture_noise() {
  co_return co_await stelor_calibration::capture_noise(*links_.peak_dump, links_.timing.capture);
}

Result<std::string> run_calibration(std::string_view kind, const std::optional<asio::any_io_executor>& runtime,
                                    asio::awaitable<Result<std::string>> calibration) {
  Result<std::string> outcome;
  try {
    if (runtime) {
      // A fresh strand serialises the task, and get() blocks this thread; an exception thrown
      // inside the coroutine is rethrown by get() and caught below.
      outcome = asio::co_spawn(asio::make_strand(*runtime), std::move(calibration), asio::use_future).get();
    } else {
      // With no runtime, a private io_context runs the task on this thread, and run() returns once
      // nothing is left on it.
      asio::io_context caller;
      auto result = asio::co_spawn(caller, std::move(calibration), asio::use_future);
      caller.run();
      outcome = result.get();
    }
  } catch (const std::exception& failure) {
    outcome = fail("background-noise calibration ({}) ended by an exception: {}", kind, failure.what());
  }
  // Only successes are logged here; failures go back to the caller unlogged.
  if (outcome) QLOG_INFO("background-noise calibration ({}): {}", kind, *outcome);
  return outcome;
}

Result<void> ensure_idle(ClientSdl& sdl) {
  // Building the Idle command can itself fail, and its error is passed on unchanged.
  const auto command = stelor_calibration::calibration_command(SdlState::Idle);
  if (!command) return std::unexpected(command.error());
  // This goes through the application's path, so while a calibration or restore holds the manager
  // it is refused with PreviousCommandPending.
  const SdlStatus status = sdl.send_sdl_blocking(*command);
  if (status != SdlStatus::Applied) {
    return fail("failed to reach Idle (SDL status: {})", quelto_types::display_text(status));
  }
  return {};
}

}  // namespace quelto::stelor_client
