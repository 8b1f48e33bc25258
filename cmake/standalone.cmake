# Every file of src/ compiles alone, with the includes it names: the back end is built in batches
# (QUARVEN_SOURCE_BATCH), where a file may lean unseen on what a neighbour includes, and a header
# is only ever compiled after some source's includes.
# Each header is checked alone in a translation unit of its own; each source of the back end alone,
# with the precompiled header, as a build without batches compiles it. The checks only read the
# files (-fsyntax-only), and a file is checked again only when it or what it includes changed.
# The ctest entry standalone_files checks the headers; one whose compile would read the very files
# it read when it last passed (tests/standalone/checked.txt, written by the target
# quarven_standalone_record) isn't compiled again (cmake/header-record.cmake). Most of a header's
# compile is the standard headers it includes, so its unit starts from a precompiled set of them,
# but only from a set the header includes itself (cmake/header-alone chooses one of the sets
# below), built only when a header is compiled. Each header, checked both ways side by side on a
# busy machine, took 0.66 of its processor time without a set; the sets themselves take about 15
# CPU-seconds to compile (and 550 MB of the build folder). The sources' check costs about 1,600
# CPU-seconds from cold, so it is the target quarven_standalone_sources, run by hand
# (quarven_standalone builds both).
file(GLOB_RECURSE QUARVEN_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.hpp)
set(standalone_units)
set(standalone_unit_lines "")
foreach(header ${QUARVEN_HEADERS})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${header})
  set(unit ${CMAKE_BINARY_DIR}/standalone/${rel}.cpp)
  file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${rel}\"\n")
  list(APPEND standalone_units ${unit})
  string(APPEND standalone_unit_lines
    "${rel} ${unit} CMakeFiles/quarven_standalone_headers.dir/standalone/${rel}.cpp.o\n")
endforeach()
set(standalone_unit_list ${CMAKE_BINARY_DIR}/standalone/units.txt)
file(CONFIGURE OUTPUT ${standalone_unit_list} CONTENT "${standalone_unit_lines}")
set(standalone_record ${CMAKE_SOURCE_DIR}/tests/standalone/checked.txt)
# The system's part of the headers' keys (cmake/header-record.cmake), worked out at every build of
# it (a symbolic output that never exists makes it run) and rewritten only when it changes.
set(standalone_system_key ${CMAKE_BINARY_DIR}/standalone/system.key)
add_custom_command(OUTPUT ${standalone_system_key} ${CMAKE_BINARY_DIR}/standalone/system.always
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/system-key ${standalone_system_key} ${CMAKE_CXX_COMPILER}
    "$<TARGET_PROPERTY:quarven_standalone_headers,INCLUDE_DIRECTORIES>"
  COMMAND_EXPAND_LISTS VERBATIM)
set_source_files_properties(${CMAKE_BINARY_DIR}/standalone/system.always PROPERTIES SYMBOLIC ON)
add_custom_target(quarven_standalone_system DEPENDS ${standalone_system_key})

set(standalone_deps quarven_api quarven_warnings CURL::libcurl PkgConfig::SECRET PkgConfig::ICU PNG::PNG
  OpenSSL::SSL OpenSSL::Crypto PkgConfig::GIO PkgConfig::BROTLI)

add_library(quarven_standalone_headers OBJECT EXCLUDE_FROM_ALL ${standalone_units})
target_link_libraries(quarven_standalone_headers PRIVATE ${standalone_deps} PkgConfig::WEBKIT PkgConfig::INDICATOR)

# The precompiled sets of standard headers, from the largest: each a target compiled as the
# headers' units are, whose precompiled header (where CMake puts it) the units may start from.
# Chosen by how many headers include each and what it costs to compile (the JSON library's
# declarations, the threads' headers and <filesystem> most).
set(standalone_tiers
  "chrono condition_variable functional future memory mutex nlohmann/json.hpp nlohmann/json_fwd.hpp stdexcept string"
  "nlohmann/json.hpp nlohmann/json_fwd.hpp stdexcept string string_view vector"
  "chrono condition_variable functional future memory mutex nlohmann/json_fwd.hpp stdexcept string string_view"
  "atomic condition_variable functional memory mutex nlohmann/json_fwd.hpp stdexcept string string_view vector"
  "chrono condition_variable functional future memory mutex"
  "filesystem nlohmann/json_fwd.hpp stdexcept string string_view vector"
  "nlohmann/json_fwd.hpp stdexcept string string_view"
  "filesystem string string_view"
  "string")
set(tier_list)
set(tier_files)
set(index 0)
foreach(tier IN LISTS standalone_tiers)
  set(target quarven_standalone_tier${index})
  set(unit ${CMAKE_BINARY_DIR}/standalone-tiers/tier${index}.cpp)
  file(CONFIGURE OUTPUT ${unit} CONTENT "// Compiled only for its precompiled header.\n")
  add_library(${target} OBJECT EXCLUDE_FROM_ALL ${unit})
  target_link_libraries(${target} PRIVATE ${standalone_deps} PkgConfig::WEBKIT PkgConfig::INDICATOR)
  string(REPLACE " " ";" headers "${tier}")
  list(TRANSFORM headers PREPEND "<")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${target} PRIVATE ${headers})
  set(pch ${CMAKE_BINARY_DIR}/CMakeFiles/${target}.dir/cmake_pch.hxx)
  list(APPEND tier_files ${pch}.gch)
  set(smallest_tier ${pch}.gch)
  string(APPEND tier_list "${pch} ${tier}\n")
  math(EXPR index "${index} + 1")
