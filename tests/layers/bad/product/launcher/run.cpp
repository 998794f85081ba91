// The product reaching into the tools side.
#include "pe/layout.h"
