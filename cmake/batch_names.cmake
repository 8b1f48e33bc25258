# The files compiled together in one batch (a unity build) share one anonymous namespace, where a
# file-local name that two of them declare clashes: as a redefinition reported in a file nobody
# touched, or, for a function, as an overload that a call of the other file may silently pick.
# quarven-batch-names reads each batch's files first and fails, naming both files, on such a name.
add_executable(quarven-batch-names ${CMAKE_SOURCE_DIR}/tools/batch_names.cpp)
target_link_libraries(quarven-batch-names PRIVATE quarven_warnings)
target_compile_options(quarven-batch-names PRIVATE -O0 -g0)

# quarven_batch_names(NAME LINES FILES TARGETS...): checks the batches LINES describes (a line
# "<batch> <file>" for each of FILES) before any of TARGETS compiles, and again when one of
# the files changes.
function(quarven_batch_names name lines files)
  set(list ${CMAKE_BINARY_DIR}/batches/${name}.txt)
  set(stamp ${CMAKE_BINARY_DIR}/batches/${name}.checked)
  file(CONFIGURE OUTPUT ${list} CONTENT "${lines}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND quarven-batch-names ${list} ${stamp}
    DEPENDS quarven-batch-names ${list} ${files}
    COMMENT "Checking the file-local names of the batches (${name})")
  add_custom_target(quarven_batch_names_${name} DEPENDS ${stamp})
  foreach(target ${ARGN})
    add_dependencies(${target} quarven_batch_names_${name})
  endforeach()
endfunction()
