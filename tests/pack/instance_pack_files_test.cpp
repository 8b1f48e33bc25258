// The file and address helpers pack export and import share.
#include <gtest/gtest.h>

#include "net/net_hash.hpp"
#include "pack/instance_pack_read.hpp"
#include "support/curseforge_fake.hpp"
#include "support/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Covers the helpers that take the host out of a download address, decide whether it may be
// fetched from, hash a file twice over and name its .part neighbour. url_host answers for https
// addresses only and lower-cases what it returns; host_allowed relies on that, so the two are
// called in this order. The hash tests compare fixed digests of a short file, then check a large
// one against other hashing code.
TEST(PackFiles, HostsOfHttpsAddressesAndTheSevenAllowed) {
    using Host = std::optional<std::string>;
    // Letter case, a port and trailing dots don't matter, but the host must match whole:
    // api.github.com fails although github.com passes, and so does github.com.evil.test.
    const std::tuple<std::string, Host, bool> cases[] = {
        {"https://CDN.MODRINTH.COM./data/x", "cdn.modrinth.com", true},
        {"HTTPS://github.com/a/b", "github.com", true},
        {"https://raw.githubusercontent.com/a", "raw.githubusercontent.com", true},
        {"https://gitlab.com:443/a", "gitlab.com", true},
        {"https://edge.forgecdn.net/files/1", "edge.forgecdn.net", true},
        {"https://mediafilez.forgecdn.net../f", "mediafilez.forgecdn.net", true},
        {"https://forgecdn.net/f", "forgecdn.net", false},
        {"https://api.github.com/a", "api.github.com", false},
        {"https://github.com.evil.test/a", "github.com.evil.test", false},
        {"https://127.0.0.1/a", "127.0.0.1", false},
        {"https://[::1]/a", "[::1]", false},
        {"http://cdn.modrinth.com/data/x", std::nullopt, false},
        {"ftp://github.com/a", std::nullopt, false},
        {"cdn.modrinth.com/data/x", std::nullopt, false},
        {"https://", std::nullopt, false},
    };
    for (const auto& [url, host, allowed] : cases) {
        EXPECT_EQ(instance_pack::url_host(url), host) << url;
        // Testing host first keeps an empty optional from being dereferenced; an address without a
        // host counts as not allowed.
        EXPECT_EQ(host && instance_pack::host_allowed(*host), allowed) << url;
    }
    EXPECT_FALSE(instance_pack::host_allowed("CDN.MODRINTH.COM")) << "hosts come lower-cased from url_host";
}

TEST(PackFiles, TheCurseForgeHostsFollowItsCdn) {
    fake::CurseForgeCdn cdn;
    const auto host = instance_pack::url_host(cdn.add_file("a.jar", "a"));
    ASSERT_EQ(host, "media.cdn.test");
    EXPECT_TRUE(instance_pack::host_allowed(*host));
    EXPECT_TRUE(instance_pack::host_allowed("edge.cdn.test"));
    // The fake CDN's hosts are matched whole too, so a longer name that merely begins with one
    // fails.
    EXPECT_FALSE(instance_pack::host_allowed("media.cdn.test.evil"));
    EXPECT_FALSE(instance_pack::host_allowed("media.forgecdn.net"));
}

TEST(PackFiles, BothDigestsInOnePass) {
    const fs::path root = testkit::temp_root();
    testkit::write_file(root / "abc", "abc");
    EXPECT_EQ(instance_pack::hash_file(root / "abc"),
              (std::pair<std::string, std::string>{
                  "a9993e364706816aba3e25717850c26c9cd0d89d",
                  "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"}));
    // Running numbers make content that doesn't repeat in blocks, so a chunk skipped, read twice
    // or swapped would change the digest.
    std::string big;
    for (int i = 0; big.size() < 700'000; ++i) big += std::to_string(i);
    testkit::write_file(root / "big", big);
    const auto [sha1, sha512] = instance_pack::hash_file(root / "big");
    EXPECT_EQ(sha1, testkit::sha1(big));
    EXPECT_EQ(sha512, net::hash_file(root / "big", net::HashKind::Sha512));
    // A file that can't be opened throws; no empty digests come back.
    EXPECT_THROW(instance_pack::hash_file(root / "missing"), std::system_error);
}

TEST(PackFiles, ThePartName) {
    // The suffix goes after the whole name, keeping .mrpack, and a name without an extension gets
    // it too.
    EXPECT_EQ(instance_pack::part_of("/data/packs/My Pack.mrpack"), fs::path("/data/packs/My Pack.mrpack.part"));
    EXPECT_EQ(instance_pack::part_of("a"), fs::path("a.part"));
}

}  // namespace
