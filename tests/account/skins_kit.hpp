// What the skin tests share: PNG headers of any size, a signed-in player on the sign-in fakes,
// the texture host, and a wall clock held still.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "account/auth_kit.hpp"
#include "account/skins.hpp"
#include "core/paths.hpp"
#include "core/timing.hpp"
#include "support/testkit.hpp"
#include "support/textures_fake.hpp"

namespace skinkit {

namespace fs = std::filesystem;

// A PNG signature and header chunk for width x height, then `fill` bytes up to `size`. Images
// with another `fill` are other images.
inline std::string png(std::uint32_t width, std::uint32_t height, std::size_t size = 64, char fill = 'x') {
    std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (const std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
    if (out.size() < size) out.append(size - out.size(), fill);
    return out;
}
inline std::string skin(char fill = 'x') {
    return png(64, 64, 64, fill);
}

// The file name the library gives an image.
inline std::string name_of(const std::string& bytes) {
    return testkit::sha1(bytes).substr(0, 16) + ".png";
}

inline constexpr const char* NOT_PNG = "That file isn't a PNG image.";

// 2030-01-01T00:00:00Z.
inline constexpr std::int64_t START_MS = 1'893'456'000'000;

// A player signed in earlier whose session the first request makes.
struct Player : ::testing::Test, authkit::Fixture {
    std::shared_ptr<std::atomic<std::int64_t>> wall = std::make_shared<std::atomic<std::int64_t>>(START_MS);

    Player() {
        timing::set_wall_clock([w = wall] { return timing::Wall::time_point(std::chrono::milliseconds(w->load())); });
        sign_in_earlier();
    }
    ~Player() { timing::set_wall_clock({}); }

    fake::Server& minecraft() { return fake.minecraft; }
    // The requests to a path of the Minecraft services.
    std::vector<fake::Request> sent(const std::string& path) const { return fake.minecraft.requests(path); }
    // The profile with these skins and no capes.
    void wears(Json skins) {
        Json p = fake.profile();
        p["skins"] = std::move(skins);
        fake.set_profile(p);
    }
    static fs::path library_json() { return paths::data_dir() / "skins" / "skins.json"; }
};

}  // namespace skinkit
