# Every file of src/ compiles alone, with the includes it names: the back end is built in
# batches (QUARVEN_SOURCE_BATCH), where a file may lean unseen on what a neighbour includes.
# Each header is checked alone in a translation unit of its own, without the precompiled
# header; each source of the back end alone, with it, as a build without batches compiles it.
# The checks only read the files (-fsyntax-only), and a file is checked again only when it or
# what it includes changed. The ctest entry standalone_files checks the headers (about 350
# CPU-seconds from cold, two jobs beside the other tests: a header that only declares records
# or names Json includes the light JSON headers, not the library); the sources' check costs
# about 1,600, so it is the target quarven_standalone_sources, run by hand (quarven_standalone
# builds both).
file(GLOB_RECURSE QUARVEN_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.hpp)
set(standalone_units)
foreach(header ${QUARVEN_HEADERS})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${header})
  set(unit ${CMAKE_BINARY_DIR}/standalone/${rel}.cpp)
  file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${rel}\"\n")
  list(APPEND standalone_units ${unit})
endforeach()

set(standalone_deps quarven_api quarven_warnings CURL::libcurl PkgConfig::SECRET PkgConfig::ICU PNG::PNG
  OpenSSL::SSL OpenSSL::Crypto PkgConfig::GIO PkgConfig::BROTLI)

add_library(quarven_standalone_headers OBJECT EXCLUDE_FROM_ALL ${standalone_units})
target_link_libraries(quarven_standalone_headers PRIVATE ${standalone_deps} PkgConfig::WEBKIT PkgConfig::INDICATOR)

# The back end's sources, as quarven_core compiles them but one file at a time.
set(standalone_sources ${QUARVEN_SOURCES})
list(FILTER standalone_sources INCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/")
add_library(quarven_standalone_sources OBJECT EXCLUDE_FROM_ALL ${standalone_sources})
target_link_libraries(quarven_standalone_sources PRIVATE ${standalone_deps})
target_include_directories(quarven_standalone_sources PRIVATE ${CMAKE_BINARY_DIR}/settings)
target_compile_options(quarven_standalone_sources PRIVATE -ffunction-sections -fdata-sections)
target_precompile_headers(quarven_standalone_sources REUSE_FROM quarven_game_file_objects)

set_target_properties(quarven_standalone_headers quarven_standalone_sources PROPERTIES
  UNITY_BUILD OFF CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/syntax-only)
add_custom_target(quarven_standalone)
add_dependencies(quarven_standalone quarven_standalone_headers quarven_standalone_sources)

if(QUARVEN_TESTS)
  add_test(NAME standalone_files
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target quarven_standalone_headers --parallel 2)
  set_tests_properties(standalone_files PROPERTIES TIMEOUT 1800 COST 3000)
endif()
