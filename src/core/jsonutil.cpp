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

namespace {

// Builds the value as nlohmann's own parser does, but refuses nesting deeper than MAX_DEPTH
// as soon as it opens, and in strict mode a key given twice in one object.
class Builder : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    Builder(Json& out, bool strict) : json_sax_dom_parser(out), strict_(strict) {}

    bool start_object(std::size_t len) {
        if (!open()) return false;
        if (strict_) keys_.emplace_back();
        return json_sax_dom_parser::start_object(len);
    }
    bool end_object() {
        --depth_;
        if (strict_) keys_.pop_back();
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t len) {
        if (!open()) return false;
        return json_sax_dom_parser::start_array(len);
    }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }
    bool key(std::string& key) {
        if (strict_ && !keys_.back().insert(key).second) throw ReadError(fmt::format("duplicate field `{}`", key));
        return json_sax_dom_parser::key(key);
    }

private:
    bool open() {
        if (depth_ == MAX_DEPTH) return false;
        ++depth_;
        return true;
    }

    bool strict_;
    std::size_t depth_ = 0;
    std::vector<std::set<std::string>> keys_;  // keys of each open object
};

Json parse_with(std::string_view text, bool strict) {
    Json out;
    Builder builder(out, strict);
    try {
        if (!Json::sax_parse(text, &builder)) throw ReadError(fmt::format("nested deeper than {} levels", MAX_DEPTH));
    } catch (const nlohmann::json::exception& e) {
        throw ReadError(e.what());
    }
    return out;
}

}  // namespace

Json parse(std::string_view text) {
    return parse_with(text, false);
}

Json parse_strict(std::string_view text) {
    return parse_with(text, true);
}

std::string pretty(const Json& j) {
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace jsonutil
