// What the proxy's records say beyond their fields: checksums, file names, pages and folders.
#include <curl/curl.h>

#include <memory>

#include "content/curseforge_choice.hpp"
#include "content/curseforge_records.hpp"
#include "content/curseforge_requests.hpp"
#include "core/jsonpull.hpp"
#include "core/text.hpp"

namespace curseforge {

// Derives checksums, storage names, download pages and target folders from decoded records, and
// picks the form of a file list as it is pulled. Json-typed fields stay raw until asked for:
// whole_of backs the numeric tag tests, and sha1_of serves both file records, the batch one by way
// of a temporary CfFile. Address work goes through parse_url, which the request and search code
// use too. No state is kept between calls. A value of an unexpected shape gives none or a
// fallback, while a file list that is neither object nor array is reported to the reader.
std::optional<std::uint64_t> detail::whole_of(const Json& j) {
    if (j.is_number_unsigned()) return j.get<std::uint64_t>();
    // A number built from a signed C++ integer is stored as signed even when positive, so it needs
    // this second test; a negative one or a float such as 1.0 ends as none.
    if (j.is_number_integer() && j.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(j.get<std::int64_t>());
    return std::nullopt;
}

std::optional<detail::UrlParts> detail::parse_url(const std::string& url) {
    // The handle is owned here, so each return below frees it.
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    // The flags admit schemes libcurl can't transfer and spaces in the address. No default scheme
    // is asked for, so "host/a.jar" without one gives none.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return std::nullopt;
    // libcurl allocates each piece, so it is copied and then released with curl_free. A missing
    // host counts as an empty string, while any other missing part fails the whole parse.
    const auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* piece = nullptr;
        const CURLUcode rc = curl_url_get(u.get(), which, &piece, 0);
        if (rc == CURLUE_NO_HOST) return std::string();
        if (rc != CURLUE_OK || !piece) return std::nullopt;
        std::string out(piece);
        curl_free(piece);
        return out;
    };
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    auto path = part(CURLUPART_PATH);
    if (!scheme || !host || !path) return std::nullopt;
    if (path->empty()) path->push_back('/');  // a path is "/" at least
    // Scheme and host don't depend on letter case, but a path may, so only the first two are
    // folded.
    return UrlParts{text::ascii_lower(*scheme), text::ascii_lower(*host), std::move(*path)};
}

namespace {

// A JSON number written as the whole number n (1.0 and "1" aren't).
bool is_whole(const Json& j, std::uint64_t n) {
    // An empty optional equals no number, so text, null and fractions all compare false without a
    // test of their own.
    return detail::whole_of(j) == n;
}

bool is_sha1_text(const Json& j) {
    if (!j.is_string()) return false;
    const auto& s = j.get_ref<const std::string&>();
    return s.size() == 40 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Takes two shapes: a list of {algo, value} entries, or an object with a "sha1" key. For
// [{"algo":2,...},{"algo":1,"value":V}] the second entry matches and V is returned if it is 40 hex
// digits. Null or any other shape gives none.
std::optional<std::string> sha1_of(const Json& hashes) {
    const Json* found = nullptr;
    if (hashes.is_array()) {
        for (const auto& entry : hashes) {
            if (!entry.is_object()) continue;
            const auto algo = entry.find("algo");
            const auto value = entry.find("value");
            if (algo == entry.end() || value == entry.end()) continue;
            const bool named = (algo->is_string() && text::equal_ci(algo->get_ref<const std::string&>(), "sha1")) ||
                               is_whole(*algo, 1);
            // A matching entry with a malformed value doesn't end the scan, so a later well-formed
            // one can still be taken.
            if (named && is_sha1_text(*value)) {
                found = &*value;
                break;
            }
        }
    } else if (hashes.is_object()) {
        const auto value = hashes.find("sha1");
        if (value != hashes.end() && is_sha1_text(*value)) found = &*value;
    }
    if (!found) return std::nullopt;
    return text::ascii_lower(found->get_ref<const std::string&>());
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Each "%" with two hex digits becomes its byte; anything else stays as it is.
std::string percent_decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes "A", while a trailing "%4" is copied
        // as it is. Output isn't scanned again, so "%2541" gives "%41" and not "A".
        if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The bytes as UTF-8, each ill-formed sequence (a lead byte with the continuation bytes that
// still fitted it, or a stray byte) replaced by one U+FFFD.
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Past the end this yields 0, which is outside every continuation range, so a cut-off sequence
    // is never read beyond the text.
    const auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned c = at(i);
        std::size_t need = 0;
        // The second byte's range narrows for four lead bytes: E0 and F0 exclude overlong forms,
        // ED excludes surrogates, and F4 excludes values above U+10FFFF. Bytes that can't lead
        // keep need at 0.
        unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c >= 0xE0 && c <= 0xEF) need = 2, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4) need = 3, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        // n counts the accepted bytes, lead included. For E2 82 41, need is 2 and 82 fits, but 41
        // doesn't, so n stops at 2: one U+FFFD is written and 41 is read next as "A". As n is at
        // least 1, the outer loop always advances.
        std::size_t n = 1;
        while (n <= need) {
            const unsigned b = at(i + n);
            const bool fits = n == 1 ? (b >= lo && b <= hi) : (b & 0xC0u) == 0x80u;
            if (i + n >= s.size() || !fits) break;
            ++n;
        }
        if (need > 0 && n == need + 1) out.append(s.substr(i, n));
        else out += "\uFFFD";
        i += n;
    }
    return out;
}

// The last segment of an absolute URL's path, or none when it doesn't parse.
std::optional<std::string> last_segment(const std::string& url) {
    const auto parts = detail::parse_url(url);
    if (!parts) return std::nullopt;
    // "/files/12/a%20b.jar" gives "a%20b.jar", and a path ending in "/" gives an empty string,
    // which file_name passes over.
    return parts->path.substr(parts->path.rfind('/') + 1);
}

}  // namespace

