#include "async/notifier.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <asio/buffer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quelto::async {
namespace {

int open_event() {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Out of descriptors (EMFILE, ENFILE) or memory: the one who wanted the
  // notifier decides what that failure means.
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create an eventfd");
  return fd;
}

}  // namespace

Notifier::Notifier(const asio::any_io_executor& executor) : event_(executor) {
  const int fd = open_event();
  asio::error_code error;
  event_.assign(fd, error);
  if (error) {
    ::close(fd);
    throw std::system_error(error, "cannot watch an eventfd");
  }
}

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
