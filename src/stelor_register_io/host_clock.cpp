#include "stelor_register_io/host_clock.h"

#include <chrono>

namespace quelto::stelor_register_io {

HostNanos host_now_ns() {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return since_epoch.count() > 0 ? static_cast<HostNanos>(since_epoch.count()) : 0;
}

}  // namespace quelto::stelor_register_io
