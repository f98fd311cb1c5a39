/*
 * Names, creates and opens recording files. resolve_output_path builds a name from the configured
 * path, a local start-time stamp and a file number. create_output_file makes a missing directory,
 * then opens the file through open_regular_file with O_EXCL or O_TRUNC and hands the descriptor to
 * LogFile. open_recording opens read-only the same way. Because every open goes through
 * open_regular_file, kRecordingsAreRegular is appended to any refusal of a non-regular file.
 */
#include "file_utils/filename_utils.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <filesystem>

#include "ffi_utils/path_text.h"
#include "file_utils/regular_file.h"
#include "logging_utils/log.h"

namespace quelto::file_utils {
namespace {

constexpr std::string_view kRecordingsAreRegular = ".qlto recordings are regular files";

}  // namespace

std::string resolve_output_path(const OutputNaming& naming, std::uint32_t index, std::time_t started) {
  const std::filesystem::path output(naming.output_path);
  std::string name = output.stem().string();
  if (naming.timestamp_filename) {
    std::tm local{};
    ::localtime_r(&started, &local);
    // The stamp has fifteen characters, which leaves room for the terminator in 32.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    name += "_";
    name += stamp;
  }
  // Example: output_path "out/run.qlto", numbered, index 7 gives "out/run.007.qlto"; an index
  // above 999 keeps all its digits.
  if (naming.numbered) name += fmt::format(".{:03}", index);
  name += output.extension().string();  // with its dot, or nothing
  const std::filesystem::path directory = output.has_parent_path() ? output.parent_path() : ".";
  return (directory / name).string();
}

Result<recording_utils::LogFile> create_output_file(const std::string& path, bool overwrite, std::size_t buffer_size) {
  if (auto checked = ffi_utils::check_path_text(path); !checked) return std::unexpected(checked.error());
  const std::filesystem::path file(path);
  const std::filesystem::path directory = file.has_parent_path() ? file.parent_path() : ".";
  std::error_code exists_error;
  if (!std::filesystem::exists(directory, exists_error)) {
    QLOG_WARN("Output directory does not exist. Creating: {:?}", directory.string());
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
      return fail_with_cause("Failed to create output directory", os_error(error.value(), directory.string()));
    }
  }
  // O_EXCL makes open fail with EEXIST on an existing file, which is reported below as a refusal;
  // O_TRUNC empties the file instead.
  const int flags = O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL);
  const auto fd = open_regular_file(path, flags, kRecordingsAreRegular, 0666);
  if (!fd) {
    // errno still holds open(2)'s code here because open_regular_file restores it after a failed
    // open.
    if (errno == EEXIST) {
      return std::unexpected(Error(fmt::format("output file {:?} already exists — refusing to overwrite it", path),
                                   OsFailure{EEXIST, path}));
    }
    return fail_with_cause("Failed to create output file", fd.error());
  }
  return recording_utils::LogFile::adopt(*fd, "wb", buffer_size);
}

Result<recording_utils::LogFile> open_recording(const std::string& path) {
  const auto fd = open_regular_file(path, O_RDONLY, kRecordingsAreRegular);
  if (!fd) return std::unexpected(fd.error());
  return recording_utils::LogFile::adopt(*fd, "rb");
}

}  // namespace quelto::file_utils
