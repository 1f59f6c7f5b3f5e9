/* Compiled as strict C99: the companion header must stand on its own in a C
 * host. Calls every exported function once. */
#include "graniq_surface.h"

#include <string.h>

int surfaceHeaderCallsFromC(void);

int surfaceHeaderCallsFromC(void) {
  gqs_options options;
  gqs_evaluation evaluation;
  gqs_parameters parameters;
  const gqs_option_info* info;
  double value = 0.0, low = 0.0, high = 0.0;
  const char* value_name = NULL;
  double heights[32 * 32];
  uint32_t derived = 0;
  gq_point points[20];
  int failures = 0;
  int i;
  for (i = 0; i < 32 * 32; ++i) heights[i] = 0.001 * (double)((i * 7) % 5);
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
  if (gqs_parameter_count() != GQS_PARAMETER_COUNT) ++failures;
  memset(&evaluation, 0, sizeof evaluation);
  evaluation.struct_size = sizeof evaluation;
  if (gqs_evaluate(points, 0, &options, &evaluation) == 0) ++failures;
  if (gqs_last_error()[0] == '\0' || gqs_last_error_code() != GQS_ERROR_TOO_FEW_POINTS) ++failures;
  if (strcmp(gqs_error_name(gqs_last_error_code()), "GQS_ERROR_TOO_FEW_POINTS") != 0) ++failures;
  if (gqs_explain_error(gqs_last_error_code())[0] == '\0') ++failures;
  gqs_free_evaluation(&evaluation);
  if (gqs_derive_map_options(heights, NULL, 32, 32, 0.1, 0.1, 0, &options, &derived) != 0) ++failures;
  if (gqs_evaluate_map(heights, NULL, 32, 32, 0.1, 0.1, &options, &evaluation) != 0) ++failures;
  if (evaluation.parameters == NULL || evaluation.measured_count != 32 * 32) ++failures;
  gqs_free_evaluation(&evaluation);
  parameters.struct_size = sizeof parameters;
  (void)gqs_map_parameters(heights, NULL, 2, 2, 0.001, 0.001, NULL, &parameters);
  if (gqs_version_number() != GRANIQ_SURFACE_VERSION_NUMBER || gqs_version_string()[0] == '\0') ++failures;
  info = gqs_option_info_at(0);
  if (gqs_option_count() < 1 || info == NULL || gqs_option_info_at(gqs_option_count()) != NULL) ++failures;
  if (gqs_set_option(&options, "area", "measured") != 0) ++failures;
  if (gqs_set_option(&options, "threshold", "0.5:99.5") != 0 ||
      gqs_get_option_range(&options, "threshold", &low, &high) != 0 || low != 0.5 || high != 99.5) {
    ++failures;
  }
  if (gqs_get_option(&options, "area", &value, &value_name) != 0 || value != GQS_AREA_MEASURED ||
      strcmp(value_name, "measured") != 0) {
    ++failures;
  }
  return failures;
}
