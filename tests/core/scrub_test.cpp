#include <gtest/gtest.h>

#include <optional>

#include "core/scrub.hpp"

namespace {

struct ScrubCase {
    std::optional<std::string> home;
    std::string in, out;
};

TEST(Scrub, UserNamesInPaths) {
    const ScrubCase cases[] = {
        {"/Users/Alice", "/users/alice/x and /USERS/ALICE", "~/x and ~"},
        {"/home/carl/", "cd /home/carl/.config; ls /home/carlos", "cd ~/.config; ls ~os"},
        {"C:\\Users\\Bob", "C:\\Users\\Bob\\AppData C:/users/bob/x", "~\\AppData ~/x"},
        {"C:\\Users\\Bob", R"({"path": "C:\\Users\\Bob\\AppData"})", R"({"path": "~\\AppData"})"},
        {std::nullopt, R"({"path": "C:\\Users\\Bob\\AppData"})", R"({"path": "C:\\Users\\~\\AppData"})"},
        {std::nullopt, "d:/USERS/frank/x and E:\\users\\gina", "d:/USERS/~/x and E:\\users\\~"},
        {std::nullopt, "/Users/eve/Library and '/home/dan/x'", "/Users/~/Library and '/home/~/x'"},
        {std::nullopt, "xx/home/carl and ./home/carl and a:/home/carl", "xx/home/carl and ./home/carl and a:/home/carl"},
        {"/", "/home/zed/a", "/home/~/a"},
        {"C:\\", "C:\\Users\\Zoe\\a", "C:\\Users\\~\\a"},
        {"/opt", "/opt/x", "~/x"},
        {"/op", "/op/x", "/op/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrub::user_names(c.in, c.home), c.out) << c.in;
}

TEST(Scrub, Secrets) {
    const std::pair<std::string, std::string> cases[] = {
        {"java --accessToken abc.def-123 --version 1.21", "java --accessToken <token> --version 1.21"},
        {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4eXoifQ.c2lnbmF0dXJl end", "jwt <token> end"},
        {"session token:abcdef:0123-abcd-ef", "session token:<token>"},
        {R"({"refresh_token": "M.C123_BAY.0.U.-abcdefghijkl"})", R"({"refresh_token": "<token>"})"},
        {"Authorization: Bearer=0123456789abcdef0123", "Authorization: Bearer=<token>"},
        {"xsts token = ABCDEFGHIJKLMNOP", "xsts token = <token>"},
        {"session=short", "session=short"},
        {"player 069a79f4-44e9-4726-a5be-fca90e38aaf5 joined", "player <uuid> joined"},
        {"id 069a79f444e94726a5befca90e38aaf5.", "id <uuid>."},
        {"sha1 2c26b46b68ffc68ff99b453c1d30413413422d70", "sha1 2c26b46b68ffc68ff99b453c1d30413413422d70"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(scrub::secrets(in), out) << in;
}

TEST(Scrub, SupportLogs) {
    const std::pair<std::string, std::string> cases[] = {
        {"--username Steve --accessToken abc", "--username <player> --accessToken <token>"},
        {"[main/INFO]: Setting user: Steve", "[main/INFO]: Setting user: <player>"},
        {"C:\\\\Users\\\\Bob\\\\x and C:/Users/Bob/y", "C:\\\\Users\\\\<you>\\\\x and C:/Users/<you>/y"},
        {"/home/carl/x and /Users/eve/y", "/home/<you>/x and /Users/<you>/y"},
        {"uuid 069a79f4-44e9-4726-a5be-fca90e38aaf5", "uuid <uuid>"},
        // Addresses with a port: the address goes, the port stays.
        {"Steve[/98.118.154.215:64628] logged in", "Steve[/<ip>:64628] logged in"},
        {"Connecting to 10.0.0.2:25565.", "Connecting to <ip>:25565."},
        {"from [2001:db8::7]:25565 and [::1]:4000", "from [<ip>]:25565 and [<ip>]:4000"},
        {"peer /0:0:0:0:0:0:0:1%lo:51234 left", "peer /<ip>:51234 left"},
        // Not addresses: versions, octets above 255, times, no port.
        {"forge-14.23.5.2860:x 1.12.2:y 300.1.1.1:80", "forge-14.23.5.2860:x 1.12.2:y 300.1.1.1:80"},
        {"[12:34:56]:42 [Server thread/INFO]", "[12:34:56]:42 [Server thread/INFO]"},
        {"Connecting to 98.118.154.215, 25565", "Connecting to 98.118.154.215, 25565"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(scrub::support_log(in), out) << in;
}

}  // namespace
