/*
 * Walks error chains through cause pointers from this level down, both for the joined text and for
 * the nearest OS failure, and turns an errno into a message carrying its OsFailure.
 */
#include "logging_utils/error.h"

#include <fmt/format.h>

#include <cstring>

namespace quelto {

std::string Error::to_string() const {
  std::string text = message_;
  for (const Error* cause = cause_.get(); cause != nullptr; cause = cause->cause()) {
    text += ": ";
    text += cause->message();
  }
  return text;
}

const OsFailure* Error::os_failure() const {
  for (const Error* level = this; level != nullptr; level = level->cause()) {
    if (level->os_) return &*level->os_;
  }
  return nullptr;
}

Error os_error(int error_number, std::string path) {
  return Error(fmt::format("{} (os error {})", std::strerror(error_number), error_number),
               OsFailure{error_number, std::move(path)});
}

}  // namespace quelto
