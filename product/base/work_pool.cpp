#include "base/work_pool.h"

#include <atomic>

#include "base/hold.h"
#include "base/lock.h"
#include "base/semaphore.h"
#include "base/signal.h"

namespace sm {
namespace {

constexpr size_t kWorkerStack = 0x40000;

// On the worker's stack (or, for the hand-over, on the caller's).
struct WorkerNode {
  ThreadFunction function;
  void* argument;
  Semaphore semaphore;
  WorkerNode* next;
};

struct Pool {
  Lock lock;
  WorkerNode* idle;
  bool shutting_down;
  std::atomic<uint32_t> subscribed;
  SignalSubscription shutdown;
};

Pool g_pool;

// One idle worker off the list, or null.
WorkerNode* take_idle_worker() {
  LockGuard held(&g_pool.lock);
  WorkerNode* worker = g_pool.idle;
  if (worker) g_pool.idle = worker->next;
  return worker;
}

// The whole idle list; from now on no worker parks.
WorkerNode* close_idle_list() {
  LockGuard held(&g_pool.lock);
  WorkerNode* idle = g_pool.idle;
  g_pool.idle = nullptr;
  g_pool.shutting_down = true;
  return idle;
}

// Parks the worker on the idle list; false (and nothing parked) once the
// pool shuts down.
bool park(WorkerNode* worker) {
  LockGuard held(&g_pool.lock);
  if (g_pool.shutting_down) return false;
  worker->next = g_pool.idle;
  g_pool.idle = worker;
  return true;
}

void shut_down_pool(SignalSubscription*) {
  WorkerNode* idle = close_idle_list();
  while (idle) {
    // The worker wakes without an item and ends; its node goes with it.
    WorkerNode* next = idle->next;
    sema_signal(&idle->semaphore);
    idle = next;
  }
}

void worker_body(void* argument) {
  WorkerNode* handover = static_cast<WorkerNode*>(argument);
  WorkerNode own{handover->function, handover->argument, {}, nullptr};
  sema_signal(&handover->semaphore);
  for (;;) {
    own.function(own.argument);
    own.function = nullptr;
    if (!park(&own)) sema_signal(&own.semaphore);
    sema_wait(&own.semaphore, nullptr, kNoTimeLimit);
    if (!own.function) return;
  }
}

}  // namespace

int start_work(ThreadFunction function, void* argument) {
  if (WorkerNode* worker = take_idle_worker()) {
    worker->function = function;
    worker->argument = argument;
    sema_signal(&worker->semaphore);
    return 1;
  }

  uint32_t unsubscribed = 0;
  if (g_pool.subscribed.compare_exchange_strong(unsubscribed, 1)) {
    signal_subscribe_or_run(process_signal(kSignalThreadShutdown), shut_down_pool, &g_pool.shutdown);
  }

  WorkerNode handover{function, argument, {}, nullptr};
  if (!create_thread(worker_body, &handover, nullptr, nullptr, kWorkerStack)) return 0;
  sema_wait(&handover.semaphore, nullptr, kNoTimeLimit);
  return 1;
}

}  // namespace sm
