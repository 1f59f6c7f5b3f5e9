/* Compiled as strict C99: proves the public header is plain C and usable from C. */
#include "graniq_native.h"

#include <string.h>

int graniq_c_header_smoke(void) {
  gq_options options = GQ_OPTIONS_DEFAULT;
  gq_result result;
  if (gq_analyze_points(NULL, 0, &options, &result) != 1) return 1;
  if (strcmp(gq_last_error(), "Graniq native core requires at least 20 points") != 0) return 2;
  if (result.lag_values != NULL || result.heights != NULL || result.lag_count != 0) return 3;
  gq_free_result(&result);
  gq_free_result(NULL);
  return 0;
}
