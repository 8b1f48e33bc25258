// Every count is compared with the bytes left before anything is allocated or skipped, what a
// count will make is charged to the limits and the budget before it is made, and the depth is
// checked before each step down, so no document can make the reader allocate from a count,
// hold more than its limits, run off the end or overflow the stack. Each value takes at least
// one byte, so the work is bounded by the bytes too.
#include "core/nbt.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/gzip.hpp"
#include "core/text.hpp"

namespace nbt {
namespace {

using Fault = Error::Fault;

constexpr std::size_t LIST_RESERVE = 4096;
constexpr std::size_t ARRAY_RESERVE = 4;

[[noreturn]] void ends_early() { throw Error(Fault::ends_early, "the file ends early"); }

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

void put(std::string& out, std::uint64_t v, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_name(std::string& out, std::string_view name) {
    const std::size_t n = std::min(name.size(), MAX_NAME);
    put(out, n, 2);
    out.append(name.substr(0, n));
}

void put_count(std::string& out, std::size_t n) { put(out, static_cast<std::uint32_t>(n), 4); }

}  // namespace

const Tag* Tag::get(std::string_view name) const {
    const auto* entries = std::get_if<Compound>(&value);
    if (!entries) return nullptr;
    for (const Entry& e : *entries)
        if (e.name == name) return &e.value;
    return nullptr;
}

std::optional<std::string> Tag::text() const {
    const auto* s = std::get_if<String>(&value);
    if (!s) return std::nullopt;
    return text::lossy_utf8(s->bytes);
}

std::optional<std::int64_t> Tag::integer() const {
    switch (id()) {
        case BYTE: return std::get<std::int8_t>(value);
        case SHORT: return std::get<std::int16_t>(value);
        case INT: return std::get<std::int32_t>(value);
        case LONG: return std::get<std::int64_t>(value);
        default: return std::nullopt;
    }
}

Tag* Tag::entry(std::string_view name, const std::function<Tag()>& make) {
    auto* entries = std::get_if<Compound>(&value);
    if (!entries) return nullptr;
    for (Entry& e : *entries)
        if (e.name == name) return &e.value;
    entries->push_back(Entry{std::string(name), make()});
    return &entries->back().value;
}

void Budget::charge(std::uint64_t bytes) {
    if (bytes > left_) throw Error(Fault::too_big, "too big to hold");
    left_ -= static_cast<std::size_t>(bytes);
}

std::string_view Reader::take(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() - pos_) throw Error(Fault::bad_length, "bad length");
    if (pos_ + n > bytes_.size()) ends_early();
    const std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
}

std::uint64_t Reader::number(std::size_t n) {
    std::uint64_t out = 0;
    for (const char c : take(n)) out = (out << 8) | static_cast<unsigned char>(c);
    return out;
}

// A signed 4-byte count, refused when its items, `unit` bytes each at least, can't fit in the
// bytes left. A negative one is refused, or read as 0 where the document's rules say so.
std::size_t Reader::count(std::size_t unit) {
    const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(number(4)));
    if (n < 0 && options_.negative_as_zero) return 0;
    if (n < 0) throw Error(Fault::negative_length, "negative length");
    if (static_cast<std::uint64_t>(n) * unit > bytes_.size() - pos_) throw Error(Fault::bad_array_length, "bad array length");
    return static_cast<std::size_t>(n);
}

// Counts what is about to be made; refused before it is made when it would pass a limit.
void Reader::charge(std::size_t values, std::uint64_t bytes) {
    if (values > options_.values - std::min(values_, options_.values))
        throw Error(Fault::too_many, "too many values");
    budget_->charge(bytes);
    values_ += values;
    memory_ += static_cast<std::size_t>(bytes);
}

template <typename T>
void Reader::integers(Tag* out) {
    const std::size_t n = count(sizeof(T));
    if (!out || !options_.bulk) {
        take(n * sizeof(T));
        if (out) out->value = std::vector<T>{};
        return;
    }
    charge(0, static_cast<std::uint64_t>(n) * sizeof(T));
    std::vector<T> values;
    values.reserve(std::min(n, ARRAY_RESERVE));
    for (std::size_t i = 0; i < n; ++i) values.push_back(static_cast<T>(number(sizeof(T))));
    out->value = std::move(values);
}

std::string Reader::string() { return std::string(take(static_cast<std::size_t>(number(2)))); }

Tag Reader::payload(std::uint8_t id, int depth) {
    Tag out;
    value(id, depth, &out);
    return out;
}

