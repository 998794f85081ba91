#include "base/thread.h"

#include <atomic>
#include <cstdlib>

#include "base/native_sync.h"
#include "base/signal.h"
#include "base/wait_state.h"

namespace sm {

struct ThreadRecord {
  ThreadRecord* next;
  ThreadFunction function;
  void* argument;
  ThreadFunction at_exit;
  void* at_exit_argument;
  native::ThreadHandle handle;
  // 0 while the thread runs its function; then the generation it finished in.
  std::atomic<uint32_t> stamp;
  uint32_t flag;
};

namespace {

// The end of a thread's life: at-exit function, then stamp and count. The
// stamp is the last touch of the record; a joiner may free it right after.
void finish(ThreadRecord* record) {
  if (record->at_exit) record->at_exit(record->at_exit_argument);
  WaitState* state = wait_state();
  if (!state) {
    record->stamp.store(1);
    return;
  }
  ThreadRegistry* registry = &state->registry;
  native::mutex_enter(&registry->mutex);
  registry->finished += 1;
  record->stamp.store(registry->generation.load());
  native::mutex_leave(&registry->mutex);
}

void thread_body(void* argument) {
  ThreadRecord* record = static_cast<ThreadRecord*>(argument);
  record->function(record->argument);
  // Others may be waiting for the rest of this thread's life.
  native::thread_raise_priority();
  finish(record);
}

void join(ThreadRegistry* registry, ThreadRecord* record) {
  native::ThreadHandle handle = record->handle;
  if (!native::thread_wait(handle, 0)) {
    for (;;) {
      if (!record->stamp.load()) {
        if (native::thread_wait(handle, 50)) break;
        continue;
      }
      // It finished its function but has not ended: give it a few short
      // waits, fewer when other joins advance the generation meanwhile.
      const uint32_t stamp = record->stamp.load();
      while (registry->generation.load() - stamp < 5) {
        if (native::thread_wait(handle, 10)) break;
        registry->generation.fetch_add(1);
      }
      break;
    }
  }
  // Ended without finishing normally: finish it on its behalf.
  if (!record->stamp.load() && native::thread_wait(handle, 0)) finish(record);
  native::thread_close(handle);
}

}  // namespace

int create_thread(ThreadFunction function, void* argument, ThreadFunction at_exit, void* at_exit_argument,
                  size_t stack_size) {
  WaitState* state = wait_state();
  if (!state) return 0;
  ThreadRegistry* registry = &state->registry;
  ThreadRecord* record = static_cast<ThreadRecord*>(std::calloc(1, sizeof(ThreadRecord)));
  if (!record) return 0;
  record->function = function;
  record->argument = argument;
  record->at_exit = at_exit;
  record->at_exit_argument = at_exit_argument;

  // The record is linked only once its handle exists, so that a concurrent
  // shutdown never frees a record whose handle is still being stored.
  native::ThreadHandle handle = native::thread_start(thread_body, record, stack_size);
  if (!handle) {
    std::free(record);
    return 0;
  }

  ThreadRecord* joinable = nullptr;
  native::mutex_enter(&registry->mutex);
  record->handle = handle;
  record->next = registry->head;
  registry->head = record;
  registry->live += 1;
  if (registry->finished > registry->live / 2 + 2) {
    for (ThreadRecord** link = &registry->head; *link;) {
      ThreadRecord* each = *link;
      if (each->handle && each->stamp.load()) {
        *link = each->next;
        each->next = joinable;
        joinable = each;
        registry->live -= 1;
        registry->finished -= 1;
      } else {
        link = &each->next;
      }
    }
  }
  native::mutex_leave(&registry->mutex);

  while (joinable) {
    ThreadRecord* next = joinable->next;
    join(registry, joinable);
    std::free(joinable);
    joinable = next;
  }
  return 1;
}

int create_thread(ThreadFunction function, void* argument) {
  return create_thread(function, argument, nullptr, nullptr, 0);
}

void shutdown_threads() {
  process_signal(kSignalThreadShutdown)->raise();
  if (WaitState* state = wait_state()) {
    ThreadRegistry* registry = &state->registry;
    native::mutex_enter(&registry->mutex);
    while (ThreadRecord* record = registry->head) {
      registry->head = record->next;
      registry->live -= 1;
      native::mutex_leave(&registry->mutex);
      if (record->handle) join(registry, record);
      std::free(record);
      native::mutex_enter(&registry->mutex);
      registry->finished -= 1;
    }
    native::mutex_leave(&registry->mutex);
  }
  process_signal(kSignalThreadsJoined)->raise();
}

ThreadRegistryCounts thread_registry_counts() {
  ThreadRegistryCounts counts{0, 0};
  if (WaitState* state = wait_state()) {
    native::mutex_enter(&state->registry.mutex);
    counts.live = state->registry.live;
    counts.finished = state->registry.finished;
    native::mutex_leave(&state->registry.mutex);
  }
  return counts;
}

}  // namespace sm
