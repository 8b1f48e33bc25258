#include "core/jsonutil.hpp"

#include <algorithm>
#include <unordered_set>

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

// Builds the value as nlohmann's own parser does (of two equal keys the later value stays, in
// the first one's place), but refuses what passes its bounds as soon as it does, and in strict
// mode a key given twice in one object. Objects keep their keys in order, and finding a
// key among them is a walk: past a few keys an object also keeps the hashes of its keys, so
// that a document with thousands of keys in one object (an asset index) doesn't take time
// quadratic in them.
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Builder(Json& out, bool strict, Bounds bounds) : root_(out), strict_(strict), bounds_(bounds) {
        bounds_.depth = std::min(bounds_.depth, MAX_DEPTH);
    }

    // Why the parse stopped early, when a bound stopped it.
    const std::string& refusal() const { return refusal_; }

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool binary(binary_t& v) { return put(std::move(v)); }

    bool start_object(std::size_t) {
        if (!room(true)) return false;
        open_.push_back({place(Json::value_t::object), {}, {}});
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (!room(true)) return false;
        open_.push_back({place(Json::value_t::array), {}, {}});
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }
    bool key(string_t& key) {
        Open& o = open_.back();
        auto& object = o.value->get_ref<Json::object_t&>();
        auto& entries = static_cast<Json::object_t::Container&>(object);
        if (strict_) {
            // A key the set hasn't seen is new: it goes at the end without a walk.
            if (!o.keys.insert(key).second) throw ReadError(fmt::format("duplicate field `{}`", key));
            element_ = &entries.emplace_back(std::move(key), nullptr).second;
            return true;
        }
        if (object.size() < INDEX_FROM) {
            element_ = &object[key];
            return true;
        }
        if (o.hashes.empty()) {
            o.hashes.reserve(2 * INDEX_FROM);
            for (const auto& [k, v] : object) o.hashes.insert(std::hash<std::string>{}(k));
        }
        if (o.hashes.insert(std::hash<std::string>{}(key)).second) {
            // A new hash: a new key, added without the walk.
            element_ = &entries.emplace_back(std::move(key), nullptr).second;
        } else {
            element_ = &object[key];
        }
        return true;
    }
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        throw e;
    }

private:
    static constexpr std::size_t INDEX_FROM = 16;

    struct Open {
        Json* value;                             // an array or an object
        std::unordered_set<std::size_t> hashes;  // of an object's keys, once it has INDEX_FROM
        std::unordered_set<std::string> keys;    // strict mode: the object's keys
    };

    // Whether one more value (one that opens a level when `opens`) stays within the bounds.
    bool room(bool opens) {
        if (++values_ > bounds_.values) {
            refusal_ = fmt::format("holds more than {} values", bounds_.values);
            return false;
        }
        if (opens && open_.size() >= bounds_.depth) {
            refusal_ = fmt::format("nested deeper than {} levels", bounds_.depth);
            return false;
        }
        return true;
    }
    template <typename V>
    bool put(V&& v) {
        if (!room(false)) return false;
        place(std::forward<V>(v));
        return true;
    }
    // Where a new value goes: the top, the open array's end, or the key just read.
    template <typename V>
    Json* place(V&& v) {
        if (open_.empty()) {
            root_ = Json(std::forward<V>(v));
            return &root_;
        }
        Json& parent = *open_.back().value;
        if (parent.is_array()) {
            auto& array = parent.get_ref<Json::array_t&>();
            array.emplace_back(std::forward<V>(v));
            return &array.back();
        }
        *element_ = Json(std::forward<V>(v));
        return element_;
    }

    Json& root_;
    bool strict_;
    Bounds bounds_;
    std::size_t values_ = 0;
    std::string refusal_;
    std::vector<Open> open_;
    Json* element_ = nullptr;  // the value of the key just read
};

Json parse_with(std::string_view text, bool strict, Bounds bounds = {}) {
    Json out;
    Builder builder(out, strict, bounds);
    try {
        if (!Json::sax_parse(text, &builder)) throw ReadError(builder.refusal());
    } catch (const nlohmann::json::exception& e) {
        throw ReadError(e.what());
    }
    return out;
}

}  // namespace

Json parse(std::string_view text) {
    return parse_with(text, false);
}

Json parse(std::string_view text, Bounds bounds) {
    return parse_with(text, false, bounds);
}

Json parse_strict(std::string_view text) {
    return parse_with(text, true);
}

std::string pretty(const Json& j) {
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace jsonutil
