// Hosted servers: one folder per server under hosted-servers/ in the data folder, its record
// in quarven-server.json. Nothing is cached; every call reads the disk.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/jsonutil.hpp"

namespace hosting {

namespace fs = std::filesystem;

struct TemplateRef {
    std::string id;
    std::string name;
    std::string version;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &TemplateRef::id, jsonutil::Rule::required),
        jsonutil::field("name", &TemplateRef::name, jsonutil::Rule::required),
        jsonutil::field("version", &TemplateRef::version, jsonutil::Rule::required));
};

struct ExtraPort {
    std::string id;
    std::string name;
    std::uint16_t port = 0;
    std::string protocol;
    std::optional<std::string> kind;
    std::optional<std::string> tunnelId;
    std::optional<std::string> address;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &ExtraPort::id, jsonutil::Rule::required),
        jsonutil::field("name", &ExtraPort::name, jsonutil::Rule::required),
        jsonutil::field("port", &ExtraPort::port, jsonutil::Rule::required),
        jsonutil::field("protocol", &ExtraPort::protocol, jsonutil::Rule::required),
        jsonutil::field("kind", &ExtraPort::kind),
        jsonutil::field("tunnelId", &ExtraPort::tunnelId),
        jsonutil::field("address", &ExtraPort::address));
};

struct Schedule {
    std::uint32_t backupHours = 0;
    std::uint32_t keep = 0;
    std::optional<std::uint32_t> restartHour;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("backupHours", &Schedule::backupHours),
        jsonutil::field("keep", &Schedule::keep),
        jsonutil::field("restartHour", &Schedule::restartHour));
};

struct ServerConfig {
    std::string id;
    std::string name;
    std::string loader;
    std::string mc;
    std::uint32_t ramMb = 0;
    std::uint16_t port = 0;
    std::int64_t created = 0;
    std::optional<std::string> loaderVersion;
    std::optional<std::string> javaComponent;
    std::vector<std::string> launch;
    std::optional<TemplateRef> templ;
    bool isPublic = false;
    std::optional<std::string> tunnelId;
    std::optional<std::string> publicAddress;
    std::vector<ExtraPort> extraPorts;
    Schedule schedule;
    std::int64_t lastBackup = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &ServerConfig::id, jsonutil::Rule::required),
        jsonutil::field("name", &ServerConfig::name, jsonutil::Rule::required),
        jsonutil::field("loader", &ServerConfig::loader, jsonutil::Rule::required),
        jsonutil::field("mc", &ServerConfig::mc, jsonutil::Rule::required),
        jsonutil::field("ramMb", &ServerConfig::ramMb, jsonutil::Rule::required),
        jsonutil::field("port", &ServerConfig::port, jsonutil::Rule::required),
        jsonutil::field("created", &ServerConfig::created),
        jsonutil::field("loaderVersion", &ServerConfig::loaderVersion),
        jsonutil::field("javaComponent", &ServerConfig::javaComponent),
        jsonutil::field("launch", &ServerConfig::launch),
        jsonutil::field("template", &ServerConfig::templ),
        jsonutil::field("public", &ServerConfig::isPublic),
        jsonutil::field("tunnelId", &ServerConfig::tunnelId),
        jsonutil::field("publicAddress", &ServerConfig::publicAddress),
        jsonutil::field("extraPorts", &ServerConfig::extraPorts),
        jsonutil::field("schedule", &ServerConfig::schedule),
        jsonutil::field("lastBackup", &ServerConfig::lastBackup));
};

// --- The store: records on disk, nothing cached

// 1 to 64 characters, each a-z, 0-9 or "-".
bool valid_id(std::string_view id);

// data folder / "hosted-servers" / id. Checks nothing.
fs::path server_dir(std::string_view id);

// The record of a server, with the folder name as its id; absent for an id outside the id
// rule, and when the file is missing or unreadable in any way (a key twice, a wrong type, a
// number out of range, bad UTF-8).
std::optional<ServerConfig> load_config(std::string_view id);

