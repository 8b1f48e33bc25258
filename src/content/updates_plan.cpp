// Planning updates: the build each catalogue would install today, planned when its file differs
// from the one on disk. No dates or version numbers are compared, and no answer is kept.
#include <mutex>

#include "catalog/modrinth.hpp"
#include "catalog/modrinth_records.hpp"
#include "content/curseforge_choice.hpp"
#include "content/curseforge_records.hpp"
#include "content/updates.hpp"
#include "core/errors.hpp"
#include "core/jsonpull.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"

namespace updates {
namespace {

// A CurseForge file in the shape of a Modrinth version; none when it can't be fetched safely.
std::optional<modrinth::Version> as_version(const curseforge::CfFile& file) {
    if (!file.downloadUrl || !curseforge::allowed_download(*file.downloadUrl)) return std::nullopt;
    auto sha1 = file.sha1();
    if (!sha1) return std::nullopt;
    modrinth::Version out;
    out.id = std::to_string(file.fileId);
    out.version_number = file.version.empty() ? file.name : file.version;
    out.version_type = "release";
    out.files.push_back({.url = *file.downloadUrl, .filename = file.file_name(), .primary = true, .hashes = {std::move(sha1)}});
    return out;
}

bool up_to_date(const Target& target, const modrinth::VersionFile& file) {
    if (target.sha1 && file.hashes.sha1) return text::equal_ci(*target.sha1, *file.hashes.sha1);
    return text::equal_ci(file.filename, target.file);
}

}  // namespace

std::optional<modrinth::Version> newest(std::string_view mc, const Target& target) {
    if (const auto id = curseforge::id_of(target.source)) {
        const auto file = curseforge::best_file(mc, target.kind, *id);
        if (!file) return std::nullopt;
        return as_version(*file);
    }
    const auto loaders = target.loaders(mc);
    std::optional<modrinth::Version> found;
    if (!loaders.empty()) found = modrinth::choose(modrinth::versions(target.source, loaders, mc));
    // Packs the user chose may come from any game version; mods and the launcher's own shader
    // packs must fit this one.
    const bool any_version = target.kind == KIND_RESOURCEPACK || (target.kind == KIND_SHADER && !target.managed_kind);
    if (!found && any_version) found = modrinth::newest_any_version(target.source, loaders);
    return found;
}

std::optional<Plan> plan_for(std::string_view mc, const Target& target) {
    std::optional<modrinth::Version> candidate;
    try {
        candidate = newest(mc, target);
    } catch (...) {
        paths::log(fmt::format("Update check for {}: {}", target.source, errors::chain(std::current_exception())));
        return std::nullopt;
    }
    if (!candidate) return std::nullopt;
    const modrinth::VersionFile* file = modrinth::chosen_file(*candidate);
    // A file that can't be checked after its download is never offered.
    if (!file || !modrinth::verifiable(*file) || up_to_date(target, *file)) return std::nullopt;
    try {
        file_name_for(target.kind, file->filename);
    } catch (const errors::UserError&) {
        paths::log(fmt::format("Update for {}: unexpected file {}; skipped", target.source, file->filename));
        return std::nullopt;
    }
    return Plan{target, std::move(*candidate)};
}

std::vector<Plan> plans(std::string_view mc, std::vector<Target> targets) {
    std::mutex m;
    std::vector<Plan> out;
    tasks::for_each_bounded(targets.size(), PLANS_IN_FLIGHT, [&](std::size_t i) {
        auto plan = plan_for(mc, targets[i]);
        if (!plan) return;
        std::lock_guard lock(m);
        out.push_back(std::move(*plan));
    });
    return out;
}

}  // namespace updates

namespace jsonpull {
namespace {
// The object form of a known version.
struct KnownObject {
    std::string version_number;
    static constexpr std::string_view NAME = "updates::KnownVersion";
    static constexpr auto FIELDS = jsonutil::fields(jsonutil::field("version_number", &KnownObject::version_number));
};
}  // namespace

void Pull<updates::KnownVersion>::into(Reader& r, updates::KnownVersion& out) {
    if (r.peek() == Reader::Token::object) {
        out.version_number = read_value<KnownObject>(r).version_number;
        return;
    }
    if (r.peek() != Reader::Token::array) r.wrong_type("a known version (an object or a list)");
    r.begin_array("a known version");
    if (!r.next_item()) r.fail(Kind::wrong_type, "expected the version name in the list");
    out.version_number = r.text();
    if (r.next_item()) r.fail(Kind::wrong_type, "expected the version name alone in the list");
}

}  // namespace jsonpull
