// The settings the interface changes in an instance record: its Java settings, notes and
// icon, and the content chosen from the built-in lists.
#include <system_error>

#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/jsonutil.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods.hpp"

namespace mods {
namespace {

constexpr std::size_t MAX_JAVA_PATH_CHARS = 500;
// The limit for the JVM arguments and the notes, each counted in characters; the icon's limit
// below counts bytes.
constexpr std::size_t MAX_TEXT_CHARS = 2000;
constexpr std::size_t MAX_ICON_BYTES = 65536;
constexpr std::string_view ICON_PREFIX = "data:image/";

// Trimmed and cut to `limit` characters; absent when nothing is left.
std::optional<std::string> settings_tidy(const std::optional<std::string>& given, std::size_t limit) {
    if (!given) return std::nullopt;
    // Trimming comes first, so leading blanks don't use up the limit. Text of blanks alone ends up
    // empty and so becomes absent.
    std::string out(text::first_scalars(text::trim_unicode(*given), limit));
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

// Both limits are themselves allowed.
bool memory_allowed(std::uint32_t mb) {
    return mb >= settings::MIN_MEMORY_MB && mb <= settings::MAX_MEMORY_MB;
}

// An icon with another prefix or above the size limit becomes absent rather than an error, so
// instance_set_options then clears the record's icon. The size is that of the whole string, prefix
// included.
std::optional<std::string> allowed_icon(const std::optional<std::string>& icon) {
    if (icon && icon->starts_with(ICON_PREFIX) && icon->size() <= MAX_ICON_BYTES) return icon;
    return std::nullopt;
}

std::optional<std::string> tidy_text(const std::optional<std::string>& text) {
    return settings_tidy(text, MAX_TEXT_CHARS);
}

// Every check runs before update_instance, so refused options leave the record as it was. Memory
// out of range and a missing Java file are refused with a message, while overlong text is cut.
void instance_set_options(std::string_view mc, const InstanceOptions& options) {
    gamefiles::check_mc(mc);
    if (options.memoryMb && !memory_allowed(*options.memoryMb))
        throw errors::UserError("Pick between 1 GB and 64 GB of memory.");
    // Tidied before the file check, so the path tested is exactly the path stored.
    const auto java = settings_tidy(options.javaPath, MAX_JAVA_PATH_CHARS);
    if (java && !files::is_regular(*java)) throw errors::UserError("That Java file doesn't exist.");
    const std::optional<std::string> icon = allowed_icon(options.icon);
    try {
        update_instance(mc, [&](Instance& record) {
            record.memoryMb = options.memoryMb;
            record.jvmArgs = tidy_text(options.jvmArgs);
            record.javaPath = java;
            record.notes = tidy_text(options.notes);
            record.icon = icon;
        });
    } catch (const std::system_error& e) {
        // Turns a failed save into a message for the user; exceptions of other types pass through
        // unchanged.
        throw errors::UserError(errors::reason(e));
    }
}

void set_instance_mods(std::string_view mc, const std::vector<std::string>& slugs) {
    // The assignment makes the list present even when no slug survives, so an empty choice is
    // stored as an empty list, not as an absent one.
    update_instance(mc, [&](Instance& record) { record.optimizations = clean_list(slugs, OPTIMIZATION_SLUGS); });
}

// Shaders and resource packs are replaced on each call, and empty lists clear them. All changes go
// into one update_instance call, so they are saved together.
void set_instance_extras(std::string_view mc, const std::vector<std::string>& shaders,
                         const std::vector<std::string>& resource_packs,
                         const std::optional<std::vector<std::string>>& extra_mods) {
    update_instance(mc, [&](Instance& record) {
        record.shaders = clean_list(shaders, SHADER_SLUGS);
        record.resourcePacks = clean_list(resource_packs, RESOURCE_PACK_SLUGS);
        // Absent leaves the record's mods alone; an empty list clears them.
        if (extra_mods) record.mods = clean_list(*extra_mods, EXTRA_MOD_SLUGS);
    });
}

void register_settings_commands(commands::Table& table) {
    using Strings = std::vector<std::string>;
    const commands::Arg<std::string> MC{"mc"};
    table.task("get_instance", commands::page::api("getInstance"), MC,
               [](const std::string& mc) { return get_instance(mc); });
    // Passed without a wrapper because it checks the key and turns save errors into user errors
    // itself. The two commands below need a wrapper, as set_instance_mods and set_instance_extras
    // do neither.
    table.task("instance_set_options", commands::page::api("instanceSetOptions"), MC,
               commands::Arg<InstanceOptions>{"options"}, instance_set_options);
    table.task("set_instance_mods", commands::page::api("setInstanceMods"), MC, commands::Arg<Strings>{"slugs"},
               [](const std::string& mc, const Strings& slugs) {
        gamefiles::check_mc(mc);
        try {
            set_instance_mods(mc, slugs);
        } catch (const std::system_error& e) {
            errors::user("Couldn't save the mod choice: {}", errors::reason(e));
        }
    });
    table.task("set_instance_extras", commands::page::api("setInstanceExtras"), MC, commands::Arg<Strings>{"shaders"},
               commands::Arg<Strings>{"resourcePacks"},
               commands::Opt<Strings>{"mods"},
               [](const std::string& mc, const Strings& shaders, const Strings& packs,
                  const std::optional<Strings>& extra_mods) {
                   gamefiles::check_mc(mc);
                   try {
                       set_instance_extras(mc, shaders, packs, extra_mods);
                   } catch (const std::system_error& e) {
                       errors::user("Couldn't save the choice: {}", errors::reason(e));
                   }
               });
}

namespace {
// Constructed during static initialisation, which is how the table function gets registered
// without a call from elsewhere in this code.
const commands::Registration REG_MODS_SETTINGS(register_settings_commands);
}

}  // namespace mods
