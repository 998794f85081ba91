#include "launcher/progress.h"

namespace sm {

// No window outside Windows: the run goes on as without a desktop.
ProgressView* platform_progress_view() { return nullptr; }

}  // namespace sm
