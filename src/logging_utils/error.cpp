#include "logging_utils/error.h"

namespace quelto {

std::string Error::to_string() const {
  std::string text = message_;
  for (const Error* cause = cause_.get(); cause != nullptr; cause = cause->cause()) {
    text += ": ";
    text += cause->message();
  }
  return text;
}

}  // namespace quelto
