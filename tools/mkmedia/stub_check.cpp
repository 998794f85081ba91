#include "stub_check.h"

#include "cli/paths.h"
#include "container/packed_format.h"
#include "pe/option_resource.h"
#include "pe/resource_section.h"
#include "stub/run_exe_rule.h"
#include "stub/stub_contract.h"

namespace sm::packer {
namespace {

bool refuse(std::string* why, std::string reason) {
  *why = std::move(reason);
  return false;
}

// The launcher reads RUN_EXE in whatever language it finds first: every one
// must do.
bool check_run_exe(const std::string& name, const std::vector<pe::Resource>& resources, std::string* why) {
  pe::ResourceId const type = pe::ResourceId::Text(kStubOptionType);
  pe::ResourceId const run_exe = pe::ResourceId::Text(kRunExeOption.name);
  for (pe::Resource const& r : resources) {
    if (!pe::same_id(r.type, type) || !pe::same_id(r.name, run_exe)) continue;
    std::u16string const value = pe::option_text(r.data);
    if (!value.empty() && !run_exe_stays_inside(value.data(), value.size())) {
      return refuse(why, name + " carries RUN_EXE \"" + cli::utf8(value) + "\", which is not " + kRunExeRule);
    }
  }
  return true;
}

}  // namespace

bool check_stub(const std::string& name, const std::vector<uint8_t>& stub, CheckedStub* checked, std::string* why) {
  std::string reason;
  if (!pe::read_layout(stub.data(), stub.size(), &checked->layout, &reason)) return refuse(why, name + " " + reason);
  CarrierInfo carrier;
  packed_carrier_scan(stub.data(), stub.size(), stub.size(), nullptr, nullptr, &carrier);
  if (carrier.kind != CarrierKind::kPe) {
    return refuse(why, name +
                           " is a PE executable that media cannot be made of: the image reader does not take its "
                           "headers or sections (alignments, data directories, or sections beyond 4 GiB)");
  }
  if (checked->layout.signed_ || carrier.cert_start != 0) {
    return refuse(why, name + " is signed; configure it and attach the image first, then sign");
  }
  if (carrier.carrier_end > stub.size()) return refuse(why, name + " is shorter than its sections say");
  checked->carrier_end = carrier.carrier_end;
  if (!pe::read_resources(stub.data(), stub.size(), checked->layout, &checked->resources, &reason)) {
    return refuse(why, name + " " + reason);
  }
  return check_run_exe(name, checked->resources, why);
}

}  // namespace sm::packer
