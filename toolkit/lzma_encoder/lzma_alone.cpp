#include "lzma_encoder/lzma_alone.h"

#include <LzmaEnc.h>

#include <new>

#include "base/byte_order.h"

namespace sm {
namespace {

// The encoder's memory comes from operator new, so that a tool that runs
// out of it ends as it does for any other allocation.
void* alloc(void*, size_t size) { return ::operator new(size); }
void release(void*, void* address) { ::operator delete(address); }
ISzAlloc g_alloc = {alloc, release};

}  // namespace

bool lzma_alone_encode(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  if (size == 0 || size > kLzmaAloneSizeLimit) return false;
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 9;
  props.lc = 3;
  props.lp = 0;
  props.pb = 2;
  props.numThreads = 1;
  props.reduceSize = uint32_t(size);
  SizeT capacity = size + size / 2 + 4096;
  out->resize(kLzmaAloneHeaderSize + capacity);
  SizeT properties_size = 5;
  SRes res = LzmaEncode(out->data() + kLzmaAloneHeaderSize, &capacity, data, size, &props, out->data(),
                        &properties_size, 0, nullptr, &g_alloc, &g_alloc);
  if (res != SZ_OK || properties_size != 5) return false;
  store_le64(out->data() + 5, size);
  out->resize(kLzmaAloneHeaderSize + capacity);
  return true;
}

}  // namespace sm
