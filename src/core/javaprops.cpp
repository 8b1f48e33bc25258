#include "core/javaprops.hpp"

#include <map>
#include <set>

#include "core/text.hpp"

namespace javaprops {
namespace {

// Counts the bytes looked at, when asked to.
struct Work {
    std::size_t* bytes = nullptr;
    void add(std::size_t n) const {
        if (bytes) *bytes += n;
    }
};

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\f';
}

std::string_view skip_blanks(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
}

// Lines as Java ends them: at "\n", "\r" or "\r\n"; a last line without an end still counts.
std::vector<std::string_view> natural_lines(std::string_view text, const Work& work) {
    work.add(text.size());
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\n' && text[i] != '\r') {
            ++i;
            continue;
        }
        out.push_back(text.substr(start, i - start));
        i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        start = i;
    }
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

// The number of backslashes that end `s`.
std::size_t trailing_backslashes(std::string_view s, const Work& work) {
    std::size_t n = 0;
    while (n < s.size() && s[s.size() - 1 - n] == '\\') ++n;
    work.add(n + (n < s.size() ? 1 : 0));
    return n;
}

// A key or value as it stands in the file, its escapes undone, as UTF-8. `malformed` is set at
// a "\u" without four hex digits after it.
std::string unescape(std::string_view raw, bool latin1, bool& malformed, const Work& work) {
    work.add(raw.size());
    std::string out;
    std::optional<char32_t> high;  // a UTF-16 high surrogate waiting for its pair
    const auto flush = [&] {
        if (high) text::append_utf8(out, U'\uFFFD');
        high.reset();
    };
    const auto put = [&](char32_t c) {
        flush();
        text::append_utf8(out, c);
    };
    const auto put_unit = [&](char32_t unit) {
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            flush();
            high = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF && high) {
            text::append_utf8(out, 0x10000 + ((*high - 0xD800) << 10) + (unit - 0xDC00));
            high.reset();
        } else {
            put(unit >= 0xDC00 && unit <= 0xDFFF ? U'\uFFFD' : unit);
        }
    };
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] != '\\') {
            if (latin1) {
                put(static_cast<unsigned char>(raw[i++]));
            } else {
                const std::size_t start = i;
                text::next_codepoint(raw, i);
                flush();
                out.append(raw.substr(start, i - start));
            }
            continue;
        }
        if (++i == raw.size()) break;
        const char e = raw[i];
        if (static_cast<unsigned char>(e) >= 0x80) continue;  // an escaped non-ASCII character is itself
        ++i;
        if (e == 'u') {
            if (const auto unit = text::hex4(raw.substr(i))) {
                put_unit(*unit);
                i += 4;
            } else {
                // Java refuses the whole file here; the text is shown as it stands.
                malformed = true;
                put('\\');
                put('u');
            }
            continue;
        }
        put(e == 't' ? U'\t' : e == 'n' ? U'\n' : e == 'r' ? U'\r' : e == 'f' ? U'\f' : static_cast<char32_t>(e));
    }
    flush();
    return out;
}

struct Split {
    std::pair<std::string, std::string> entry;
    bool malformed = false;
};

Split split_entry(std::string_view line, bool latin1, const Work& work) {
    std::size_t key_end = 0;
    std::size_t value_at = line.size();
    bool separator = false;
    bool escaped = false;
    for (; key_end < line.size(); ++key_end) {
        const char c = line[key_end];
        if (!escaped && (c == '=' || c == ':' || blank(c))) {
            value_at = key_end + 1;
            separator = c == '=' || c == ':';
            break;
        }
        escaped = c == '\\' && !escaped;
    }
    for (; value_at < line.size(); ++value_at) {
        const char c = line[value_at];
        if (blank(c)) continue;
        if (separator || (c != '=' && c != ':')) break;
        separator = true;
    }
    work.add(value_at);
    Split out;
    out.entry.first = unescape(line.substr(0, key_end), latin1, out.malformed, work);
    out.entry.second = unescape(line.substr(value_at), latin1, out.malformed, work);
    return out;
}

void put_unit_escape(std::string& out, char32_t unit) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(unit >> shift) & 0xF];
}

