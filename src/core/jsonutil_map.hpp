// Objects of thousands of records read and written entry by entry, for the few large data
// files whose values are records of plain values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/jsonutil.hpp"

namespace jsonutil {

namespace detail {
// Reads an object of records from text event by event, for files of thousands of entries: a
// document of that size held in a Json would cost time quadratic in its keys. A record's
// fields hold plain values here (text, numbers, true/false, null).
template <typename R, typename Map>
class RecordMapReader : public nlohmann::json_sax<Json> {
public:
    explicit RecordMapReader(Map& out) : out_(out) {}

    bool null() override { return value(Json(nullptr)); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
    bool string(string_t& v) override { return value(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        if (ignoring()) return nest();
        if (depth_ > 1) return false;
        if (++depth_ == 2) {
            entry_ = R{};
            seen_ = 0;
            field_ = NONE;
        }
        return true;
    }
    bool key(string_t& k) override {
        if (skip_ > 0) return true;
        if (depth_ == 1) {
            key_ = std::move(k);
            return true;
        }
        field_ = index_of(k);
        if (field_ == NONE) return true;
        if (seen_ & (1ull << field_)) return false;  // given twice
        seen_ |= 1ull << field_;
        return true;
    }
    bool end_object() override {
        if (skip_ > 0) return unnest();
        if (depth_ == 2) {
            if (!complete()) return false;
            out_.insert_or_assign(std::move(key_), std::move(entry_));
        }
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return ignoring() && nest(); }
    bool end_array() override { return unnest(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    static constexpr std::size_t NONE = std::tuple_size_v<decltype(R::FIELDS)>;
    static_assert(NONE < 64);

    static std::size_t index_of(std::string_view key) {
        std::size_t found = NONE, i = 0;
        std::apply([&](const auto&... f) {
            ((found = found == NONE && f.key == key && f.rule != Rule::write_only ? i : found, ++i), ...);
        }, R::FIELDS);
        return found;
    }
    bool complete() const {
        bool all = true;
        std::size_t i = 0;
        std::apply([&](const auto&... f) { ((all = all && (f.rule != Rule::required || ((seen_ >> i) & 1)), ++i), ...); },
                   R::FIELDS);
        return all;
    }
    template <typename B, typename M>
    void read_value(const Field<B, M>& f, const Json& v) {
        entry_.*(f.member) = read<M>(v);
    }
    // Inside a value no field of the record takes.
    bool ignoring() const { return skip_ > 0 || (depth_ == 2 && field_ == NONE); }
    bool nest() {
        if (static_cast<std::size_t>(depth_ + skip_) >= MAX_DEPTH) return false;
        ++skip_;
        return true;
    }
    bool unnest() {
        if (skip_ == 0) return false;
        --skip_;
        return true;
    }
    bool value(const Json& v) {
        if (ignoring()) return true;
        if (depth_ != 2) return false;
        try {
            std::size_t i = 0;
            std::apply([&](const auto&... f) { ((i++ == field_ ? read_value(f, v) : void()), ...); }, R::FIELDS);
            return true;
        } catch (const ReadError&) {
            return false;
        }
    }

    Map& out_;
    int depth_ = 0;
    int skip_ = 0;
    std::string key_;
    std::size_t field_ = NONE;
    std::uint64_t seen_ = 0;
    R entry_;
};
}  // namespace detail

// Reads the text of one JSON object whose values are records R into `out` (entries of a key
// given twice: the last one), as strictly as read<R>. False, with `out` in any state, when the
// text is anything else.
template <Record R, typename Map>
bool read_record_map(std::string_view text, Map& out) {
    detail::RecordMapReader<R, Map> reader(out);
    try {
        return Json::sax_parse(text, &reader, Json::input_format_t::json, true);
    } catch (const std::exception&) {
        return false;
    }
}

// The compact text of an object of records, entry by entry, for the maps read_record_map reads.
template <typename Map>
std::string write_record_map(const Map& map) {
    std::string out;
    for (const auto& [key, record] : map) {
        std::string entry = Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
        entry += ':';
        entry += Json(record).dump(-1, ' ', false, Json::error_handler_t::replace);
        if (out.empty()) {
            out.reserve(map.size() * (entry.size() + 8) + 2);  // entries are alike in size
            out += '{';
        } else {
            out += ',';
        }
        out += entry;
    }
    if (out.empty()) out += '{';
    return out += '}';
}
}  // namespace jsonutil
