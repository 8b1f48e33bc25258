// Which chosen files a pack links to Modrinth downloads and which it would carry.
#include <algorithm>

#include <fmt/format.h>

#include "catalog/modrinth.hpp"
#include "core/commands.hpp"
#include "core/errors.hpp"
#include "core/jsonpull.hpp"
#include "core/jsonutil.hpp"
#include "core/paths.hpp"
#include "core/tasks.hpp"
#include "core/text.hpp"
#include "net/net_client.hpp"
#include "pack/instance_pack.hpp"
#include "pack/instance_pack_export.hpp"
#include "pack/instance_pack_read.hpp"
#include "pack/instance_pack_scan.hpp"

namespace instance_pack {
namespace {

constexpr std::size_t PLAN_HASHES_PER_REQUEST = 400;

// Throws the message with its cause nested inside. The cause is thrown and caught first because
// throw_with_nested attaches the exception being handled at that moment. The log can then give the
// cause while callers see one plain message.
[[noreturn]] void plan_fail(const std::string& message, const std::string& cause) {
    try {
        throw std::runtime_error(cause);
    } catch (...) {
        std::throw_with_nested(std::runtime_error(message));
    }
}

// An answer too large to be a lookup's.
struct PlanTooLarge : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void plan_lookup_batch(const std::string& url, const std::vector<std::string>& batch, std::chrono::milliseconds limit,
                       LookupMap& out) {
    // "algorithm" first: the body's keys go in this order.
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["algorithm"] = "sha1";
    body["hashes"] = batch;
    int status = 0;
    std::string answer;
    try {
        // Invalid UTF-8 in the body is replaced rather than making dump throw. The head callback
        // keeps the status for the checks below and accepts a body only for 200 to 299.
        net::client().send(
            net::Request{.method = "POST",
                         .url = url,
                         .headers = {{"Content-Type", "application/json"}},
                         .body = body.dump(-1, ' ', false, Json::error_handler_t::replace),
                         .limit = limit},
            [&](const net::Head& head) {
                status = head.status;
                return status >= 200 && status <= 299;
            },
            [&](std::string_view piece) {
                // Checked before appending, so the collected answer never grows past the limit,
                // whatever size the server announces.
                if (answer.size() + piece.size() > net::MAX_JSON_BYTES)
                    throw PlanTooLarge(fmt::format("the answer is larger than {} bytes", net::MAX_JSON_BYTES));
                answer.append(piece);
                return true;
            });
    } catch (const PlanTooLarge& e) {
        plan_fail("Unexpected answer from Modrinth", e.what());
    } catch (const net::TransferError& e) {
        plan_fail("Couldn't reach Modrinth", e.what());
    }
    // A 503 is reported as Modrinth not answering, while a 304 counts as an unexpected answer.
    if (status >= 400 && status <= 599) plan_fail("Modrinth didn't answer", net::status_text(status));
    if (status < 200 || status > 299) plan_fail("Unexpected answer from Modrinth", net::status_text(status));
    std::map<std::string, RemoteVersion> versions;
    try {
        versions = jsonpull::read<std::map<std::string, RemoteVersion>>(answer);
    } catch (const std::exception& e) {
        plan_fail("Unexpected answer from Modrinth", e.what());
    }
    for (const auto& [key, version] : versions) {
        // The answer is keyed by the hash asked for, but a version can list several files, so the
        // one with that very SHA-1 is searched for. Taking the first file could link to a
        // different jar.
        const auto match = std::find_if(version.files.begin(), version.files.end(), [&](const RemoteFile& f) {
            return f.hashes.sha1 && text::ascii_lower(*f.hashes.sha1) == text::ascii_lower(key);
        });
        if (match == version.files.end()) continue;
        // A file without a SHA-512, with size 0 or on a host that isn't allowed can't be linked.
        // It is left out of the map, which makes it look the same as a file Modrinth doesn't know.
        if (!match->hashes.sha512 || match->size == 0) continue;
        const auto host = url_host(match->url);
        if (!host || !host_allowed(*host)) continue;
        // The key is stored in lower case, and the value is the URL followed by the SHA-512.
        out.insert_or_assign(text::ascii_lower(key), std::pair{match->url, text::ascii_lower(*match->hashes.sha512)});
    }
}

}  // namespace

// Sorts each entry by the first rule that fits: known to the lookup, built in, custom, or anything
// else. A linked entry is never packed, and a built-in one that isn't linked appears nowhere. A
// custom one is listed as custom, and is packed as well only with include_custom. The results hold
// indexes into entries, so its order must not change while they are used.
Split split_entries(const std::vector<Entry>& entries, const Sha1ByIndex& sha1s, const LookupMap& lookup,
                    bool include_custom) {
    Split out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (const auto sha1 = sha1s.find(i); sha1 != sha1s.end()) {
            if (const auto known = lookup.find(sha1->second); known != lookup.end()) {
                out.linked.push_back({e.path, sha1->second, known->second.second, known->second.first, e.size});
                continue;
            }
        }
        if (e.builtin) continue;
        if (e.custom) {
            out.custom.push_back(i);
            if (include_custom) out.packed.push_back(i);
            continue;
        }
        out.packed.push_back(i);
    }
    return out;
}

