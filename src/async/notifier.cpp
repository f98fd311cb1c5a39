#include "async/notifier.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <asio/buffer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "logging_utils/log.h"

namespace quelto::async {
namespace {

int open_event() {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    // Out of descriptors: the library treats exhausted resources like exhausted memory.
    QLOG_ERROR("cannot create an eventfd: {}", std::strerror(errno));
    std::abort();
  }
  return fd;
}

}  // namespace

Notifier::Notifier(const asio::any_io_executor& executor) : event_(executor, open_event()) {}

void Notifier::notify() {
  const std::uint64_t one = 1;
  // Adds to the counter; several notifies still make one wake-up.
  [[maybe_unused]] const ssize_t written = ::write(event_.native_handle(), &one, sizeof one);
}

asio::awaitable<void> Notifier::wait() {
  // Reading resets the counter: however many notifies came, one wake-up.
  std::uint64_t count = 0;
  co_await event_.async_read_some(asio::buffer(&count, sizeof count), asio::use_awaitable);
}

}  // namespace quelto::async