// Writes the whole record (pretty, no final newline) through a temporary of its own and a
// rename. The server's folder must exist and the id keep the id rule; throws UserError
// "Couldn't save the server settings." otherwise.
void save_config(const ServerConfig& config);

// Load, change, save, holding the record's lock so that two changes of one server never
// overwrite each other. A change that throws saves nothing. Throws UserError "That server
// isn't there anymore." when no record loads, and save_config's sentence. Answers what was
// saved.
ServerConfig update_config(std::string_view id, const std::function<void(ServerConfig&)>& change);

// Every readable server whose folder name is a valid id, newest "created" first; equal
// times keep the folder listing's order. Never fails.
std::vector<ServerConfig> all_configs();

// Throws UserError "That server isn't there anymore." unless the id keeps the id rule and
// its quarven-server.json is a regular file (links followed). The record isn't read.
void check_id(std::string_view id);

// The name as a slug of at most 32 characters, "-" and 6 random hex digits; "server-" and the
// digits when nothing of the name is left. Never looks at the disk.
std::string new_id(std::string_view name);

// The name trimmed; throws UserError when nothing is left, when it holds more than 40
// characters or a control character.
std::string clean_name(std::string_view name);

// --- State shown to the page and the hosting events (the tables are in hosting/state.hpp)

// A server as the page sees it: the record's keys, then six of the moment.
struct ServerInfo {
    ServerConfig config;
    std::string status;
    std::vector<std::string> players;
    bool eulaAccepted = false;
    std::string path;
    std::optional<std::string> error;
    std::optional<std::string> icon;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::flat(&ServerInfo::config),
        jsonutil::field("status", &ServerInfo::status),
        jsonutil::field("players", &ServerInfo::players),
        jsonutil::field("eulaAccepted", &ServerInfo::eulaAccepted),
        jsonutil::field("path", &ServerInfo::path),
        jsonutil::field("error", &ServerInfo::error),
        jsonutil::field("icon", &ServerInfo::icon));
};

struct StateEvent {
    std::string id;
    std::string status;
    std::vector<std::string> players;
    std::optional<std::string> error;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &StateEvent::id),
        jsonutil::field("status", &StateEvent::status),
        jsonutil::field("players", &StateEvent::players),
        jsonutil::field("error", &StateEvent::error));
};

struct ConsoleEvent {
    std::string id;
    std::string line;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &ConsoleEvent::id),
        jsonutil::field("line", &ConsoleEvent::line));
};

struct ProgressEvent {
    std::string id;
    std::string message;
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &ProgressEvent::id),
        jsonutil::field("message", &ProgressEvent::message),
        jsonutil::field("done", &ProgressEvent::done),
        jsonutil::field("total", &ProgressEvent::total));
};

// Lines a console keeps; older ones are dropped as new ones come.
inline constexpr std::size_t CONSOLE_LINES = 2000;

// A line of eula.txt, trimmed, reads "eula=true" (ASCII case ignored).
bool eula_accepted(const fs::path& folder);
// The record with its status, players, EULA state, folder, last error and icon.
ServerInfo info(ServerConfig config);
// "hosting://state" with the id's status, players and error now.
void emit_state(std::string_view id);
// Appends a line to the id's console and emits "hosting://console".
void push_console(std::string_view id, std::string_view line);
// "hosting://progress"; total 0 marks a step without measurable progress.
void emit_progress(std::string_view id, std::string_view message, std::uint64_t done, std::uint64_t total);

// --- server.properties, eula.txt and ports

using Props = std::vector<std::pair<std::string, std::string>>;

struct Prop {
    std::string key;
    std::string value;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("key", &Prop::key, jsonutil::Rule::required),
        jsonutil::field("value", &Prop::value, jsonutil::Rule::required));
};

struct SettingsUpdate {
    std::optional<std::string> name;
    std::optional<std::uint32_t> ramMb;
    std::optional<std::uint16_t> port;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("name", &SettingsUpdate::name),
        jsonutil::field("ramMb", &SettingsUpdate::ramMb),
        jsonutil::field("port", &SettingsUpdate::port));
};

