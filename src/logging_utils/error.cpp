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

Error os_error(int error_number) {
  return Error(fmt::format("{} (os error {})", std::strerror(error_number), error_number));
}

}  // namespace quelto
