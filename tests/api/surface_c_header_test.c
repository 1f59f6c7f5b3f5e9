/* Compiled as strict C99: the companion header must stand on its own in a C
 * host. Calls every exported function once. */
#include "graniq_surface.h"

#include <string.h>

int surfaceHeaderCallsFromC(void);

int surfaceHeaderCallsFromC(void) {
  gqs_options options;
  gqs_evaluation evaluation;
  gqs_parameters parameters;
  double heights[4] = {0.0, 0.001, -0.001, 0.0};
  uint32_t derived = 0;
  gq_point points[20];
  int failures = 0;
  int i;
  for (i = 0; i < 20; ++i) {
    points[i].x = (double)(i % 5);
    points[i].y = (double)(i / 5);
    points[i].z = 0.0;
  }
  gqs_default_options(&options);
  if (options.struct_size != sizeof(gqs_options)) ++failures;
  if (gqs_derive_options(points, 20, 0.0, 0.0, 0, &options, &derived) != 0) ++failures;
  if (strcmp(gqs_parameter_name(0), "Sa") != 0 || strcmp(gqs_parameter_unit(0), "um") != 0) ++failures;
  if (gqs_parameter_name(GQS_PARAMETER_COUNT) != NULL) ++failures;
  if (strlen(gqs_last_warnings()) > 0 && gqs_last_warnings()[strlen(gqs_last_warnings()) - 1] != '\n') ++failures;
  memset(&evaluation, 0, sizeof evaluation);
  if (gqs_evaluate(points, 0, &options, &evaluation) == 0) ++failures;
  if (gqs_last_error()[0] == '\0') ++failures;
  (void)gqs_explain_error(gqs_last_error());
  gqs_free_evaluation(&evaluation);
  (void)gqs_map_parameters(heights, NULL, 2, 2, 0.001, 0.001, NULL, &parameters);
  return failures;
}
