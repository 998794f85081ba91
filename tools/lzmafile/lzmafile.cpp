// lzmafile: compresses a file into the launcher's packed resource form, a
// 13-byte LZMA header (properties, dictionary size, uncompressed size) and
// the LZMA data, for resources compiled into a build.
//
//   lzmafile INPUT OUTPUT
//
// Runs on the build machine, also in cross builds, so it stays a plain
// program over the LZMA SDK encoder.
#include <LzmaEnc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void* alloc(void*, size_t size) { return malloc(size); }
void release(void*, void* address) { free(address); }
ISzAlloc g_alloc = {alloc, release};

constexpr size_t kHeaderSize = 13;
// The launcher takes announced sizes below 0x7FFFFFFF only.
constexpr size_t kSizeLimit = 0x7FFFFFFE;

bool read_file(const char* path, std::vector<uint8_t>* out) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + got);
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

bool write_file(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool compress(const std::vector<uint8_t>& input, std::vector<uint8_t>* out) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 9;
  props.lc = 3;
  props.lp = 0;
  props.pb = 2;
  props.numThreads = 1;
  props.reduceSize = uint32_t(input.size());
  SizeT capacity = input.size() + input.size() / 2 + 4096;
  out->resize(kHeaderSize + capacity);
  SizeT properties_size = 5;
  SRes res = LzmaEncode(out->data() + kHeaderSize, &capacity, input.data(), input.size(), &props, out->data(),
                        &properties_size, 0, nullptr, &g_alloc, &g_alloc);
  if (res != SZ_OK || properties_size != 5) return false;
  uint64_t size = input.size();
  for (int i = 0; i < 8; ++i) (*out)[5 + i] = uint8_t(size >> (8 * i));
  out->resize(kHeaderSize + capacity);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: lzmafile INPUT OUTPUT\n");
    return 2;
  }
  std::vector<uint8_t> input;
  if (!read_file(argv[1], &input)) {
    fprintf(stderr, "lzmafile: cannot read %s\n", argv[1]);
    return 2;
  }
  if (input.empty() || input.size() > kSizeLimit) {
    fprintf(stderr, "lzmafile: %s must hold 1 to %zu bytes\n", argv[1], kSizeLimit);
    return 2;
  }
  std::vector<uint8_t> output;
  if (!compress(input, &output)) {
    fprintf(stderr, "lzmafile: cannot compress %s\n", argv[1]);
    return 1;
  }
  if (!write_file(argv[2], output)) {
    fprintf(stderr, "lzmafile: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
