// The packed image device's block cache and its decoding-ahead workers: while
// a reader runs forward through the image, worker-pool threads fetch, check
// and decode the next blocks into the cache, each with its own staging buffer
// and decoder, so that decoding runs on every core. Reads give the same bytes
// and codes with and without them.
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "base/value.h"
#include "base/work_pool.h"
#include "container/packed_device.h"
#include "os/process_facts.h"

namespace sm::packed {

namespace {

// How many reads in order start decoding ahead, so that a few scattered
// reads never pay for it, and the largest read far behind the reader that is
// taken for a lookup rather than a jump.
constexpr uint32_t kInOrderReads = 4;
constexpr uint32_t kSideReadBytes = 4096;
constexpr char16_t kAheadVariable[] = u"DRAVIK_DECODEAHEAD";

}  // namespace

// Threads for decoding ahead unless told otherwise: one per processor, none
// on a single core, where it would only take turns with the reader.
uint32_t default_ahead_threads() {
  if (const char16_t* value = environment_value(kAheadVariable)) {
    int64_t n = ParseValue(value);
    return n <= 0 ? 0 : n > kMaxAheadThreads ? kMaxAheadThreads : uint32_t(n);
  }
  uint32_t processors = std::thread::hardware_concurrency();
  if (processors < 2) return 0;
  return processors > kMaxAheadThreads ? kMaxAheadThreads : processors;
}

// ---- the cache -------------------------------------------------------------------

CacheEntry* PackedImageDevice::find_entry(uint64_t at) const {
  for (CacheEntry* e = cache_; e != nullptr; e = e->next) {
    if (at >= e->start && at < e->end) return e;
  }
  return nullptr;
}

bool PackedImageDevice::in_window(const CacheEntry* entry) const {
  if (entry->start == entry->end) return false;
  uint64_t index = entry->start / block_size_;
  return index >= ahead_from_ && index < ahead_to_;
}

// The least recently used entry a new block may take over. The blocks the
// reader is in or about to reach are kept while another entry is free;
// workers never take those, nor the reader's entry.
CacheEntry* PackedImageDevice::victim(bool for_worker) const {
  CacheEntry* any = nullptr;
  CacheEntry* spare = nullptr;
  for (CacheEntry* e = cache_; e != nullptr; e = e->next) {
    if (e->busy) continue;
    any = e;
    if (e != pinned_ && !in_window(e)) spare = e;
  }
  return spare != nullptr || for_worker ? spare : any;
}

void PackedImageDevice::claim(CacheEntry* entry, uint64_t index) {
  entry->start = index * block_size_;
  entry->end = entry->start + block_size_;
  entry->verified_only = false;
  entry->busy = true;
}

void PackedImageDevice::move_to_front(CacheEntry* entry) {
  if (cache_ == entry) return;
  CacheEntry* previous = cache_;
  while (previous->next != entry) previous = previous->next;
  previous->next = entry->next;
  entry->next = cache_;
  cache_ = entry;
}

// Called under lock_, which is given up while waiting; a worker wakes the
// waiter whenever it finishes a block or stops.
void PackedImageDevice::wait_for_workers() {
  Hold hold;
  hold_init(&hold);
  waiter_ = &hold;
  unlock(&lock_);
  hold_wait(&hold, kNoTimeLimit);
  hold_term(&hold);
  lock(&lock_);
}

void PackedImageDevice::wake_reader() {
  if (waiter_ == nullptr) return;
  Hold* hold = waiter_;
  waiter_ = nullptr;
  hold_signal(hold);
}

// The entry holding block `index`, loaded on this thread unless it is cached
// or a worker has it in hand (then this waits for it). The entry stays the
// reader's until its next take.
CacheEntry* PackedImageDevice::take_block(uint64_t index, bool with_buffer) {
  const uint64_t at = index * block_size_;
  lock(&lock_);
  CacheEntry* entry = nullptr;
  for (;;) {
    entry = find_entry(at);
    if (entry != nullptr && entry->busy) {
      wait_for_workers();
      continue;
    }
    if (entry != nullptr && !(with_buffer && entry->verified_only)) break;
    if (entry == nullptr) entry = victim(false);
    if (entry == nullptr) {
      wait_for_workers();
      continue;
    }
    claim(entry, index);
    unlock(&lock_);
    const BlockCodec own{staging_, decompressor_, digest_};
    ErrorCode result = load_block(own, entry, index, with_buffer);
    if (result != kOk) entry->reason = failure_reason_keep(result);
    lock(&lock_);
    entry->result = result;
    entry->busy = false;
    break;
  }
  move_to_front(entry);
  pinned_ = entry;
  unlock(&lock_);
  return entry;
}

ErrorCode PackedImageDevice::read(uint64_t offset, void* buffer_arg, uint32_t length) {
  auto* buffer = static_cast<uint8_t*>(buffer_arg);
  if (decompressor_ == nullptr && digest_ == nullptr) {
    ErrorCode e = read_direct(offset, buffer, length);
    if (e == kOk && buffer != nullptr) apply_patches(offset, buffer, length);
    return e;
  }
  follow_reader(offset, length, buffer != nullptr);
  uint64_t at = offset;
  uint32_t done = 0;
  while (done < length) {
    if (at >= image_size_) {
      if (buffer != nullptr) memset(buffer + done, 0, length - done);
      break;
    }
    // Only the reader takes its pinned entry over, so it reads it unlocked.
    CacheEntry* entry = take_block(at / block_size_, buffer != nullptr);
    if (entry->result != kOk) return failure_reason_raise(entry->reason);
    uint64_t stop = entry->end;
    if (stop > image_size_) stop = image_size_;
    uint64_t n = stop - at;
    if (n > length - done) n = length - done;
    if (buffer != nullptr) memcpy(buffer + done, entry->bytes + (at - entry->start), size_t(n));
    at += n;
    done += uint32_t(n);
  }
  if (buffer != nullptr) apply_patches(offset, buffer, length);
  return kOk;
}

// ---- decoding ahead ----------------------------------------------------------------

// Under lock_: whether block `index` of the window still wants a worker.
bool PackedImageDevice::needs_work(uint64_t index) const {
  const CacheEntry* e = find_entry(index * block_size_);
  if (e == nullptr) return true;
  return e != pinned_ && !e->busy && ahead_decode_ && e->verified_only;
}

// Under lock_: the first block past the reader's that wants work, and the
// entry to load it into.
bool PackedImageDevice::next_ahead(uint64_t* index, CacheEntry** entry) {
  for (uint64_t i = ahead_from_ + 1; i < ahead_to_; ++i) {
    if (!needs_work(i)) continue;
    CacheEntry* e = find_entry(i * block_size_);
    if (e == nullptr) e = victim(true);
    if (e == nullptr) return false;
    *index = i;
    *entry = e;
    return true;
  }
  return false;
}

// The worker's loop: blocks of the window, one at a time, until none is left
// (or the window closed); results land in the entries, errors included, for
// the read that needs the block to report.
void PackedImageDevice::run_ahead(void* argument) {
  auto* worker = static_cast<AheadWorker*>(argument);
  PackedImageDevice* self = worker->device;
  lock(&self->lock_);
  uint64_t index = 0;
  CacheEntry* entry = nullptr;
  while (self->next_ahead(&index, &entry)) {
    const bool decode = self->ahead_decode_;
    self->claim(entry, index);
    worker->loading = true;
    unlock(&self->lock_);
    ErrorCode result = self->load_block(worker->codec, entry, index, decode);
    // The reason goes with the block to the read that reports it.
    if (result != kOk) entry->reason = failure_reason_keep(result);
    self->blocks_ahead_.fetch_add(1, std::memory_order_relaxed);
    lock(&self->lock_);
    entry->result = result;
    entry->busy = false;
    worker->loading = false;
    self->wake_reader();
  }
  worker->running = false;
  self->wake_reader();
  unlock(&self->lock_);
}

bool PackedImageDevice::prepare_worker(AheadWorker* worker) {
  if (worker->prepared) return true;
  BlockCodec& c = worker->codec;
  bool ok =
      create_digest(trailer_.digest_method, &c.digest) == kOk &&
      create_decompressor(trailer_.compression_method, trailer_.lzma_properties, block_size_, &c.decompressor) == kOk;
  if (ok && c.decompressor != nullptr) ok = (c.staging = static_cast<uint8_t*>(malloc(kPackedStagingPiece))) != nullptr;
  if (!ok) release_codec(&c);
  worker->prepared = ok;
  return ok;
}

// Files are not always read in the order they lie in: anything from a block
// behind to a block past where a run has got to continues it.
bool PackedImageDevice::near_stream(const ReadStream& stream, uint64_t offset) const {
  const uint64_t back = stream.end < block_size_ ? stream.end : block_size_;
  return offset >= stream.end - back && offset - (stream.end - back) <= back + block_size_;
}

// A small read behind the reader's run (a directory sector looked up between
// files) leaves the runs and the window as they are.
bool PackedImageDevice::side_read(uint64_t offset, uint32_t length) const {
  return offset < streams_[0].end && length <= kSideReadBytes && !near_stream(streams_[0], offset) &&
         !near_stream(streams_[1], offset);
}

// Moves the reader's runs on by one read. The window follows a run that has
// come in order a few times; a read away from it keeps the window where it
// is, so that the reader finds it again on its way back, and closes it when
// neither run is in order.
WindowMove PackedImageDevice::track_reader(uint64_t offset, uint32_t length) {
  const uint64_t end = offset + length < offset ? UINT64_MAX : offset + length;
  if (!near_stream(streams_[0], offset) && near_stream(streams_[1], offset)) std::swap(streams_[0], streams_[1]);
  ReadStream& run = streams_[0];
  if (near_stream(run, offset)) {
    run.in_order += run.in_order < kInOrderReads ? 1 : 0;
    if (end > run.end) run.end = end;
  } else {
    streams_[1] = run;
    run = ReadStream{end, 0};
  }
  if (run.in_order >= kInOrderReads) return WindowMove::kFollow;
  return streams_[1].in_order >= kInOrderReads ? WindowMove::kKeep : WindowMove::kClose;
}

// Sets the window from where the reader is, once it has read in order a few
// times, and starts idle workers for the blocks in it.
void PackedImageDevice::follow_reader(uint64_t offset, uint32_t length, bool with_buffer) {
  if (ahead_threads_ == 0 || side_read(offset, length)) return;
  const WindowMove move = track_reader(offset, length);

  AheadWorker* starting[kMaxAheadThreads];
  uint32_t start_count = 0;
  lock(&lock_);
  if (move == WindowMove::kFollow && offset < image_size_) {
    ahead_from_ = offset / block_size_;
    // One block past the reader's per thread keeps every thread busy; more
    // would only be decoded in vain when the reader jumps (the extractor
    // does, between folders), and would leave fewer entries for its way back.
    const uint64_t window = ahead_threads_ + 1;
    ahead_to_ = block_count_ - ahead_from_ > window ? ahead_from_ + window : block_count_;
    ahead_decode_ = with_buffer;
  } else if (move == WindowMove::kClose || offset >= image_size_) {
    ahead_from_ = ahead_to_ = 0;
  }
  // Away from its run the reader starts nobody: the workers still going
  // finish the window, and no more is spent on a run it may not come back to.
  uint32_t pending = 0;
  if (move == WindowMove::kFollow) {
    for (uint64_t i = ahead_from_ + 1; i < ahead_to_; ++i) pending += needs_work(i) ? 1 : 0;
  }
  // A running worker with no block in hand is about to look at the window
  // and takes one of these; one busy with a block takes none of them now.
  for (uint32_t i = 0; i < ahead_threads_; ++i) {
    if (workers_[i].running && !workers_[i].loading) pending -= pending != 0 ? 1 : 0;
  }
  for (uint32_t i = 0; i < ahead_threads_ && pending != 0; ++i) {
    if (workers_[i].running) continue;
    workers_[i].running = true;
    starting[start_count++] = &workers_[i];
    --pending;
  }
  unlock(&lock_);
  // Without memory or a thread the reader simply decodes the blocks itself.
  for (uint32_t i = 0; i < start_count; ++i) {
    if (prepare_worker(starting[i]) && start_work(run_ahead, starting[i]) != 0) continue;
    lock(&lock_);
    starting[i]->running = false;
    unlock(&lock_);
  }
}

// Closes the window and waits for every worker to finish its block and stop;
// afterwards no thread but the caller's touches the device.
void PackedImageDevice::stop_ahead() {
  lock(&lock_);
  ahead_from_ = ahead_to_ = 0;
  wait_for_idle_workers();
  unlock(&lock_);
}

// Under lock_: returns once no worker runs, which with the window open means
// every block in it has been loaded.
void PackedImageDevice::wait_for_idle_workers() {
  for (;;) {
    bool running = false;
    for (const AheadWorker& w : workers_) running = running || w.running;
    if (!running) return;
    wait_for_workers();
  }
}

void PackedImageDevice::wait_ahead() {
  lock(&lock_);
  wait_for_idle_workers();
  unlock(&lock_);
}

void PackedImageDevice::set_decode_ahead(uint32_t threads) {
  stop_ahead();
  ahead_threads_ = threads > kMaxAheadThreads ? kMaxAheadThreads : threads;
  streams_[0] = streams_[1] = ReadStream{0, 0};
  for (uint32_t i = ahead_threads_; i < kMaxAheadThreads; ++i) {
    release_codec(&workers_[i].codec);
    workers_[i].prepared = false;
  }
}

}  // namespace sm::packed
