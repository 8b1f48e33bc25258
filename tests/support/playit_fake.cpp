/*
 * Stands in for the playit API on a local server, which the environment variable points at until
 * the fake is destroyed. One handler takes the POSTs of all the paths: it runs the path's hook,
 * checks the agent key, then looks for a scripted answer, and last falls back to a built-in one.
 * After keep_tunnels the built-in answers come from a list of tunnels that create and delete
 * really change. Scripts, hooks, counters and that list share one mutex, as requests and the test
 * may touch them at the same time.
 */
#include "support/playit_fake.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace fake {

PlayitApi::PlayitApi(std::string key) : key_(std::move(key)) {
    // Copied before setenv, which may make the pointer from getenv invalid; the destructor puts
    // the value back, or unsets the variable if there was none.
    if (const char* old = std::getenv("QUARVEN_URL_PLAYIT_API")) old_base_ = old;
    ::setenv("QUARVEN_URL_PLAYIT_API", server.url().c_str(), 1);
    for (const char* path : {"/agents/rundata", "/tunnels/create", "/tunnels/delete", "/v1/tunnels/list",
                             "/claim/setup", "/claim/exchange"})
        server.on("POST", path, [this](const Request& r) { return answer(r); });
}

PlayitApi::~PlayitApi() {
    if (old_base_) ::setenv("QUARVEN_URL_PLAYIT_API", old_base_->c_str(), 1);
    else ::unsetenv("QUARVEN_URL_PLAYIT_API");
}

Reply PlayitApi::success(const Json& data, int status) {
    return Reply::json({{"status", "success"}, {"data", data}}, status);
}

Reply PlayitApi::success_without_data(int status) { return Reply::json({{"status", "success"}}, status); }

Reply PlayitApi::fail(const Json& data, int status) {
    return Reply::json({{"status", "fail"}, {"data", data}}, status);
}

Reply PlayitApi::error(const Json& data, int status) {
    return Reply::json({{"status", "error"}, {"data", data}}, status);
}

void PlayitApi::script(const std::string& path, std::vector<Reply> answers) {
    const std::lock_guard lock(m_);
    scripts_[path] = std::move(answers);
    // Starts again at the first answer, even if an earlier script for this path was partly used.
    served_[path] = 0;
}

void PlayitApi::before(const std::string& path, std::function<void()> hook) {
    const std::lock_guard lock(m_);
    before_[path] = std::move(hook);
}

std::vector<Json> PlayitApi::bodies(const std::string& path) const {
    std::vector<Json> out;
    // Parsing without exceptions keeps one element per request: a body that isn't JSON becomes a
    // discarded value.
    for (const auto& r : server.requests(path)) out.push_back(Json::parse(r.body, nullptr, false));
    return out;
}

std::vector<std::string> PlayitApi::keys() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.header("Authorization"));
    return out;
}

Reply PlayitApi::answer(const Request& request) {
    // The hook is copied under the lock but run outside it, so it can call script() or before(),
    // which take the lock themselves, and a slow hook doesn't hold up other requests. It runs
    // before the key check, so refused requests trigger it too.
    std::function<void()> hook;
    {
        const std::lock_guard lock(m_);
        if (const auto it = before_.find(request.path); it != before_.end()) hook = it->second;
    }
    if (hook) hook();
    // The claim flow is how an agent gets its key: it has none to send yet.
    const bool claim = request.path.starts_with("/claim/");
    // Comes before the scripts, so a request with a wrong key gets 401 and uses up no scripted
    // answer.
    if (!claim && request.header("Authorization") != "Agent-Key " + key_)
        return error({{"type", "auth"}, {"message", "invalid agent key"}}, 401);
    const std::lock_guard lock(m_);
    if (const auto it = scripts_.find(request.path); it != scripts_.end() && !it->second.empty()) {
        auto& n = served_[request.path];
        // The last answer repeats once the script runs out: with two answers, requests get numbers
        // 0, 1, 1, 1 and so on.
        const Reply r = it->second[std::min(n, it->second.size() - 1)];
        ++n;
        return r;
    }
    if (request.path == "/claim/setup") return success("UserAccepted");
    if (request.path == "/claim/exchange") return success({{"secret_key", key_}});
    if (keeping_) return kept_answer(request);
    if (request.path == "/agents/rundata")
        return success({{"agent_id", "agent-1"}, {"tunnels", Json::array()}, {"pending", Json::array()}});
    if (request.path == "/tunnels/create") return success({{"id", fmt::format("tunnel-{}", ++created_)}});
    if (request.path == "/v1/tunnels/list") return success({{"tunnels", Json::array()}});
    // What is left here is "/tunnels/delete", which succeeds without any state to change.
    return success(nullptr);
}