void escape(std::string& out, std::string_view s, bool key) {
    for (std::size_t i = 0; i < s.size();) {
        const bool first = i == 0;
        const char32_t c = text::next_codepoint(s, i);
        switch (c) {
            case U' ':
                if (key || first) out += '\\';
                out += ' ';
                break;
            case U'\t': out += "\\t"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\f': out += "\\f"; break;
            case U'=':
            case U':':
            case U'#':
            case U'!':
            case U'\\':
                out += '\\';
                out += static_cast<char>(c);
                break;
            default:
                if (c >= 0x20 && c <= 0x7E) {
                    out += static_cast<char>(c);
                } else if (c < 0x10000) {
                    put_unit_escape(out, c);
                } else {
                    put_unit_escape(out, 0xD800 + ((c - 0x10000) >> 10));
                    put_unit_escape(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
                }
        }
    }
}

}  // namespace

std::vector<Line> lines(std::string_view text, std::size_t* looked_at) {
    const Work work{looked_at};
    work.add(text.size());
    const bool latin1 = !text::valid_utf8(text);
    const auto natural = natural_lines(text, work);
    std::vector<Line> out;
    for (std::size_t i = 0; i < natural.size();) {
        Line line;
        line.first = i + 1;
        std::string_view rest = skip_blanks(natural[i]);
        line.natural.push_back(natural[i++]);
        if (rest.empty() || rest.front() == '#' || rest.front() == '!') {
            out.push_back(std::move(line));
            continue;
        }
        std::string logical(rest);
        // The backslashes that end the joined line, counted as it grows: rescanning it at
        // every join would take time in the square of its length.
        std::size_t run = trailing_backslashes(rest, work);
        while (run % 2 == 1) {
            logical.pop_back();
            --run;
            if (i == natural.size()) {
                line.open = true;
                break;
            }
            // A lone backslash: Java joins the next line to an empty one, which reads as it would
            // on its own.
            if (logical.empty()) break;
            // An empty next line ends this one.
            const std::string_view next = skip_blanks(natural[i]);
            logical += next;
            line.natural.push_back(natural[i++]);
            const std::size_t next_run = trailing_backslashes(next, work);
            run = next_run == next.size() ? run + next_run : next_run;
        }
        // An empty line the text ends inside is an entry of an empty key, as Java reads it, unless
        // its last line ends in "\r\n": Java then looks past the "\n" for more, finds the end and
        // makes nothing.
        if (!logical.empty() || (line.open && !text.ends_with("\r\n"))) {
            Split split = split_entry(logical, latin1, work);
            line.entry = std::move(split.entry);
            line.unreadable = split.malformed;
        }
        out.push_back(std::move(line));
    }
    return out;
}

Entries entries(std::string_view text) {
    Entries out;
    for (auto& line : lines(text))
        if (line.entry) out.push_back(std::move(*line.entry));
    return out;
}

std::optional<std::string> value(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    for (auto& [k, v] : entries(text))
        if (k == key) found = std::move(v);
    return found;
}

std::string entry_line(std::string_view key, std::string_view value) {
    std::string out;
    escape(out, key, true);
    out += '=';
    escape(out, value, false);
    return out;
}

std::string merge(std::string_view text, const Entries& updates) {
    std::string out;
    // The first update of each key, and the keys written so far.
    std::map<std::string_view, const std::pair<std::string, std::string>*> first;
    for (const auto& update : updates) first.emplace(update.first, &update);
    std::set<std::string_view> written;
    const auto update_of = [&](std::string_view key) -> const std::pair<std::string, std::string>* {
        const auto it = first.find(key);
        return it == first.end() ? nullptr : it->second;
    };
    bool open = false;  // what was written last would take in the next line
    bool bare = false;  // and it is a lone backslash Java made nothing of
    for (const Line& line : lines(text)) {
        const auto* update = line.entry ? update_of(line.entry->first) : nullptr;
        if (!update) {
            for (const std::string_view natural : line.natural) out.append(natural).push_back('\n');
            open = line.open;
            bare = line.open && !line.entry;
        } else if (written.insert(update->first).second) {
            out += entry_line(update->first, update->second) + '\n';
            open = bare = false;
        }
    }
    for (const auto& [key, value] : updates) {
        if (!written.insert(key).second) continue;
        if (open) out += '\n';  // an empty line ends the open one
        open = bare = false;
        out += entry_line(key, value) + '\n';
    }
    // Its "\r\n" is now "\n", after which Java would make an entry of it: an empty line keeps
    // it nothing.
    if (bare) out += '\n';
    return out;
}

}  // namespace javaprops
