#include "launcher/resources.h"

#include "stub/stub_decode.h"
#include "usertext/usertext.h"

namespace sm {

char16_t* option_text(ScratchPool* pool, const char16_t* name) {
  ResourceBytes resource = find_resource(kStubOptionType, name);
  return decode_option_text(pool, resource.data, resource.size);
}

bool switch_option(const StubOption& option) {
  ScratchPool pool;
  bool const on = decode_switch(option_text(&pool, option.name), option);
  pool.ReleaseAll();
  return on;
}

uint8_t* compressed_resource(ScratchPool* pool, const char16_t* name, uint32_t* length) {
  *length = 0;
  if (name == nullptr) return nullptr;
  ResourceBytes resource = find_resource(kStubPackedType, name);
  return decode_lzmafile(pool, resource.data, resource.size, length);
}

void load_user_text() {
  ScratchPool pool;
  uint32_t length = 0;
  const uint8_t* data = compressed_resource(&pool, kStubUserTextName, &length);
  UserTextAddData(nullptr, UserTextLanguage(), reinterpret_cast<const char*>(data), length);
  pool.ReleaseAll();
}

}  // namespace sm