void PlayitApi::keep_tunnels(int pending_for, int address_after) {
    const std::lock_guard lock(m_);
    keeping_ = true;
    // Read when a tunnel is created, so a later call doesn't alter tunnels already kept;
    // address_after_ is read at each listing and applies to all of them.
    pending_for_ = pending_for;
    address_after_ = address_after;
}

std::vector<std::string> PlayitApi::tunnel_ids() const {
    const std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& k : kept_) out.push_back(k.id);
    return out;
}

// Runs with m_ already held by answer(), so it must not lock it again.
Reply PlayitApi::kept_answer(const Request& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (request.path == "/tunnels/create") {
        const int n = ++created_;
        Kept k;
        // Padded to the shape of a UUID: the first tunnel's id ends in 000000000001.
        k.id = fmt::format("00000000-0000-4000-8000-{:012}", n);
        k.type = body.value("tunnel_type", "");
        const Json port = body.contains("origin") ? body["origin"]["data"]["local_port"] : Json();
        // Kept as text: the number 25565 becomes "25565", and a body without "origin" gives
        // "null".
        k.local_port = port.dump();
        k.address = fmt::format("t{}.fake.test", n);
        if (k.type == "minecraft-bedrock") k.address += ":" + k.local_port;
        k.pending_left = pending_for_;
        kept_.push_back(k);
        return success({{"id", k.id}});
    }
    if (request.path == "/tunnels/delete") {
        const std::string id = body.value("tunnel_id", "");
        // An unknown id removes nothing and still gets a success.
        std::erase_if(kept_, [&](const Kept& k) { return k.id == id; });
        return success(nullptr);
    }
    if (request.path == "/agents/rundata") {
        Json tunnels = Json::array(), pending = Json::array();
        for (auto& k : kept_) {
            // Only this path counts the wait down. With pending_for 2, a tunnel is pending in the
            // first two answers and listed as a tunnel from the third.
            if (k.pending_left > 0) {
                --k.pending_left;
                pending.push_back({{"id", k.id}});
                continue;
            }
            tunnels.push_back({{"id", k.id},
                               {"tunnel_type", k.type},
                               {"agent_config", {{"fields", Json::array({{{"name", "local_port"}, {"value", k.local_port}}})}}}});
        }
        return success({{"agent_id", "agent-1"}, {"tunnels", tunnels}, {"pending", pending}});
    }
    Json tunnels = Json::array();
    for (auto& k : kept_) {
        // A pending tunnel is left out and its listing isn't counted, so a client that never asks
        // for rundata never sees it here.
        if (k.pending_left > 0) continue;
        Json addresses = Json::array();
        // Until the count reaches address_after_, the tunnel is listed with empty
        // "connect_addresses". With 3, counts 1 and 2 show none, and the address stays from 3 on;
        // with 0 or 1 it is there at once.
        if (++k.listed >= address_after_)
            addresses.push_back({{"type", "domain"}, {"value", {{"address", k.address}}}});
        tunnels.push_back({{"id", k.id}, {"connect_addresses", addresses}});
    }
    return success({{"tunnels", tunnels}});
}

}  // namespace fake
