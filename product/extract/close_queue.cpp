#include "extract/close_queue.h"

#include <cstdlib>

#include "base/text.h"
#include "extract/allocation.h"
#include "os/file.h"

namespace sm {

struct CloseQueue::Node {
  Node* next;
  char16_t* path;
  FileHandle handle;
};

namespace {

constexpr uint32_t kReadBackBytes = 4096;
constexpr uint32_t kReadBackFlags = OPEN_QUERY | OPEN_READ | OPEN_EXECUTE;

// Closing can be slow (virus scanners look at the file then); reading the
// start back brings the file into the cache for the program that runs next.
void close_and_read_back(const char16_t* path, FileHandle handle) {
  handle_close(handle);
  FileHandle again = kInvalidFileHandle;
  if (file_open(&again, path, kReadBackFlags) != kOk) return;
  uint8_t start[kReadBackBytes];
  file_read(again, start, sizeof start, nullptr);
  handle_close(again);
}

}  // namespace

CloseQueue::CloseQueue(StartWork start) : start_(start) {}

ErrorCode CloseQueue::enqueue(const char16_t* path, FileHandle handle) {
  size_t const units = TextLen(path) + 1;
  auto* node = static_cast<Node*>(extract_alloc(sizeof(Node)));
  char16_t* copy = node != nullptr ? static_cast<char16_t*>(extract_alloc(units * sizeof(char16_t))) : nullptr;
  if (copy == nullptr) {
    free(node);
    handle_close(handle);
    return kErrorOutOfMemory;
  }
  TextCopy(copy, units, path);
  *node = {nullptr, copy, handle};

  bool start_worker = false;
  lock(&lock_);
  *tail_ = node;
  tail_ = &node->next;
  if (active_ < kMostActive) {
    ++active_;
    start_worker = true;
    if (active_ - 1 > peak_workers_) peak_workers_ = active_ - 1;
  }
  unlock(&lock_);
  // A worker that cannot be started still has its count to give back: the
  // loop runs here instead.
  if (start_worker && start_(&CloseQueue::worker, this) == 0) run_worker();
  return kOk;
}

void CloseQueue::worker(void* queue) { static_cast<CloseQueue*>(queue)->run_worker(); }

void CloseQueue::run_worker() {
  for (;;) {
    lock(&lock_);
    Node* node = head_;
    if (node == nullptr) {
      uint32_t const left = --active_;
      unlock(&lock_);
      if (left == 0) completion_.raise();
      return;
    }
    head_ = node->next;
    if (head_ == nullptr) tail_ = &head_;
    unlock(&lock_);
    close_and_read_back(node->path, node->handle);
    free(node->path);
    free(node);
  }
}

void CloseQueue::drain() {
  run_worker();
  // Only pin_wait's answer counts, never a bare look at the flag: the last
  // worker may still be inside raise, touching the event, when the flag is
  // set, and the queue dies when drain returns. An alertable wait may also
  // end early.
  while (pin_wait(&completion_, nullptr, kNoTimeLimit) == 0) {
  }
}

}  // namespace sm
