// Leaves its folder: text.h lies in base/, found only through an include path.
#include "text.h"
