// The bare libraries decoding the stored blocks of a packed image file, the
// baseline for extracting that image (bench/extract_bench.sh): LzmaDec for an
// LZMA image, zlib's raw inflate for a deflate one. The images come from
// mkmedia, standalone and in one part:
//   SM_BENCH_PACKED_LZMA=... SM_BENCH_PACKED_DEFLATE=... block_decode_bench
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bare_lzma.h"
#include "container/packed_format.h"

namespace {

struct PackedFile {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> offsets;  // data-stream offsets of the stored blocks
  sm::PackedTrailer trailer;

  bool load(const char* path) {
    FILE* f = path != nullptr ? fopen(path, "rb") : nullptr;
    if (f == nullptr) return false;
    fseek(f, 0, SEEK_END);
    bytes.resize(size_t(ftell(f)));
    fseek(f, 0, SEEK_SET);
    bool const read = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    fclose(f);
    if (!read || !sm::packed_trailer_decode(bytes.data() + bytes.size() - sm::kPackedTrailerSize, &trailer)) {
      return false;
    }
    // Digests, then the block index, then metadata, then the trailer.
    size_t const index = bytes.size() - sm::kPackedTrailerSize - trailer.metadata_size -
                         size_t(sm::packed_round_up(trailer.block_count * 4, sm::kPackedAlign));
    offsets.assign(1, 0);
    for (uint64_t i = 0; i < trailer.block_count; ++i) {
      offsets.push_back(offsets.back() + sm::load_le32(&bytes[index + i * 4]));
    }
    return true;
  }
  const uint8_t* stored(size_t i) const { return bytes.data() + sm::kPackedHeaderSize + offsets[i]; }
  uint64_t stored_size(size_t i) const { return offsets[i + 1] - offsets[i]; }
  // Zero blocks (0) and blocks kept raw (block size) need no decoder.
  bool compressed(size_t i) const { return stored_size(i) != 0 && stored_size(i) != trailer.block_size; }
  uint64_t image_bytes() const { return trailer.block_count * uint64_t{trailer.block_size}; }
};

void BM_BareLzmaDecode(benchmark::State& state) {
  PackedFile f;
  if (!f.load(getenv("SM_BENCH_PACKED_LZMA"))) return state.SkipWithError("set SM_BENCH_PACKED_LZMA");
  bench::BareLzma lzma(f.trailer.lzma_properties, f.trailer.block_size);
  std::vector<uint8_t> block(f.trailer.block_size);
  for (auto _ : state) {
    for (size_t i = 0; i < f.trailer.block_count; ++i) {
      if (!f.compressed(i)) continue;
      lzma.decode(f.stored(i), size_t(f.stored_size(i)), block.data());
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.image_bytes()));
}
BENCHMARK(BM_BareLzmaDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareInflate(benchmark::State& state) {
  PackedFile f;
  if (!f.load(getenv("SM_BENCH_PACKED_DEFLATE"))) return state.SkipWithError("set SM_BENCH_PACKED_DEFLATE");
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  std::vector<uint8_t> block(f.trailer.block_size);
  for (auto _ : state) {
    for (size_t i = 0; i < f.trailer.block_count; ++i) {
      if (!f.compressed(i)) continue;
      inflateReset(&z);
      z.next_in = const_cast<Bytef*>(f.stored(i));
      z.avail_in = uInt(f.stored_size(i));
      z.next_out = block.data();
      z.avail_out = uInt(block.size());
      if (inflate(&z, Z_FINISH) != Z_STREAM_END) abort();
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.image_bytes()));
  inflateEnd(&z);
}
BENCHMARK(BM_BareInflate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
