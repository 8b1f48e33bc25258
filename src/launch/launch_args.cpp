// The game's command line: the version file's argument templates chosen, filtered by their
// rules and filled, between the launcher's own heap, JVM, window and quick-play arguments.
#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "account/auth_session.hpp"
#include "core/errors.hpp"
#include "core/jsonutil_value.hpp"
#include "core/jvm.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/product.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "instance/mods_record.hpp"
#include "launch/launch_args.hpp"
#include "launch/launch_prepare.hpp"

namespace launch {
namespace {

constexpr std::uint64_t DEFAULT_JAVA_MAJOR = 21;

using jsonutil::find_member;

// Pieces between runs of Unicode white space; other bytes are kept as they are.
std::vector<std::string> split_white(std::string_view s) {
    // Pieces are cut only at white space, so leading, trailing or repeated spaces add no empty
    // piece: " --demo  --fast " gives "--demo" and "--fast".
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        // next_codepoint moves i past the whole character, so start to i spans its bytes and a
        // multi-byte character is never cut in half.
        if (text::is_space(text::next_codepoint(s, i))) {
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next piece
            // is collected.
            current.clear();
        } else {
            current.append(s.substr(start, i - start));
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::string text_or(const Json* j, std::string_view fallback) {
    return j && j->is_string() ? j->get<std::string>() : std::string(fallback);
}

std::uint64_t java_major(const Json& version) {
    const Json* major = find_member(find_member(&version, "javaVersion"), "majorVersion");
    // A parsed non-negative number is stored as unsigned; the signed branch below covers a value
    // that was built in code. A negative number, a fraction or a text such as "17" falls through
    // to the default.
    if (major && major->is_number_unsigned()) return major->get<std::uint64_t>();
    if (major && major->is_number_integer() && major->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(major->get<std::int64_t>());
    return DEFAULT_JAVA_MAJOR;
}

Variables variable_map(std::string_view mc, const Prepared& p, const auth::Session& session, std::string classpath) {
    const fs::path shared = paths::assets_dir();
    // Versions that read their assets by name find that layout through ${game_assets}; the
    // shared folder stays ${assets_root}, as the game's own launcher has it.
    const fs::path& by_name = p.game_assets.empty() ? shared : p.game_assets;
    // The access token sits in this map twice, as auth_access_token and inside auth_session, so
    // the map needs the same care as the finished command line.
    return Variables{
        {"auth_player_name", session.profile.name},
        {"auth_uuid", session.profile.id},
        {"auth_access_token", session.access_token},
        {"auth_session", fmt::format("token:{}:{}", session.access_token, session.profile.id)},
        {"auth_xuid", session.xuid},
        {"user_type", "msa"},
        {"user_properties", "{}"},
        {"version_name", text_or(find_member(&p.merged, "id"), paths::mc_of(mc))},
        {"version_type", text_or(find_member(&p.version, "type"), "release")},
        {"game_directory", p.game_dir.string()},
        {"assets_root", shared.string()},
        {"game_assets", by_name.string()},
        {"assets_index_name", p.asset_index},
        {"natives_directory", p.natives_dir.string()},
        {"library_directory", mojang::libraries_dir().string()},
        {"classpath_separator", ":"},
        {"launcher_name", "QuarvenLauncher"},
        {"launcher_version", std::string(product::VERSION)},
        {"classpath", std::move(classpath)},
        {"clientid", client_id()},
    };
}

}  // namespace

std::vector<std::string> collect_args(const Json* value) {
    std::vector<std::string> out;
    if (!value || !value->is_array()) return out;
    const platform::Platform& machine = platform::current();
    for (const Json& entry : *value) {
        if (entry.is_string()) {
            out.push_back(entry.get<std::string>());
            continue;
        }
        // An entry that is neither text nor an object, or whose rules refuse this machine, is
        // dropped whole and the rest of the array is still read.
        if (!entry.is_object() || !machine.rules_allow(find_member(&entry, "rules"))) continue;
        const Json* v = find_member(&entry, "value");
        if (!v) continue;
        if (v->is_string()) {
            out.push_back(v->get<std::string>());
        } else if (v->is_array()) {
            // One rule can guard several arguments: a value of ["--width", "800"] adds two entries
            // in that order, and pieces that aren't text are skipped.
            for (const Json& piece : *v)
                if (piece.is_string()) out.push_back(piece.get<std::string>());
        }
    }
    return out;
}

Templates build_arguments(const Json& version, const Json& merged) {
    const Json* arguments = find_member(&merged, "arguments");
    const Json* jvm = find_member(arguments, "jvm");
    const Json* game = find_member(arguments, "game");
    // Only the presence of the key in the game's own file is tested. The merged file may have
    // gained "arguments" from elsewhere, and judging by that would lose the legacy class path and
    // game string.
    if (find_member(&version, "arguments")) return Templates{collect_args(jvm), collect_args(game)};

    // The fixed templates supply "-cp" and the class path that the legacy form lacks. Entries from
    // the merged file follow them, so "-cp" keeps its value right behind it.
    Templates t{{LEGACY_JVM.begin(), LEGACY_JVM.end()}, {}};
    std::ranges::move(collect_args(jvm), std::back_inserter(t.jvm));
    // The string is split while it still holds placeholders. A game directory with a space in it
    // is filled in later and so stays one argument.
    if (const Json* legacy = find_member(&merged, "minecraftArguments"); legacy && legacy->is_string())
        t.game = split_white(legacy->get_ref<const std::string&>());
    std::ranges::move(collect_args(game), std::back_inserter(t.game));
    return t;
}

// Copies the text in one pass from left to right. With a = "b", "${a}/x" finds the braces at 0 and
// 3, appends "b", continues at 4 and ends with the tail: "b/x". Inserted values aren't scanned
// again, so a "${" inside a player's name or a path stays literal.
std::string substitute(std::string_view text, const Variables& variables) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find("${", at);
        // The search for "}" is skipped when there is no "${", because npos + 2 would wrap around
        // to 1. The first "}" closes the name: "${a${b}" looks up "a${b", and b is not replaced.
        const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + 2);
        if (close == std::string_view::npos) break;
        out.append(text.substr(at, open - at));
        const std::string name(text.substr(open + 2, close - open - 2));
        if (const auto found = variables.find(name); found != variables.end()) out.append(found->second);
        else out.append(text.substr(open, close + 1 - open));
        at = close + 1;
    }
    // Adds what follows the last placeholder, which is the whole text when there was none and
    // includes an unclosed "${".
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

std::string join_classpath(const std::vector<fs::path>& paths, bool unix_like) {
    std::string out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // The separator goes before each path but the first, so two jars give "a.jar:b.jar" and an
        // empty list gives an empty string.
        if (i > 0) out.push_back(unix_like ? ':' : ';');
        out.append(paths[i].native());
    }
    return out;
}

void add_platform_jvm_args(std::vector<std::string>& args, bool macos) {
    static const std::string FIRST_THREAD = "-XstartOnFirstThread";
    // Compares whole arguments, so it has to run after the version's templates are in the list to
    // notice their own copy of the flag.
    if (!macos || std::ranges::find(args, FIRST_THREAD) != args.end()) return;
    args.insert(args.begin(), FIRST_THREAD);
}

std::string client_id() {
    const char* over = std::getenv("QUARVEN_GAME_CLIENT_ID");
    // A variable that is set but empty counts as not set.
    return over && *over ? std::string(over) : std::string(DEFAULT_CLIENT_ID);
}

// Builds the list in the order Java reads it: what stands before the main class configures the
// JVM, what follows is handed to the game. A new JVM argument therefore has to be added before the
// main class.
std::vector<std::string> command_line(std::string_view mc, const Prepared& p, const settings::Settings& s,
                                      const mods::Instance& instance, const auth::Session& session,
                                      const std::optional<std::string>& server) {
    const Json* main_class = find_member(&p.merged, "mainClass");
    if (!main_class || !main_class->is_string()) errors::user("The version file has no main class.");

    // A copy, so the prepared list stays unchanged. The client jar goes last, and as Java searches
    // the class path in order, a class found in a library wins over the jar's.
    std::vector<fs::path> jars = p.libraries.classpath;
    jars.push_back(mojang::client_jar(paths::mc_of(mc)));
    const Variables vars = variable_map(mc, p, session, join_classpath(jars, true));
    const Templates templates = build_arguments(p.version, p.merged);

    // The instance's own value comes before the general setting, and the limits apply to whichever
    // was chosen.
    const std::uint32_t heap =
        std::clamp(instance.memoryMb.value_or(s.memoryMb), settings::MIN_MEMORY_MB, settings::MAX_MEMORY_MB);
    std::vector<std::string> args{fmt::format("-Xmx{}M", heap), "-Xms512M"};
    jvm::Advanced advanced = s.advanced;
    // The instance's arguments replace the general ones, they aren't added to them. This changes
    // the local copy, not the settings.
    if (instance.jvmArgs) advanced.jvmArgs = *instance.jvmArgs;
    // Arguments the settings' check refuses stay off the command line, and the log says why:
    // an instance's are stored unchecked, and config.json may be edited by hand.
    if (const auto refused = jvm::validate_args(advanced.jvmArgs))
        paths::log_quiet(fmt::format("JVM arguments left out: {}", *refused));
    std::ranges::move(jvm::jvm_flags(advanced, java_major(p.version)), std::back_inserter(args));
    // Each template gives exactly one argument, whatever spaces its filled-in value contains.
    for (const auto& t : templates.jvm) args.push_back(substitute(t, vars));
    // Added as it stands, without substitution, so it must already be complete.
    if (p.log_argument) args.push_back(*p.log_argument);
    add_platform_jvm_args(args, platform::current().os == platform::Os::macos);

    args.push_back(main_class->get<std::string>());
    for (const auto& t : templates.game) args.push_back(substitute(t, vars));
    std::ranges::move(jvm::window_args(advanced), std::back_inserter(args));
    if (server) {
        // Flag and address are separate list entries; the address is passed on as given, without a
        // check here.
        args.emplace_back("--quickPlayMultiplayer");
        args.push_back(*server);
    }
    return args;
}

}  // namespace launch
