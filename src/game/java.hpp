// Java runtimes installed by the launcher: one folder per component under runtime/ in the
// data folder, ready once its Java program and its marker are in place.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace java {

namespace fs = std::filesystem;

// The marker written last into a component folder, holding the build it came from.
inline constexpr std::string_view MARKER = ".quarven-manifest";

// data folder / "runtime" / sanitised component.
fs::path component_dir(std::string_view component);
// The component's Java program, whether or not it exists.
fs::path java_exe(std::string_view component);
// Names of the components whose Java program and marker are regular files, in byte order.
std::vector<std::string> ready_components();

}  // namespace java