void Reader::value(std::uint8_t id, int depth, Tag* out) {
    if (depth > options_.depth) throw Error(Fault::too_deep, "nested too deeply");
    const auto keep = [out](auto v) {
        if (out) out->value = std::move(v);
    };
    switch (id) {
        case BYTE: return keep(static_cast<std::int8_t>(number(1)));
        case SHORT: return keep(static_cast<std::int16_t>(number(2)));
        case INT: return keep(static_cast<std::int32_t>(number(4)));
        case LONG: return keep(static_cast<std::int64_t>(number(8)));
        case FLOAT: return keep(Float{static_cast<std::uint32_t>(number(4))});
        case DOUBLE: return keep(Double{number(8)});
        case BYTE_ARRAY: {
            const std::size_t n = count(1);
            const bool kept = out && options_.bulk;
            if (kept) charge(0, n);
            const std::string_view bytes = take(n);
            return keep(kept ? ByteArray(bytes.begin(), bytes.end()) : ByteArray{});
        }
        case STRING: {
            const std::string_view bytes = take(static_cast<std::size_t>(number(2)));
            if (!out) return;
            charge(0, bytes.size());
            return keep(String{std::string(bytes)});
        }
        case LIST: {
            const auto element = static_cast<std::uint8_t>(number(1));
            const std::size_t n = count(1);
            if (element == END && n > 0) throw Error(Fault::end_list, "a list of end tags");
            if (!out || !options_.bulk) {
                for (std::size_t i = 0; i < n; ++i) value(element, depth + 1, nullptr);
                return keep(List{element, {}});
            }
            // Every item will be made: charged at once, so a long list of tiny items is refused
            // before its room is taken.
            charge(n, static_cast<std::uint64_t>(n) * sizeof(Tag));
            List list{element, {}};
            list.items.reserve(std::min(n, LIST_RESERVE));
            for (std::size_t i = 0; i < n; ++i) value(element, depth + 1, &list.items.emplace_back());
            return keep(std::move(list));
        }
        case COMPOUND: {
            Compound entries;
            for (;;) {
                const auto entry_id = static_cast<std::uint8_t>(number(1));
                if (entry_id == END) return keep(std::move(entries));
                const std::string_view name = take(static_cast<std::size_t>(number(2)));
                if (!out || (options_.keep && (!options_.keep(depth + 1, name) ||
                                               std::ranges::any_of(entries, [&](const Entry& e) { return e.name == name; })))) {
                    value(entry_id, depth + 1, nullptr);
                    continue;
                }
                charge(1, sizeof(Entry) + name.size());
                Entry& entry = entries.emplace_back(Entry{std::string(name), Tag{}});
                value(entry_id, depth + 1, &entry.value);
            }
        }
        case INT_ARRAY: return integers<std::int32_t>(out);
        case LONG_ARRAY: return integers<std::int64_t>(out);
        default: throw Error(Fault::unknown_tag, fmt::format("unknown NBT tag {}", id));
    }
}

Document parse(std::string_view plain, const Options& options, Budget* budget) {
    if (plain.empty()) ends_early();
    if (static_cast<unsigned char>(plain[0]) != COMPOUND) throw Error(Fault::not_compound, "doesn't start with a compound");
    Reader reader(plain, 1, options, budget);
    try {
        Document out;
        out.name = reader.string();
        out.root = reader.payload(COMPOUND, 0);
        return out;
    } catch (...) {
        // What was made goes with the failure.
        if (budget) budget->give_back(reader.memory());
        throw;
    }
}

namespace {

// What a read that keeps everything leaves uncharged of its document: the root's id, name and
// end byte. Every other byte frames or fills a value whose own charge is at least as big, so
// the tree of such a read is charged at least the document's length less this.
constexpr std::size_t ROOT_FRAME = 4 + MAX_NAME;
static_assert(sizeof(Entry) >= 3 + 8 && sizeof(Tag) >= 8, "a value's charge covers the bytes that frame it");

// The inflated document parsed; one that ends early where the inflating was cut is refused
// as a limit, since it may go on soundly beyond the cap.
Document parse_inflated(const std::string& inflated, const Options& options, Budget* budget) {
    try {
        return parse(inflated, options, budget);
    } catch (const Error& e) {
        if (e.fault() == Fault::ends_early && inflated.size() >= options.inflated) throw Error(Fault::cut, e.what());
        throw;
    }
}

}  // namespace

