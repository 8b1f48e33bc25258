# The headers' check compiles a header again exactly when something its compile reads has changed
# since it passed: run on a small tree of four headers, in the mode that only says which it would
# compile.   cmake -DSCRIPT=<cmake/header-record.cmake> -DWORK=<scratch folder> -P record_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(checkout ${WORK}/checkout)
set(build ${WORK}/build)
set(record ${checkout}/checked.txt)
find_program(TRUE_PROGRAM true REQUIRED)

file(WRITE ${checkout}/src/a.hpp "#pragma once\n#include \"core/b.hpp\"\n")
file(WRITE ${checkout}/src/core/b.hpp "#pragma once\n  #  include \"c.hpp\"  // beside it\n#include <string>\n")
file(WRITE ${checkout}/src/core/c.hpp "#pragma once\nint c();\n")
file(WRITE ${checkout}/src/d.hpp "#pragma once\n#include <vector>\n")
file(WRITE ${checkout}/src/sub/e.hpp "#pragma once\n#include \"core/c.hpp\"\n")
file(WRITE ${build}/standalone/system.key "one\n")
file(WRITE ${build}/tiers.txt "")

# The units, their list and their commands as the build writes them.
function(commands d_flags)
  set(units "")
  set(json "[\n")
  foreach(header a.hpp core/b.hpp core/c.hpp d.hpp sub/e.hpp)
    set(unit ${build}/standalone/${header}.cpp)
    file(WRITE ${unit} "#include \"${header}\"\n")
    string(APPEND units "${header} ${unit} ${header}.o\n")
    set(flags "")
    if(header STREQUAL "d.hpp")
      set(flags "${d_flags}")
    endif()
    string(APPEND json "{\n  \"directory\": \"${build}\",\n"
      "  \"command\": \"/usr/bin/c++ ${flags}-I${checkout}/src -std=c++23 -o ${header}.o -c ${unit}\",\n"
      "  \"file\": \"${unit}\",\n  \"output\": \"${header}.o\"\n},\n")
  endforeach()
  file(WRITE ${build}/standalone/units.txt "${units}")
  file(WRITE ${build}/compile_commands.json "${json}]\n")
endfunction()

# Expects the plan to compile exactly these headers.
function(expect step)
  execute_process(COMMAND ${CMAKE_COMMAND} -DMODE=plan -DBUILD=${build} -DCHECKOUT=${checkout}
      -DUNITS=${build}/standalone/units.txt -DRECORD=${record} -DSYSTEM_KEY=${build}/standalone/system.key
      -DTIERS=${build}/tiers.txt -DJOBS=1 -DNINJA=${TRUE_PROGRAM} -P ${SCRIPT}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${step}: the plan failed")
  endif()
  file(STRINGS ${build}/standalone/changed.txt changed)
  if(NOT "${changed}" STREQUAL "${ARGN}")
    message(FATAL_ERROR "${step}: compiles [${changed}], expected [${ARGN}]")
  endif()
endfunction()

function(pass_all)
  file(COPY_FILE ${build}/standalone/keys.txt ${record})
endfunction()

commands("")
expect("without a record" a.hpp core/b.hpp core/c.hpp d.hpp sub/e.hpp)
pass_all()
expect("all passed" "")

file(WRITE ${checkout}/src/core/c.hpp "#pragma once\nlong c();\n")
expect("a header two includes down changed" a.hpp core/b.hpp core/c.hpp sub/e.hpp)
file(WRITE ${checkout}/src/core/c.hpp "#pragma once\nint c();\n")
expect("changed back" "")

# A file beside e.hpp now answers its include before the project's folder does.
file(WRITE ${checkout}/src/sub/core/c.hpp "#pragma once\nint c();\n")
expect("a nearer file of the same name" sub/e.hpp)
file(REMOVE_RECURSE ${checkout}/src/sub/core)

commands("-DQUARVEN_X ")
expect("its command changed" d.hpp)
commands("")

file(WRITE ${build}/standalone/system.key "two\n")
expect("the system changed" a.hpp core/b.hpp core/c.hpp d.hpp sub/e.hpp)
file(WRITE ${build}/standalone/system.key "one\n")
expect("the system changed back" "")

# Forms whose file the reading can't tell: no key, so always compiled.
foreach(form "#include VECTOR_HEADER" "#if __has_include(<version>)\n#endif")
  file(WRITE ${checkout}/src/d.hpp "#pragma once\n#include <vector>\n${form}\n")
  pass_all()
  expect("${form}" d.hpp)
  file(STRINGS ${build}/standalone/keys.txt keys)
  if(keys MATCHES "d\\.hpp")
    message(FATAL_ERROR "d.hpp got a key with ${form}: ${keys}")
  endif()
endforeach()
