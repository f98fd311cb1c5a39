#include "file_utils/regular_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ffi_utils/path_text.h"

namespace quelto::file_utils {
namespace {

std::string_view kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "special file";
}

std::unexpected<Error> not_regular(const std::string& path, mode_t mode, std::string_view why) {
  std::string message = fmt::format("{:?} is a {}, not a regular file", path, kind_of(mode));
  if (!why.empty()) message += fmt::format(" — {}", why);
  if (S_ISDIR(mode)) return fail_with_cause(std::move(message), os_error(EISDIR, path));
  return fail(std::move(message));
}

}  // namespace

Result<int> open_regular_file(std::string_view path_text, int flags, std::string_view why, unsigned permissions) {
  if (auto checked = ffi_utils::check_path_text(path_text); !checked) return std::unexpected(checked.error());
  const std::string path(path_text);
  // Non-blocking: opening a FIFO would otherwise wait for its other end.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, permissions);
  struct stat status {};
  if (fd < 0) {
    const int error = errno;
    // ENXIO: a FIFO without a reader, or a device without its driver.
    if (error == ENXIO && ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      return not_regular(path, status.st_mode, why);
    }
    auto failure = std::unexpected(os_error(error, path));
    errno = error;
    return failure;
  }
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error(error, path));
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return not_regular(path, status.st_mode, why);
  }
  // A regular file never blocks; its users expect plain blocking I/O all the same.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace quelto::file_utils
