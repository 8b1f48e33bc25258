/*
 * Points an endpoint at another base through its environment variable, then checks which addresses
 * secure_address accepts and what host returns. The variables belong to the whole process and
 * outlast a test, so both tests clear theirs at the end and leave the public default to whatever
 * runs next. Cases follow one another within one process, so an override has to be looked up at
 * each call; a base cached at first use would fail them.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/endpoints.hpp"

namespace {

// Secrets may go to https anywhere, and to plain http only under an endpoint that is itself
// overridden to plain http on this machine (the tests' fakes).
TEST(Endpoints, SecureAddresses) {
    struct Case {
        const char* override_base;  // of MINECRAFT_SERVICES; null for the public default
        const char* url;
        bool secure;
    };
    const Case cases[] = {
        {nullptr, "https://api.minecraftservices.com/minecraft/profile", true},
        {nullptr, "HTTPS://elsewhere.example/x", true},
        {nullptr, "http://api.minecraftservices.com/minecraft/profile", false},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123/minecraft/profile", true},
        {"http://127.9.0.4:8123/", "http://127.9.0.4:8123/x", true},
        {"http://[::1]:8123", "http://[::1]:8123/x", true},
        {"http://localhost:8123", "http://localhost:8123/x", true},
        {"http://localhost", "http://localhost/x", true},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8124/x", false},       // not under the override
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123", false},
        {"http://example.org", "http://example.org/x", false},
        {"http://127.0.0.1.example.org", "http://127.0.0.1.example.org/x", false},
        {"http://127.0.0.1:80@example.org", "http://127.0.0.1:80@example.org/x", false},
        {"http://localhost:80@example.org", "http://localhost:80@example.org/x", false},
        {"http://[::1]evil.example", "http://[::1]evil.example/x", false},
        {"http://localhost.example.org", "http://localhost.example.org/x", false},
    };
    for (const auto& c : cases) {
        if (c.override_base) ::setenv("QUARVEN_URL_MINECRAFT_SERVICES", c.override_base, 1);
        else ::unsetenv("QUARVEN_URL_MINECRAFT_SERVICES");
        EXPECT_EQ(endpoints::secure_address(c.url), c.secure) << c.url;
    }
    ::unsetenv("QUARVEN_URL_MINECRAFT_SERVICES");
}

TEST(Endpoints, HostNames) {
    EXPECT_EQ(endpoints::host(endpoints::XBOX_USER_AUTH), "user.auth.xboxlive.com");
    EXPECT_EQ(endpoints::host(endpoints::MINECRAFT_SERVICES), "api.minecraftservices.com");
    // Port and path are dropped, while an IPv6 address keeps its brackets and a name its capitals.
    const std::pair<const char*, const char*> overrides[] = {
        {"http://127.0.0.3:4000", "127.0.0.3"}, {"http://[::1]:4000/base", "[::1]"}, {"https://Host.Example/", "Host.Example"}};
    for (const auto& [base, host] : overrides) {
        ::setenv("QUARVEN_URL_XBOX_USER_AUTH", base, 1);
        EXPECT_EQ(endpoints::host(endpoints::XBOX_USER_AUTH), host) << base;
    }
    ::unsetenv("QUARVEN_URL_XBOX_USER_AUTH");
}

}  // namespace