// Every entry of a properties text in file order; a key named twice gives two entries.
Props read_props(std::string_view text);
// The text with the given keys set in place (the first line of a key replaced, later ones
// dropped), the others appended; every line ends with one line feed.
std::string merge_props(std::string_view text, const Props& updates);
// A key of 1 to 100 ASCII letters, digits, ".", "_" and "-"; a value of at most 2,000 bytes
// on one line.
bool valid_prop(std::string_view key, std::string_view value);
// A template property's value as properties text: null empty, a string itself, else its JSON.
std::string prop_value(const Json& value);
fs::path props_path(std::string_view id);
// Reads the file (empty when there is none), merges the updates and writes it whole, holding
// the file's lock. Throws std::system_error when a file there can't be read (it is never
// replaced by the updates alone) or the new one can't be written.
void edit_props(const fs::path& path, const Props& updates);
// Throws UserError "Pick a port from 1024 to 65535." below 1024.
void check_port(std::uint16_t port);
// A port from `port` on (1024 at the lowest, wrapping after 65535) that no other stored server
// uses and that can be listened on now; `port` itself when 2,000 candidates fail.
std::uint16_t free_port(std::uint16_t port, std::optional<std::string_view> except);

// --- Server templates: zips of template.json and the server's files under server/

struct TemplateListing {
    static constexpr std::string_view NAME = "TemplateListing";
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    std::string mc;
    std::string loader;
    std::optional<std::uint32_t> java;
    std::optional<std::uint32_t> minRamMb;
    std::optional<std::uint32_t> recommendedRamMb;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;
    std::optional<Json> updated;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &TemplateListing::id, jsonutil::Rule::required),
        jsonutil::field("name", &TemplateListing::name, jsonutil::Rule::required),
        jsonutil::field("version", &TemplateListing::version, jsonutil::Rule::required),
        jsonutil::field("description", &TemplateListing::description),
        jsonutil::field("mc", &TemplateListing::mc, jsonutil::Rule::required),
        jsonutil::field("loader", &TemplateListing::loader, jsonutil::Rule::required),
        jsonutil::field("java", &TemplateListing::java),
        jsonutil::field("minRamMb", &TemplateListing::minRamMb),
        jsonutil::field("recommendedRamMb", &TemplateListing::recommendedRamMb),
        jsonutil::field("size", &TemplateListing::size),
        jsonutil::field("sha256", &TemplateListing::sha256),
        jsonutil::field("updated", &TemplateListing::updated));
};

struct TemplateList {
    static constexpr std::string_view NAME = "TemplateList";
    std::vector<TemplateListing> templates;

    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("templates", &TemplateList::templates));
};

struct TemplateDownload {
    static constexpr std::string_view NAME = "TemplateDownload";
    std::string url;
    std::string path;
    std::optional<std::string> sha512;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("url", &TemplateDownload::url, jsonutil::Rule::required),
        jsonutil::field("path", &TemplateDownload::path, jsonutil::Rule::required),
        jsonutil::field("sha512", &TemplateDownload::sha512));
};

struct TemplateMeta {
    static constexpr std::string_view NAME = "TemplateMeta";
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    std::string mc;
    std::string loader;
    std::optional<std::uint32_t> java;
    std::optional<std::uint32_t> minRamMb;
    std::optional<std::uint32_t> recommendedRamMb;
    std::vector<TemplateDownload> downloads;
    std::map<std::string, Json> properties;  // by key, byte order

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("id", &TemplateMeta::id, jsonutil::Rule::required),
        jsonutil::field("name", &TemplateMeta::name, jsonutil::Rule::required),
        jsonutil::field("version", &TemplateMeta::version, jsonutil::Rule::required),
        jsonutil::field("description", &TemplateMeta::description),
        jsonutil::field("mc", &TemplateMeta::mc, jsonutil::Rule::required),
        jsonutil::field("loader", &TemplateMeta::loader, jsonutil::Rule::required),
        jsonutil::field("java", &TemplateMeta::java),
        jsonutil::field("minRamMb", &TemplateMeta::minRamMb),
        jsonutil::field("recommendedRamMb", &TemplateMeta::recommendedRamMb),
        jsonutil::field("downloads", &TemplateMeta::downloads),
        jsonutil::field("properties", &TemplateMeta::properties));
};

