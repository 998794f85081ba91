// Windows primitives: events, waits and delays through the native interface
// (ntdll, entry points looked up at run time), threads and the critical
// section through kernel32.
#include "base/native_sync.h"

#include <windows.h>

#include <new>

#include "base/clock.h"
#include "base/win32/nt.h"

namespace sm::native {
namespace {

nt::RuntimeEntry<nt::CreateEventFn> g_create_event{nt::kNtdll, "NtCreateEvent"};
nt::RuntimeEntry<nt::SetEventFn> g_set_event{nt::kNtdll, "NtSetEvent"};
nt::RuntimeEntry<nt::ClearEventFn> g_clear_event{nt::kNtdll, "NtClearEvent"};
nt::RuntimeEntry<nt::WaitForSingleObjectFn> g_wait{nt::kNtdll, "NtWaitForSingleObject"};
nt::RuntimeEntry<nt::DelayExecutionFn> g_delay{nt::kNtdll, "NtDelayExecution"};
nt::RuntimeEntry<nt::CloseFn> g_close{nt::kNtdll, "NtClose"};
nt::RuntimeEntry<nt::GetTickCount64Fn> g_tick_count64{nt::kKernel32, "GetTickCount64"};

struct ThreadStart {
  ThreadEntry entry;
  void* argument;
};

// 32-bit Windows starts threads on a stack aligned to 4 bytes only, while the
// compiler keeps 16-byte vector values on the stack (the SHA-256 of packed
// images on worker threads): realign once here, for everything below.
#if defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
DWORD WINAPI
thread_main(void* argument) {
  const ThreadStart start = *static_cast<ThreadStart*>(argument);
  delete static_cast<ThreadStart*>(argument);
  start.entry(start.argument);
  return 0;
}

std::atomic<uint64_t> g_tick_base;

uint32_t read_tick_count() { return GetTickCount(); }

}  // namespace

uint32_t current_thread_id() { return GetCurrentThreadId(); }

EventHandle event_create() {
  nt::CreateEventFn create = g_create_event.get();
  if (!create) return nullptr;
  HANDLE event = nullptr;
  if (create(&event, nt::kEventAllAccess, nullptr, nt::kNotificationEvent, FALSE) != nt::kStatusSuccess) return nullptr;
  return event;
}

void event_set(EventHandle event) {
  if (nt::SetEventFn set = g_set_event.get()) set(event, nullptr);
}

void event_clear(EventHandle event) {
  if (nt::ClearEventFn clear = g_clear_event.get()) clear(event);
}

void event_close(EventHandle event) {
  if (nt::CloseFn close = g_close.get()) close(event);
}

WaitResult event_wait(EventHandle event, uint32_t ms, bool alertable) {
  nt::WaitForSingleObjectFn wait = g_wait.get();
  if (!wait) return WaitResult::kFailed;
  LARGE_INTEGER timeout;
  timeout.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
  const nt::NtStatus status = wait(event, alertable ? TRUE : FALSE, ms == kWaitForever ? nullptr : &timeout);
  switch (status) {
    case nt::kStatusSuccess: return WaitResult::kSignalled;
    case nt::kStatusTimeout: return WaitResult::kTimedOut;
    case nt::kStatusAlerted:
    case nt::kStatusUserApc: return WaitResult::kInterrupted;
    default: return WaitResult::kFailed;
  }
}

void delay(int64_t ms) {
  nt::DelayExecutionFn nt_delay = g_delay.get();
  if (ms < 0) {
    for (;;) {
      if (nt_delay) {
        LARGE_INTEGER day;
        day.QuadPart = -864000000000LL;
        nt_delay(TRUE, &day);
      } else {
        SleepEx(INFINITE, TRUE);
      }
    }
  }
  if (!nt_delay) {
    SleepEx(static_cast<DWORD>(ms < 0x7FFFFFFF ? ms : 0x7FFFFFFF), TRUE);
    return;
  }
  LARGE_INTEGER interval;
  interval.QuadPart = -ms * 10000;
  nt_delay(TRUE, &interval);
}

void mutex_init(MutexStorage* storage) {
  static_assert(sizeof(CRITICAL_SECTION) <= sizeof(MutexStorage));
  InitializeCriticalSection(new (storage->bytes) CRITICAL_SECTION);
}
void mutex_enter(MutexStorage* storage) { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage->bytes)); }
void mutex_leave(MutexStorage* storage) { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage->bytes)); }
void mutex_destroy(MutexStorage* storage) {
  DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage->bytes));
}

ThreadHandle thread_start(ThreadEntry entry, void* argument, size_t stack_size) {
  ThreadStart* start = new (std::nothrow) ThreadStart{entry, argument};
  if (!start) return nullptr;
  HANDLE thread = CreateThread(nullptr, stack_size, thread_main, start,
                               stack_size ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (!thread) delete start;
  return thread;
}

bool thread_wait(ThreadHandle thread, uint32_t ms) {
  return WaitForSingleObject(thread, ms == kWaitForever ? INFINITE : ms) == WAIT_OBJECT_0;
}

void thread_close(ThreadHandle thread) { CloseHandle(thread); }

void thread_raise_priority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }

uint64_t monotonic_ms() {
  if (nt::GetTickCount64Fn fn = g_tick_count64.get()) return fn();
  return widen_tick_count(&g_tick_base, read_tick_count);
}

uint64_t system_time() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

}  // namespace sm::native
