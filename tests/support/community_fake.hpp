// The community routes of the launcher-service fake: friends, invites, presence, chat and
// cosmetics (the gallery and the store: see their own comments below).
// Each route checks the signed body against its signing context and the values its signed
// text carries (read from the body, numbers as decimal text, a chat message as the SHA-256 of
// its text), records the verified body and answers as the service would by default.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/launcher_fake.hpp"

namespace fake {

class Community {
public:
    // Adds the routes to `service`, which must outlive this.
    explicit Community(LauncherService& service);
    Community(const Community&) = delete;
    Community& operator=(const Community&) = delete;

    // One signed route: its path, signing context and the body members its signed text
    // carries, in order.
    struct Route {
        std::string path;
        std::string context;
        std::vector<std::string> extras;
    };
    static const std::vector<Route>& routes();

    // The default answers again.
    void answer_as_usual();
    // The route at `path` answers this once its body is verified.
    void answer(const std::string& path, Reply reply);
    void answer(const std::string& path, LauncherService::SignedHandler handler);
    // The gallery's routes: reads under "/v1/gallery" answer an empty list; a like needs a
    // token the service issued; every change needs the launcher's header.
    void gallery_as_usual();
    // The store's offer, and checkout links on the payment provider's domain for a request
    // with an issued token.
    void store_as_usual();

    // The friend lists "/v1/friends/sync" and "/v1/friends/respond" answer by default.
    void set_lists(Json lists);

    // The verified bodies a path received, in arrival order.
    std::vector<Json> bodies(const std::string& path) const;
    // Every request to a path, verified or not.
    std::size_t count(const std::string& path) const { return service_.server.count(path); }

private:
    LauncherService& service_;
    mutable std::mutex m_;
    std::map<std::string, std::vector<Json>> bodies_;
    Json lists_;
};

}  // namespace fake
