// A fake of the tunnel service's API on a loopback address: its paths answer in the service's
// envelope, every request but the two of the claim flow must carry the expected "Agent-Key",
// answers can be scripted per path, and the bodies are recorded. QUARVEN_URL_PLAYIT_API points
// at it while it lives.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.hpp"

namespace fake {

class PlayitApi {
public:
    // Requests must carry "Authorization: Agent-Key <key>"; others get an "auth" error.
    explicit PlayitApi(std::string key = "ab12");
    ~PlayitApi();
    PlayitApi(const PlayitApi&) = delete;
    PlayitApi& operator=(const PlayitApi&) = delete;

    // The envelopes.
    static Reply success(const Json& data, int status = 200);
    static Reply success_without_data(int status = 200);
    static Reply fail(const Json& data, int status = 200);
    static Reply error(const Json& data, int status = 200);

    // Successive answers of one path; the last one repeats. Without any, "/agents/rundata"
    // answers an agent id and no tunnels, "/tunnels/create" a new id ("tunnel-1", ...),
    // "/tunnels/delete" and "/v1/tunnels/list" success with null and no tunnels,
    // "/claim/setup" "UserAccepted" and "/claim/exchange" the key as "secret_key".
    void script(const std::string& path, std::vector<Reply> answers);
    // Runs `hook` on each request of `path` before it is answered (an empty one: nothing), so a
    // test can hold the answer back.
    void before(const std::string& path, std::function<void()> hook);
    // The bodies received on a path, parsed, in order.
    std::vector<Json> bodies(const std::string& path) const;
    // The Authorization headers received on every path, in order ("" for none).
    std::vector<std::string> keys() const;

    // From now on the fake keeps the tunnels it creates: a new one (its id in UUID form) is
    // "pending" in the next `pending_for` run-data answers, then listed there with its type and
    // local port (no domain); "/v1/tunnels/list" gives its connect address from its
    // `address_after`-th listing on ("t<n>.fake.test", with ":<local port>" for a bedrock
    // tunnel); "/tunnels/delete" removes it. Scripts of a path still come first.
    void keep_tunnels(int pending_for, int address_after);
    // The ids of the tunnels kept now, in creation order.
    std::vector<std::string> tunnel_ids() const;

    Server server;

private:
    struct Kept {
        std::string id;
        std::string type;
        std::string local_port;
        std::string address;
        int pending_left = 0;
        int listed = 0;
    };
    bool keeping_ = false;
    int pending_for_ = 0;
    int address_after_ = 0;
    std::vector<Kept> kept_;
    Reply kept_answer(const Request& request);

    std::string key_;
    std::optional<std::string> old_base_;
    mutable std::mutex m_;
    std::map<std::string, std::vector<Reply>> scripts_;
    std::map<std::string, std::size_t> served_;
    std::map<std::string, std::function<void()>> before_;
    int created_ = 0;
    Reply answer(const Request& request);
};

}  // namespace fake
