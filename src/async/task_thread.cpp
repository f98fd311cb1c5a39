#include "async/task_thread.h"

#include <pthread.h>

namespace quelto::async {

void TaskThread::start(const char* name) {
  thread_ = std::thread([this, name] {
    ::pthread_setname_np(::pthread_self(), name);
    context_.run();
  });
}

}  // namespace quelto::async
