/*
 * Masks private details in text: user names in paths, tokens, UUIDs, player names and network
 * addresses become placeholders. Patterns are paired with rewrites in rule lists, which are
 * compiled once and run in order over a copy of the text, so a later rule sees what the earlier
 * ones left. Before its path rules, user_names also replaces the home folder as plain text, while
 * name builds a pattern on the spot from the name it is given.
 */
#include "core/scrub.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/text.hpp"

namespace scrub {
namespace {

// Reports: user names in paths. The lengths guard the exact texts.
constexpr std::string_view USERS = R"re((?i)([a-z]:(?:\\\\|\\|/)users(?:\\\\|\\|/))[^\\/\s"':]+)re";
// RE2 has no look-behind, so the character before the path is captured as group 1 and put back by
// the rewrite. It can't be a letter, digit, underscore, dot, colon or slash: "dir=/Users/ann/x"
// matches, "/Users/ann" right after a host name in a URL doesn't.
constexpr std::string_view MAC_USERS = R"re((^|[^A-Za-z0-9_.:\/])(/Users/)[^/\s"':]+)re";
constexpr std::string_view LINUX_HOME = R"re((^|[^A-Za-z0-9_.:\/])(/home/)[^/\s"':]+)re";
static_assert(USERS.size() == 55 && MAC_USERS.size() == 40 && LINUX_HOME.size() == 39);

// Support logs, in the order they apply.
constexpr std::string_view TOKEN_ARG = R"re((?i)(--accessToken\s+)\S+)re";
constexpr std::string_view JWT = R"re(eyJ[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]{8,}\.[A-Za-z0-9_\-]*)re";
constexpr std::string_view SESSION = R"re(token:[^:\s]+:[0-9a-fA-F\-]+)re";
// The value needs at least 16 characters, so "session: started" stays. A value the JWT rule has
// masked isn't matched again, as "<" is outside the value's characters.
constexpr std::string_view TOKEN_KV =
    R"re((?i)((?:access|refresh|session|auth|xbl|xsts|bearer)[_\- ]?(?:token)?["']?\s*[:=]\s*["']?)[A-Za-z0-9._\-~+/=]{16,})re";
constexpr std::string_view USER_ARG = R"re((?i)(--username\s+)\S+)re";
constexpr std::string_view SETTING_USER = R"re((Setting user:\s+)\S+)re";
constexpr std::string_view UUID = R"re(\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b)re";
// The word boundaries leave longer runs of hex digits, such as a 40-digit SHA-1, whole.
constexpr std::string_view UUID_PLAIN = R"re(\b[0-9a-fA-F]{32}\b)re";
constexpr std::string_view USERS_PATH = R"re((?i)\b([A-Z]:[\\/]{1,2}Users[\\/]{1,2})[^\\/\s"'<>|:*?]+)re";
constexpr std::string_view MAC_USERS_PATH = R"re((^|[^A-Za-z0-9_.:\/])(/Users/)[^/\s"'<>|:*?]+)re";
constexpr std::string_view LINUX_HOME_PATH = R"re((^|[^A-Za-z0-9_.:\/])(/home/)[^/\s"'<>|:*?]+)re";
// Addresses that come with a port (a player's or a server's, as Java and the game print
// them): the address goes, the port stays. Octets above 255 are no address (version numbers).
constexpr std::string_view IPV4_PORT =
    R"re((^|[^0-9A-Za-z.])((?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])(?:\.(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}):([0-9]{1,5})\b)re";
// Takes three colons or a "::" inside the brackets, and a port after them: "[::1]:25565" becomes
// "[<ip>]:25565", while a clock time like "[12:34:56]" stays.
constexpr std::string_view IPV6_BRACKETS = R"re(\[(?:(?:[0-9A-Fa-f]{0,4}:){3,7}[0-9A-Fa-f.]*|[0-9A-Fa-f:]*::[0-9A-Fa-f:.]*)(?:%[0-9A-Za-z_.]+)?\]:([0-9]{1,5})\b)re";
// Without brackets only the full eight groups count, since a shortened address can't be told from
// its port: "/0:0:0:0:0:0:0:1:25565" becomes "/<ip>:25565".
constexpr std::string_view IPV6_PLAIN = R"re((/)(?:[0-9A-Fa-f]{1,4}:){7}[0-9A-Fa-f]{1,4}(?:%[0-9A-Za-z_.]+)?:([0-9]{1,5})\b)re";

struct Rule {
    std::string_view pattern;
    std::string_view rewrite;  // RE2 writes groups as \1, \2
};

// The secrets, as the support-log list has them: used alone by reports, in place by logs.
constexpr Rule TOKEN_RULES[] = {
    {TOKEN_ARG, R"(\1<token>)"},
    {JWT, "<token>"},
    {SESSION, "token:<token>"},
    {TOKEN_KV, R"(\1<token>)"},
};
constexpr Rule UUID_RULES[] = {
    {UUID, "<uuid>"},
    {UUID_PLAIN, "<uuid>"},
};
constexpr Rule PLAYER_RULES[] = {
    {USER_ARG, R"(\1<player>)"},
    {SETTING_USER, R"(\1<player>)"},
};
constexpr Rule SUPPORT_PATH_RULES[] = {
    {USERS_PATH, R"(\1<you>)"},
    {MAC_USERS_PATH, R"(\1\2<you>)"},
    {LINUX_HOME_PATH, R"(\1\2<you>)"},
};
// The port is group 1, 2 and 3 in turn, so a capturing group added to a pattern shifts the number
// its rewrite needs.
constexpr Rule ADDRESS_RULES[] = {
    {IPV6_BRACKETS, R"([<ip>]:\1)"},
    {IPV6_PLAIN, R"(\1<ip>:\2)"},
    {IPV4_PORT, R"(\1<ip>:\3)"},
};
constexpr Rule REPORT_PATH_RULES[] = {
    {USERS, R"(\1~)"},
    {MAC_USERS, R"(\1\2~)"},
    {LINUX_HOME, R"(\1\2~)"},
};

