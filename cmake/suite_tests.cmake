# One ctest entry for each GoogleTest suite of a test program, named <name>/<Suite> and running
# the program with --gtest_filter=<Suite>.*: a process for each test took nearly twice the
# processor time (the back end's start-up, the loader, ctest's own work for each), while a
# suite's tests share a process as GoogleTest means them to. Each test still gets
# a fresh data folder from the test kit. The suites are listed when ctest starts, again whenever
# the program (or how the list is written) is newer than the list.
#
#   quarven_suite_tests(TARGET NAME [TIMEOUT seconds] [ENVIRONMENT list])
set(QUARVEN_SUITE_LISTER ${CMAKE_CURRENT_LIST_DIR}/suite_tests_list.cmake)

function(quarven_suite_tests target name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT" "ENVIRONMENT")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  set(workdir ${CMAKE_CURRENT_BINARY_DIR})
  string(CONFIGURE [=[
set(program [==[$<TARGET_FILE:@target@>]==])
set(list_file [==[@list_file@]==])
if(NOT EXISTS "${program}")
  add_test([==[@name@_NOT_BUILT]==] [==[@name@_NOT_BUILT]==])
elseif("${program}" IS_NEWER_THAN "${list_file}" OR [==[@include_file@]==] IS_NEWER_THAN "${list_file}"
       OR [==[@QUARVEN_SUITE_LISTER@]==] IS_NEWER_THAN "${list_file}")
  set(prefix [==[@name@]==])
  set(workdir [==[@workdir@]==])
  set(timeout @arg_TIMEOUT@)
  set(environment [==[@arg_ENVIRONMENT@]==])
  include([==[@QUARVEN_SUITE_LISTER@]==])
endif()
if(EXISTS "${program}")
  include("${list_file}")
endif()
]=] content @ONLY)
  file(GENERATE OUTPUT ${include_file} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
