#pragma once
// LogFile: an open .qlto file (a C stdio stream with a buffer it owns, of
// the size it was opened with), closed when dropped. Offsets are 64-bit
// throughout, so files beyond 4 GiB work. It adopts a descriptor opened by
// file_utils, which opens only regular files: a recording needs seeks. One
// user at a time.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "logging_utils/error.h"

namespace quelto::recording_utils {

inline constexpr std::size_t kFileBufferSize = 8192;

class LogFile {
 public:
  // Takes over an open descriptor; `mode` as for fdopen ("wb", "rb").
  // Precondition: buffer_size >= 1.
  static Result<LogFile> adopt(int fd, const char* mode, std::size_t buffer_size = kFileBufferSize);

  // Writes everything, or fails.
  Result<void> write(std::span<const std::uint8_t> bytes);
  // Reads up to bytes.size(); fewer only at the end of the file.
  Result<std::size_t> read(std::span<std::uint8_t> bytes);
  Result<void> flush();
  Result<void> seek(std::uint64_t offset);
  Result<void> skip(std::uint64_t bytes);
  // Forgets buffered bytes not yet written, cuts the file to `length` bytes
  // and goes on writing there: how a writer takes back a torn write.
  Result<void> truncate_to(std::uint64_t length);
  // The file's length, when the file system can tell.
  std::optional<std::uint64_t> length() const;
  // Flushes and closes; the file is then gone whether or not it failed.
  Result<void> close();

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  LogFile(std::FILE* file, std::size_t buffer_size);

  // The stream's buffer: stdio ignores a requested size unless it is given
  // the buffer. Declared first so that it outlives the stream.
  std::unique_ptr<char[]> buffer_;
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace quelto::recording_utils