// Hashes only custom entries that have a source file. The result is keyed by position in entries,
// and an entry whose file couldn't be read simply has no key.
Sha1ByIndex hash_linkable(const std::vector<Entry>& entries) {
    Sha1ByIndex out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (!e.custom || !e.source) continue;
        try {
            if (test_hooks::before_hash) test_hooks::before_hash(*e.source);
            out.emplace(i, hash_file(*e.source).first);
        } catch (const std::exception&) {
            // Not linked: it stays among the custom files.
        }
    }
    return out;
}

LookupMap lookup_sha1(const std::vector<std::string>& hashes, std::chrono::milliseconds limit) {
    LookupMap out;
    const std::string url = modrinth::base() + "/version_files";
    // With 850 hashes this sends three requests, for 0 to 399, 400 to 799 and 800 to 849. The time
    // limit applies to each request, not to the whole lookup. A failing request throws, and the
    // answers gathered before it are dropped. An empty list sends nothing.
    for (std::size_t start = 0; start < hashes.size(); start += PLAN_HASHES_PER_REQUEST) {
        const auto first = hashes.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last = hashes.begin() + static_cast<std::ptrdiff_t>(std::min(hashes.size(), start + PLAN_HASHES_PER_REQUEST));
        plan_lookup_batch(url, std::vector<std::string>(first, last), limit, out);
    }
    return out;
}

Planned plan(const std::string& id, const std::vector<PackItem>& items, const std::vector<std::string>& worlds,
             bool refresh, std::chrono::milliseconds limit) {
    Planned out;
    try {
        // Collecting and hashing read the disk, so they run as one task on copies of the
        // arguments. Whatever goes wrong in it reaches the user as a single sentence.
        auto [entries, sha1s] = tasks::run([id, items, worlds] {
                                    auto collected = collect(id, items, worlds);
                                    auto hashed = hash_linkable(collected);
                                    return std::pair{std::move(collected), std::move(hashed)};
                                }).get();
        out.entries = std::move(entries);
        out.sha1s = std::move(sha1s);
    } catch (...) {
        throw errors::UserError("Couldn't read the instance.");
    }

    std::optional<lookups::Cached> cached;
    if (!refresh) {
        // The cached answer is copied out under the lock, which is let go before any request, so a
        // slow lookup doesn't hold up other users of the cache.
        const std::lock_guard hold(lookups::L.lock);
        if (const auto found = lookups::L.by_key.find(id); found != lookups::L.by_key.end()) cached = found->second;
    }
    if (!cached) {
        // Identical files share a SHA-1, so the set asks for each hash once.
        std::set<std::string> distinct;
        for (const auto& [index, sha1] : out.sha1s) distinct.insert(sha1);
        cached.emplace();
        if (!distinct.empty()) {
            try {
                cached->map = lookup_sha1({distinct.begin(), distinct.end()}, limit);
            } catch (const std::exception& e) {
                paths::log_quiet(fmt::format("Export of {}: Modrinth lookup failed: {}", id, errors::chain(e)));
                // A failed lookup doesn't end the plan. With an empty map no entry is linked,
                // custom files stay custom, and the flag tells the caller why.
                cached->map.clear();
                cached->failed = true;
            }
        }
        const std::lock_guard hold(lookups::L.lock);
        // Failed and empty lookups are stored too, so a later call without refresh reuses them
        // instead of asking again.
        lookups::L.by_key.insert_or_assign(id, *cached);
    }

    const Split split = split_entries(out.entries, out.sha1s, cached->map, true);
    out.plan.linked = static_cast<std::uint32_t>(split.linked.size());
    for (const std::size_t i : split.custom) {
        const Entry& e = out.entries[i];
        out.plan.custom.push_back({e.path, e.item, e.size});
    }
    // Linked files add nothing to the size. With 5 MB linked, 2 MB custom and 1 MB of other files
    // the size is 3 MB, because the split above was asked to include custom files.
    for (const std::size_t i : split.packed) out.plan.size += out.entries[i].size;
    out.plan.lookupFailed = cached->failed;
    return out;
}

namespace {
const commands::Registration REG_INSTANCE_PACK_PLAN([](commands::Table& table) {
    table.task("instance_pack_plan", commands::page::instance_api("packPlan"), commands::Arg<std::string>{"id"},
               commands::Arg<std::vector<PackItem>>{"items"},
               commands::Arg<std::vector<std::string>>{"worlds"},
               [](const std::string& id, const std::vector<PackItem>& items, const std::vector<std::string>& worlds) {
                   check_instance(id);
                   if (items.empty()) throw errors::UserError("Pick something to export.");
                   // Refresh is on, so each call of this command looks the hashes up anew and
                   // replaces what was cached for the instance.
                   return plan(id, items, worlds, true).plan;
               });
});
}  // namespace

}  // namespace instance_pack
