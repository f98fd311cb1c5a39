/*
 * Drives one SDL command through the client's exclusive calls and supplies the timer sleep used
 * between polls and for calibration settling. Waiting suspends the task on its executor instead of
 * blocking a thread.
 */
#include "stelor_client/exclusive_command.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quelto::stelor_client {
namespace {

using quelto_types::SdlStatus;

constexpr auto kStatePollInterval = std::chrono::milliseconds(50);

}  // namespace

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<Result<SdlStatus>> drive_exclusive(ClientSdl& sdl, stelor_interface_contract::SdlCommand command) {
  const auto sent = sdl.send_exclusive(command);
  if (!sent) co_return std::unexpected(sent.error());
  SdlStatus status = *sent;
  if (status == SdlStatus::SendFailed || status == SdlStatus::CommandBuildFailed) {
    co_return fail("could not send the SDL command: {}", quelto_types::display_text(status));
  }
  // There is no deadline here: the loop ends once the manager stops reporting Pending.
  while (status == SdlStatus::Pending) {
    co_await sleep_for(kStatePollInterval);
    status = sdl.poll_exclusive();
  }
  co_return status;
}

}  // namespace quelto::stelor_client
