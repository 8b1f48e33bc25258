#pragma once
// Planted for the headers' compile-alone check, which must fail on it: it names
// std::filesystem::path but never includes <filesystem>, while a larger precompiled set of the
// headers it does include holds <filesystem> too.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

std::filesystem::path planted_path();
