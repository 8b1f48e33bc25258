// Loopback fakes of the sign-in services: Microsoft's device-code and token endpoints, Xbox Live user
// authentication, XSTS and the Minecraft services (login and profile), each on its own
// 127.0.0.x address with the QUARVEN_URL_<NAME> overrides pointing at it while it lives.
// By default they answer as the real services do, and each accepts only the tokens the one
// before it issued. Routes can be replaced per test (Server::on), and every token issued is
// listed, so a test can look for it where it must not be.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/fake_server.hpp"

namespace fake {

// Holds the requests of a route until opened.
class Gate {
public:
    // In a route: counts the request as arrived, then waits until the gate is open.
    void pass();
    // Waits until `n` requests have arrived (true) or ten seconds passed (false).
    bool arrived(std::size_t n = 1) const;
    void open();

private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    std::size_t arrived_ = 0;
    bool open_ = false;
};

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

    // Device codes: the device-code endpoint issues them (kind "device") with the user code
    // "QRVN-<n>"; the token endpoint answers a poll for one with the next of these replies,
    // and approves it once they are used up.
    void set_device_answers(std::vector<Reply> replies);
    static constexpr const char* VERIFICATION_URI = "https://www.microsoft.com/link";
    static constexpr const char* DEVICE_GRANT = "urn:ietf:params:oauth:grant-type:device_code";

    // From now on, refreshes (the token endpoint's refresh grants) or profile requests wait
    // at the gate this answers, until it is opened (at the latest when the fake ends).
    std::shared_ptr<Gate> hold_refreshes();
    std::shared_ptr<Gate> hold_profiles();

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
    std::deque<Reply> device_answers_;
    std::shared_ptr<Gate> refresh_gate_, profile_gate_;

    Reply token_answer(const Request& r);
    void wait_at(const std::shared_ptr<Gate> SignIn::*gate);
};

}  // namespace fake
