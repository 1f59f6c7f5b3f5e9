# graniq_add_c_library(NAME SOURCES ... HEADER h EXPORT_MAP map DESCRIPTION text
#                      [DEFINE macros ...] [LINK targets ...])
#
# One shared library with a plain C interface: only the functions its version
# script lists leave it (everything it links in stays hidden), it sits in the
# build tree's top folder beside the others (where the Python package looks
# for it), and it installs with its header into the project's CMake package
# and with a pkg-config file whose paths start from the file's own folder, so
# that a tree installed with `cmake --install --prefix` anywhere describes itself.
include_guard(GLOBAL)

# Shared libraries must resolve every symbol at link time, except under clang's
# sanitizers, which leave their runtimes to the program that loads the library.
set(GRANIQ_NO_UNDEFINED "LINKER:--no-undefined")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (GRANIQ_SANITIZE OR GRANIQ_BUILD_FUZZERS))
  set(GRANIQ_NO_UNDEFINED "")
endif()
file(RELATIVE_PATH GRANIQ_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")

# Each public header states the version it belongs to; all must be the project's.
function(graniq_check_header_version header prefix)
  file(STRINGS ${header} lines REGEX "#define ${prefix}_VERSION_(MAJOR|MINOR|PATCH) ")
  set(found "")
  foreach(part MAJOR MINOR PATCH)
    string(REGEX MATCH "${prefix}_VERSION_${part} ([0-9]+)" match "${lines}")
    list(APPEND found ${CMAKE_MATCH_1})
  endforeach()
  list(JOIN found "." found)
  if(NOT found VERSION_EQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${header} says version ${found}, the project ${PROJECT_VERSION}")
  endif()
endfunction()

function(graniq_add_c_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HEADER;EXPORT_MAP;DESCRIPTION" "SOURCES;LINK;DEFINE")
  add_library(${name} SHARED ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LINK})
  if(arg_DEFINE)
    target_compile_definitions(${name} PRIVATE ${arg_DEFINE})
  endif()
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_options(${name} PRIVATE "LINKER:--version-script=${arg_EXPORT_MAP}" "LINKER:--exclude-libs,ALL"
    ${GRANIQ_NO_UNDEFINED})
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${arg_EXPORT_MAP}
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}
    PUBLIC_HEADER ${arg_HEADER})
  add_library(GraniqNative::${name} ALIAS ${name})
  install(TARGETS ${name} EXPORT GraniqNativeTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  set(description "${arg_DESCRIPTION}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/${name}.pc @ONLY CONTENT [=[
prefix=${pcfiledir}/@GRANIQ_PC_TO_PREFIX@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: @name@
Description: @description@
Version: @PROJECT_VERSION@
Libs: -L${libdir} -l@name@
Cflags: -I${includedir}
]=])
  install(FILES ${PROJECT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
