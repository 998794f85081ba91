#include "container/decompress.h"

#include <LzmaDec.h>
#include <zlib.h>

#include <cstdlib>
#include <new>

#include "base/failure_reason.h"

namespace sm {
namespace {

// ---- raw deflate ------------------------------------------------------------

voidpf zlib_alloc(voidpf, uInt count, uInt size) {
  // zlib asks for count × size; both are small, but keep the product honest.
  if (size != 0 && count > SIZE_MAX / size) return Z_NULL;
  return malloc(size_t(count) * size);
}

void zlib_free(voidpf, voidpf address) { free(address); }

class DeflateDecompressor final : public Decompressor {
 public:
  DeflateDecompressor() {
    stream_.zalloc = zlib_alloc;
    stream_.zfree = zlib_free;
    stream_.opaque = Z_NULL;
  }

  // Window bits -15: a 32 KiB window and no wrapper.
  bool init() {
    initialised_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
    return initialised_;
  }

  void release() override { delete this; }

  // The whole block as one piece.
  ErrorCode decompress(const void* source, uint32_t source_length, void* destination, uint32_t destination_length,
                       uint32_t* produced) override {
    if (produced != nullptr) *produced = 0;
    begin(destination, destination_length);
    feed(source, source_length);
    if (produced == nullptr) return finish();
    if (outcome_ != Z_STREAM_END) return stream_failure();
    *produced = destination_length - stream_.avail_out;
    return kOk;
  }

  void begin(void* destination, uint32_t destination_length) override {
    outcome_ = inflateReset(&stream_) == Z_OK ? Z_OK : Z_STREAM_ERROR;
    stream_.next_out = static_cast<Bytef*>(destination);
    stream_.avail_out = destination_length;
  }

  void feed(const void* source, uint32_t length) override {
    if (outcome_ != Z_OK) return;
    stream_.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream_.avail_in = length;
    // Z_BUF_ERROR only says that no progress was possible with this piece
    // (the output is full, or the piece was empty): the end decides. Corrupt
    // data, input ending early and output full first are all bad format.
    int const result = inflate(&stream_, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_BUF_ERROR) outcome_ = result;
  }

  ErrorCode finish() override {
    // Anything but the end of the stream is bad format.
    if (outcome_ != Z_STREAM_END) return stream_failure();
    if (stream_.avail_out == 0) return kOk;
    return fail(kErrorEndOfFile, "deflate data ends %1 bytes short of the block", stream_.avail_out);
  }

 private:
  ErrorCode stream_failure() const {
    if (outcome_ == Z_OK) return fail(kErrorBadFormat, "deflate data does not end where the block does");
    return fail(kErrorBadFormat, "deflate data corrupt");
  }

  ~DeflateDecompressor() override {
    if (initialised_) inflateEnd(&stream_);
  }

  z_stream stream_{};
  bool initialised_ = false;
  int outcome_ = Z_OK;  // of the block fed in pieces: Z_OK while it goes on
};

// ---- LZMA stream --------------------------------------------------------------

void* lzma_alloc(void*, size_t size) { return size != 0 ? malloc(size) : nullptr; }
void lzma_free(void*, void* address) { free(address); }
ISzAlloc g_lzma_allocator = {lzma_alloc, lzma_free};

class LzmaStreamDecoderImpl final : public LzmaStreamDecoder {
 public:
  explicit LzmaStreamDecoderImpl(uint64_t uncompressed_size) : uncompressed_size_(uncompressed_size) {
    LzmaDec_Construct(&state_);
  }

  LzmaStatus allocate(const uint8_t properties[LZMA_PROPS_SIZE]) {
    switch (LzmaDec_AllocateProbs(&state_, properties, LZMA_PROPS_SIZE, &g_lzma_allocator)) {
      case SZ_OK: return kLzmaOk;
      case SZ_ERROR_MEM: return kLzmaOutOfMemory;
      default: return kLzmaCorrupt;  // properties byte above 224
    }
  }

  void release() override { destroy(kLzmaDestroyObject); }

  // The whole stream as one piece.
  LzmaStatus decode(const void* source, uint32_t source_length, void* destination, uint32_t destination_length,
                    uint32_t* produced) override {
    if (produced != nullptr) *produced = 0;
    if (source == nullptr && source_length != 0) return kLzmaInvalidArgument;
    begin(destination, destination_length);
    feed(source, source_length);
    uint32_t written = 0;
    LzmaStatus const outcome = finish(&written);
    if (outcome == kLzmaOk && produced != nullptr) *produced = written;
    return outcome;
  }

