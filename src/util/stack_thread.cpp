/*
 * Runs f on a new pthread with the given stack size and joins it before returning.
 */
#include "util/stack_thread.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstring>

namespace tarvo {

Status run_with_stack(size_t stack_bytes, std::function<void()> f) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return err(std::strerror(e));
  if (int e = pthread_attr_setstacksize(&attr, stack_bytes); e != 0) {
    pthread_attr_destroy(&attr);
    return err(std::strerror(e));
  }
  pthread_t t;
  // f is passed by address, not copied to the heap; the join below keeps it alive until the thread
  // ends.
  int e = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
      },
      &f);
  pthread_attr_destroy(&attr);
  if (e != 0) return err(std::strerror(e));
  pthread_join(t, nullptr);
  return Status();
}

}  // namespace tarvo