Document read(std::string_view bytes, const Options& options, Budget* budget) {
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f || static_cast<unsigned char>(bytes[1]) != 0x8b)
        return parse(bytes, options, budget);
    std::string inflated;
    if (!budget) {
        try {
            inflated = gzip::inflate(bytes, options.inflated);
        } catch (const gzip::Error& e) {
            throw Error(Fault::gzip, std::string("gzip: ") + e.what());
        }
        return parse_inflated(inflated, options, nullptr);
    }

    // Charged as it comes: the bytes, and where everything is kept the least the tree made of
    // them will be charged, so a budget that can't hold both stops the inflating half way. Room
    // for what it may take is set aside at once: no copy on growing, no page touched unwritten.
    const bool whole = options.bulk && !options.keep;
    std::size_t held = 0;
    std::size_t least = 0;
    const auto give_back = [&] { budget->give_back(held + least); };
    try {
        inflated.reserve(std::min(options.inflated, whole ? budget->left() / 2 + ROOT_FRAME : budget->left()));
        std::size_t at = 0;
        gzip::inflate(
            [&](char* buffer, std::size_t size) {
                const std::size_t n = std::min(size, bytes.size() - at);
                std::copy_n(bytes.data() + at, n, buffer);
                at += n;
                return n;
            },
            [&](std::string_view piece) {
                const std::size_t size = held + piece.size();
                const std::size_t tree = whole && size > ROOT_FRAME ? size - ROOT_FRAME : 0;
                budget->charge(piece.size() + (tree - least));
                held = size;
                least = tree;
                inflated.append(piece);
            },
            options.inflated);
    } catch (const gzip::Error& e) {
        give_back();
        throw Error(Fault::gzip, std::string("gzip: ") + e.what());
    } catch (...) {
        give_back();
        throw;
    }
    // The parse charges the tree itself; the inflated bytes go once it is made.
    budget->give_back(least);
    least = 0;
    try {
        Document out = parse_inflated(inflated, options, budget);
        give_back();
        return out;
    } catch (...) {
        give_back();
        throw;
    }
}

void put_payload(std::string& out, const Tag& value) {
    std::visit(Overloaded{
                   [&](std::int8_t v) { put(out, static_cast<std::uint8_t>(v), 1); },
                   [&](std::int16_t v) { put(out, static_cast<std::uint16_t>(v), 2); },
                   [&](std::int32_t v) { put(out, static_cast<std::uint32_t>(v), 4); },
                   [&](std::int64_t v) { put(out, static_cast<std::uint64_t>(v), 8); },
                   [&](Float v) { put(out, v.bits, 4); },
                   [&](Double v) { put(out, v.bits, 8); },
                   [&](const ByteArray& v) {
                       put_count(out, v.size());
                       out.append(reinterpret_cast<const char*>(v.data()), v.size());
                   },
                   [&](const String& v) { put_name(out, v.bytes); },
                   [&](const List& v) {
                       out.push_back(static_cast<char>(v.items.empty() ? v.element : v.items.front().id()));
                       put_count(out, v.items.size());
                       for (const Tag& item : v.items) put_payload(out, item);
                   },
                   [&](const Compound& v) {
                       for (const Entry& e : v) {
                           out.push_back(static_cast<char>(e.value.id()));
                           put_name(out, e.name);
                           put_payload(out, e.value);
                       }
                       out.push_back(END);
                   },
                   [&](const IntArray& v) {
                       put_count(out, v.size());
                       for (const std::int32_t x : v) put(out, static_cast<std::uint32_t>(x), 4);
                   },
                   [&](const LongArray& v) {
                       put_count(out, v.size());
                       for (const std::int64_t x : v) put(out, static_cast<std::uint64_t>(x), 8);
                   },
               },
               value.value);
}

namespace {

std::size_t payload_size(const Tag& value) {
    return std::visit(Overloaded{
                          [](std::int8_t) -> std::size_t { return 1; },
                          [](std::int16_t) -> std::size_t { return 2; },
                          [](std::int32_t) -> std::size_t { return 4; },
                          [](std::int64_t) -> std::size_t { return 8; },
                          [](Float) -> std::size_t { return 4; },
                          [](Double) -> std::size_t { return 8; },
                          [](const ByteArray& v) { return 4 + v.size(); },
                          [](const String& v) { return 2 + std::min(v.bytes.size(), MAX_NAME); },
                          [](const List& v) {
                              std::size_t n = 5;
                              for (const Tag& item : v.items) n += payload_size(item);
                              return n;
                          },
                          [](const Compound& v) {
                              std::size_t n = 1;
                              for (const Entry& e : v) n += 3 + std::min(e.name.size(), MAX_NAME) + payload_size(e.value);
                              return n;
                          },
                          [](const IntArray& v) { return 4 + 4 * v.size(); },
                          [](const LongArray& v) { return 4 + 8 * v.size(); },
                      },
                      value.value);
}

}  // namespace

std::size_t written_size(std::string_view name, const Tag& value) {
    const std::size_t head = 3 + std::min(name.size(), MAX_NAME);
    if (std::holds_alternative<Compound>(value.value)) return head + payload_size(value);
    return head + 3 + payload_size(value) + 1;
}

std::string write(std::string_view name, const Tag& value) {
    std::string out;
    out.reserve(written_size(name, value));
    out.push_back(static_cast<char>(COMPOUND));
    put_name(out, name);
    if (std::holds_alternative<Compound>(value.value)) {
        put_payload(out, value);
    } else {
        out.push_back(static_cast<char>(value.id()));
        put_name(out, "");
        put_payload(out, value);
        out.push_back(END);
    }
    return out;
}

}  // namespace nbt