// What one template may write in all: reaching it fails the extraction.
inline constexpr std::uint64_t TEMPLATE_LIMIT = std::uint64_t{1} << 33;  // 8 GiB

// 2 to 40 characters, each a-z, 0-9 or "-".
bool valid_template_id(std::string_view id);
// "vanilla", "paper", "purpur", "fabric" or "neoforge", exactly.
bool known_loader(std::string_view loader);

// The checked template.json of a template zip. Throws the failure with its causes (messages
// the page shows with their chain); blocking.
TemplateMeta read_template(const fs::path& zip);
// Version a newer than b: the first three pieces split at "." and "-" compared as numbers;
// false when either isn't readable.
bool template_newer(std::string_view a, std::string_view b);
// The text as a relative path of plain components ("." dropped, "/" repeated or trailing
// ignored); nothing for an empty text, one with ":", a leading "/", a ".." or no component.
std::optional<fs::path> safe_rel(std::string_view rel);

// Writes the files under server/ of the zip into `dest`, each through the zip reader's safe
// extraction; links, unsafe names and a top-level eula.txt are skipped. Reaching `limit` bytes
// in all throws UserError "The template is too large.". Blocking.
void extract_template(const fs::path& zip, const fs::path& dest, std::uint64_t limit = TEMPLATE_LIMIT);
// Lays the template's files over a server: jar files replace the server's, other files are
// added only where nothing is (a link counts); nothing is deleted. Staged in
// ".template-update", which is gone afterwards either way. Blocking.
void apply_template_files(const fs::path& zip, const fs::path& server, std::uint64_t limit = TEMPLATE_LIMIT);
// Fetches url once into dest (through dest's ".part", renamed only when whole and matching)
// with its SHA-512 checked against `sha512` (any letter case; none or empty: no check).
// Throws "{file} didn't match its checksum", or the transfer's failure. Blocking.
void download_sha512(const std::string& url, const fs::path& dest, const std::optional<std::string>& sha512);

// The launcher service's template list, as it sends it.
std::string template_list_url();
// The first listing whose "id" is `id`, byte for byte; none when there is no such listing.
const TemplateListing* find_listing(const TemplateList& list, std::string_view id);
// Fetches the listing's template zip from the launcher service into `zip`, checked against the
// listing's SHA-256 when that has 64 digits, else its size. Blocking; throws.
void download_listed_template(const TemplateListing& listing, const fs::path& zip);
// Fetches each of the template's "downloads" into the server folder with download_sha512, in
// order; `before` is told of each (position, count) first. The first failure ends it, files
// fetched before it stay; UserError "A template download has an invalid path." for a path
// safe_rel refuses. Blocking.
void fetch_template_downloads(const TemplateMeta& meta, const fs::path& server,
                              const std::function<void(std::size_t, std::size_t, const TemplateDownload&)>& before = {});

// --- Installing a server's Java and software

// How long the NeoForge installer may run before its process group is killed.
inline constexpr std::chrono::milliseconds INSTALLER_LIMIT = std::chrono::minutes(20);

// Throws "{url} isn't a secure (https) address." unless endpoints::secure_address allows it:
// what the launcher downloads to run comes only over a channel nobody can alter on the way.
void require_secure(const std::string& url);
// Throws UserError "Unknown server type." unless the loader is one of the five, exactly.
void check_loader(std::string_view loader);
// Not empty, and only digits and ".".
bool release_like(std::string_view version);
// The newest NeoForge version for the game version: stable ones (no "-") first; later entries
// win among equals. Nothing when none serves it.
std::optional<std::string> neoforge_for(const std::vector<std::string>& versions, std::string_view mc);
// "libraries/net/neoforged/neoforge/{version}/unix_args.txt" ("win_args.txt" for Windows).
std::string neoforge_args_file(std::string_view version, bool windows);

