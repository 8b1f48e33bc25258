// The player's profile, skins and capes on the Minecraft services, and skin uploads.
#include "account/skins.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "account/auth_session.hpp"
#include "account/cloud.hpp"
#include "core/base64.hpp"
#include "core/commands.hpp"
#include "core/endpoints.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "net/net.hpp"
#include "net/net_client.hpp"
#include "shell/transfers.hpp"

namespace skins {
namespace {

constexpr std::string_view UNREADABLE = "Couldn't read that file.";
constexpr std::string_view NOT_PNG = "That file isn't a PNG image.";
// A skin a browser sends is held to a picked skin's bounds before it is kept.
const shell::transfers::KindRegistration SKIN_UPLOADS({"skin", MAX_SKIN_BYTES, std::string(SKIN_TOO_LARGE),
                                                       std::string(NOT_PNG)});

// Being [[noreturn]], it can end a function that returns a value, as in normalize_variant, and a
// case of the switch in check needs no break after it.
[[noreturn]] void fail(std::string_view sentence) {
    throw errors::UserError(std::string(sentence));
}

// Sends one request to the Minecraft services (`request.url` holds the path) with the session's
// bearer token, once; judges the answer.
Json send(const auth::Session& session, net::Request request, std::string_view what) {
    // The caller's path is replaced by the full address here, so a request goes through this
    // function once; a second pass would prefix an address that is already whole.
    request.url = endpoints::url(endpoints::MINECRAFT_SERVICES, request.url);
    // Appended rather than assigned, so that a header the caller has set, such as cape_set's
    // Content-Type, stays in the request.
    request.headers.emplace_back("Authorization", "Bearer " + session.access_token);
    return check(cloud::detail::send(std::move(request), UNREACHABLE), what);
}

// Changes the bytes a to z and no others, whatever the locale: "slim" becomes "SLIM", and the
// bytes of a non-ASCII character pass through untouched.
std::string ascii_upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string text_of(const Json& object, const char* key) {
    const std::string* value = cloud::detail::text_member(&object, key);
    return value ? *value : std::string();
}

// Items are not filtered: one without the expected members still yields an element, with empty
// texts, so the result is as long as the service's array.
template <typename T, typename Make>
std::vector<T> list_of(const Json& value, const char* key, Make make) {
    std::vector<T> out;
    const Json* list = jsonutil::find_member(&value, key);
    if (!list || !list->is_array()) return out;
    for (const Json& item : *list) out.push_back(make(item));
    return out;
}

// No active item gives nullopt, while an active item without an address gives "". The state must
// match "ACTIVE" exactly, as parse_profile upper-cases the variant but not the state.
template <typename T>
std::optional<std::string> active_url(const std::vector<T>& items) {
    for (const auto& item : items)
        if (item.state == "ACTIVE") return item.url;
    return std::nullopt;
}

// An open regular file and its size; nothing for anything else. Never waits: a FIFO is opened
// without blocking and then refused.
struct Opened {
    files::Fd fd;
    std::uint64_t size = 0;
};
std::optional<Opened> open_regular(const fs::path& path) {
    // O_NOCTTY keeps a terminal device from becoming the process's controlling terminal, and
    // O_CLOEXEC keeps the descriptor out of programs the launcher starts.
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    struct stat st{};
    // Asks the open descriptor, not the path, so the type and size belong to the very file that is
    // read later, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Opened{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// Appends to `out` until it holds `limit` bytes or the file ends; false on a read error.
bool read_up_to(int fd, std::string& out, std::size_t limit) {
    char buf[65536];
    // The limit counts what `out` already holds, not the bytes to add. A second call on the same
    // descriptor therefore goes on where the first stopped: with 24 bytes held and a limit of 100,
    // it reads at most 76 more.
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
        // A signal interrupted the read before any byte arrived; that is no error, so it is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // The end of the file counts as success, so `out` may hold less than the limit and the
        // caller has to judge its length.
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// An upload's last steps: the library keeps what the player now wears, or says why in the log.
SkinProfile uploaded(const std::string& bytes, std::string_view name, const std::string& variant) {
    // Comes first and outside the try: an upload that fails throws to the caller and leaves the
    // library as it was.
    SkinProfile profile = upload_bytes(bytes, variant);
    // The player already wears the skin at this point, so a library that can't be saved must not
    // make the upload look failed.
    try {
        add_to_library(bytes, name, variant);
    } catch (const errors::UserError& e) {
        paths::log(fmt::format("Skin library: {}", e.what()));
    }
    return profile;
}

}  // namespace

Json check(const Answer& answer, std::string_view what) {
    // Parsed before the status is looked at, because a refusal's body carries the detail used for
    // the log and for the 400 sentence.
    const Json value = cloud::detail::json_or_null(answer);
    if (answer.ok()) return value;
    std::string detail = text_of(value, "errorMessage");
    // Falls back to "error" when "errorMessage" is no text at all; one that is present but empty
    // stays empty.
    if (!cloud::detail::text_member(&value, "errorMessage")) detail = text_of(value, "error");
    paths::log(fmt::format("{} failed: {} {}", what, net::status_text(answer.status), detail));
    switch (answer.status) {
    case 400:
        // Of the refusals, this alone shows the service's own words. Without a detail it falls to
        // the general sentence below.
        if (!detail.empty()) errors::user("Minecraft didn't accept that: {}", detail);
        break;
    case 401: fail("Your session expired. Sign in again.");
    case 404: fail("This account has no Minecraft: Java Edition profile.");
    case 429: fail("Too many skin changes in a short time. Wait a minute and try again.");
    default: break;
    }
    // `what` has to be a verb phrase that fits both this sentence and the log line: "reset the
    // skin" with status 503 gives "Couldn't reset the skin (503)."
    errors::user("Couldn't {} ({}).", what, answer.status);
}

SkinProfile parse_profile(const Json& value) {
    SkinProfile profile;
    profile.name = text_of(value, "name");
    profile.skins = list_of<Skin>(value, "skins", [](const Json& s) {
        return Skin{text_of(s, "id"), text_of(s, "url"), ascii_upper(text_of(s, "variant")), text_of(s, "state")};
    });
    profile.capes = list_of<Cape>(value, "capes", [](const Json& c) {
        return Cape{text_of(c, "id"), text_of(c, "url"), text_of(c, "alias"), text_of(c, "state")};
    });
    return profile;
}

// Both addresses are overwritten even when nothing is active, so hiding a cape also clears the one
// remembered in the session.
void sync_cached(const SkinProfile& profile) {
    const auto skin = active_url(profile.skins);
    const auto cape = active_url(profile.capes);
    auth::update_profile([&](auth::Profile& p) {
        p.skinUrl = skin;
        p.capeUrl = cape;
    });
}

// skin_reset, cape_set and upload_bytes end here too, which is how the cached session learns of a
// change they made.
SkinProfile skin_profile() {
    const auth::Session session = auth::ensure_online_session();
    SkinProfile profile = parse_profile(send(session, {.url = "/minecraft/profile"}, "load the profile"));
    sync_cached(profile);
    return profile;
}

SkinProfile skin_reset() {
    const auth::Session session = auth::ensure_online_session();
    // The answer's JSON is dropped, but the call still matters for its check: a refusal throws,
    // and the profile is not read again.
    send(session, {.method = "DELETE", .url = "/minecraft/profile/skins/active"}, "reset the skin");
    return skin_profile();
}

SkinProfile cape_set(const std::optional<std::string>& id) {
    const auth::Session session = auth::ensure_online_session();
    // Starts as the request that hides the cape and becomes a PUT when there is an id: "abc" sends
    // {"capeId":"abc"}, while nullopt or "" leaves the DELETE without a body.
    net::Request request{.method = "DELETE", .url = "/minecraft/profile/capes/active"};
    if (id && !id->empty()) {
        request.method = "PUT";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = Json{{"capeId", *id}}.dump();
    }
    send(session, std::move(request), "change the cape");
    return skin_profile();
}

// Folds the accepted spellings into the two words that the upload form and the library entries
// hold: "Wide" gives "classic", "SLIM" gives "slim", and "" throws.
std::string normalize_variant(std::string_view text) {
    const std::string lower = text::ascii_lower(text);
    if (lower == "classic" || lower == "default" || lower == "wide") return "classic";
    if (lower == "slim") return "slim";
    fail("The skin model must be classic or slim.");
}

std::string read_skin_png(const fs::path& path) {
    files::Regular got = files::read_regular(path, MAX_SKIN_BYTES, true);
    // Tested before the general failure, so that an oversized file gets its own sentence instead
    // of "Couldn't read that file."
    if (got.stop == files::Regular::Stop::too_big) fail(SKIN_TOO_LARGE);
    if (!got.ok()) fail(UNREADABLE);
    return check_skin(std::move(got.bytes));
}

std::string decode_skin(std::string_view text) {
    // Cuts through the first comma: "data:image/png;base64,iVBO" leaves "iVBO". Base64 has no
    // comma in its alphabet, so bare text stays whole.
    if (const auto comma = text.find(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
    const auto bytes = base64::decode(text::trim_unicode(text));
    if (!bytes) fail(NOT_PNG);
    return check_skin(*bytes);
}

std::string library_name(const fs::path& path) {
    return text::path_text(path.filename().stem());
}

// Sends the bytes and the variant as they come. Callers first pass them through check_skin and
// normalize_variant.
SkinProfile upload_bytes(const std::string& bytes, const std::string& variant) {
    const auth::Session session = auth::ensure_online_session();
    net::Request request{.method = "POST", .url = "/minecraft/profile/skins"};
    request.form = {{.name = "variant", .bytes = variant},
                    {.name = "file", .file_name = "skin.png", .content_type = "image/png", .bytes = bytes}};
    send(session, std::move(request), "upload the skin");
    return skin_profile();
}

SkinProfile skin_upload(const fs::path& path, std::string_view variant) {
    // The model is settled before the file is read, so a wrong one fails without touching the disk
    // or the network.
    const std::string model = normalize_variant(variant);
    const std::string bytes = read_skin_png(path);
    return uploaded(bytes, library_name(path), model);
}

SkinProfile skin_upload_data(std::string_view data, std::string_view name, std::string_view variant) {
    const std::string model = normalize_variant(variant);
    const std::string bytes = decode_skin(data);
    return uploaded(bytes, name, model);
}

SkinProfile skin_library_use(std::string_view file, std::string_view variant) {
    const std::string model = normalize_variant(variant);
    // library_path throws for a name that isn't of the library's own form, so text from the page
    // can't lead to a file in another folder.
    const std::string bytes = read_skin_png(library_path(file));
    SkinProfile profile = upload_bytes(bytes, model);
    try {
        // Runs after the upload, so the lock on the list isn't held during network traffic. The
        // image is already in the library, so just the entry's model changes.
        change_library([&](std::vector<LibraryEntry>& entries) {
            for (auto& entry : entries) {
                if (entry.file == file) {
                    entry.variant = model;
                    return true;
                }
            }
            // No entry has this file name, so the list is not written.
            return false;
        });
    } catch (const errors::UserError&) {
        // The skin is on the player; the remembered model is only a convenience.
    }
    return profile;
}

std::string read_png_base64(const fs::path& path) {
    auto opened = open_regular(path);
    std::string bytes;
    // 24 bytes are enough for the signature and the header's width and height, so a file can be
    // refused before its bulk is read.
    if (!opened || !read_up_to(opened->fd.get(), bytes, 24)) fail(UNREADABLE);
    // A file shorter than 24 bytes reads without error above and is turned away here. This test
    // must also precede png_size, which relies on it.
    if (!looks_like_png(bytes)) fail(NOT_PNG);
    // The size the file claims first, so a huge file is never read; then the bytes themselves,
    // as the file may have grown.
    constexpr std::string_view TOO_LARGE = "That file is too large to preview.";
    if (opened->size > MAX_PREVIEW_BYTES) fail(TOO_LARGE);
    const auto [width, height] = png_size(bytes);
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass. 4096 x 4096 is
    // exactly the limit and is accepted; 4097 x 4096 is not.
    if (std::uint64_t{width} * height > MAX_PREVIEW_PIXELS) fail(TOO_LARGE);
    // Continues after the 24 bytes already held. The one byte past the limit tells a file of
    // exactly 4194304 bytes, which passes, from a longer one, which the next line refuses.
    if (!read_up_to(opened->fd.get(), bytes, MAX_PREVIEW_BYTES + 1)) fail(UNREADABLE);
    if (bytes.size() > MAX_PREVIEW_BYTES) fail(TOO_LARGE);
    return base64::encode(bytes);
}

namespace {
const commands::Arg<std::string> SKIN_PATH{"path"};
const commands::Arg<std::string> SKIN_VARIANT{"variant"};
const commands::Arg<std::string> SKIN_FILE{"file"};
const commands::Arg<std::string> SKIN_NAME{"name"};
}  // namespace

// The lambdas adapt the page's strings to the path and string_view parameters of the functions;
// cape_set already takes an optional string and is passed as it is. Renaming and removing answer
// nothing, unlike the other library commands.
void register_commands(commands::Table& table) {
    table.task("skin_profile", commands::page::api("skinProfile"), [] { return skin_profile(); });
    table.task("skin_reset", commands::page::api("skinReset"), [] { return skin_reset(); });
    table.task("cape_set", commands::page::api("capeSet"), commands::Opt<std::string>{"id"}, cape_set);
    table.task("skin_upload", commands::page::api("skinUpload"), SKIN_PATH, SKIN_VARIANT,
               [](const std::string& path, const std::string& variant) { return skin_upload(path, variant); });
    table.task("skin_upload_data", commands::page::api("skinUploadData"), commands::Arg<std::string>{"data"}, SKIN_NAME,
               SKIN_VARIANT,
               [](const std::string& data, const std::string& name, const std::string& variant) {
                   return skin_upload_data(data, name, variant);
               });
    table.task("skin_library_use", commands::page::api("skinLibraryUse"), SKIN_FILE, SKIN_VARIANT,
               [](const std::string& file, const std::string& variant) { return skin_library_use(file, variant); });
    table.task("read_png_base64", commands::page::api("readPngBase64"), SKIN_PATH,
               [](const std::string& path) { return read_png_base64(path); });
    table.task("skin_library", commands::page::api("skinLibrary"), [] { return skin_library(); });
    table.task("skin_keep_current", commands::page::api("skinKeepCurrent"), [] { return skin_keep_current(); });
    table.task("skin_library_rename", commands::page::api("skinLibraryRename"), SKIN_FILE, SKIN_NAME,
               [](const std::string& file, const std::string& name) { skin_library_rename(file, name); });
    table.task("skin_library_remove", commands::page::api("skinLibraryRemove"), SKIN_FILE,
               [](const std::string& file) { skin_library_remove(file); });
}

namespace {
// Constructed during static initialisation, which hands register_commands over without a call to
// it by name in this namespace.
const commands::Registration REG_SKINS(register_commands);
}

}  // namespace skins
