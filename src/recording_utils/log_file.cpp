/*
 * Wraps a stdio stream around an adopted descriptor and reports each failure as an OS error taken
 * from errno. Reads clear the stream's end flag so a file that grows can be read further, and
 * truncate_to drops buffered bytes before cutting the file.
 */
#include "recording_utils/log_file.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quelto::recording_utils {

LogFile::LogFile(std::FILE* file, std::size_t buffer_size)
    : buffer_(std::make_unique_for_overwrite<char[]>(buffer_size)), file_(file) {
  // setvbuf has to come before any other operation on the stream, hence here, straight after
  // fdopen.
  std::setvbuf(file, buffer_.get(), _IOFBF, buffer_size);
}

Result<LogFile> LogFile::adopt(int fd, const char* mode, std::size_t buffer_size) {
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    // errno is saved before close can change it; the descriptor is closed so a failed adoption
    // does not leak it.
    const int error = errno;
    ::close(fd);
    return std::unexpected(os_error(error));
  }
  return LogFile(file, buffer_size);
}

Result<void> LogFile::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) return std::unexpected(os_error(errno));
  return {};
}

Result<std::size_t> LogFile::read(std::span<std::uint8_t> bytes) {
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file_.get());
  // A short count alone means end of file; only the stream's error flag makes it a failure.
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
  // Pipes and other non-regular files have no usable size, so their length is unknown.
  if (::fstat(::fileno(file_.get()), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

Result<void> LogFile::close() {
  // Released first so the Closer does not fclose the stream a second time.
  std::FILE* file = file_.release();
  if (std::fclose(file) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace quelto::recording_utils
