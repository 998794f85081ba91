// How the launcher turns its resources' bytes into values; mediatool reads
// a stub's resources with the same decoders, so that it reports what the
// launcher would see.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pool.h"
#include "stub/stub_contract.h"

namespace sm {

// The text of an option resource's bytes (UTF-16): up to its first NUL, or
// all size / 2 units when it holds none, copied into the pool and
// terminated. Null only when the pool allocation fails.
char16_t* decode_option_text(ScratchPool* pool, const uint8_t* bytes, uint32_t size);

// A switch's value: whether ParseValue reads a non-empty text as nonzero
// ("true", "1", "yes", ... are on; "false", "0", "no" off); an empty or null
// text reads as the option's fallback.
bool decode_switch(const char16_t* text, const StubOption& option);

// The decompressed bytes of an lzmafile resource's bytes (a 13-byte LZMA
// header, then the stream), in the pool and followed by four zero bytes;
// null and *length 0 when the bytes are not a well-formed stream that decodes
// to exactly the announced size (greater than 0 and less than 0x7FFFFFFF).
uint8_t* decode_lzmafile(ScratchPool* pool, const uint8_t* bytes, uint32_t size, uint32_t* length);

}  // namespace sm
