#include "stub_check.h"

#include "base/safe_name.h"
#include "base/utf.h"
#include "container/packed_format.h"
#include "pe/option_resource.h"
#include "pe/resource_section.h"

namespace sm::packer {

const char kRunExeRule[] =
    "a relative path inside the image: names separated by \\ or /, none empty, made only of dots, holding : or a "
    "control character, or ending in a dot or a space";

namespace {

bool refuse(std::string* why, std::string reason) {
  *why = std::move(reason);
  return false;
}

std::string utf8(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(WideToUtf8(out.data(), out.size(), text.data(), text.size()));
  return out;
}

// The launcher reads RUN_EXE in whatever language it finds first: every one
// must do.
bool check_run_exe(const std::string& name, const std::vector<pe::Resource>& resources, std::string* why) {
  pe::ResourceId const type = pe::ResourceId::Text(u"OPTION");
  pe::ResourceId const run_exe = pe::ResourceId::Text(u"RUN_EXE");
  for (pe::Resource const& r : resources) {
    if (!pe::same_id(r.type, type) || !pe::same_id(r.name, run_exe)) continue;
    std::u16string const value = pe::option_text(r.data);
    if (!value.empty() && !run_exe_allowed(value)) {
      return refuse(why, name + " carries RUN_EXE \"" + utf8(value) + "\", which is not " + kRunExeRule);
    }
  }
  return true;
}

}  // namespace

bool run_exe_allowed(const std::u16string& value) { return is_safe_relative_path(value.data(), value.size()); }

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
