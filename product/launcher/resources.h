// The build's configuration, read from resources compiled into the
// launcher's own executable: `option` texts (UTF-16) and `lzmafile` blobs (a
// 13-byte LZMA header, then the compressed data), of which the user text data
// named `usertext` is one. A missing, empty or damaged resource reads as an
// absent value; nothing here reports an error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pool.h"

namespace sm {

struct ResourceBytes {
  const uint8_t* data;  // in the loaded module, read in place; null when absent
  uint32_t size;
};

// The resource of that type and name (both compared without regard to case);
// null and 0 when either text is missing, or the resource is absent or empty.
// Builds without resources (the host build) find nothing.
ResourceBytes find_resource(const char16_t* type, const char16_t* name);

// The text of an option resource's bytes: up to its first NUL, or all
// size / 2 units when it holds none, copied into the pool and terminated.
// Null only when the pool allocation fails.
char16_t* option_text_from_bytes(ScratchPool* pool, const uint8_t* bytes, uint32_t size);

// The option's text in the pool; empty when the option is missing, null only
// when the pool allocation fails.
char16_t* option_text(ScratchPool* pool, const char16_t* name);

// A non-empty option text sets *flag to whether ParseValue reads it as
// nonzero ("true", "1", "yes", ... turn it on; "false", "0", "no" off); an
// empty or missing option leaves *flag as the caller set it.
void apply_boolean_text(const char16_t* text, bool* flag);
void boolean_option(const char16_t* name, bool* flag);

// The decompressed bytes of an lzmafile resource's bytes, in the pool and
// followed by four zero bytes; null and *length 0 when the bytes are not a
// well-formed stream that decodes to exactly the announced size (greater than
// 0 and less than 0x7FFFFFFF).
uint8_t* decode_lzmafile(ScratchPool* pool, const uint8_t* bytes, uint32_t size, uint32_t* length);

// The same for the lzmafile resource of that name; a null name gives nothing.
uint8_t* compressed_resource(ScratchPool* pool, const char16_t* name, uint32_t* length);

// Runs the `usertext` resource for the user's language; without one the load
// runs no data, which changes nothing.
void load_user_text();

}  // namespace sm
