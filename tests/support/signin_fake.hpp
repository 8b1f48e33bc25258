// Loopback fakes of the sign-in services: Microsoft's token endpoint, Xbox Live user
// authentication, XSTS and the Minecraft services (login and profile), each on its own
// 127.0.0.x address with the QUARVEN_URL_<NAME> overrides pointing at it while it lives.
// By default they answer as the real services do, and each accepts only the tokens the one
// before it issued. Routes can be replaced per test (Server::on), and every token issued is
// listed, so a test can look for it where it must not be.
#pragma once
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/fake_server.hpp"

namespace fake {

class SignIn {
public:
    SignIn();
    ~SignIn();
    // The default routes and overrides again, after a test replaced some.
    void answer_as_usual();
    SignIn(const SignIn&) = delete;
    SignIn& operator=(const SignIn&) = delete;

    Server microsoft{"127.0.0.2"};
    Server xbox_user{"127.0.0.3"};
    Server xsts{"127.0.0.4"};
    Server minecraft{"127.0.0.5"};

    // A new token of a kind ("ms", "refresh", "xbl", "xsts", "mc"), remembered as issued; "mc"
    // tokens are JSON Web Tokens whose payload carries XUID.
    std::string issue(const std::string& kind);
    bool issued(const std::string& kind, const std::string& token) const;
    std::vector<std::string> issued() const;  // every kind

    // A refresh token the token endpoint accepts, as if issued at an earlier sign-in.
    std::string seed_refresh();

    // Knobs of the default answers (set before the requests).
    void set_profile(Json profile);              // the profile answer
    void set_expires_in(Json expires_in);        // of the Minecraft login; null leaves it out
    void set_rotate(bool rotate);                // whether a refresh answers a new refresh token
    Json profile() const;

    static constexpr const char* UHS = "uhs-4021";
    static constexpr const char* XUID = "2535411111111111";

private:
    mutable std::mutex m_;
    std::map<std::string, std::set<std::string>> issued_;
    std::vector<std::string> order_;
    unsigned next_ = 0;
    Json profile_;
    Json expires_in_ = 86400;
    bool rotate_ = true;
};

}  // namespace fake
