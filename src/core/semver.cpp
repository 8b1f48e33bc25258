/*
 * Takes a version text apart from its right end: the build after the first "+", then the
 * pre-release after the first "-", and what is left must be three numbers around two dots. Any
 * flaw refuses the whole text, so a caller gets a complete Version or none.
 */
#include "core/semver.hpp"

#include <charconv>

namespace semver {
namespace {

// The first test refuses "" and "01" but keeps "0". With only digits left, from_chars can still
// fail on a value above 2^64 - 1, which is refused, not wrapped.
bool semver_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Dot-separated identifiers; `numeric_rule` refuses leading zeros in all-digit ones.
bool semver_identifiers(std::string_view s, bool numeric_rule) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const auto dot = s.find('.', start);
        const auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        bool digits = true;
        for (const char c : part) {
            const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!alnum && c != '-') return false;
            if (c < '0' || c > '9') digits = false;
        }
        if (numeric_rule && digits && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<Version> parse(std::string_view text) {
    Version v;
    // The build must go first because it may hold a "-": in "1.2.3+a-b", looking for the dash
    // first would take "b" for a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        // An empty part, as in "1.2.3+", is refused here, so an empty field in Version means that
        // the part was absent.
        if (!semver_identifiers(v.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!semver_identifiers(v.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto d1 = text.find('.');
    if (d1 == std::string_view::npos) return std::nullopt;
    const auto d2 = text.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    if (!semver_number(text.substr(0, d1), v.major) || !semver_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !semver_number(text.substr(d2 + 1), v.patch))
        return std::nullopt;
    return v;
}

bool differs(const Version& a, const Version& b) {
    return !(a == b);
}

}  // namespace semver
