#include <cstdint>

#include "hosting/playit/playit.hpp"

namespace playit {
namespace {

constexpr std::size_t AGENT_LONG_HEX_RUN = 48;
constexpr std::size_t AGENT_SECRET_MIN_REDACT = 8;

bool agent_is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool agent_is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The byte length of the UTF-8 character that starts with this byte (1 for a stray byte).
std::size_t agent_char_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

std::string strip_ansi(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] != '\x1b') {
            out += line[i++];
            continue;
        }
        ++i;  // the escape
        if (i >= line.size()) break;
        if (line[i] == '[') {
            ++i;
            while (i < line.size() && !agent_is_letter(line[i])) ++i;
            if (i < line.size()) ++i;  // the letter that ends the sequence
        } else {
            i += std::min(agent_char_length(static_cast<unsigned char>(line[i])), line.size() - i);
        }
    }
    return out;
}

std::string redact(std::string_view line, std::string_view secret) {
    std::string named;
    if (secret.size() >= AGENT_SECRET_MIN_REDACT) {
        for (std::size_t at = 0;;) {
            const auto found = line.find(secret, at);
            if (found == std::string_view::npos) {
                named.append(line.substr(at));
                break;
            }
            named.append(line.substr(at, found - at)).append("[secret]");
            at = found + secret.size();
        }
    } else {
        named.assign(line);
    }
    std::string out;
    out.reserve(named.size());
    std::size_t i = 0;
    while (i < named.size()) {
        std::size_t run = 0;
        while (i + run < named.size() && agent_is_hex(named[i + run])) ++run;
        if (run >= AGENT_LONG_HEX_RUN) {
            out += "[secret]";
        } else {
            out.append(named, i, run);
        }
        i += run;
        if (i < named.size()) out += named[i++];  // the character that ends the piece
    }
    return out;
}

}  // namespace playit
