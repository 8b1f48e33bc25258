// Java's properties text, read as java.util.Properties.load reads it and written as
// Properties.store writes it: how a Minecraft server reads server.properties, so the launcher
// sees and changes the values the server will see.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace javaprops {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The most of a properties file any reader takes: a server's settings fill a few KiB.
constexpr std::uint64_t FILE_MAX = 1 << 20;

// One logical line: the natural lines it spans (without their line ends) and its entry; no
// entry for a blank or a comment line.
struct Line {
    std::vector<std::string_view> natural;
    std::optional<std::pair<std::string, std::string>> entry;
    // The number of its first natural line, counted from 1.
    std::size_t first = 0;
    // The text ends inside it: a line after it would be joined to it.
    bool open = false;
    // Its key or value holds a "\u" without four hex digits after it: Java refuses the whole
    // file there, so the server can't read its settings. The text shows as it stands.
    bool unreadable = false;
};

// The logical lines of a text. Lines end at "\n", "\r" or "\r\n"; blanks are " ", "\t" and
// "\f". A line that starts (after blanks) with "#" or "!" is a comment; one that ends in an odd
// number of backslashes goes on in the next line, whose leading blanks are dropped; one that
// is then empty is no entry, except at the end of a text that doesn't end in "\r\n", where Java
// makes one of an empty key and value. The key ends at the first "=", ":" or blank not escaped
// by a backslash; blanks and one "=" or ":" after it are skipped. Keys and values lose their
// escapes: "\t", "\n", "\r", "\f", "\uXXXX" (UTF-16, pairs joined), any other character after
// a backslash stands for itself. A text that isn't UTF-8 is read as ISO-8859-1, as the server
// falls back to; the entries are UTF-8.
// Time linear in the text's length; `looked_at`, when given, adds up the bytes looked at.
std::vector<Line> lines(std::string_view text, std::size_t* looked_at = nullptr);
// Every entry in file order; a key named twice gives two entries.
Entries entries(std::string_view text);
// The value a Java program sees for the key: that of the last entry naming it.
std::optional<std::string> value(std::string_view text, std::string_view key);

// The line Properties.store writes for an entry, without its line end: "\" before "=", ":",
// "#", "!", "\" and every blank of the key or a leading one of the value; "\t", "\n", "\r",
// "\f"; "\uXXXX" (upper-case hex) for other control characters and everything past ASCII.
// Reading it back gives the same key and value for any text.
std::string entry_line(std::string_view key, std::string_view value);

// The text with the keys set: the first entry of a key rewritten in its place, later ones
// dropped, keys the text doesn't name appended in the order given (of two updates of one key
// the first counts). Every other line stays byte for byte; every line ends with "\n" (and an
// empty one follows a last lone backslash that was no entry, so it stays none).
std::string merge(std::string_view text, const Entries& updates);

}  // namespace javaprops
