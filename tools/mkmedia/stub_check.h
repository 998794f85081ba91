// What every launcher stub that mkmedia reads or writes must be, one check
// for `configure` and `pack --stub` alike: a PE executable that the packed
// image reader takes for a carrier, unsigned, whole, with resources that read
// within their bounds and a RUN_EXE, when it has one, that stays inside the
// extraction folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_layout.h"
#include "pe/resource_tree.h"

namespace sm::packer {

struct CheckedStub {
  pe::Layout layout;
  std::vector<pe::Resource> resources;
  uint64_t carrier_end = 0;  // where an attached image's header is placed from
};

// False with the reason, after the stub's name, in *why.
bool check_stub(const std::string& name, const std::vector<uint8_t>& stub, CheckedStub* checked, std::string* why);

}  // namespace sm::packer
