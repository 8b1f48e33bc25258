// The game's NBT format (named binary tags, big-endian), read into a tree and written back:
// the one reader of every NBT file the launcher opens (servers.dat, level.dat), each document
// read by its own rules (Options). Names and texts stay the file's raw bytes, entries keep
// their order and repeated names, so a document read and written back comes out byte for
// byte. Reads plain and gzip documents, writes plain ones. Everything a document can make the
// reader do is bounded: bytes inflated, depth, and the values and bytes the tree holds, each
// count checked before anything is made for it. No state: any thread, any number at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nbt {

// The kind ids of the file format; 0 ends a compound.
enum Id : std::uint8_t {
    END = 0, BYTE, SHORT, INT, LONG, FLOAT, DOUBLE, BYTE_ARRAY, STRING, LIST, COMPOUND, INT_ARRAY, LONG_ARRAY
};

inline constexpr std::size_t MAX_NAME = 65535;  // longer names and texts are cut

// How one kind of document is read: what the read may do and hold, and the rules of its own
// that differ. The defaults are the format's rules with bounds no real server list comes near.
struct Options {
    int depth = 512;                          // the root compound is depth 0
    std::size_t inflated = 64 * 1024 * 1024;  // gzip input is cut here
    std::size_t values = 1 << 18;             // values made: compound entries and list items
    std::size_t memory = 80 * 1024 * 1024;    // bytes the tree holds, unless a Budget is given
    bool negative_as_zero = false;            // a negative count reads as 0 instead of being refused
    bool bulk = true;                         // false: lists and arrays are read past and left empty
    // When set, only the compound entries it takes (by their depth and name) are kept, and of
    // each name only the first; the rest is read past, checked all the same. For picking a few
    // values out of a document whose size alone bounds it.
    bool (*keep)(int depth, std::string_view name) = nullptr;
};

// Why a document didn't read. Callers add their own context.
class Error : public std::runtime_error {
public:
    enum class Fault {
        ends_early, not_compound, too_deep, unknown_tag, negative_length, bad_array_length, end_list, bad_length,
        too_many, too_big, cut, gzip
    };
    Error(Fault fault, const std::string& what) : std::runtime_error(what), fault_(fault) {}
    Fault fault() const { return fault_; }
    // Refused for one of the read's bounds (values, memory, the inflate cap), not for its
    // bytes: the document itself may be sound.
    bool limit() const { return fault_ == Fault::too_many || fault_ == Fault::too_big || fault_ == Fault::cut; }

private:
    Fault fault_;
};

struct Tag;
struct Entry;

// Floating-point values are held as their bit patterns, so NaN payloads and -0.0 survive.
struct Float {
    std::uint32_t bits = 0;
    bool operator==(const Float&) const = default;
};
struct Double {
    std::uint64_t bits = 0;
    bool operator==(const Double&) const = default;
};
// Raw bytes, decoded only by Tag::text.
struct String {
    std::string bytes;
    bool operator==(const String&) const = default;
};
// The element id is kept apart, so an empty list keeps the id it was read with.
struct List {
    std::uint8_t element = END;
    std::vector<Tag> items;
    bool operator==(const List&) const;
};
// Entries in file order; names are raw bytes, may be empty and may repeat.
using Compound = std::vector<Entry>;
using ByteArray = std::vector<std::int8_t>;
using IntArray = std::vector<std::int32_t>;
using LongArray = std::vector<std::int64_t>;

// One value with its whole subtree; copying copies the subtree.
struct Tag {
    // In id order: the alternative's index is its id minus 1.
    using Value = std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, Float, Double, ByteArray, String,
                               List, Compound, IntArray, LongArray>;
    Value value = Compound{};

    std::uint8_t id() const { return static_cast<std::uint8_t>(value.index() + 1); }

    // The value of the first entry of this name, when this is a compound that has one.
    const Tag* get(std::string_view name) const;
    // A String's bytes as UTF-8, each invalid sequence replaced by U+FFFD; nothing otherwise.
    std::optional<std::string> text() const;
    // A Byte, Short, Int or Long, sign-extended; nothing for any other kind.
    std::optional<std::int64_t> integer() const;
    // For a compound, the first entry of this name to change, appended with `make()` when
    // there is none (`make` runs only then). Nothing, and no change, for any other kind.
    Tag* entry(std::string_view name, const std::function<Tag()>& make);

    bool operator==(const Tag&) const = default;
};

struct Entry {
    std::string name;
    Tag value;
    bool operator==(const Entry&) const = default;
};

inline bool List::operator==(const List& other) const { return element == other.element && items == other.items; }

// Bytes one job may hold, shared by its reads and what it makes of their trees, so a read
// and the copies after it stay within one bound together. Refuses with Error (too_big) what
// would pass it, before it is made.
class Budget {
public:
    explicit Budget(std::size_t bytes) : left_(bytes) {}
    void charge(std::uint64_t bytes);
    void give_back(std::size_t bytes) { left_ += bytes; }
    std::size_t left() const { return left_; }

private:
    std::size_t left_;
};

// A cursor over a document in memory; every read is checked against the end, and everything
// it makes is charged before it is made: values against the options, bytes against the
// budget given (one of options.memory of its own without).
class Reader {
public:
    explicit Reader(std::string_view bytes, std::size_t pos = 0, const Options& options = {}, Budget* budget = nullptr)
        : bytes_(bytes), pos_(pos), options_(options), own_(options.memory), budget_(budget ? budget : &own_) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // A 2-byte length and that many bytes, as they are.
    std::string string();
    // The payload of a value of kind `id` at `depth`.
    Tag payload(std::uint8_t id, int depth);
    std::size_t pos() const { return pos_; }
    // What the values made so far were charged.
    std::size_t values() const { return values_; }
    std::size_t memory() const { return memory_; }

private:
    // Reads one payload into `out`, or past it when `out` is null.
    void value(std::uint8_t id, int depth, Tag* out);
    std::string_view take(std::size_t n);
    std::uint64_t number(std::size_t n);
    std::size_t count(std::size_t unit);
    void charge(std::size_t values, std::uint64_t bytes);
    template <typename T>
    void integers(Tag* out);

    std::string_view bytes_;
    std::size_t pos_;
    Options options_;
    Budget own_;
    Budget* budget_;
    std::size_t values_ = 0;
    std::size_t memory_ = 0;
};

struct Document {
    std::string name;  // the root's name, raw bytes
    Tag root;          // always a compound
    bool operator==(const Document&) const = default;
};

// A plain or gzip document (at most `options.inflated` bytes of it inflated); bytes after the
// root compound are ignored. With a budget, the inflated bytes are charged to it while they
// are read, and the tree for good; where everything is kept, a tree is charged at least the
// bytes it is made of, so inflating stops once the budget can't hold both. Without, the tree
// gets a budget of options.memory. A gzip document cut at the cap is refused as one that ends
// early, as a limit. Throws Error.
Document read(std::string_view bytes, const Options& options = {}, Budget* budget = nullptr);
// The same on a plain document only: bytes that look like gzip are no compound.
Document parse(std::string_view plain, const Options& options = {}, Budget* budget = nullptr);
// The plain document: a compound root as it is, any other value wrapped in a compound under
// the empty name. Never fails.
std::string write(std::string_view name, const Tag& value);
// The length of what write gives, without writing it.
std::size_t written_size(std::string_view name, const Tag& value);
// Appends the value's payload (no id, no name).
void put_payload(std::string& out, const Tag& value);

}  // namespace nbt
