// Resources exist only in the Windows build; elsewhere every option and
// packed resource reads as absent.
#include "launcher/resources.h"

namespace sm {

ResourceBytes find_resource(const char16_t*, const char16_t*) { return {nullptr, 0}; }

}  // namespace sm
