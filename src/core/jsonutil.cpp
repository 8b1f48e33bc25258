#include "core/jsonutil.hpp"

#include <set>

namespace jsonutil {

std::string describe(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", j.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", j.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", j.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", j.get<double>());
    case Json::value_t::string: return fmt::format("string {}", j.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

void invalid_type(const Json& j, std::string_view expected) {
    throw ReadError(fmt::format("invalid type: {}, expected {}", describe(j), expected));
}

void invalid_value(const Json& j, std::string_view expected) {
    throw ReadError(fmt::format("invalid value: {}, expected {}", describe(j), expected));
}

Json parse(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw ReadError(e.what());
    }
}

Json parse_strict(std::string_view text) {
    std::vector<std::set<std::string>> seen;  // keys of each open object
    const Json::parser_callback_t check = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: seen.emplace_back(); break;
        case Json::parse_event_t::object_end: seen.pop_back(); break;
        case Json::parse_event_t::key: {
            auto key = parsed.get<std::string>();
            if (!seen.back().insert(key).second)
                throw ReadError(fmt::format("duplicate field `{}`", key));
            break;
        }
        default: break;
        }
        return true;
    };
    try {
        return Json::parse(text, check);
    } catch (const nlohmann::json::exception& e) {
        throw ReadError(e.what());
    }
}

std::string pretty(const Json& j) {
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace jsonutil
