# Runs the command-line host on the bundled sample scan: exit 0, one JSON object
# on stdout with the roughness values, and the trace kept out of it.
execute_process(COMMAND ${GRANIQ} ${SCAN} --trace ${WORKDIR}/cli_trace.txt
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "graniq exited with ${rc}: ${err}")
endif()
string(JSON sq GET "${out}" sq_um)
string(JSON lags LENGTH "${out}" lag_values_um)
if(NOT sq GREATER 1 OR NOT sq LESS 10 OR NOT lags EQUAL 10)
  message(FATAL_ERROR "unexpected result: ${out}")
endif()
file(READ ${WORKDIR}/cli_trace.txt trace)
if(NOT trace MATCHES "createDenseGridPointCloud end")
  message(FATAL_ERROR "trace file lacks the analysis trace")
endif()

# An option the library refuses is a usage error, named with its rule.
execute_process(COMMAND ${GRANIQ} ${SCAN} --resolution -1
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc LESS 100 OR NOT err MATCHES "--resolution: Invalid option resolution: -1 \\(must be a finite length" OR NOT out STREQUAL "")
  message(FATAL_ERROR "bad option: exit ${rc}, stdout '${out}', stderr '${err}'")
endif()

# The variogram path writes its distance file into the working directory.
set(vdir ${WORKDIR}/cli_variogram)
file(REMOVE_RECURSE ${vdir})
file(MAKE_DIRECTORY ${vdir})
execute_process(COMMAND ${GRANIQ} ${SCAN} --variogram --trace ${vdir}/trace.txt
  WORKING_DIRECTORY ${vdir}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "graniq --variogram exited with ${rc}: ${err}")
endif()
string(JSON path GET "${out}" path)
string(JSON sq GET "${out}" sq_um)
if(NOT path STREQUAL "variogram" OR NOT sq GREATER 1 OR NOT sq LESS 10)
  message(FATAL_ERROR "unexpected variogram result: ${out}")
endif()
file(GLOB written RELATIVE ${vdir} ${vdir}/*)
list(SORT written)
if(NOT written STREQUAL "globalMeshingVariogramDistance0.pcd;trace.txt")
  message(FATAL_ERROR "unexpected files in the working directory: ${written}")
endif()

# The version, and the option table as the README shows it.
execute_process(COMMAND ${GRANIQ} --version OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^graniq [0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "graniq --version: exit ${rc}, '${out}${err}'")
endif()
execute_process(COMMAND ${GRANIQ} options --markdown OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\\| `--area` \\| `area` \\|")
  message(FATAL_ERROR "graniq options --markdown: exit ${rc}, '${out}${err}'")
endif()
