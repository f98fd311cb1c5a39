#include "file_utils/filename_utils.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <filesystem>

#include "logging_utils/log.h"

namespace quelto::file_utils {

std::string resolve_output_path(const OutputNaming& naming, std::uint32_t index, std::time_t started) {
  const std::filesystem::path output(naming.output_path);
  std::string name = output.stem().string();
  if (naming.timestamp_filename) {
    std::tm local{};
    ::localtime_r(&started, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    name += "_";
    name += stamp;
  }
  if (naming.numbered) name += fmt::format(".{:03}", index);
  name += output.extension().string();  // with its dot, or nothing
  const std::filesystem::path directory = output.has_parent_path() ? output.parent_path() : ".";
  return (directory / name).string();
}

Result<recording_utils::LogFile> create_output_file(const std::string& path, bool overwrite, std::size_t buffer_size) {
  const std::filesystem::path file(path);
  const std::filesystem::path directory = file.has_parent_path() ? file.parent_path() : ".";
  std::error_code exists_error;
  if (!std::filesystem::exists(directory, exists_error)) {
    QLOG_WARN("Output directory does not exist. Creating: {:?}", directory.string());
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return fail_with_cause("Failed to create output directory", os_error(error.value()));
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return fail("output file {:?} already exists — refusing to overwrite it", path);
    return fail_with_cause("Failed to create output file", os_error(errno));
  }
  return recording_utils::LogFile::adopt(fd, "wb", buffer_size);
}

}  // namespace quelto::file_utils
