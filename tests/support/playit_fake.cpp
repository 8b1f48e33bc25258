#include "support/playit_fake.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace fake {

PlayitApi::PlayitApi(std::string key) : key_(std::move(key)) {
    if (const char* old = std::getenv("QUARVEN_URL_PLAYIT_API")) old_base_ = old;
    ::setenv("QUARVEN_URL_PLAYIT_API", server.url().c_str(), 1);
    for (const char* path : {"/agents/rundata", "/tunnels/create", "/tunnels/delete", "/v1/tunnels/list"})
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
    served_[path] = 0;
}

std::vector<Json> PlayitApi::bodies(const std::string& path) const {
    std::vector<Json> out;
    for (const auto& r : server.requests(path)) out.push_back(Json::parse(r.body, nullptr, false));
    return out;
}

std::vector<std::string> PlayitApi::keys() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.header("Authorization"));
    return out;
}

Reply PlayitApi::answer(const Request& request) {
    if (request.header("Authorization") != "Agent-Key " + key_)
        return error({{"type", "auth"}, {"message", "invalid agent key"}}, 401);
    const std::lock_guard lock(m_);
    if (const auto it = scripts_.find(request.path); it != scripts_.end() && !it->second.empty()) {
        auto& n = served_[request.path];
        const Reply r = it->second[std::min(n, it->second.size() - 1)];
        ++n;
        return r;
    }
    if (request.path == "/agents/rundata")
        return success({{"agent_id", "agent-1"}, {"tunnels", Json::array()}, {"pending", Json::array()}});
    if (request.path == "/tunnels/create") return success({{"id", fmt::format("tunnel-{}", ++created_)}});
    if (request.path == "/v1/tunnels/list") return success({{"tunnels", Json::array()}});
    return success(nullptr);
}

}  // namespace fake
