// Every count is compared with the bytes left before anything is allocated or skipped, and the
// depth is checked before each step down, so no document can make the reader allocate from a
// count, run off the end or overflow the stack.
#include "importer/nbt.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/gzip.hpp"
#include "core/text.hpp"

namespace nbt {
namespace {

constexpr const char* ENDS_EARLY = "the file ends early";
constexpr const char* BAD_ARRAY_LENGTH = "bad array length";
constexpr const char* NEGATIVE_LENGTH = "negative length";
// Caps the room set aside before any item is parsed. An item can be one byte in the file but is a
// whole Tag in memory, so a list claiming 1,000,000 items starts with 4096 slots and grows only as
// items are really read.
constexpr std::size_t LIST_RESERVE = 4096;
constexpr std::size_t ARRAY_RESERVE = 4;

// Joins several lambdas into one visitor; a variant alternative that none of them accepts then
// fails to compile.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Writes the low `bytes` bytes of v, highest first: put(out, 0x0102, 2) shifts by 8, then by 0,
// and appends 01 02. Callers cast negative values to the unsigned type of the same width first, so
// a 16-bit -1 becomes ff ff.
void put(std::string& out, std::uint64_t v, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void put_name(std::string& out, std::string_view name) {
    // The prefix and the bytes use the same capped length, so a reader stays in step even when the
    // string is cut.
    const std::size_t n = std::min(name.size(), MAX_NAME);
    put(out, n, 2);
    out.append(name.substr(0, n));
}

void put_count(std::string& out, std::size_t n) { put(out, static_cast<std::uint32_t>(n), 4); }

}  // namespace

// Null means either that this tag isn't a compound or that it has no such entry. With duplicate
// names the first one wins. The pointer leads into this tag's own entries.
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

// Calls `make` only when the name is missing. The result points into the compound's vector, so
// adding another entry to the same compound can leave it dangling.
Tag* Tag::entry(std::string_view name, const std::function<Tag()>& make) {
    auto* entries = std::get_if<Compound>(&value);
    if (!entries) return nullptr;
    for (Entry& e : *entries)
        if (e.name == name) return &e.value;
    entries->push_back(Entry{std::string(name), make()});
    return &entries->back().value;
}

std::string_view Reader::take(std::size_t n) {
    // Checked by subtraction so that the sum on the next line can't wrap round and pass as a small
    // number.
    if (n > std::numeric_limits<std::size_t>::max() - pos_) throw Error("bad length");
    if (pos_ + n > bytes_.size()) throw Error(ENDS_EARLY);
    const std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
}

std::uint64_t Reader::number(std::size_t n) {
    std::uint64_t out = 0;
    // Folds the bytes highest first: 01 02 gives 0x0102, which is 258. Without the unsigned cast a
    // byte from 0x80 up could be sign-extended and set all the higher bits.
    for (const char c : take(n)) out = (out << 8) | static_cast<unsigned char>(c);
    return out;
}

// A signed 4-byte count, refused when negative or when its items, `unit` bytes each at least,
// can't fit in the bytes left.
std::size_t Reader::count(std::size_t unit) {
    // The cast to a signed 32-bit value makes ff ff ff ff a -1, which the next line refuses,
    // rather than a count of four billion.
    const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(number(4)));
    if (n < 0) throw Error(NEGATIVE_LENGTH);
    // The product is taken in 64 bits, where a 31-bit count times a small unit can't overflow.
    // Three 8-byte items need 24 bytes, so with 20 left the count is refused.
    if (static_cast<std::uint64_t>(n) * unit > bytes_.size() - pos_) throw Error(BAD_ARRAY_LENGTH);
    return static_cast<std::size_t>(n);
}

template <typename T>
std::vector<T> Reader::integers() {
    // count() has already made sure that n whole values are left, so the loop can't run out of
    // input halfway.
    const std::size_t n = count(sizeof(T));
    std::vector<T> values;
    values.reserve(std::min(n, ARRAY_RESERVE));
    for (std::size_t i = 0; i < n; ++i) values.push_back(static_cast<T>(number(sizeof(T))));
    return values;
}

// The length is an unsigned 16-bit number of bytes. The copy lets the parsed document outlive the
// buffer it was read from.
std::string Reader::string() { return std::string(take(static_cast<std::size_t>(number(2)))); }

// Reads only what follows a tag's id and name, which the caller has already consumed. Lists and
// compounds call it again with depth + 1; the root is depth 0, so a tag at exactly MAX_DEPTH is
// still accepted.
Tag Reader::payload(std::uint8_t id, int depth) {
    if (depth > MAX_DEPTH) throw Error("nested too deeply");
    switch (id) {
        case BYTE: return {static_cast<std::int8_t>(number(1))};
        case SHORT: return {static_cast<std::int16_t>(number(2))};
        case INT: return {static_cast<std::int32_t>(number(4))};
        case LONG: return {static_cast<std::int64_t>(number(8))};
        // Floats and doubles are kept as raw bits, so put_payload writes back exactly what was
        // read, NaN patterns included.
        case FLOAT: return {Float{static_cast<std::uint32_t>(number(4))}};
        case DOUBLE: return {Double{number(8)}};
        case BYTE_ARRAY: {
            const std::string_view bytes = take(count(1));
            return {ByteArray(bytes.begin(), bytes.end())};
        }
        case STRING: return {String{string()}};
        case LIST: {
            List list;
            list.element = static_cast<std::uint8_t>(number(1));
            // One byte is the least any item can take: a BYTE, or an empty compound, which is just
            // its END.
            const std::size_t n = count(1);
            // END items would take no bytes at all, so the count couldn't be held against the
            // input. An empty list with element END is fine.
            if (list.element == END && n > 0) throw Error("a list of end tags");
            list.items.reserve(std::min(n, LIST_RESERVE));
            for (std::size_t i = 0; i < n; ++i) list.items.push_back(payload(list.element, depth + 1));
            return {std::move(list)};
        }
        case COMPOUND: {
            Compound entries;
            for (;;) {
                const auto entry_id = static_cast<std::uint8_t>(number(1));
                // END stands alone, without a name or payload, so this has to come before the name
                // is read.
                if (entry_id == END) return {std::move(entries)};
                std::string name = string();
                Tag value = payload(entry_id, depth + 1);
                // Entries keep the file's order and duplicates stay in, so writing the tag gives
                // them back as they were.
                entries.push_back(Entry{std::move(name), std::move(value)});
            }
        }
        case INT_ARRAY: return {integers<std::int32_t>()};
        case LONG_ARRAY: return {integers<std::int64_t>()};
        default: throw Error(fmt::format("unknown NBT tag {}", id));
    }
}

Document read(std::string_view bytes) {
    std::string inflated;
    // 1f 8b is the gzip signature; anything else is parsed as it stands.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b) {
        try {
            inflated = gzip::inflate(bytes, MAX_INFLATED);
        } catch (const gzip::Error& e) {
            throw Error(std::string("gzip: ") + e.what());
        }
        // From here `bytes` looks into `inflated`, which therefore has to live until parsing is
        // done.
        bytes = inflated;
    }
    if (bytes.empty()) throw Error(ENDS_EARLY);
    if (static_cast<unsigned char>(bytes[0]) != COMPOUND) throw Error("doesn't start with a compound");
    // Starts behind the id byte checked above, so the root's name comes next and then its entries.
    Reader reader(bytes, 1);
    Document out;
    out.name = reader.string();
    out.root = reader.payload(COMPOUND, 0);
    return out;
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
                       // The id is written once for the whole list, so all items must have the
                       // type of the first. Only an empty list relies on the stored element, which
                       // keeps its type through a read and a write.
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
                       // Closes the compound; without it a reader would take the following bytes
                       // for another entry.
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

std::string write(std::string_view name, const Tag& value) {
    std::string out(1, static_cast<char>(COMPOUND));
    put_name(out, name);
    // read() accepts only a compound at the root, so any other value is wrapped: an INT becomes
    // the single entry, with an empty name, of a compound called `name`. The output isn't
    // compressed.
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
