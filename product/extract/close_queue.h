// Files the extractor has written wait here to be closed, opened again with
// read and execute access and read back (the first 4 KiB), on up to four
// worker-pool threads beside the extracting thread.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/lock.h"
#include "base/signal.h"
#include "base/thread.h"
#include "os/handle.h"

namespace sm {

class CloseQueue {
 public:
  using StartWork = int (*)(ThreadFunction function, void* argument);

  // `start` hands the worker loop to a pool thread (start_work by default).
  explicit CloseQueue(StartWork start);
  CloseQueue(const CloseQueue&) = delete;
  CloseQueue& operator=(const CloseQueue&) = delete;

  // Takes over `handle` (may be invalid) and a copy of `path`. When no node
  // can be made the file is closed at once and the result is
  // kErrorOutOfMemory.
  ErrorCode enqueue(const char16_t* path, FileHandle handle);
  // Handles what waits on the calling thread, then waits until the last
  // worker has ended. Once, at the end.
  void drain();

  // The most workers (the owner not counted) that ever ran at once.
  uint32_t peak_workers() const { return peak_workers_; }

 private:
  struct Node;
  static constexpr uint32_t kMostActive = 5;  // the owner and four workers

  static void worker(void* queue);
  void run_worker();

  StartWork start_;
  Node* head_ = nullptr;
  Node** tail_ = &head_;
  uint32_t active_ = 1;  // the owner
  uint32_t peak_workers_ = 0;
  SignalEvent completion_;
  Lock lock_ = {};
};

}  // namespace sm
