# Writes OUT, a C++ source that holds every PEM certificate of DIR (in name order) as one
# text: the built-in root set of the HTTP client. Run with cmake -P at build time.
file(GLOB certs "${DIR}/*.crt")
list(SORT certs)
set(pem "")
foreach(cert IN LISTS certs)
  file(READ "${cert}" one)
  string(APPEND pem "${one}")
  if(NOT one MATCHES "\n$")
    string(APPEND pem "\n")
  endif()
endforeach()
if(pem STREQUAL "")
  message(FATAL_ERROR "No root certificates found in ${DIR} (package ca-certificates)")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${DIR}; do not edit.
#include <string_view>

namespace net {
std::string_view builtin_roots() {
    static constexpr char PEM[] = R\"pem(${pem})pem\";
    return {PEM, sizeof PEM - 1};
}
}  // namespace net
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
