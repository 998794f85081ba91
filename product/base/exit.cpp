#include "base/exit.h"

#include <cstdlib>

#include "base/lock.h"

namespace sm {
namespace {

struct Entry {
  ExitRoutine routine;
  void* argument;
};

constexpr int kMaxRoutines = 32;
Lock g_lock;
Entry g_routines[kMaxRoutines];
int g_count;
bool g_hooked;

void run_at_exit() { run_exit_routines(); }

// Adds the entry; whether there was room, and whether this is the first entry
// since start, which must hook the routines to the process exit.
bool add_entry(Entry entry, bool* hook) {
  LockGuard held(&g_lock);
  const bool room = g_count < kMaxRoutines;
  if (room) g_routines[g_count++] = entry;
  *hook = room && !g_hooked;
  if (*hook) g_hooked = true;
  return room;
}

// Takes the newest entry off; false when none is left.
bool take_entry(Entry* entry) {
  LockGuard held(&g_lock);
  if (g_count == 0) return false;
  *entry = g_routines[--g_count];
  return true;
}

}  // namespace

bool register_exit_routine(ExitRoutine routine, void* argument) {
  bool hook = false;
  const bool room = add_entry(Entry{routine, argument}, &hook);
  if (hook) std::atexit(run_at_exit);
  return room;
}

void run_exit_routines() {
  Entry entry;
  while (take_entry(&entry)) entry.routine(entry.argument);
}

}  // namespace sm