struct JavaFor {
    fs::path java;
    std::string component;
    Json version;  // the game version's version file
};
// The game version's version file and its Java runtime, made ready with "Preparing Java ({})"
// and "Downloading Java" progress for the server. Blocking; throws.
JavaFor java_for(std::string_view id, std::string_view mc);

// Installs the record's Java runtime and server software into its folder and sets
// "javaComponent", "loaderVersion" and "launch"; progress goes out for the record's id. Throws
// the failure with its causes. Blocking.
void install_software(ServerConfig& record, std::chrono::milliseconds installer_limit = INSTALLER_LIMIT);

// --- Creating a server

struct CreateRequest {
    std::string name;
    std::string loader;
    std::string mc;
    std::uint32_t ramMb = 0;
    std::uint16_t port = 0;
    std::optional<std::string> templateId;
    std::optional<std::string> templateFile;

    static constexpr auto FIELDS = jsonutil::fields(
        jsonutil::field("name", &CreateRequest::name, jsonutil::Rule::required),
        jsonutil::field("loader", &CreateRequest::loader, jsonutil::Rule::required),
        jsonutil::field("mc", &CreateRequest::mc, jsonutil::Rule::required),
        jsonutil::field("ramMb", &CreateRequest::ramMb, jsonutil::Rule::required),
        jsonutil::field("port", &CreateRequest::port, jsonutil::Rule::required),
        jsonutil::field("templateId", &CreateRequest::templateId),
        jsonutil::field("templateFile", &CreateRequest::templateFile));
};

// Written into a new server's folder before anything else and removed once its record is
// saved: a folder holding it and no record is a creation that never ended.
inline constexpr std::string_view CREATING_MARKER = ".quarven-creating";

// Checks the request, makes the folder, marks the id installing, runs create_inner and logs;
// a failure removes the folder. Throws the user's sentence. Blocking.
ServerInfo hosting_create(const CreateRequest& request);
// The work inside the existing folder of `id`: template or software, properties, record.
// Answers the saved record; throws the failure with its causes. Blocking.
ServerConfig create_inner(const CreateRequest& request, const std::string& id, const std::string& name);
// Removes the folders of creations a previous run left unfinished; a marker beside a record
// is just removed. Runs before any command.
void sweep_unfinished();

// --- Game versions a server type offers

// How long a fetched list is answered again without asking its source.
inline constexpr std::chrono::seconds VERSIONS_FRESH{600};

// The type's release versions, newest first, each once; cached per type for ten minutes by
// `now`. Throws UserError "Unknown server type." and the sentence for a source that fails.
std::vector<std::string> versions(std::string_view loader, const std::function<std::chrono::steady_clock::time_point()>& now);

// --- Moving a template-made server to its template's newest version before a start

// How long the template list may take before a start goes on without the update.
inline constexpr std::chrono::milliseconds TEMPLATE_LIST_LIMIT = std::chrono::seconds(5);

// The record as saved after laying the service's newer version of its template over the
// server; nothing when there is nothing to change. Throws the failure with its causes, which
// never stops the start. Blocking.
std::optional<ServerConfig> update_template(const ServerConfig& config,
                                            std::chrono::milliseconds list_limit = TEMPLATE_LIST_LIMIT);

// --- Running a server: start, supervision, console, stop

// "  25570 " and "+25570" read; hex, signs and anything past 65535 don't.
std::optional<std::uint16_t> port_number(std::string_view value);
// Listening on every IPv4 address as a server would can work now.
bool can_listen(std::uint16_t port);

