#pragma once
// Opening a file that must be a regular file (a recording, a configuration).
// A FIFO would block the open until a writer comes, and a device can block a
// read or never end; so the open never waits, and anything but a regular
// file is refused with a message naming the path and what it is. A path with
// a NUL byte is refused before the OS sees it. Any thread.

#include <string_view>

#include "logging_utils/error.h"

namespace quelto::file_utils {

// Opens `path` with open(2) `flags` (and `permissions` when creating) and
// returns the descriptor, in blocking mode, for the caller to own. Anything
// but a regular file fails with "{path:?} is a FIFO, not a regular file",
// followed by " — {why}" when `why` is given. When open(2) itself fails,
// errno keeps its error.
Result<int> open_regular_file(std::string_view path, int flags, std::string_view why = {}, unsigned permissions = 0);

}  // namespace quelto::file_utils
