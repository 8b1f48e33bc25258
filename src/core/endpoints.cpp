#include "core/endpoints.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace endpoints {

std::string base(const Endpoint& e) {
    const std::string var = fmt::format("QUARVEN_URL_{}", e.name);
    const char* over = std::getenv(var.c_str());
    std::string out = (over && *over) ? std::string(over) : std::string(e.default_base);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::string url(const Endpoint& e, std::string_view path) {
    return base(e) + std::string(path);
}

}  // namespace endpoints
