# Installs the build tree into a scratch prefix, then builds and runs two
# external hosts against it: a C host through pkg-config and a C++ host
# through find_package(GraniqNative). Both analyse the same scan, so they must
# print the same Sa.
set(prefix ${WORKDIR}/prefix)
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})

function(run_checked what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The hosts print their line after the library's trace lines.
function(host_line output tag result)
  string(REGEX MATCH "${tag} [^\n]*" line "${output}")
  if(line STREQUAL "")
    message(FATAL_ERROR "no '${tag}' line in:\n${output}")
  endif()
  set(${result} "${line}" PARENT_SCOPE)
endfunction()

run_checked("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# --- C through pkg-config
file(GLOB_RECURSE pc_files ${prefix}/graniq_native.pc)
list(LENGTH pc_files n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one installed graniq_native.pc, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run_checked("pkg-config --modversion" pkg-config --modversion graniq_native)
string(STRIP "${out}" version)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config reports version '${version}', the project is ${VERSION}")
endif()
run_checked("pkg-config --cflags --libs" pkg-config --cflags --libs graniq_native)
separate_arguments(flags UNIX_COMMAND "${out}")
run_checked("pkg-config --variable=libdir" pkg-config --variable=libdir graniq_native)
string(STRIP "${out}" libdir)
if(NOT EXISTS ${libdir}/libgraniq_native.so)
  message(FATAL_ERROR "pkg-config's libdir '${libdir}' holds no libgraniq_native.so")
endif()
run_checked("compiling the C host" ${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${SOURCE_DIR}/host.c ${flags}
  -o ${WORKDIR}/c_host)
run_checked("running the C host" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORKDIR}/c_host)
host_line("${out}" "c-host" c_line)
if(NOT c_line MATCHES "^c-host version ${VERSION_NUMBER} Sa ([0-9.]+) um over ([0-9]+) nodes$")
  message(FATAL_ERROR "unexpected C host output: ${c_line}")
endif()
set(c_result "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")

# --- the companion library's C host through its own pkg-config file
run_checked("pkg-config graniq_surface" pkg-config --cflags --libs graniq_surface)
separate_arguments(surface_flags UNIX_COMMAND "${out}")
run_checked("compiling the companion C host" ${C_COMPILER} -std=c99 -Wall -Wextra -Werror
  ${SOURCE_DIR}/surface_host.c -I${SOURCE_DIR} ${surface_flags} -o ${WORKDIR}/surface_host)
run_checked("running the companion C host" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORKDIR}/surface_host)
host_line("${out}" "surface-host" surface_line)
if(NOT surface_line MATCHES "^surface-host version ${VERSION_NUMBER} Sa ([0-9.]+) um over ([0-9]+) nodes, [0-9]+ x [0-9]+$")
  message(FATAL_ERROR "unexpected companion C host output: ${surface_line}")
endif()
if(NOT "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}" STREQUAL c_result)
  message(FATAL_ERROR "the companion host disagrees with the C host: '${surface_line}' and '${c_line}'")
endif()

# --- the same host built with the headers of 0.2, the first release whose
# records grow, against today's library: its smaller records must keep working
run_checked("compiling the older companion C host" ${C_COMPILER} -std=c99 -Wall -Wextra -Werror
  -DHOST_NAME="older-surface-host" -I${SOURCE_DIR}/headers-0.2 ${SOURCE_DIR}/surface_host.c -I${SOURCE_DIR}
  ${surface_flags} -o ${WORKDIR}/older_surface_host)
run_checked("running the older companion C host" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir}
  ${WORKDIR}/older_surface_host)
host_line("${out}" "older-surface-host" older_line)
if(NOT older_line MATCHES "^older-surface-host version 200 Sa ([0-9.]+) um over ([0-9]+) nodes, [0-9]+ x [0-9]+$"
   OR NOT "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}" STREQUAL c_result)
  message(FATAL_ERROR "the host built with the 0.2 headers disagrees: '${older_line}' and '${c_line}'")
endif()

# --- C++ through the CMake package
run_checked("configuring the C++ host" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/cxx_host -B ${WORKDIR}/cxx
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run_checked("building the C++ host" ${CMAKE_COMMAND} --build ${WORKDIR}/cxx)
run_checked("running the C++ host" ${WORKDIR}/cxx/cxx_host)
host_line("${out}" "cxx-host" cxx_line)
if(NOT cxx_line MATCHES "^cxx-host Sa ([0-9.]+) um over ([0-9]+) nodes$")
  message(FATAL_ERROR "unexpected C++ host output: ${cxx_line}")
endif()
if(NOT "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}" STREQUAL c_result)
  message(FATAL_ERROR "the hosts disagree: '${c_line}' and '${cxx_line}'")
endif()
message(STATUS "${c_line}; ${surface_line}; ${cxx_line}")

# --- the Python package of the installed tree finds the installed library by itself
if(PYTHON)
  file(GLOB_RECURSE init_files ${prefix}/__init__.py)
  list(FILTER init_files INCLUDE REGEX "/graniq/__init__\\.py$")
  if(NOT init_files)
    message(FATAL_ERROR "the Python package was not installed")
  endif()
  get_filename_component(package_dir ${init_files} DIRECTORY)
  get_filename_component(site_dir ${package_dir} DIRECTORY)
  run_checked("the installed Python package" ${CMAKE_COMMAND} -E env --unset=GRANIQ_LIBRARY
    --unset=GRANIQ_SCAN_LIBRARY --unset=GRANIQ_SURFACE_LIBRARY PYTHONPATH=${site_dir} ${PYTHON} -c
    "import graniq\nprint('python-host', graniq.__file__, graniq.analyze(graniq.read_scan('${SCAN}').points).sa)")
  if(NOT out MATCHES "python-host ${package_dir}/__init__.py [0-9.]+")
    message(FATAL_ERROR "unexpected output of the installed Python package: ${out}")
  endif()
endif()

# --- the installed program finds the installed libraries from this prefix, off
# the system's library path, and python3 -m graniq hands over to it
if(PYTHON)
  file(GLOB installed_program ${prefix}/bin/graniq)
  if(NOT installed_program)
    message(FATAL_ERROR "the graniq program was not installed")
  endif()
  run_checked("the installed program" ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${installed_program} ${SCAN})
  string(JSON program_sa GET "${out}" sa_um)
  run_checked("python3 -m graniq of the installed tree" ${CMAKE_COMMAND} -E env --unset=GRANIQ_LIBRARY
    --unset=GRANIQ_SCAN_LIBRARY --unset=GRANIQ_SURFACE_LIBRARY --unset=GRANIQ_CLI PYTHONPATH=${site_dir}
    ${PYTHON} -m graniq ${SCAN})
  string(JSON module_sa GET "${out}" sa_um)
  if(NOT program_sa STREQUAL module_sa)
    message(FATAL_ERROR "python3 -m graniq gave Sa ${module_sa}, the installed program ${program_sa}")
  endif()
  message(STATUS "installed program and python3 -m graniq: Sa ${program_sa} um")
endif()
