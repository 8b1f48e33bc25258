# The window shell: GTK 3 + WebKitGTK for the window (the browser bridge has its own small server), and
# the page, built with npm + Vite and compressed into a generated table of embedded files.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_program(NPM npm REQUIRED)

pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(quarven_core PRIVATE PkgConfig::GIO PkgConfig::BROTLI)
# The window apart from the back end: loading GTK and WebKit costs a program about half a second
# of CPU time at each start, so only the programs that show it link it (it registers itself).
pkg_check_modules(INDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
add_library(quarven_window STATIC ${CMAKE_SOURCE_DIR}/src/shell/window.cpp ${CMAKE_SOURCE_DIR}/src/shell/indicator.cpp)
target_link_libraries(quarven_window PUBLIC quarven_api PkgConfig::WEBKIT PRIVATE PkgConfig::INDICATOR quarven_warnings)
set(QUARVEN_UPDATER_PUBKEY "" CACHE STRING "Base64 minisign public key that launcher updates must be signed with")
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/shell/context.cpp PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/icons/32x32.rgba
  COMPILE_DEFINITIONS "QUARVEN_WINDOW_ICON=\"${CMAKE_SOURCE_DIR}/icons/32x32.rgba\";QUARVEN_UPDATER_PUBKEY=\"${QUARVEN_UPDATER_PUBKEY}\"")

add_executable(quarven-embed tools/embed_files.cpp)
target_link_libraries(quarven-embed PRIVATE PkgConfig::BROTLI quarven_warnings)

set(FRONTEND ${CMAKE_SOURCE_DIR}/frontend)
set(FRONTEND_DIST ${FRONTEND}/dist)
file(GLOB_RECURSE FRONTEND_SOURCES CONFIGURE_DEPENDS ${FRONTEND}/src/*)
list(FILTER FRONTEND_SOURCES EXCLUDE REGEX "\\.test\\.ts$|/testing/")
# The test kit's page files (the e2e hook, the model sheet) go only into the e2e build.
file(GLOB_RECURSE FRONTEND_TESTING_SOURCES CONFIGURE_DEPENDS ${FRONTEND}/src/lib/testing/*)
list(FILTER FRONTEND_TESTING_SOURCES EXCLUDE REGEX "\\.test\\.ts$")

# npm ci only when the lock file changed (npm writes node_modules/.package-lock.json). The
# script checks that itself: after scripts/setup installed them, a first build (which ninja
# has no record of) would otherwise install them all again.
add_custom_command(
  OUTPUT ${FRONTEND}/node_modules/.package-lock.json
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/page-packages ${NPM}
  DEPENDS ${FRONTEND}/package.json ${FRONTEND}/package-lock.json
  WORKING_DIRECTORY ${FRONTEND}
  COMMENT "Installing the page's npm packages")
# The page, and the end-to-end tests' build of it (which opens the page's link to the test).
function(quarven_page target mode dist)
  set(sources ${FRONTEND_SOURCES})
  if(NOT mode STREQUAL "production")
    list(APPEND sources ${FRONTEND_TESTING_SOURCES})
  endif()
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/${target}.stamp ${dist}/index.html
    COMMAND ${NPM} run --silent build -- --mode ${mode} --outDir ${dist} --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/${target}.stamp
    DEPENDS ${sources} ${FRONTEND}/index.html ${FRONTEND}/vite.config.ts ${FRONTEND}/tsconfig.json
            ${FRONTEND}/svelte.config.js ${FRONTEND}/node_modules/.package-lock.json
            ${FRONTEND}/scripts/pictures.mjs
    WORKING_DIRECTORY ${FRONTEND}
    COMMENT "Building the page (${mode})")
  set(cpp ${CMAKE_BINARY_DIR}/generated/${target}.cpp)
  set(bin ${CMAKE_BINARY_DIR}/generated/${target}.bin)
  # The smallest streams for the program people run; a test build's page compresses about forty
  # times faster at a fifth more bytes.
  set(quality)
  if(NOT mode STREQUAL "production")
    set(quality 5)
  endif()
  add_custom_command(
    OUTPUT ${cpp} ${bin}
    COMMAND quarven-embed ${dist} ${cpp} ${bin} ${quality}
    DEPENDS quarven-embed ${CMAKE_BINARY_DIR}/${target}.stamp
    COMMENT "Embedding the page (${mode})")
  set_source_files_properties(${cpp} PROPERTIES GENERATED TRUE OBJECT_DEPENDS ${bin})
  add_library(${target} STATIC ${cpp})
  target_link_libraries(${target} PUBLIC quarven_api)
endfunction()

quarven_page(quarven_page production ${FRONTEND_DIST})
target_compile_definitions(quarven_api INTERFACE QUARVEN_FRONTEND_DIR="${FRONTEND}")
