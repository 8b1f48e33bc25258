// Loader profiles (loaders_profiles.cpp): the profile of an instance's loader, and the meta
// services' profiles of Fabric and Quilt, kept on disk.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/jsonutil_fwd.hpp"
#include "core/progress.hpp"
#include "core/tasks.hpp"
#include "instance/mods_record.hpp"

namespace loaders {

namespace detail {
// "profile.json" in the folder of version id `id`: where a fetched loader profile is kept.
std::filesystem::path saved_profile(std::string_view id);
// The meta service's API root for "fabric" (…/v2) or "quilt" (…/v3).
std::string meta_base(std::string_view loader);
// {meta_base}/versions/loader/{mc}: the loader versions for game version mc, which the caller
// has checked.
std::string meta_loader_list_url(std::string_view loader, std::string_view mc);
// {meta_loader_list_url}/{loader_version}/profile/json. Throws UserError "That loader
// version doesn't look right." when mc isn't a valid version or the loader version unsafe.
std::string meta_profile_url(std::string_view loader, std::string_view mc, std::string_view loader_version);
// What `fetch` answers, saved over `saved`; when it throws, the saved copy. Without a readable
// copy the fetch's failure is rethrown, inside `context` when one is given; a copy that isn't
// JSON throws UserError `damaged` caused by the parse error.
Json fetch_saved(const std::filesystem::path& saved, const std::function<Json()>& fetch, const std::string& damaged,
                 const std::optional<std::string>& context = std::nullopt);
}  // namespace detail

// The profile of the instance's loader for the game version `mc`: none for Vanilla (or no
// loader: nothing reported, read or fetched); Fabric's and Quilt's from their meta services
// (meta_profile); Forge's and NeoForge's the version file their installer writes (forge_like,
// which runs the installer with `java`). Reports "Setting up {loader} {version}" first once the
// record's loader version passed safe_version. Throws UserError "This profile has no {} version.",
// "This profile's loader version doesn't look right.", "Unknown mod loader.", or the failure of
// the loader's own step.
std::optional<Json> loader_json(const progress::Sink& sink, const mods::Instance& instance, std::string_view mc,
                                const std::filesystem::path& java, const tasks::Cancel& cancel = tasks::exiting());

// The Fabric ("fabric", /v2) or Quilt ("quilt", /v3) meta service's profile for the triple,
// saved over profile_cache (pretty-printed, whole) on every good fetch; when the fetch fails the
// saved copy serves, silently. Throws "Couldn't get {loader} {version} for Minecraft {mc}" caused
// by the fetch's failure when there is no copy, UserError "The saved loader profile is damaged."
// when the copy isn't JSON, and UserError "That loader version doesn't look right." for versions
// that can't go into the address. Blocking.
Json meta_profile(std::string_view loader, std::string_view mc, std::string_view loader_version,
                  const tasks::Cancel& cancel = tasks::exiting());

// versions/<loader>-<mc>-<loader version>/profile.json (the id cleaned as version_dir does).
std::filesystem::path profile_cache(std::string_view loader, std::string_view mc, std::string_view loader_version);

// The body of a 2xx answer to GET url, decoded lossily. 3 attempts 500 ms and 1,000 ms apart,
// each limited to 30 s as a whole; only "Couldn't reach {url}" (no answer) and "{url} answered
// 5xx" are tried again. Any other status fails at once with "{url} answered {status}", a body
// that breaks off with "Couldn't read {url}". Blocking.
std::string get_text(const std::string& url, const tasks::Cancel& cancel = tasks::exiting());

namespace test_hooks {
// In place of the 30 s limit on each request of get_text.
void set_text_limit(std::chrono::milliseconds limit);
}  // namespace test_hooks

}  // namespace loaders
