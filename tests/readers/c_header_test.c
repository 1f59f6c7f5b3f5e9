/* Compiled as strict C99: proves graniq_scan.h is plain C and usable from C. */
#include "graniq_scan.h"

#include <string.h>

int graniq_scan_c_header_smoke(void) {
  gqscan_read_options options;
  gqscan_scan scan;
  gqscan_default_read_options(&options);
  if (options.struct_size != sizeof options || options.matrix_spacing_mm != 0.0 || options.channel != NULL) return 1;
  scan.struct_size = sizeof scan;
  if (gqscan_read("/nonexistent/scan.xyz", &options, &scan) != 1) return 2;
  if (strstr(gqscan_last_error(), "/nonexistent/scan.xyz") == NULL) return 3;
  if (scan.points != NULL || scan.count != 0 || scan.struct_size != sizeof scan || scan.source_unit[0] != 0 ||
      scan.channels != NULL || scan.channel_count != 0 || scan.fast_axis != GQSCAN_FAST_AXIS_UNKNOWN ||
      scan.reserved0 != 0)
    return 4;
  if (GQSCAN_FAST_AXIS_UNKNOWN != 0 || GQSCAN_FAST_AXIS_X != 1 || GQSCAN_FAST_AXIS_Y != 2) return 7;
  if (gqscan_is_scan_file_name("a.X3P") != 1 || gqscan_is_scan_file_name("a.png") != 0) return 5;
  if (strlen(gqscan_supported_formats()) == 0) return 6;
  gqscan_free(&scan);
  gqscan_free(NULL);
  return 0;
}