  // One stream in pieces. The destination is the whole dictionary: matches
  // can only reach back into bytes this stream wrote, and nothing carries
  // over between streams. Every piece asks for the end of the stream: one
  // that runs out first leaves the decoder waiting for more input, in the
  // state it would be in with the whole stream at once.
  void begin(void* destination, uint32_t destination_length) {
    piece_result_ =
        state_.probs != nullptr && (destination != nullptr || destination_length == 0) ? SZ_OK : SZ_ERROR_PARAM;
    piece_status_ = LZMA_STATUS_NEEDS_MORE_INPUT;
    state_.dic = static_cast<Byte*>(destination);
    state_.dicBufSize = destination_length;
    if (piece_result_ == SZ_OK) LzmaDec_Init(&state_);
  }

  void feed(const void* source, uint32_t length) {
    if (piece_result_ != SZ_OK || piece_status_ != LZMA_STATUS_NEEDS_MORE_INPUT) return;
    SizeT consumed = length;
    piece_result_ = LzmaDec_DecodeToDic(&state_, state_.dicBufSize, static_cast<const Byte*>(source), &consumed,
                                        LZMA_FINISH_END, &piece_status_);
  }

  // The outcome and the bytes written, as decode gives them.
  LzmaStatus finish(uint32_t* written) {
    *written = uint32_t(state_.dicPos);
    state_.dic = nullptr;
    state_.dicBufSize = 0;
    if (piece_result_ == SZ_ERROR_PARAM) return kLzmaInvalidArgument;
    return outcome_of(piece_result_, piece_status_);
  }

  void destroy(uint32_t flags) override {
    LzmaDec_FreeProbs(&state_, &g_lzma_allocator);
    state_.probs = nullptr;
    if ((flags & kLzmaDestroyObject) != 0) delete this;
  }

  uint64_t uncompressed_size() const { return uncompressed_size_; }

 private:
  ~LzmaStreamDecoderImpl() override = default;

  static LzmaStatus outcome_of(SRes result, ELzmaStatus status) {
    switch (result) {
      case SZ_OK:
        // Finished with an end marker, or at the limit with the range coder
        // finished; needing more input means the stream was cut short.
        return status == LZMA_STATUS_FINISHED_WITH_MARK || status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK
                   ? kLzmaOk
                   : kLzmaCorrupt;
      case SZ_ERROR_MEM: return kLzmaOutOfMemory;
      case SZ_ERROR_PARAM: return kLzmaInvalidArgument;
      case SZ_ERROR_OUTPUT_EOF: return kLzmaOutputError;
      default: return kLzmaCorrupt;
    }
  }

  uint64_t uncompressed_size_;
  CLzmaDec state_;
  SRes piece_result_ = SZ_OK;
  ELzmaStatus piece_status_ = LZMA_STATUS_NOT_SPECIFIED;
};

class LzmaDecompressor final : public Decompressor {
 public:
  explicit LzmaDecompressor(LzmaStreamDecoderImpl* decoder) : decoder_(decoder) {}

  void release() override {
    decoder_->release();
    delete this;
  }

  ErrorCode decompress(const void* source, uint32_t source_length, void* destination, uint32_t destination_length,
                       uint32_t* produced) override {
    uint32_t written = 0;
    ErrorCode const error =
        lzma_status_to_error(decoder_->decode(source, source_length, destination, destination_length, &written));
    if (produced != nullptr) {
      *produced = written;
    } else if (error == kOk && written != destination_length) {
      return short_output(written, destination_length);
    }
    return error != kOk ? lzma_failure(error) : kOk;
  }

  void begin(void* destination, uint32_t destination_length) override {
    destination_length_ = destination_length;
    decoder_->begin(destination, destination_length);
  }

  void feed(const void* source, uint32_t length) override { decoder_->feed(source, length); }

  ErrorCode finish() override {
    uint32_t written = 0;
    ErrorCode const error = lzma_status_to_error(decoder_->finish(&written));
    if (error != kOk) return lzma_failure(error);
    return written != destination_length_ ? short_output(written, destination_length_) : kOk;
  }

