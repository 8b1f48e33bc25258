/*
 * Fills a fake Modrinth API with projects, versions, a hash and a file, then queries it over HTTP
 * and compares the answers as parsed JSON. The fake redirects the program's Modrinth endpoint to
 * itself for its lifetime, so the inner scope must end before the variable is checked again.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>

#include "core/endpoints.hpp"
#include "support/modrinth_fake.hpp"

namespace {

httplib::Result get_from(const fake::Server& s, const std::string& target) {
    httplib::Client c(s.host(), s.port());
    c.set_read_timeout(5, 0);
    return c.Get(target);
}

TEST(ModrinthFake, AnswersFromItsDataWhileItPointsTheEndpointAtItself) {
    ::unsetenv("QUARVEN_URL_MODRINTH");
    {
        fake::Modrinth m;
        EXPECT_EQ(endpoints::url(endpoints::MODRINTH, "/v2"), m.api(""));
        m.add_project({{"id", "P1"}, {"slug", "one"}});
        m.add_project({{"id", "P2"}, {"slug", "two"}});
        // "c" states neither loaders nor game versions, so no filter below drops it.
        m.add_versions("one", {{{"id", "a"}, {"loaders", {"forge"}}},
                               {{"id", "b"}, {"loaders", {"fabric"}}, {"game_versions", {"1.20.1"}}},
                               {{"id", "c"}}});
        m.add_hash("h1", {{"id", "a"}, {"project_id", "P1"}});
        const auto file = m.add_file("mods/x.jar", "jar bytes");
        const auto& s = m.server();

        // The ids decode to ["two","P1","none"]: slugs and ids both match, the answer keeps the
        // asked order, and the unknown one is left out.
        EXPECT_EQ(Json::parse(get_from(s, "/v2/projects?ids=%5B%22two%22%2C%22P1%22%2C%22none%22%5D")->body),
                  Json::parse(R"([{"id":"P2","slug":"two"},{"id":"P1","slug":"one"}])"));
        EXPECT_EQ(Json::parse(get_from(s, "/v2/project/one/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.20.1%22%5D")->body),
                  Json::parse(R"([{"id":"b","loaders":["fabric"],"game_versions":["1.20.1"]},{"id":"c"}])"));
        // "b" has the right loader but only game version 1.20.1, so both filters must match.
        EXPECT_EQ(Json::parse(get_from(s, "/v2/project/one/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21%22%5D")->body),
                  Json::parse(R"([{"id":"c"}])"));
        EXPECT_EQ(get_from(s, "/v2/project/unknown/version?loaders=%5B%5D")->status, 404);

        httplib::Client c(s.host(), s.port());
        // The unknown "h2" is missing from the answer instead of being null.
        EXPECT_EQ(Json::parse(c.Post("/v2/version_files", R"({"hashes":["h1","h2"],"algorithm":"sha512"})", "application/json")->body),
                  Json::parse(R"({"h1":{"id":"a","project_id":"P1"}})"));

        ASSERT_TRUE(file.starts_with(s.url()));
        // add_file gives a full URL; cutting off the server's own URL leaves the path the client
        // needs.
        EXPECT_EQ(get_from(s, file.substr(s.url().size()))->body, "jar bytes");
    }
    EXPECT_EQ(std::getenv("QUARVEN_URL_MODRINTH"), nullptr) << "the endpoint is given back";
}

}  // namespace
