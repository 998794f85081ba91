// lzmafile: compresses a file into the launcher's packed resource form, a
// 13-byte LZMA header (properties, dictionary size, uncompressed size) and
// the LZMA data, for resources compiled into a build.
//
//   lzmafile INPUT OUTPUT
//
// Runs on the build machine, also in cross builds, so it stays a plain
// program over the LZMA SDK encoder. Exit codes as every tool's: 0 done, 2
// bad usage or an input it cannot read or take, 3 the output could not be
// written (or memory ran out).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/out_of_memory.h"
#include "lzma_encoder/lzma_alone.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  sm::cli::on_out_of_memory("lzmafile");
  if (argc != 3) {
    fprintf(stderr, "usage: lzmafile INPUT OUTPUT\n");
    return sm::cli::kExitUsage;
  }
  std::vector<uint8_t> input;
  if (!read_file(argv[1], &input)) {
    fprintf(stderr, "lzmafile: cannot read %s\n", argv[1]);
    return sm::cli::kExitUsage;
  }
  if (input.empty() || input.size() > sm::kLzmaAloneSizeLimit) {
    fprintf(stderr, "lzmafile: %s must hold 1 to %zu bytes\n", argv[1], sm::kLzmaAloneSizeLimit);
    return sm::cli::kExitUsage;
  }
  std::vector<uint8_t> output;
  if (!sm::lzma_alone_encode(input.data(), input.size(), &output)) {
    fprintf(stderr, "lzmafile: cannot compress %s\n", argv[1]);
    return sm::cli::kExitIncomplete;
  }
  if (!write_file(argv[2], output)) {
    fprintf(stderr, "lzmafile: cannot write %s\n", argv[2]);
    return sm::cli::kExitIncomplete;
  }
  return sm::cli::kExitSuccess;
}