// RE2 objects can't be copied or moved, hence the pointer; the rewrite views string literals,
// which outlive the lists.
struct Compiled {
    std::unique_ptr<RE2> re;
    std::string_view rewrite;
};

std::vector<Compiled> compile(std::initializer_list<std::span<const Rule>> groups) {
    std::vector<Compiled> out;
    RE2::Options options;
    options.set_log_errors(false);
    for (const auto& group : groups)
        for (const Rule& r : group) {
            auto re = std::make_unique<RE2>(re2::StringPiece(r.pattern.data(), r.pattern.size()), options);
            if (!re->ok()) throw std::logic_error("scrub pattern doesn't compile: " + re->error());
            out.push_back({std::move(re), r.rewrite});
        }
    return out;
}

std::string apply_rules(std::string_view text, const std::vector<Compiled>& rules) {
    std::string out(text);
    for (const auto& r : rules) RE2::GlobalReplace(&out, *r.re, re2::StringPiece(r.rewrite.data(), r.rewrite.size()));
    return out;
}

// Each list is compiled once per process, on first use; RE2 objects are safe to share
// between threads.
const std::vector<Compiled>& report_path_rules() {
    static const auto rules = compile({REPORT_PATH_RULES});
    return rules;
}

const std::vector<Compiled>& secret_rules() {
    static const auto rules = compile({TOKEN_RULES, UUID_RULES});
    return rules;
}

const std::vector<Compiled>& support_rules() {
    // Tokens must go before UUIDs: were the UUID in "token:abc:<UUID>" masked first, SESSION would
    // no longer match and "abc" would stay.
    static const auto rules = compile({TOKEN_RULES, PLAYER_RULES, UUID_RULES, SUPPORT_PATH_RULES, ADDRESS_RULES});
    return rules;
}

// Every occurrence of `needle`, ignoring ASCII case, becomes `with`; left to right, no overlaps.
std::string replace_ci(const std::string& hay, std::string_view needle, std::string_view with) {
    // Offsets found in the lowered copy cut the original, so lowering must keep byte positions.
    // The needle must not be empty, or the search would never advance.
    const std::string lower_hay = text::ascii_lower(hay);
    const std::string lower_needle = text::ascii_lower(needle);
    std::string out;
    std::size_t from = 0;
    while (true) {
        const auto at = lower_hay.find(lower_needle, from);
        if (at == std::string::npos) break;
        out.append(hay, from, at - from);
        out.append(with);
        from = at + lower_needle.size();
    }
    out.append(hay, from);
    return out;
}

}  // namespace

std::string user_names(std::string_view text, const std::optional<std::string>& home) {
    std::string out(text);
    if (home) {
        std::string h = *home;
        while (!h.empty() && (h.back() == '/' || h.back() == '\\')) h.pop_back();
        // A root folder shrinks to nothing or to "C:" above; so short a text would match all over.
        if (h.size() >= 4) {
            // The home folder may be written three ways: C:\Users\Ann, C:/Users/Ann, or with
            // doubled backslashes as in JSON.
            std::string slashed = h;
            std::replace(slashed.begin(), slashed.end(), '\\', '/');
            std::string doubled;
            for (char c : h) doubled += c == '\\' ? std::string_view("\\\\") : std::string_view(&c, 1);
            for (const auto& form : {h, slashed, doubled}) out = replace_ci(out, form, "~");
        }
    }
    return apply_rules(out, report_path_rules());
}

std::string secrets(std::string_view text) {
    return apply_rules(text, secret_rules());
}

std::string support_log(std::string_view text) {
    return apply_rules(text, support_rules());
}

std::string name(std::string_view text, std::string_view who, std::string_view placeholder) {
    std::string out(text);
    const std::string_view trimmed = text::trim_unicode(who);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < trimmed.size() && chars < 3; ++chars) text::next_codepoint(trimmed, i);
    // Names under three characters would hit ordinary text; one starting with "<" is taken as a
    // placeholder already.
    if (chars < 3 || trimmed.starts_with('<')) return out;
    const std::string quoted = RE2::QuoteMeta(re2::StringPiece(trimmed.data(), trimmed.size()));
    RE2::Options options;
    options.set_log_errors(false);
    const RE2 re("(?i)(^|[^A-Za-z0-9_])" + quoted + "($|[^A-Za-z0-9_])", options);
    if (!re.ok()) return out;
    // RE2 reads backslashes in a rewrite as group references or escapes, so the placeholder must
    // hold no bare one.
    const std::string rewrite = "\\1" + std::string(placeholder) + "\\2";
    // Each match consumes the separators around it, so neighbours sharing one need a second pass:
    // "Bob Bob Bob" first loses the outer two, then the middle one.
    for (int pass = 0; pass < 2; ++pass) RE2::GlobalReplace(&out, re, rewrite);
    return out;
}

}  // namespace scrub
