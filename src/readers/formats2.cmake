# The MetroPro, OPD, Nanoscope DI and FRT readers, built and tested on their
# own until they join the other instrument readers.
add_library(graniq_instrument_readers2 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/metropro_dat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nanoscope_di.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frt.cpp)
target_include_directories(graniq_instrument_readers2 PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_features(graniq_instrument_readers2 PUBLIC cxx_std_17)
target_compile_options(graniq_instrument_readers2 PRIVATE -Wall -Wextra)
set_target_properties(graniq_instrument_readers2 PROPERTIES POSITION_INDEPENDENT_CODE ON)

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(instrument_readers2_tests ${PROJECT_SOURCE_DIR}/tests/readers/instrument_formats2_test.cpp)
  target_link_libraries(instrument_readers2_tests PRIVATE graniq_instrument_readers2 GTest::gtest GTest::gtest_main)
  # The shared example scans sit beside the checkout; the tests skip them when absent.
  target_compile_definitions(instrument_readers2_tests PRIVATE
    GRANIQ_SCANS_DIR="${PROJECT_SOURCE_DIR}/../shared/scans")
  gtest_discover_tests(instrument_readers2_tests DISCOVERY_TIMEOUT 60)
endif()

if(GRANIQ_BUILD_FUZZERS)
  foreach(format metropro opd nanoscope_di frt)
    add_executable(fuzz_read_${format} ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_read_${format}.cpp)
    target_link_libraries(fuzz_read_${format} PRIVATE graniq_instrument_readers2)
    target_compile_options(fuzz_read_${format} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_read_${format} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
