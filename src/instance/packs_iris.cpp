// The shader mod that fits an instance and the two settings the launcher keeps in its
// settings file, config/iris.properties.
#include <system_error>

#include <fmt/format.h>

#include "catalog/modrinth.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods_files.hpp"
#include "instance/mods_record.hpp"
#include "instance/packs.hpp"
#include "instance/packs_internal.hpp"

namespace packs {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view SHADER_PACK = "shaderPack=";
constexpr std::string_view ENABLE_SHADERS = "enableShaders=";
const std::string NOT_UPDATED = "Couldn't update the Iris settings.";
// The shader mod's settings are a few lines: a bigger file isn't read (nor written over).
constexpr std::uint64_t IRIS_FILE_MAX = std::uint64_t{1} << 20;

// The file's lines without their line ends (a last empty line isn't one). The file belongs
// to the shader mod and may hold any bytes, so it is taken as bytes, never as UTF-8 text.
// Missing: no lines; present but unreadable: nothing.
std::optional<std::vector<std::string>> read_lines(const fs::path& file) {
    std::string bytes;
    try {
        bytes = files::read(file, IRIS_FILE_MAX);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory)
            return std::vector<std::string>{};
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto end = bytes.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = bytes.size();
        std::size_t cut = end;
        if (!last && cut > start && bytes[cut - 1] == '\r') --cut;
        lines.push_back(bytes.substr(start, cut - start));
        start = end + 1;
    }
    return lines;
}

std::string_view trim_end(std::string_view s) {
    const std::string_view kept = text::trim_unicode(s);
    return kept.empty() ? s.substr(0, 0) : s.substr(0, static_cast<std::size_t>(kept.data() + kept.size() - s.data()));
}

std::string unescape(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\') {
            if (++i == value.size()) break;
        }
        out += value[i];
    }
    return out;
}

std::string escape(std::string_view name) {
    std::string out;
    for (const char c : name) {
        if (c == '!' || c == '#' || c == ':' || c == '=' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

IrisState state_of(const std::vector<std::string>& lines) {
    IrisState state;
    for (const std::string& line : lines) {
        const std::string_view rest = text::trim_unicode_start(line);
        if (rest.starts_with(SHADER_PACK)) {
            std::string pack = unescape(trim_end(rest.substr(SHADER_PACK.size())));
            if (pack.empty()) state.pack.reset();
            else state.pack = std::move(pack);
        } else if (rest.starts_with(ENABLE_SHADERS)) {
            state.enabled = text::trim_unicode(rest.substr(ENABLE_SHADERS.size())) != "false";
        }
    }
    return state;
}

// The lines with the two keys written last: the selection replaced when a pack is given.
std::string rewritten(const std::vector<std::string>& lines, const std::optional<std::string>& pack, bool enabled) {
    std::string out;
    for (const std::string& line : lines) {
        const std::string_view rest = text::trim_unicode_start(line);
        if (rest.starts_with(ENABLE_SHADERS) || (pack && rest.starts_with(SHADER_PACK))) continue;
        out += line;
        out += '\n';
    }
    if (pack) out += fmt::format("{}{}\n", SHADER_PACK, escape(*pack));
    out += fmt::format("{}{}\n", ENABLE_SHADERS, enabled ? "true" : "false");
    return out;
}

// Writes the settings with `pack` selected (or the selection kept) and shaders on or off.
// The caller holds the file's lock.
void write_settings(std::string_view mc, const std::vector<std::string>& lines, const std::optional<std::string>& pack,
                    bool enabled) {
    // A line end in a name would add lines of its own to the file.
    if (pack && has_control(*pack)) throw errors::UserError(NOT_UPDATED);
    const fs::path file = iris_file(mc);
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    try {
        files::write_atomic(file, rewritten(lines, pack, enabled));
    } catch (const std::exception&) {
        throw errors::UserError(NOT_UPDATED);
    }
}

}  // namespace

std::optional<std::pair<std::string, std::vector<std::string>>> shader_mod(std::string_view mc) {
    const auto loader = mods::get_instance(mc).loader;
    if (loader == "forge") return std::pair{std::string("oculus"), std::vector<std::string>{"forge"}};
    if (loader == "vanilla") return std::nullopt;
    return std::pair{std::string("iris"), modrinth::loaders_of(loader, mc)};
}

bool iris_installed(std::string_view mc) {
    std::error_code error;
    fs::directory_iterator it(mods::mods_dir(mc), error);
    if (error) return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return false;
        const std::string name = text::ascii_lower(text::path_text(it->path().filename()));
        if ((name.starts_with("iris") || name.starts_with("oculus")) && name.ends_with(".jar")) return true;
    }
    return false;
}

fs::path iris_file(std::string_view mc) {
    return paths::instance_dir(mc) / "config" / "iris.properties";
}

IrisState iris_get(std::string_view mc) {
    return state_of(read_lines(iris_file(mc)).value_or(std::vector<std::string>{}));
}

void iris_set(std::string_view mc, const std::optional<std::string>& pack) {
    files::locked(iris_file(mc), [&] {
        const auto lines = read_lines(iris_file(mc));
        // A file that is there but can't be read is the mod's; replacing it would lose it.
        if (!lines) throw errors::UserError(NOT_UPDATED);
        write_settings(mc, *lines, pack, pack.has_value());
    });
}

void shader_renamed(std::string_view mc, std::string_view old_name, std::string_view new_name) {
    try {
        files::locked(iris_file(mc), [&] {
            const auto lines = read_lines(iris_file(mc));
            if (!lines) return;  // reads as nothing selected
            const IrisState state = state_of(*lines);
            if (!state.pack || *state.pack != old_name || new_name == old_name) return;
            // One write keeps shaders as they were: never on against the user's choice.
            write_settings(mc, *lines, std::string(new_name), state.enabled);
        });
    } catch (const std::exception& e) {
        paths::log(fmt::format("Couldn't update the Iris settings: {}", e.what()));
    }
}

ShaderSupport shaders_supported(std::string_view mc) {
    gamefiles::check_mc(mc);
    const auto mod = shader_mod(mc);
    if (!mod) return {};
    ShaderSupport out{.supported = true, .shaderMod = mod->first};
    try {
        out.supported = modrinth::best_version_for(mod->first, mc, mod->second).has_value();
    } catch (const std::exception& e) {
        paths::log(fmt::format("shaders_supported {}: {}", mc, errors::chain(e)));
    }
    return out;
}

}  // namespace packs
