// The build's configuration, read from resources compiled into the
// launcher's own executable, as the stub contract (stub/) names and decodes
// them: option texts and lzmafile blobs, of which the user text data is one.
// A missing, empty or damaged resource reads as an absent value; nothing here
// reports an error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pool.h"
#include "stub/stub_contract.h"

namespace sm {

struct ResourceBytes {
  const uint8_t* data;  // in the loaded module, read in place; null when absent
  uint32_t size;
};

// The resource of that type and name (both compared without regard to case);
// null and 0 when either text is missing, or the resource is absent or empty.
// Builds without resources (the host build) find nothing.
ResourceBytes find_resource(const char16_t* type, const char16_t* name);

// The option's text in the pool; empty when the option is missing, null only
// when the pool allocation fails.
char16_t* option_text(ScratchPool* pool, const char16_t* name);

// The option's value as a switch: its text as the contract decodes it, or
// its fallback when the option is missing or empty.
bool switch_option(const StubOption& option);

// The decompressed bytes of the lzmafile resource of that name (see
// decode_lzmafile); a null name gives nothing.
uint8_t* compressed_resource(ScratchPool* pool, const char16_t* name, uint32_t* length);

// Runs the `usertext` resource for the user's language; without one the load
// runs no data, which changes nothing.
void load_user_text();

}  // namespace sm
