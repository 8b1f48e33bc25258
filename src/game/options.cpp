/*
 * Reads and changes the game's options.txt, held as lines of "key:value" text that each remember
 * their own line end, so lines nobody touches are written back unchanged. Changes go through
 * `edit`, which locks the file, loads it, runs the caller's change and saves only if that answers
 * true. The resource pack functions build on this: they parse a list value, alter it and write it
 * back as compact JSON. How a pack is written in the list depends on the data version in the file
 * or, without one, on the game version. A file that exists but can't be read loads as empty and is
 * then refused by `save`.
 */
#include "game/options.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/mcversion.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace options {
namespace {

namespace fs = std::filesystem;

// Pack lists are JSON arrays of texts, read and written here rather than through a JSON
// library: pack names are file names, which on Linux are bytes, so a name that isn't UTF-8
// is kept byte for byte instead of being refused.
class ListReader {
public:
    // Only a view is kept, so the text must outlive the reader.
    explicit ListReader(std::string_view text) : s_(text) {}

    // Accepts exactly one array of strings with nothing but blanks around it. A number inside, a
    // trailing comma as in ["a",] or text after the "]" makes the whole value unreadable; no
    // partial list is returned.
    std::optional<std::vector<std::string>> read() {
        std::vector<std::string> out;
        space();
        if (!take('[')) return std::nullopt;
        space();
        if (!take(']')) {
            do {
                space();
                auto item = string();
                if (!item) return std::nullopt;
                out.push_back(std::move(*item));
                space();
            } while (take(','));
            if (!take(']')) return std::nullopt;
        }
        space();
        if (i_ != s_.size()) return std::nullopt;
        return out;
    }

private:
    bool take(char c) {
        // The position moves only on a match, so a failed take can be followed by a try for
        // another character.
        if (i_ >= s_.size() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    void space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    std::optional<char32_t> hex4() {
        const auto v = text::hex4(s_.substr(i_));
        if (v) i_ += 4;
        return v;
    }
    // After "\u": one code point, two escapes for one outside the basic plane.
    std::optional<char32_t> escaped_codepoint() {
        const auto hi = hex4();
        if (!hi || (*hi >= 0xDC00 && *hi <= 0xDFFF)) return std::nullopt;
        if (*hi < 0xD800 || *hi > 0xDBFF) return static_cast<char32_t>(*hi);
        if (!take('\\') || !take('u')) return std::nullopt;
        const auto lo = hex4();
        if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
        return static_cast<char32_t>(0x10000 + ((*hi - 0xD800) << 10) + (*lo - 0xDC00));
    }
    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"') return out;
            // The cast matters where char is signed: bytes from 0x80 up would be negative there
            // and be refused as control characters, and with them every name that isn't plain
            // ASCII.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) return std::nullopt;
            switch (s_[i_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                const auto cp = escaped_codepoint();
                if (!cp) return std::nullopt;
                text::append_utf8(out, *cp);
                break;
            }
            default: return std::nullopt;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

std::optional<std::vector<std::string>> parse_list(const std::string& value) {
    return ListReader(value).read();
}

// Compact JSON, escaped as JSON requires; other bytes, UTF-8 or not, are written as they are.
std::string compact(const std::vector<std::string>& list) {
    std::string out = "[";
    for (const std::string& item : list) {
        // Anything beyond the opening bracket means an item came before, even an empty one, since
        // that leaves its two quotes.
        if (out.size() > 1) out += ',';
        out += '"';
        for (const char c : item) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                else out += c;
            }
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace

// The whole trimmed value must be a number that fits 32 bits. "3465" gives 3465, while "3465x",
// "-1", an empty value or an overflowing one count as absent.
std::optional<std::uint32_t> data_version(const Options& o) {
    const auto value = o.value("version");
    if (!value) return std::nullopt;
    const std::string_view v = text::trim_unicode(*value);
    std::uint32_t n = 0;
    const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v.empty() || error != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

bool older_than(const Options& o, std::string_view mc, std::uint32_t data_version_of, std::string_view release) {
    // The file's own number decides when there is one; `mc` is consulted only without it.
    if (const auto v = data_version(o)) return *v < data_version_of;
    return mcversion::order()->compare(paths::mc_of(mc), release) < 0;
}

bool bare_pack_names(const Options& o, std::string_view mc) {
    return older_than(o, mc, FILE_PACKS_DATA_VERSION, "1.13");
}

// Pack "Stone.zip" is listed as "Stone.zip" in the bare form and as "file/Stone.zip" otherwise.
std::string pack_entry(std::string_view name, bool bare) {
    return bare ? std::string(name) : fmt::format("file/{}", name);
}

// The "file/" form is recognised in both cases, the bare form only where bare names are in use.
// Otherwise a pack file called "vanilla" would be taken for the game's own "vanilla" entry.
bool names_pack(std::string_view entry, std::string_view name, bool bare) {
    return (entry.starts_with("file/") && entry.substr(5) == name) || (bare && entry == name);
}

fs::path file_of(std::string_view mc) {
    return paths::instance_dir(mc) / "options.txt";
}

Options Options::load(std::string_view mc) {
    Options o;
    std::string bytes;
    try {
        bytes = files::read(file_of(mc), FILE_MAX);
    } catch (const std::system_error& e) {
        // A missing file is simply an empty set of options. Any other system error is remembered,
        // so that `save` doesn't replace a file whose content was never seen.
        if (e.code() != std::errc::no_such_file_or_directory) o.unreadable_ = e.what();
        return o;
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        const auto nl = bytes.find('\n', start);
        if (nl == std::string::npos) {
            // The last line may lack a line end. That is kept as an empty `end`, so saving doesn't
            // add one.
            o.lines_.push_back({bytes.substr(start), ""});
            break;
        }
        // The first test keeps the look back inside this line; with a line feed at position 0 the
        // index would wrap. For "a:1\r\n" the line feed is at 4, so the text is 4 - 0 - 1 = 3
        // characters long.
        const bool crlf = nl > start && bytes[nl - 1] == '\r';
        o.lines_.push_back({bytes.substr(start, nl - start - (crlf ? 1 : 0)), crlf ? "\r\n" : "\n"});
        start = nl + 1;
    }
    return o;
}

const Options::Line* Options::find(std::string_view key) const {
    // The colon is part of the prefix, so a key doesn't match a longer one that starts the same
    // way. Of repeated keys the first is used, for reading and setting alike.
    const std::string prefix = fmt::format("{}:", key);
    for (const Line& line : lines_)
        if (line.text.starts_with(prefix)) return &line;
    return nullptr;
}

Options::Line* Options::find(std::string_view key) {
    // Casting const away is allowed because this overload runs on an object that isn't const. The
    // pointer is good only until a line is added.
    return const_cast<Line*>(std::as_const(*this).find(key));
}

std::optional<std::string> Options::value(std::string_view key) const {
    const Line* line = find(key);
    if (!line) return std::nullopt;
    // Skips the key and its colon; further colons belong to the value.
    return line->text.substr(key.size() + 1);
}

// New lines follow the file's own line ends.
std::string Options::line_end() const {
    for (const Line& line : lines_)
        if (!line.end.empty()) return line.end;
    return "\n";
}

// A known key keeps its place and line end; a new one goes to the bottom.
void Options::set(std::string_view key, std::string_view value) {
    std::string text = fmt::format("{}:{}", key, value);
    if (Line* line = find(key)) {
        line->text = std::move(text);
        return;
    }
    const std::string end = line_end();
    // Without this the new line would run on from an unfinished last line and be lost as an entry
    // of its own.
    if (!lines_.empty() && lines_.back().end.empty()) lines_.back().end = end;
    lines_.push_back({std::move(text), end});
}

void Options::save(std::string_view mc) const {
    const fs::path file = file_of(mc);
    // The object is empty after a failed read, so writing it would wipe the player's settings.
    if (unreadable_)
        throw std::runtime_error(fmt::format("{} couldn't be read ({}), so it is left as it is", file.string(), *unreadable_));
    std::string bytes;
    for (const Line& line : lines_) bytes += line.text + line.end;
    // Options with no lines are written as one line end, which `load` reads back as a single blank
    // line.
    if (lines_.empty()) bytes = "\n";
    fs::create_directories(file.parent_path());
    files::write_atomic(file, bytes);
}

void edit(std::string_view mc, const std::function<bool(Options&)>& change) {
    // Loading and saving happen under one lock, so two edits can't both start from the same old
    // content and lose one of the changes.
    files::locked(file_of(mc), [&] {
        Options o = Options::load(mc);
        if (change(o)) o.save(mc);
    });
}

// Hands over the raw bytes, or nothing when there is no such file. Nothing is written here:
// `change` does that itself while the lock is held.
void edit_whole(std::string_view mc, const std::function<void(const std::optional<std::string>& bytes)>& change) {
    const fs::path file = file_of(mc);
    files::locked(file, [&] {
        std::optional<std::string> bytes;
        try {
            bytes = files::read(file, FILE_MAX);
        } catch (const std::system_error& e) {
            // A path that runs through something other than a folder also counts as no file. Other
            // errors go to the caller before `change` runs.
            if (e.code() != std::errc::no_such_file_or_directory && e.code() != std::errc::not_a_directory) throw;
        }
        change(bytes);
    });
}

void set_values(std::string_view mc, const std::vector<std::pair<std::string, std::string>>& pairs) {
    edit(mc, [&](Options& o) {
        // Pairs are applied in order, so the last one wins when a key is repeated.
        for (const auto& [key, value] : pairs) o.set(key, value);
        return true;
    });
}

void rename_resource_pack(std::string_view mc, std::string_view old_name, std::string_view new_name) {
    if (old_name == new_name) return;
    edit(mc, [&](Options& o) {
        const bool bare = bare_pack_names(o, mc);
        const std::string new_entry = pack_entry(new_name, bare);
        const auto is_old = [&](const std::string& entry) { return names_pack(entry, old_name, bare); };
        bool changed = false;
        for (const std::string_view key : {"resourcePacks", "incompatibleResourcePacks"}) {
            const auto value = o.value(key);
            if (!value) continue;
            const auto list = parse_list(*value);
            // A value that isn't a list of strings, or doesn't name the old pack, is left exactly
            // as it was written.
            if (!list || std::none_of(list->begin(), list->end(), is_old)) continue;
            const bool had_new = std::any_of(list->begin(), list->end(),
                                             [&](const std::string& entry) { return names_pack(entry, new_name, bare); });
            std::vector<std::string> renamed;
            for (const std::string& entry : *list) {
                // The new name takes the old one's place in the order. If it was already listed,
                // the old entry is dropped instead: renaming a to b in ["file/a","file/b"] leaves
                // ["file/b"].
                if (!is_old(entry)) renamed.push_back(entry);
                else if (!had_new) renamed.push_back(new_entry);
            }
            o.set(key, compact(renamed));
            changed = true;
        }
        // False when neither list named the pack, so `edit` doesn't rewrite the file.
        return changed;
    });
}

std::optional<std::vector<std::string>> pack_list(std::string_view value) {
    return ListReader(value).read();
}

std::string pack_list_text(const std::vector<std::string>& list) {
    return compact(list);
}

void update_resource_packs(std::string_view mc, const std::optional<std::string>& add,
                           const std::vector<std::string>& remove) {
    edit(mc, [&](Options& o) {
        const bool bare = bare_pack_names(o, mc);
        const auto value = o.value("resourcePacks");
        std::optional<std::vector<std::string>> parsed;
        if (value) parsed = parse_list(*value);
        // The game before 1.13 keeps its default pack out of the list.
        std::vector<std::string> list =
            parsed ? std::move(*parsed) : bare ? std::vector<std::string>{} : std::vector<std::string>{"vanilla"};
        const std::vector<std::string> before = list;
        // Removal comes before adding, so a name given in both moves to the end: with a removed
        // and added, ["file/a","file/b"] becomes ["file/b","file/a"].
        for (const std::string& name : remove)
            std::erase_if(list, [&](const std::string& entry) { return names_pack(entry, name, bare); });
        if (add && std::none_of(list.begin(), list.end(), [&](const std::string& entry) { return names_pack(entry, *add, bare); }))
            list.push_back(pack_entry(*add, bare));
        // An unchanged list is still written when the key was missing, which records the default
        // list in the file.
        if (list == before && value) return false;
        o.set("resourcePacks", compact(list));
        return true;
    });
}

}  // namespace options