 private:
  static ErrorCode lzma_failure(ErrorCode error) {
    switch (error) {
      case kErrorBadFormat: return fail(error, "LZMA data corrupt");
      case kErrorInvalidParameter: return fail(error, "LZMA decoder given no data");
      case kErrorGenFailure: return fail(error, "LZMA data runs past the end of its block");
      default: return error;  // out of memory says it all
    }
  }
  static ErrorCode short_output(uint32_t written, uint32_t wanted) {
    return fail(kErrorBadFormat, "LZMA data decodes to %1 bytes, not %2", written, wanted);
  }

  ~LzmaDecompressor() override = default;

  LzmaStreamDecoderImpl* decoder_;
  uint32_t destination_length_ = 0;
};

// The stream decoder for a 13-byte header, as create_lzma_stream_decoder
// hands it out.
LzmaStatus make_lzma_stream_decoder(const uint8_t header[kLzmaHeaderSize], LzmaStreamDecoderImpl** decoder,
                                    uint32_t* uncompressed_size) {
  *decoder = nullptr;
  if (uncompressed_size != nullptr) *uncompressed_size = 0;
  uint64_t size = 0;
  for (int i = 0; i < 8; ++i) size |= uint64_t{header[5 + i]} << (8 * i);
  if (size >= (uint64_t{1} << 31)) return kLzmaOutOfMemory;

  LzmaStreamDecoderImpl* object = new (std::nothrow) LzmaStreamDecoderImpl(size);
  if (object == nullptr) return kLzmaOutOfMemory;
  // The decoder raises a dictionary size below 4096 to 4096 itself.
  LzmaStatus const status = object->allocate(header);
  if (status != kLzmaOk) {
    object->destroy(kLzmaDestroyObject);
    return status;
  }
  if (uncompressed_size != nullptr) *uncompressed_size = uint32_t(size);
  *decoder = object;
  return kLzmaOk;
}

}  // namespace

ErrorCode create_deflate_decompressor(Decompressor** decompressor) {
  *decompressor = nullptr;
  DeflateDecompressor* object = new (std::nothrow) DeflateDecompressor;
  if (object == nullptr) return kErrorOutOfMemory;
  if (!object->init()) {
    object->release();
    return kErrorOutOfMemory;
  }
  *decompressor = object;
  return kOk;
}

LzmaStatus create_lzma_stream_decoder(const uint8_t header[kLzmaHeaderSize], LzmaStreamDecoder** decoder,
                                      uint32_t* uncompressed_size) {
  LzmaStreamDecoderImpl* object = nullptr;
  LzmaStatus const status = make_lzma_stream_decoder(header, &object, uncompressed_size);
  *decoder = object;
  return status;
}

ErrorCode create_lzma_decompressor(uint8_t properties, uint32_t dictionary_size, Decompressor** decompressor) {
  *decompressor = nullptr;
  // Stored blocks decode to exactly the block size, which is the dictionary
  // size the packed image passes.
  uint8_t header[kLzmaHeaderSize] = {properties};
  for (int i = 0; i < 4; ++i) header[1 + i] = uint8_t(dictionary_size >> (8 * i));
  for (int i = 0; i < 4; ++i) header[5 + i] = uint8_t(dictionary_size >> (8 * i));

  LzmaStreamDecoderImpl* decoder = nullptr;
  LzmaStatus const status = make_lzma_stream_decoder(header, &decoder, nullptr);
  if (status == kLzmaCorrupt) {
    return fail(kErrorBadFormat, "LZMA properties byte %1 is above 224", properties);
  }
  if (status != kLzmaOk) return lzma_status_to_error(status);
  LzmaDecompressor* object = new (std::nothrow) LzmaDecompressor(decoder);
  if (object == nullptr) {
    decoder->release();
    return kErrorOutOfMemory;
  }
  *decompressor = object;
  return kOk;
}

ErrorCode lzma_status_to_error(LzmaStatus status) {
  switch (status) {
    case kLzmaOk: return kOk;
    case kLzmaInvalidArgument: return kErrorInvalidParameter;
    case kLzmaOutOfMemory: return kErrorOutOfMemory;
    case kLzmaCorrupt: return kErrorBadFormat;
    default: return kErrorGenFailure;
  }
}

}  // namespace sm
