// The launcher's option resources, as the stub contract (stub/) names and
// reads them: type OPTION, named by the option, holding its value as UTF-16
// text with a terminating NUL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/resource_tree.h"

namespace sm::pe {

// The resource of option `name` (upper case, as builds store it) set to `value`.
Resource option_resource(const std::u16string& name, const std::u16string& value);

// An option's text as the launcher reads it (the contract's decoder).
std::u16string option_text(const std::vector<uint8_t>& data);

}  // namespace sm::pe
