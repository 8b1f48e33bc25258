// The mod problem check of an instance: its enabled mods' facts against each other and
// against the loaders the instance accepts.
#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "catalog/modrinth.hpp"
#include "content/modcheck.hpp"
#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "instance/mods.hpp"
#include "instance/mods_files.hpp"

namespace modcheck {
namespace {

// Ids every instance has, whatever is installed.
constexpr std::string_view ALWAYS_PRESENT[] = {"minecraft", "java",     "fabricloader", "fabric-loader", "quilt_loader",
                                               "forge",     "neoforge", "fml",          "mixinextras"};

bool is_removable(const jsonutil::OpenEnum<mods::Role>& role) {
    return role != mods::Role::quarven && role != mods::Role::required && role != mods::Role::optimization;
}

// One run of digits (leading zeros dropped) or of letters (lower-cased) of a version.
struct Token {
    bool number = false;
    std::string text;
};

std::vector<Token> tokens_of(std::string_view version) {
    version = version.substr(0, version.find('+'));
    std::vector<Token> out;
    for (std::size_t i = 0; i < version.size();) {
        const auto digit = [&](std::size_t at) { return version[at] >= '0' && version[at] <= '9'; };
        const auto letter = [&](std::size_t at) {
            const char c = static_cast<char>(version[at] | 0x20);
            return c >= 'a' && c <= 'z';
        };
        if (!digit(i) && !letter(i)) {
            ++i;
            continue;
        }
        const bool number = digit(i);
        std::size_t end = i;
        while (end < version.size() && (number ? digit(end) : letter(end))) ++end;
        std::string text(version.substr(i, end - i));
        if (number) text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
        else text = text::ascii_lower(text);
        out.push_back({number, std::move(text)});
        i = end;
    }
    return out;
}

int sign(int n) {
    return (n > 0) - (n < 0);
}

}  // namespace

int version_order(std::string_view a, std::string_view b) {
    const std::vector<Token> x = tokens_of(a), y = tokens_of(b);
    const auto has_number = [](const std::vector<Token>& t) { return std::ranges::any_of(t, &Token::number); };
    if (!has_number(x) || !has_number(y)) return 0;
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
        if (x[i].number != y[i].number) return x[i].number ? 1 : -1;
        if (x[i].number && x[i].text.size() != y[i].text.size()) return x[i].text.size() > y[i].text.size() ? 1 : -1;
        if (const int c = x[i].text.compare(y[i].text)) return sign(c);
    }
    // The longer one goes on: with a number other than zero it is a later build ("1.0" and
    // "1.0.0" are one), with a word a pre-release.
    const bool a_longer = x.size() > y.size();
    const std::vector<Token>& longer = a_longer ? x : y;
    for (std::size_t i = std::min(x.size(), y.size()); i < longer.size(); ++i) {
        if (longer[i].number && longer[i].text == "0") continue;
        return (longer[i].number == a_longer) ? 1 : -1;
    }
    return 0;
}