endforeach()
set(standalone_tier_list ${CMAKE_BINARY_DIR}/standalone-tiers/tiers.txt)
file(CONFIGURE OUTPUT ${standalone_tier_list} CONTENT "${tier_list}")
# The units wait for the precompiled files themselves (a target's dependence on an object
# library waits only for what generates its sources).
set_source_files_properties(${standalone_units} PROPERTIES OBJECT_DEPENDS "${tier_files}")

# The back end's sources, as quarven_core compiles them but one file at a time.
set(standalone_sources ${QUARVEN_SOURCES})
list(FILTER standalone_sources INCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/")
add_library(quarven_standalone_sources OBJECT EXCLUDE_FROM_ALL ${standalone_sources})
target_link_libraries(quarven_standalone_sources PRIVATE ${standalone_deps})
target_include_directories(quarven_standalone_sources PRIVATE ${CMAKE_BINARY_DIR}/settings)
target_compile_options(quarven_standalone_sources PRIVATE -ffunction-sections -fdata-sections)
target_precompile_headers(quarven_standalone_sources REUSE_FROM quarven_game_file_objects)

set_target_properties(quarven_standalone_sources PROPERTIES
  UNITY_BUILD OFF CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/syntax-only)
set_target_properties(quarven_standalone_headers PROPERTIES UNITY_BUILD OFF CXX_COMPILER_LAUNCHER
  "${CMAKE_SOURCE_DIR}/cmake/header-alone;${standalone_tier_list};${CMAKE_SOURCE_DIR}/src")
add_custom_target(quarven_standalone)
add_dependencies(quarven_standalone quarven_standalone_headers quarven_standalone_sources)
# The headers' check as the test runs it (after its mode: check, record or plan).
set(standalone_check -DBUILD=${CMAKE_BINARY_DIR} -DCHECKOUT=${CMAKE_SOURCE_DIR}
  -DUNITS=${standalone_unit_list} -DRECORD=${standalone_record} -DSYSTEM_KEY=${standalone_system_key}
  -DTIERS=${standalone_tier_list} -DJOBS=2 -DNINJA=${CMAKE_MAKE_PROGRAM}
  -P ${CMAKE_SOURCE_DIR}/cmake/header-record.cmake)
add_custom_target(quarven_standalone_record COMMAND ${CMAKE_COMMAND} -DMODE=record ${standalone_check} VERBATIM)

if(QUARVEN_TESTS)
  add_test(NAME standalone_files COMMAND ${CMAKE_COMMAND} -DMODE=check ${standalone_check})
  set_tests_properties(standalone_files PROPERTIES TIMEOUT 1800 COST 3000 PROCESSORS 2 RESOURCE_LOCK quarven_build_folder)
  add_test(NAME standalone_record COMMAND ${CMAKE_COMMAND} -DSCRIPT=${CMAKE_SOURCE_DIR}/cmake/header-record.cmake
    -DWORK=${CMAKE_BINARY_DIR}/standalone-record-test -P ${CMAKE_SOURCE_DIR}/tests/standalone/record_test.cmake)
  # Headers planted to fail the check (tests/standalone): each compiled as a header of src/ is, and
  # passes only when its compile fails on the name it leans on.
  foreach(planted leans late)
    set(unit ${CMAKE_BINARY_DIR}/standalone-planted/${planted}.hpp.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${planted}.hpp\"\n")
    add_library(quarven_planted_${planted} OBJECT EXCLUDE_FROM_ALL ${unit})
    # Both include <string> and nothing a larger set holds, so the last, smallest set is the only
    # one they may start from; a wrong choice finds its set missing and fails otherwise.
    set_source_files_properties(${unit} PROPERTIES OBJECT_DEPENDS "${smallest_tier}")
    target_link_libraries(quarven_planted_${planted} PRIVATE ${standalone_deps} PkgConfig::WEBKIT PkgConfig::INDICATOR)
    target_include_directories(quarven_planted_${planted} PRIVATE ${CMAKE_SOURCE_DIR}/tests/standalone)
    set_target_properties(quarven_planted_${planted} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_SOURCE_DIR}/cmake/header-alone;${standalone_tier_list};${CMAKE_SOURCE_DIR}/tests/standalone")
    add_test(NAME standalone_planted_${planted}
      COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target quarven_planted_${planted})
    # (The compiler's messages in plain quotes.)
    set_tests_properties(standalone_planted_${planted} PROPERTIES RESOURCE_LOCK quarven_build_folder
      ENVIRONMENT LC_ALL=C)
  endforeach()
  set_tests_properties(standalone_planted_leans PROPERTIES
    PASS_REGULAR_EXPRESSION "leans.hpp:[0-9]+:[0-9]+: error: 'filesystem' in namespace 'std' does not name a type")
  set_tests_properties(standalone_planted_late PROPERTIES
    PASS_REGULAR_EXPRESSION "late.hpp:[0-9]+:[0-9]+: error: 'vector' in namespace 'std' does not name a template type")
endif()
