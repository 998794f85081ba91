/* Linked on purpose against zlib's import library, so that it needs
   zlib1.dll: the import check must refuse it. */
#include <stdio.h>
#include <zlib.h>

int wmain(void) {
  puts(zlibVersion());
  return 0;
}