std::vector<ModIssue> issues(const std::vector<Checked>& checked, const std::vector<std::string>& loaders, bool all_read) {
    std::unordered_set<std::string_view> present(std::begin(ALWAYS_PRESENT), std::end(ALWAYS_PRESENT));
    for (const Checked& mod : checked) {
        present.insert(mod.facts.id);
        present.insert(mod.facts.provides.begin(), mod.facts.provides.end());
    }
    const bool fabric_api = present.contains("fabric-api") || present.contains("fabric");

    std::vector<ModIssue> out;
    const auto push = [&out](ModIssue issue) {
        // Runs of equal issues collapse into one.
        if (out.empty() || out.back() != issue) out.push_back(std::move(issue));
    };
    const auto add = [&push](std::string_view kind, const Checked& mod, std::string other) {
        push(ModIssue{std::string(kind), mod.file, mod.name, std::move(other)});
    };
    // `off` is the copy the fix turns off, `kept` the other.
    const auto duplicate = [&push](const Checked& off, const Checked& kept) {
        push(ModIssue{"duplicate", off.file, off.name, kept.name, off.version, kept.file, kept.version});
    };
    std::map<std::string_view, const Checked*> by_id;
    for (const Checked& mod : checked) {
        if (!mod.facts.id.empty()) {
            const Checked*& seen = by_id[mod.facts.id];
            const Checked* earlier = std::exchange(seen, &mod);
            if (earlier) {
                if (mod.removable && earlier->removable && version_order(mod.version, earlier->version) > 0) {
                    duplicate(*earlier, mod);
                } else if (mod.removable) {
                    duplicate(mod, *earlier);
                    // The newer copy kept goes on standing for the id.
                    if (earlier->removable && version_order(mod.version, earlier->version) < 0) seen = earlier;
                } else if (earlier->removable) {
                    duplicate(*earlier, mod);
                }
            }
        }
        // The launcher puts its own mods back on every launch: nothing to tell the user.
        if (!mod.removable) continue;
        const std::string& loader = mod.facts.loader;
        if (!loaders.empty() && !loader.empty() && std::ranges::find(loaders, loader) == loaders.end()) {
            add("wrongLoader", mod, loader);
            continue;
        }
        if (all_read)
            for (const std::string& id : mod.facts.depends) {
                if (present.contains(id)) continue;
                if (id.starts_with("fabric-") || id.starts_with("fabric_")) {
                    if (!fabric_api) add("missing", mod, "fabric-api");
                } else {
                    add("missing", mod, id);
                }
            }
        for (const std::string& id : mod.facts.breaks)
            if (present.contains(id)) add("breaks", mod, id);
    }
    return out;
}

std::vector<std::string> accepted_loaders(std::string_view mc) {
    return modrinth::loaders_of(mods::get_instance(mc).loader, mc);
}

std::vector<ModIssue> mods_check(std::string_view mc) {
    // The list opens every jar for its row; an enabled one gives its facts from that same open.
    // The list reads several jars at once: the map is locked only to find a jar's place (a
    // place stays put as the map grows). Keyed by the path's text: both sides build it the same
    // way, and comparing paths part by part costs more than the lookup saves.
    std::unordered_map<std::string, JarRead> read;
    std::mutex places;
    const mods::InfoReader with_facts = [&read, &places](const fs::path& file, bool enabled) {
        if (!enabled) return mods::read_mod_info(file);
        JarRead* place = nullptr;
        {
            const std::lock_guard lock(places);
            place = &read[file.native()];
        }
        return read_with_facts(file, *place);
    };
    const std::vector<mods::ModEntry> rows = mods::mods_list(mc, with_facts);
    // A failed job reaches the dispatcher, which logs its cause and answers its own sentence.
    return tasks::run([mc = std::string(mc), &rows, &read] {
               // A jar made for several loaders is judged by the one the instance takes.
               const auto loaders = accepted_loaders(mc);
               std::vector<Checked> checked;
               std::size_t enabled = 0;
               for (const mods::ModEntry& row : rows) {
                   if (!row.enabled) continue;
                   ++enabled;
                   const fs::path& path = row.path;
                   const auto it = read.find(path.native());
                   auto facts = it != read.end() ? std::move(it->second.facts) : facts_of(path);
                   if (facts)
                       checked.push_back(
                           {row.file, row.name, for_loaders(*facts, loaders), is_removable(row.managed), row.version});
                   else if (it != read.end() ? it->second.without_metadata : without_metadata(path))
                       --enabled;  // nothing in it could have been a dependency
               }
               return issues(checked, loaders, checked.size() == enabled);
           })
        .get();
}

void register_commands(commands::Table& table) {
    table.task("mods_check", commands::page::api("modsCheck"), commands::Arg<std::string>{"mc"},
               [](const std::string& mc) { return mods_check(mc); });
}

namespace {
const commands::Registration REG_MODCHECK_ISSUES(register_commands);
}

}  // namespace modcheck
