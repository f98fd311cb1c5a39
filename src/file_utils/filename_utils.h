#pragma once
// Files of a recording: the name of each output file (the recording's start
// time and a file number inserted before the extension when asked for), its
// creation, with missing directories made and existing files kept unless
// overwriting is allowed, and the opening of a recording to read. Only
// regular files are created or opened (see regular_file.h).

#include <cstdint>
#include <ctime>
#include <string>

#include "logging_utils/error.h"
#include "recording_utils/log_file.h"

namespace quelto::file_utils {

struct OutputNaming {
  std::string output_path;  // its directory, stem and extension name every file
  bool timestamp_filename = false;
  bool numbered = false;  // a per-file limit splits the recording into numbered files
};

// File `index` of a recording started at `started` (rendered in local time):
// dir/stem[_YYYYmmdd_HHMMSS][.NNN][.ext], dir "." when the path has none.
std::string resolve_output_path(const OutputNaming& naming, std::uint32_t index, std::time_t started);

// Creates `path` for writing (0666 before the umask), making its directory
// first if needed (with a warning). Without `overwrite` an existing file is
// refused; with it, only a regular file is replaced (a FIFO or a device is
// refused at once instead of waited on). The file writes through a buffer of
// `buffer_size` bytes.
Result<recording_utils::LogFile> create_output_file(const std::string& path, bool overwrite,
                                                    std::size_t buffer_size = recording_utils::kFileBufferSize);

// Opens the recording at `path` for reading.
Result<recording_utils::LogFile> open_recording(const std::string& path);

}  // namespace quelto::file_utils
