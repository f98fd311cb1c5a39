/*
 * Runs the io_context on its own thread, which is named on entry, until the context runs out of
 * work.
 */
#include "async/task_thread.h"

#include <pthread.h>

#include <string>

namespace quelto::async {

void name_this_thread(std::string_view name) {
  // Cut to 15 characters, because Linux refuses longer thread names.
  const std::string kept(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

void TaskThread::start(const char* name) {
  // The name pointer is read on the new thread, so its text must still exist then.
  thread_ = std::thread([this, name] {
    name_this_thread(name);
    context_.run();
  });
}

}  // namespace quelto::async