bool CfDependency::required() const {
    return is_whole(type, 3) || (type.is_string() && text::equal_ci(type.get_ref<const std::string&>(), "required"));
}

std::optional<std::string> CfFile::sha1() const {
    return sha1_of(hashes);
}

std::string CfFile::file_name() const {
    if (fileName) {
        const auto trimmed = text::trim_unicode(*fileName);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (downloadUrl) {
        if (const auto segment = last_segment(*downloadUrl)) {
            // Repair comes after decoding because escapes can produce bytes that aren't UTF-8,
            // such as "%FF".
            std::string decoded = utf8_lossy(percent_decoded(*segment));
            if (!decoded.empty()) return decoded;
        }
    }
    // The display name is the last resort and is returned untrimmed.
    return name;
}

// A default-constructed list holds an empty Paged, the first alternative, so std::get is reached
// only when Plain is held.
const std::vector<CfFile>& FileList::files() const {
    if (const auto* paged = std::get_if<Paged>(&form)) return paged->files;
    return std::get<Plain>(form);
}

// Callable on an expiring list only, since it moves the files out and leaves the list without
// them.
std::vector<CfFile> FileList::take_files() && {
    if (auto* paged = std::get_if<Paged>(&form)) return std::move(paged->files);
    return std::move(std::get<Plain>(form));
}

std::optional<std::string> BatchFile::sha1() const {
    CfFile file;
    file.hashes = hashes;
    return file.sha1();
}

std::string BatchFile::page() const {
    const auto& taken = manualUrl ? manualUrl : projectUrl;
    if (taken && taken->starts_with("https://")) return *taken;
    return project_page(modId);
}

std::optional<std::string> BatchFile::folder() const {
    // An absent classId equals none of these numbers, so it falls through to the name's ending, as
    // does a class not listed here.
    if (classId == 6u) return "mods";
    if (classId == 12u) return "resourcepacks";
    if (classId == 6552u) return "shaderpacks";
    if (text::ends_with_ci(fileName, ".jar")) return "mods";
    if (text::ends_with_ci(fileName, ".zip")) return "resourcepacks";
    return std::nullopt;
}

}  // namespace curseforge

namespace jsonpull {

void Pull<curseforge::FileList>::into(Reader& r, curseforge::FileList& out) {
    // The first token settles the form, so just one reader runs and an error inside it isn't
    // followed by an attempt at the other form.
    if (r.peek() == Reader::Token::array) out.form = read_value<curseforge::FileList::Plain>(r);
    else if (r.peek() == Reader::Token::object) out.form = read_value<curseforge::FileList::Paged>(r);
    else r.wrong_type("a file list (an object or a list)");
}

}  // namespace jsonpull
