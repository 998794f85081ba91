#include "writer.h"

#include "os/file.h"
