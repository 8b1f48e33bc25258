// Searching CurseForge for an instance: one proxy search per loader, merged into one page.
#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <unordered_set>

#include "content/curseforge.hpp"
#include "content/curseforge_choice.hpp"
#include "content/curseforge_records.hpp"
#include "content/curseforge_requests.hpp"
#include "core/commands.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "game/gamefiles.hpp"
#include "instance/mods_managed.hpp"
#include "instance/packs.hpp"

namespace curseforge {
namespace {

// Answers a search by asking the proxy once per loader, interleaving the lists and turning the
// kept hits into display rows. cf_search checks its arguments, builds all addresses through
// search_params, runs the requests together and merges only if every one succeeded. search_raw is
// the single-request path: it takes finished query pairs and knows nothing of installed content.
// Both build rows with hit_of, so address and author rules are the same on either path.
constexpr std::string_view NO_LOADER = "A Vanilla profile has no mod loader, so it can't have mods.";
constexpr std::string_view SORTS[] = {"name", "updated", "downloads", "popularity"};

bool has_text(std::string_view s) {
    return !text::trim_unicode(s).empty();
}

std::uint64_t whole_downloads(const std::optional<double>& downloads) {
    // Written as !(x > 0) so that NaN is caught along with zero and negatives.
    if (!downloads || !(*downloads > 0)) return 0;
    // 2^64 is the first double beyond the range.
    if (*downloads >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    // The fraction is dropped, 12.9 giving 12. The bounds above must come first, since converting
    // a double outside the target's range is undefined.
    return static_cast<std::uint64_t>(*downloads);
}

void register_search_commands(commands::Table& table) {
    table.task("cf_search", commands::page::api("cfSearch"), commands::Arg<std::string>{"mc"},
               commands::Arg<std::string>{"kind"},
               commands::Arg<std::string>{"query"},
               [](const std::string& mc, const std::string& kind, const std::string& query) { return cf_search(mc, kind, query); });
}

// Constructed during static initialisation, which is how the command gets registered without a
// call from elsewhere in this code.
const commands::Registration REG_CURSEFORGE_SEARCH(register_search_commands);

}  // namespace

QueryPairs search_params(std::string_view kind, const std::optional<std::string>& loader, const std::optional<std::string>& mc,
                         std::string_view query, std::string_view sort, std::uint32_t index) {
    const std::uint32_t class_id = class_of(kind);
    // An unlisted sort isn't an error; it is replaced with "popularity" below.
    const bool known_sort = std::find(std::begin(SORTS), std::end(SORTS), sort) != std::end(SORTS);
    // The query is trimmed before it is cut, so leading blanks don't use up QUERY_LIMIT. An index
    // above INDEX_LIMIT is lowered to it rather than refused.
    QueryPairs pairs{
        {"q", std::string(text::first_scalars(text::trim_unicode(query), QUERY_LIMIT))},
        {"classId", std::to_string(class_id)},
        {"index", std::to_string(std::min(index, INDEX_LIMIT))},
        {"pageSize", std::to_string(SEARCH_ROWS)},
        {"sort", known_sort ? std::string(sort) : "popularity"},
    };
    if (mc) {
        // A blank version counts as none, so no empty gameVersion is sent.
        const std::string_view key = text::trim_unicode(*mc);
        if (!key.empty()) pairs.emplace_back("gameVersion", std::string(paths::mc_of(key)));
    }
    const bool has_loader = loader && !loader->empty();
    // The loader rule depends on the kind: a mod can't be searched without one, a modpack may name
    // one, and for other kinds a given loader is ignored.
    if (kind == "mod") {
        if (!has_loader) throw errors::UserError(std::string(NO_LOADER));
        pairs.emplace_back("loader", *loader);
    } else if (kind == "modpack" && has_loader) {
        pairs.emplace_back("loader", *loader);
    }
    return pairs;
}

std::vector<RawHit> interleave(std::vector<std::vector<RawHit>> lists) {
    std::size_t longest = 0;
    for (const auto& list : lists) longest = std::max(longest, list.size());
    std::vector<RawHit> merged;
    std::unordered_set<std::uint64_t> taken;
    // Goes rank by rank across the lists, so each loader's best hits come first. With [A,B] and
    // [A,C,D], rank 0 gives A once, rank 1 gives B and C, rank 2 gives D. The length test must
    // precede the access, and the id is recorded before the hit is moved out.
    for (std::size_t p = 0; p < longest; ++p)
        for (auto& list : lists)
            if (p < list.size() && taken.insert(list[p].id).second) merged.push_back(std::move(list[p]));
    return merged;
}

std::set<std::string> added_sources(std::string_view mc) {
    std::set<std::string> installed = mods::installed_sources(mc);
    // merge moves the set nodes instead of copying strings; an entry present in both stays single.
    installed.merge(packs::added_slugs(mc));
    return installed;
}

// An author may be a bare string or an object with a "name". Blank or non-text names give none,
// while an accepted name keeps its surrounding spaces.
std::optional<std::string> author_name(const Json& value) {
    const Json* name = &value;
    if (value.is_object()) {
        const auto it = value.find("name");
        if (it == value.end()) return std::nullopt;
        name = &*it;
    }
    if (!name->is_string() || !has_text(name->get_ref<const std::string&>())) return std::nullopt;
    return name->get<std::string>();
}

CfHit hit_of(RawHit hit, const std::set<std::string>& installed) {
    const auto https = [](const std::optional<std::string>& address) { return address && address->starts_with("https://"); };
    CfHit row;
    row.id = hit.id;
    row.slug = std::move(hit.slug);
    row.name = std::move(hit.name);
    row.description = std::move(hit.summary);
    if (https(hit.icon)) row.iconUrl = std::move(hit.icon);
    row.downloads = whole_downloads(hit.downloads);
    for (const Json& author : hit.authors)
        if (auto name = author_name(author)) row.authors.push_back(std::move(*name));
    row.updated = std::move(hit.updated);
    row.url = https(hit.url) ? std::move(*hit.url) : project_page(hit.id);
    // Installed sources are looked up under a prefixed key, so id 123 is sought as "cf:123".
    row.installed = installed.contains(fmt::format("cf:{}", hit.id));
    return row;
}

Answer<CfSearch> search_raw(const QueryPairs& keys) {
    auto answer = get<RawSearch>(proxy_url("/search", keys));
    if (answer.unavailable()) return {};
    CfSearch page{.available = true, .total = answer.ready->total, .results = {}};
    // The empty set means every row is marked as not installed, whatever the instance holds.
    for (RawHit& hit : answer.ready->results) page.results.push_back(hit_of(std::move(hit), {}));
    return {std::move(page)};
}

CfSearch cf_search(std::string_view mc, std::string_view kind, std::string_view query) {
    if (!gamefiles::valid_mc(mc)) throw errors::UserError("That doesn't look like a Minecraft version.");
    // search_params accepts modpacks, but this command refuses them before any request is made.
    if (kind == "modpack") throw errors::UserError("Unknown kind of content.");
    class_of(kind);
    // A single empty entry stands for one search without a loader; for mods it is replaced by the
    // instance's loaders.
    std::vector<std::optional<std::string>> loaders{std::nullopt};
    if (kind == "mod") {
        const auto wanted = cf_loaders(mc);
        if (!wanted) throw errors::UserError(std::string(NO_LOADER));
        loaders.assign(wanted->begin(), wanted->end());
    }

    const std::string base = proxy_base() + "/search";
    // An unusable base address is caught before any task starts, so it isn't reported as a
    // connection problem.
    if (!detail::parse_url(base)) throw errors::UserError("Couldn't search CurseForge.");
    std::vector<std::string> urls;
    for (const auto& loader : loaders)
        urls.push_back(proxy_url("/search", search_params(kind, loader, std::string(mc), query, "popularity", 0)));

    // All at once; the outcomes are read in request order once every one has ended.
    std::vector<std::future<Answer<RawSearch>>> pending;
    // Each task captures its own copy of the address and so doesn't depend on the vector.
    for (const std::string& url : urls) pending.push_back(tasks::run([url] { return get<RawSearch>(url); }));
    // Waiting for all before reading any means an early return or throw below leaves no request
    // running.
    for (const auto& outcome : pending) outcome.wait();

    std::vector<std::vector<RawHit>> lists;
    std::uint64_t total = 0;
    for (auto& outcome : pending) {
        Answer<RawSearch> answer;
        try {
            // get rethrows what the task threw. The first failure in request order decides the
            // error, and the lists of loaders that succeeded are dropped.
            answer = outcome.get();
        } catch (const std::exception& e) {
            paths::log(fmt::format("cf_search: {}", errors::chain(e)));
            throw errors::UserError("Couldn't search CurseForge. Check your internet connection.", errors::code_of(e));
        }
        if (answer.unavailable()) return {};
        // One project can match several loaders, so adding totals would count it twice. Totals of
        // 120 and 80 are reported as 120.
        total = std::max(total, answer.ready->total);
        lists.push_back(std::move(answer.ready->results));
    }

    const std::set<std::string> installed = added_sources(mc);
    std::vector<RawHit> merged = interleave(std::move(lists));
    // Cut after duplicates are gone, so they don't take up places on the page, and before rows are
    // built for hits that won't be shown.
    if (merged.size() > SEARCH_ROWS) merged.resize(SEARCH_ROWS);
    CfSearch found{.available = true, .total = total, .results = {}};
    for (RawHit& hit : merged) found.results.push_back(hit_of(std::move(hit), installed));
    return found;
}

}  // namespace curseforge
