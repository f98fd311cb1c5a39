#include "udp_base/os_call_faults.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

extern "C" void* __libc_malloc(std::size_t size);

namespace {

std::atomic<int> g_double_closes{0};
std::atomic<std::size_t> g_failing_malloc_size{0};

}  // namespace

extern "C" int close(int fd) {
  const long result = ::syscall(SYS_close, fd);
  if (result != 0 && errno == EBADF) g_double_closes.fetch_add(1);
  return static_cast<int>(result);
}

// A sanitizer's runtime owns malloc(): a stand-in here would pass it memory
// it never allocated (and runs before the runtime is ready), so the
// allocation fault exists only in plain builds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define QUELTO_MALLOC_FAULTS 1
extern "C" void* malloc(std::size_t size) {
  std::size_t failing = size;
  if (size != 0 && g_failing_malloc_size.compare_exchange_strong(failing, 0)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
#endif

namespace quelto::test_support {

int double_closes() { return g_double_closes.load(); }
void reset_close_audit() { g_double_closes.store(0); }
void fail_next_malloc_of(std::size_t size) { g_failing_malloc_size.store(size); }
#if defined(QUELTO_MALLOC_FAULTS)
bool malloc_faults_available() { return true; }
#else
bool malloc_faults_available() { return false; }
#endif

}  // namespace quelto::test_support
