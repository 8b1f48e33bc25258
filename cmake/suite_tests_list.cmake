# Run by ctest (see suite_tests.cmake): lists the suites of `program` and writes `list_file`,
# one entry for each suite.
execute_process(COMMAND "${program}" --gtest_list_tests
  WORKING_DIRECTORY "${workdir}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${program} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
# A suite's line starts at the margin and ends with a dot (a typed suite's with a comment after);
# its tests' lines are indented.
string(REGEX MATCHALL "(^|\n)[^ \n][^\n]*" lines "${listing}")
set(out "")
set(count 0)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  string(REGEX REPLACE "  #.*$" "" line "${line}")
  if(NOT line MATCHES "^([^ ]+)\\.$")
    continue()
  endif()
  set(suite "${CMAKE_MATCH_1}")
  string(APPEND out "add_test([==[${prefix}/${suite}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${prefix}/${suite}]==] PROPERTIES TIMEOUT ${timeout} WORKING_DIRECTORY [==[${workdir}]==]")
  if(environment)
    string(APPEND out " ENVIRONMENT [==[${environment}]==]")
  endif()
  string(APPEND out ")\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${program} lists no test suite:\n${listing}")
endif()
file(WRITE "${list_file}.new" "${out}")
file(RENAME "${list_file}.new" "${list_file}")
