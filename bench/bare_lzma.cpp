#include "bare_lzma.h"

#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

void* sz_alloc(void*, size_t size) { return malloc(size); }
void sz_free(void*, void* address) { free(address); }
ISzAlloc g_alloc = {sz_alloc, sz_free};

}  // namespace

BareLzma::BareLzma(uint8_t properties, uint32_t block_size) : block_size_(block_size) {
  uint8_t header[LZMA_PROPS_SIZE] = {properties};
  memcpy(header + 1, &block_size, 4);
  LzmaDec_Construct(&state_);
  if (LzmaDec_AllocateProbs(&state_, header, LZMA_PROPS_SIZE, &g_alloc) != SZ_OK) abort();
}

BareLzma::~BareLzma() { LzmaDec_FreeProbs(&state_, &g_alloc); }

void BareLzma::decode(const uint8_t* stored, size_t size, uint8_t* block) {
  LzmaDec_Init(&state_);
  state_.dic = block;
  state_.dicBufSize = block_size_;
  state_.dicPos = 0;
  SizeT in = SizeT(size);
  ELzmaStatus status;
  if (LzmaDec_DecodeToDic(&state_, block_size_, stored, &in, LZMA_FINISH_END, &status) != SZ_OK) abort();
}

}  // namespace bench
