// Decoding ahead against the bare libraries, in one run:
//   - sequential 256 KiB reads through the packed image device, decoding ahead
//     off (0) and on with 1 or 2 threads, for LZMA, deflate and stored images;
//   - bare LzmaDec and raw inflate over the same stored blocks in memory, on
//     one and two threads, with and without OpenSSL's SHA-256 of each stored
//     block (the work the device does); a memcpy of the stored image's bytes;
//   - the whole extraction through the library (mount, extract into a fresh
//     folder under TMPDIR or /var/tmp) with the blocks the device loaded per
//     block of the image: 1 when the image is read once, front to back;
//   - the verification pass (reads without a buffer) over the LZMA and the
//     stored image with SHA-256 digests against OpenSSL's SHA-256 over the
//     same stored bytes in memory.
// Images: SM_BENCH_DIR holding corpus-lzma.img, corpus-deflate.img and
// corpus-stored.img (4 MiB blocks, SHA-256 digests, packed by mkmedia from a
// real tree; bench/ahead-corpus makes them).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bare_lzma.h"
#include "container/packed_format.h"
#include "container/registry.h"
#include "extract/extract.h"
#include "media/media_volume.h"

namespace {

constexpr uint32_t kReadSize = 256u << 10;

enum Method { kLzma, kDeflate, kStored };
const char* const kNames[] = {"lzma", "deflate", "stored"};

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    abort();
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One standalone packed image: its bytes in memory (the page cache holds the
// file too) and its stored blocks located.
struct Packed {
  std::string native;
  std::vector<uint8_t> bytes;
  sm::PackedTrailer trailer;
  std::vector<uint64_t> offsets;

  explicit Packed(Method method) {
    const char* dir = getenv("SM_BENCH_DIR");
    if (dir == nullptr) {
      fputs("SM_BENCH_DIR must name the folder of the corpus images (bench/ahead-corpus makes them)\n", stderr);
      exit(2);
    }
    native = std::string(dir) + "/corpus-" + kNames[method] + ".img";
    bytes = read_file(native);
    sm::packed_trailer_decode(bytes.data() + bytes.size() - sm::kPackedTrailerSize, &trailer);
    const uint64_t count = trailer.block_count;
    if (trailer.compression_method == sm::kPackedCompressionNone) {
      for (uint64_t i = 0; i <= count; ++i) offsets.push_back(i * trailer.block_size);
      return;
    }
    size_t index =
        bytes.size() - sm::kPackedTrailerSize - trailer.metadata_size - size_t(sm::packed_round_up(count * 4, 32));
    offsets.push_back(0);
    for (uint64_t i = 0; i < count; ++i) offsets.push_back(offsets.back() + sm::load_le32(&bytes[index + i * 4]));
  }
  uint64_t image_size() const { return (trailer.block_count - 1) * trailer.block_size + trailer.last_block_bytes; }
  const uint8_t* stored(size_t i) const { return bytes.data() + sm::kPackedHeaderSize + offsets[i]; }
  uint64_t stored_size(size_t i) const { return offsets[i + 1] - offsets[i]; }
  size_t block_count() const { return offsets.size() - 1; }
};

Packed& packed(Method method) {
  static Packed* files[3] = {};
  if (files[method] == nullptr) files[method] = new Packed(method);
  return *files[method];
}

std::u16string product_path(const std::string& native) {
  std::u16string path;
  for (char c : native) path += c == '/' ? u'\\' : char16_t(c);
  return path;
}

sm::SectorDevice* open_device(const Packed& f) {
  std::u16string path = product_path(f.native);
  sm::SectorDevice* d = nullptr;
  if (sm::open_container(&d, path.c_str(), sm::kInvalidFileHandle, nullptr, 0) != sm::kOk) abort();
  if (d->load(nullptr) != sm::kOk) abort();
  return d;
}

// ---- through the device -------------------------------------------------------------

void BM_DeviceRead(benchmark::State& state) {
  const Packed& f = packed(Method(state.range(0)));
  std::vector<uint8_t> buffer(kReadSize);
  const uint64_t size = f.image_size();
  for (auto _ : state) {
    sm::SectorDevice* d = open_device(f);
    sm::packed_image_set_decode_ahead(d, uint32_t(state.range(1)));
    for (uint64_t at = 0; at < size; at += kReadSize) {
      if (d->read(at, buffer.data(), kReadSize) != sm::kOk) abort();
    }
    benchmark::DoNotOptimize(buffer.data());
    d->release();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * size));
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_DeviceRead)
    ->ArgNames({"method", "ahead"})
    ->ArgsProduct({{kLzma, kDeflate, kStored}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);

void BM_DeviceVerify(benchmark::State& state) {
  const Packed& f = packed(Method(state.range(0)));
  const uint64_t size = f.image_size();
  for (auto _ : state) {
    sm::SectorDevice* d = open_device(f);
    sm::packed_image_set_decode_ahead(d, uint32_t(state.range(1)));
    for (uint64_t at = 0; at < size; at += kReadSize) {
      if (d->read(at, nullptr, kReadSize) != sm::kOk) abort();
    }
    d->release();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.offsets.back()));
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_DeviceVerify)
    ->ArgNames({"method", "ahead"})
    ->ArgsProduct({{kLzma, kStored}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);

// ---- the bare libraries over the same blocks -------------------------------------------

// Decodes blocks first, first + step, ... into one block buffer, after
// hashing their stored bytes when asked.
void bare_decode(const Packed& f, size_t first, size_t step, bool hashed) {
  const uint32_t bs = f.trailer.block_size;
  std::vector<uint8_t> block(bs);
  uint8_t digest[32];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::unique_ptr<bench::BareLzma> lzma;
  z_stream z{};
  if (f.trailer.compression_method == sm::kPackedCompressionLzma) {
    lzma = std::make_unique<bench::BareLzma>(f.trailer.lzma_properties, bs);
  } else if (inflateInit2(&z, -15) != Z_OK) {
    abort();
  }
  for (size_t i = first; i < f.block_count(); i += step) {
    const uint64_t n = f.stored_size(i);
    if (hashed) {
      EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
      EVP_DigestUpdate(ctx, f.stored(i), size_t(n));
      EVP_DigestFinal_ex(ctx, digest, nullptr);
      benchmark::DoNotOptimize(digest);
    }
    if (n == 0) {
      memset(block.data(), 0, bs);
    } else if (n == bs) {
      memcpy(block.data(), f.stored(i), bs);
    } else if (lzma != nullptr) {
      lzma->decode(f.stored(i), size_t(n), block.data());
    } else {
      inflateReset(&z);
      z.next_in = const_cast<uint8_t*>(f.stored(i));
      z.avail_in = uInt(n);
      z.next_out = block.data();
      z.avail_out = bs;
      if (inflate(&z, Z_FINISH) != Z_STREAM_END) abort();
    }
    benchmark::DoNotOptimize(block.data());
  }
  if (lzma == nullptr) inflateEnd(&z);
  EVP_MD_CTX_free(ctx);
}

void BM_BareDecode(benchmark::State& state) {
  const Packed& f = packed(Method(state.range(0)));
  const size_t threads = size_t(state.range(1));
  const bool hashed = state.range(2) != 0;
  for (auto _ : state) {
    std::vector<std::thread> others;
    for (size_t t = 1; t < threads; ++t) {
      others.emplace_back([&f, t, threads, hashed] { bare_decode(f, t, threads, hashed); });
    }
    bare_decode(f, 0, threads, hashed);
    for (std::thread& t : others) t.join();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.image_size()));
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_BareDecode)
    ->ArgNames({"method", "threads", "sha256"})
    ->ArgsProduct({{kLzma, kDeflate}, {1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);

void BM_BareCopy(benchmark::State& state) {
  const Packed& f = packed(kStored);
  std::vector<uint8_t> out(kReadSize);
  const uint64_t size = f.image_size();
  for (auto _ : state) {
    for (uint64_t at = 0; at < size; at += kReadSize) {
      uint64_t n = size - at < kReadSize ? size - at : kReadSize;
      memcpy(out.data(), f.bytes.data() + sm::kPackedHeaderSize + at, size_t(n));
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * size));
}
BENCHMARK(BM_BareCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

void BM_OpenSslSha256(benchmark::State& state) {
  const Packed& f = packed(Method(state.range(0)));
  uint8_t digest[32];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    for (size_t i = 0; i < f.block_count(); ++i) {
      EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
      EVP_DigestUpdate(ctx, f.stored(i), size_t(f.stored_size(i)));
      EVP_DigestFinal_ex(ctx, digest, nullptr);
      benchmark::DoNotOptimize(digest);
    }
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations() * f.offsets.back()));
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_OpenSslSha256)
    ->ArgName("method")
    ->Arg(kLzma)
    ->Arg(kStored)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);

// ---- the whole extraction ----------------------------------------------------------------

void BM_Extract(benchmark::State& state) {
  const Packed& f = packed(Method(state.range(0)));
  const char* tmp = getenv("TMPDIR");
  const std::string out = std::string(tmp != nullptr ? tmp : "/var/tmp") + "/ahead-bench-extract";
  uint64_t loaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(out);
    state.ResumeTiming();
    sm::SectorDevice* device = nullptr;
    sm::MediaVolume* volume = nullptr;
    if (sm::open_media_device(&device, product_path(f.native).c_str(), sm::kInvalidFileHandle,
                              sm::kInvalidFileHandle) != sm::kOk ||
        sm::mount_media_device(&volume, device) != sm::kOk ||
        sm::extract(product_path(out).c_str(), volume) != sm::kOk) {
      abort();
    }
    sm::PackedImageSummary summary{};
    sm::packed_image_summary(device, &summary);
    loaded += summary.blocks_loaded;
    volume->release();
  }
  std::filesystem::remove_all(out);
  state.SetBytesProcessed(int64_t(state.iterations() * f.image_size()));
  state.counters["loads_per_block"] = double(loaded) / double(state.iterations() * f.block_count());
  state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_Extract)
    ->ArgName("method")
    ->Arg(kLzma)
    ->Arg(kDeflate)
    ->Arg(kStored)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
