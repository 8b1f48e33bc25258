#pragma once
// Planted for the headers' compile-alone check, which must fail on it: it names std::vector
// before its #include <vector>, so alone the name is not yet declared.
#include <optional>
#include <string>
#include <string_view>

std::vector<int> planted_late();

#include <cstdint>
#include <vector>