// The port a start uses: the first "server-port" of server.properties when it reads as a
// port, else the record's.
std::uint16_t start_port(const fs::path& folder, std::uint16_t record_port);
// The maximum and initial heap in MiB for the record's memory.
std::pair<std::uint32_t, std::uint32_t> heap_for(std::uint32_t ram_mb);
// "Minecraft", "Paper", "Purpur", "Fabric" or "NeoForge" for the record's type.
std::string_view type_name(std::string_view loader);
// The launch list with an installer's win_args.txt reference turned to the unix_args.txt
// beside it, where that file is in the server folder.
std::vector<std::string> launch_for_this_os(const std::vector<std::string>& launch, const fs::path& folder);

// What a console message means to the launcher.
struct LineMeaning {
    enum class Kind { nothing, ready, port_in_use, joined, left };
    Kind kind = Kind::nothing;
    std::string player;
    bool operator==(const LineMeaning&) const = default;
};
// The player before `suffix` at the end of the message: 1 to 16 ASCII letters, digits or "_".
std::optional<std::string> player_before(std::string_view message, std::string_view suffix);
// A console line read by the rules: the message after its last "]: ", trimmed.
LineMeaning parse_line(std::string_view line);
// Applies the rules to one line of the id's output and emits the state when one matched.
void handle_line(std::string_view id, std::string_view line);
// One output stream of a server to its end: each line (cut at CONSOLE_LINE_BYTES) through
// the rules, the statistics and the console.
void read_output(int fd, const std::string& id);
inline constexpr std::size_t CONSOLE_LINE_BYTES = 8192;

// Refusals, "starting", the template update and the spawn; throws UserError with the
// sentence. Blocking.
void start(const std::string& id);
// Port, Java, the process and its tasks, into the id's "starting" entry. Throws UserError.
void spawn_server(const ServerConfig& config);
// The one writer of a server's console input: the text and a line feed, within WRITE_LIMIT
// (the wait for the input included; `limit` in its place when given). Throws UserError "The server isn't running." or
// "Couldn't send that to the server.".
void write_stdin(std::string_view id, std::string_view text, std::chrono::milliseconds limit = {});
// The orderly stop: "stop" to the server and a watchdog, the restart wish recorded. Throws
// UserError "The server isn't running.".
void stop(std::string_view id, bool restart);
// The "stop" line to a stopping server and the watchdog tied to its spawn; when the line
// can't be written the process is killed at once.
void send_stop(const std::string& id, std::uint64_t spawn);
// A stopped server is started; one with a process is stopped to start again.
void restart(const std::string& id);

// Set once the launcher begins to quit: from then on a start is refused.
inline std::atomic<bool> CLOSING{false};

// The waits of the quit: for all servers to end after the last "stop", between looks at the
// table, after the final kills, and for each "stop" line.
struct QuitWaits {
    std::chrono::milliseconds all = std::chrono::seconds(20);
    std::chrono::milliseconds poll = std::chrono::milliseconds(200);
    std::chrono::milliseconds pause = std::chrono::milliseconds(300);
    std::chrono::milliseconds write = std::chrono::seconds(1);
};
// Stops every server with a process before the launcher ends: "stop" to each, a bounded wait,
// then kills; no restart follows and no start is taken any more. Blocking.
void shutdown_all(const QuitWaits& waits = {});

inline constexpr std::chrono::milliseconds WRITE_LIMIT = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds STOP_GRACE = std::chrono::seconds(45);

namespace test_hooks {
// The time a stop waits before its kill, and a console write may take; zero: the defaults.
inline std::chrono::milliseconds stop_grace{0};
inline std::chrono::milliseconds write_limit{0};
// Runs in the spawn before the Java runtime is made ready (a test holds a start there).
inline std::function<void(const std::string& id)> before_java;
// The 6 hex digits new_id appends, in place of random ones.
inline std::function<std::string()> id_digits;
// Runs on the worker before hosting_delete removes the folder: an error code it answers stands
// for the removal's own failure (nothing is removed then), a throw for a worker that didn't
// run to its end.
inline std::function<std::error_code(const fs::path&)> remove_folder;
// Empties the game version cache.
void clear_versions();
}  // namespace test_hooks

}  // namespace hosting
