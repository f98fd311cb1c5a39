#include "recording_utils/log_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "ffi_utils/path_text.h"

namespace quelto::recording_utils {
namespace {

std::string_view kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "special file";
}

std::unexpected<Error> not_regular(const std::string& path, mode_t mode) {
  std::string message =
      fmt::format("{:?} is a {}, not a regular file — .qlto recordings are regular files", path, kind_of(mode));
  if (S_ISDIR(mode)) return fail_with_cause(std::move(message), os_error(EISDIR, path));
  return fail(std::move(message));
}

}  // namespace

LogFile::LogFile(std::FILE* file, std::size_t buffer_size)
    : buffer_(std::make_unique_for_overwrite<char[]>(buffer_size)), file_(file) {
  std::setvbuf(file, buffer_.get(), _IOFBF, buffer_size);
}

Result<LogFile> LogFile::adopt(int fd, const char* mode, std::size_t buffer_size) {
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error(error));
  }
  return LogFile(file, buffer_size);
}

Result<int> LogFile::open_regular(const std::string& path, int flags, unsigned permissions) {
  // Non-blocking: opening a FIFO would otherwise wait for its other end.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, permissions);
  struct stat status {};
  if (fd < 0) {
    const int error = errno;
    // ENXIO: a FIFO without a reader, or a device without its driver.
    if (error == ENXIO && ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
      return not_regular(path, status.st_mode);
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
    return not_regular(path, status.st_mode);
  }
  // A regular file never blocks; the stream above it expects plain blocking I/O all the same.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<LogFile> LogFile::open_for_reading(const std::string& path) {
  if (auto checked = ffi_utils::check_path_text(path); !checked) return std::unexpected(checked.error());
  const auto fd = open_regular(path, O_RDONLY);
  if (!fd) return std::unexpected(fd.error());
  return adopt(*fd, "rb");
}

Result<void> LogFile::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) return std::unexpected(os_error(errno));
  return {};
}

Result<std::size_t> LogFile::read(std::span<std::uint8_t> bytes) {
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file_.get());
  if (got < bytes.size() && std::ferror(file_.get())) {
    const int error = errno;
    std::clearerr(file_.get());
    return std::unexpected(os_error(error));
  }
  std::clearerr(file_.get());  // a later read past an end that has since grown still works
  return got;
}

Result<void> LogFile::flush() {
  if (std::fflush(file_.get()) != 0) return std::unexpected(os_error(errno));
  return {};
}

Result<void> LogFile::seek(std::uint64_t offset) {
  if (::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return std::unexpected(os_error(errno));
  return {};
}

Result<void> LogFile::skip(std::uint64_t bytes) {
  if (::fseeko(file_.get(), static_cast<off_t>(bytes), SEEK_CUR) != 0) return std::unexpected(os_error(errno));
  return {};
}

Result<void> LogFile::truncate_to(std::uint64_t length) {
  ::__fpurge(file_.get());
  std::clearerr(file_.get());
  if (::ftruncate(::fileno(file_.get()), static_cast<off_t>(length)) != 0) return std::unexpected(os_error(errno));
  return seek(length);
}

std::optional<std::uint64_t> LogFile::length() const {
  struct stat status {};
  if (::fstat(::fileno(file_.get()), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

Result<void> LogFile::close() {
  std::FILE* file = file_.release();
  if (std::fclose(file) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace quelto::recording_utils
