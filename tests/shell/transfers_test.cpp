// Files through the browser bridge, over real HTTP: a picked file sent into a private
// temporary file of the data folder and refused with its command's sentences, one file at a
// time, and a saved file leaving once as a download.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include "account/skins.hpp"
#include "core/jsonutil_value.hpp"
#include "core/paths.hpp"
#include "shell/bridge.hpp"
#include "shell/transfers.hpp"
#include "support/png_writer.hpp"
#include "support/testkit.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace transfers = shell::transfers;

// A running bridge and a client for each test. Members are initialised in the order they stand,
// and that order is needed: the bridge is built on ctx, and start() has run by the time the client
// asks for the port. The sweeps in the constructor and destructor bodies therefore both happen
// while the bridge exists, and keep one test's files from the next.
struct TransferTest : ::testing::Test {
    TransferTest() { transfers::sweep(); }
    ~TransferTest() override { transfers::sweep(); }

    shell::ShellContext ctx = shell::build_shell_context();
    shell::Bridge bridge{ctx};
    std::string address = bridge.start();
    httplib::Client client{"127.0.0.1", bridge.port()};

    httplib::Headers token() const { return {{"X-Quarven-Token", bridge.token()}}; }
    // Sends a command as the page does. A lost connection or a status other than 200 becomes the
    // JSON string "no answer", which equals none of the expected objects; a command's own refusal
    // arrives with status 200 as {"error": ...}.
    Json call(const std::string& cmd, Json args = Json::object()) {
        auto res = client.Post("/invoke", token(), Json{{"cmd", cmd}, {"args", std::move(args)}}.dump(), "application/json");
        if (!res || res->status != 200) return Json("no answer");
        return jsonutil::parse(res->body);
    }
    // First half of an upload: announces kind, name and size, and gets the id under which send()
    // delivers the body.
    Json begin(const std::string& kind, const std::string& name, std::uint64_t size) {
        return call("plugin:browser|upload", {{"kind", kind}, {"name", name}, {"size", size}});
    }
    // The headers are left to the caller, so a test can also send without the key.
    httplib::Result send(const std::string& id, const std::string& body, httplib::Headers headers) {
        return client.Post(("/upload/" + id).c_str(), headers, body, "application/octet-stream");
    }
    // The files left anywhere under the uploads folder.
    static std::vector<std::string> left() {
        std::vector<std::string> out;
        std::error_code ec;
        // The error code keeps a missing uploads folder from throwing: the walk ends at once and
        // the list is empty.
        for (auto it = fs::recursive_directory_iterator(transfers::uploads_dir(), ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file()) out.push_back(it->path().filename().string());
        return out;
    }
};

std::string skin() {
    // 64 by 64 pixels of four bytes, 16384 bytes in all, each of them 180.
    return pngw::rgba(64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 180));
}

TEST_F(TransferTest, APickedFileLandsPrivatelyUnderItsNameAndGoesWhenReleased) {
    const std::string png = skin();
    // A Windows path as the name: its folders must be dropped, leaving "My skin.png" below the
    // folder named by the id.
    const Json begun = begin("skin", "C:\\Users\\alex\\My skin.png", png.size());
    ASSERT_TRUE(begun.contains("ok")) << begun;
    const std::string id = begun["ok"]["id"];

    auto res = send(id, png, token());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const fs::path path = jsonutil::parse(res->body)["ok"].get<std::string>();
    EXPECT_EQ(path, transfers::uploads_dir() / id / "My skin.png");
    EXPECT_EQ(testkit::read_file(path), png);
    // The file is 0600 and both folders above it 0700, so other users of the machine can neither
    // read it nor list it.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(transfers::uploads_dir()).permissions(), fs::perms::owner_all);
    // The command reads it as a picked file.
    EXPECT_EQ(call("read_png_base64", {{"path", path.string()}})["ok"].get<std::string>().size(), (png.size() + 2) / 3 * 4);

    EXPECT_EQ(send(id, png, token())->status, 409) << "an id takes one body";
    // A path that climbs out of the uploads folder gets the same empty ok as a real release, so
    // the answer alone doesn't tell whether something was removed.
    EXPECT_EQ(call("plugin:browser|release", {{"path", (transfers::uploads_dir() / "../config.json").string()}}),
              Json({{"ok", nullptr}}));
    EXPECT_EQ(call("plugin:browser|release", {{"path", path.string()}}), Json({{"ok", nullptr}}));
    // The folder made for the id goes together with its file.
    EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST_F(TransferTest, FilesAreRefusedWithTheirCommandsSentencesAndNothingHalfIsLeft) {
    // Refused before a byte is sent: the size each kind's command allows.
    const std::tuple<std::string, std::uint64_t, std::string> early[] = {
        {"skin", skins::MAX_SKIN_BYTES + 1, "That file is too large to be a skin."},
        {"serverIcon", 262'145, "A server icon can be at most 256 KB."},
        {"pack", std::uint64_t{1} << 60, "There isn't enough free space in the launcher's folder for that file."},
        {"script", 10, "That kind of file can't be sent to the launcher."},
    };
    for (const auto& [kind, size, sentence] : early) EXPECT_EQ(begin(kind, "a.png", size), Json({{"error", sentence}})) << kind;

    // A text file named .png, sent whole, then refused as its command refuses it.
    const std::string text = "this is no picture, whatever its name says";
    for (const std::string kind : {"skin", "serverIcon"}) {
        // The second kind gets an id although the first was just refused, so a refused file also
        // gives up the one upload place.
        const std::string id = begin(kind, "fake.png", text.size())["ok"]["id"];
        auto res = send(id, text, token());
        ASSERT_TRUE(res);
        // 422 means that the body arrived whole and its content was refused, unlike the 403 and
        // 409 below.
        EXPECT_EQ(res->status, 422);
        EXPECT_EQ(jsonutil::parse(res->body), Json({{"error", "That file isn't a PNG image."}})) << kind;
    }

    // Without the key, or with another length than was announced.
    const std::string id = begin("skin", "s.png", 100)["ok"]["id"];
    EXPECT_EQ(send(id, std::string(100, 'x'), {})->status, 403);
    // One byte more than the announced 100 is enough for a refusal.
    auto longer = send(id, std::string(101, 'x'), token());
    EXPECT_EQ(longer->status, 409);
    EXPECT_EQ(jsonutil::parse(longer->body)["error"], "That file wasn't sent the way the launcher expected. Pick it again.");
    EXPECT_EQ(left(), std::vector<std::string>{});
}

TEST_F(TransferTest, OneFileAtATimeAndOneBrokenOffGivesItsPlaceUp) {
    // The place is taken by the announcement itself: the second begin is refused before a byte of
    // the first file was sent.
    const std::string first = begin("pack", "big.mrpack", 200'000)["ok"]["id"];
    EXPECT_EQ(begin("pack", "other.zip", 10),
              Json({{"error", "Another file is still being sent to the launcher. Wait until it's there, then try again."}}));

    // Half of the first, then the connection goes.
    {
        // A plain socket, because the HTTP client would send its body whole. The head promises
        // 200000 bytes and only 100000 follow, so the bridge is left waiting for the rest.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(bridge.port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const std::string head = fmt::format(
            "POST /upload/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Quarven-Token: {}\r\nContent-Length: 200000\r\n\r\n", first,
            bridge.port(), bridge.token());
        const std::string half = head + std::string(100'000, 'z');
        // MSG_NOSIGNAL turns a connection closed by the other side into a failed check; without it
        // SIGPIPE would end the whole test program.
        ASSERT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
        // Waits until the upload has visibly begun. Closing the socket sooner could end the
        // connection before there is a part to clean up.
        EXPECT_TRUE(testkit::eventually([] { return fs::exists(transfers::uploads_dir()) && !fs::is_empty(transfers::uploads_dir()); }));
        EXPECT_EQ(begin("pack", "other.zip", 10)["error"], "Another file is still being sent to the launcher. Wait until it's there, then try again.");
        ::close(fd);
    }
    // The bridge notices the closed connection in its own time, so this polls. The uploads folder
    // itself stays; only its contents go.
    EXPECT_TRUE(testkit::eventually([] { return fs::is_empty(transfers::uploads_dir()); })) << "the part is removed";
    const Json next = begin("pack", "other.zip", 10);
    EXPECT_TRUE(next.contains("ok")) << next;
}

TEST_F(TransferTest, ASavedFileLeavesOnceAsADownloadUnderItsName) {
    const Json target = call("plugin:browser|save_target", {{"name", "Sky: Part 2.zip"}});
    ASSERT_TRUE(target.contains("ok")) << target;
    const fs::path path = target["ok"].get<std::string>();
    // The file lies one folder below downloads_dir(), so equal names from two saves needn't meet.
    // The colon and spaces of the name are kept.
    EXPECT_EQ(path.parent_path().parent_path(), transfers::downloads_dir());
    EXPECT_EQ(path.filename(), "Sky: Part 2.zip");
    // Larger than one piece of the answer, so it goes out in several.
    std::string bytes(3'000'000, '\0');
    // The values repeat every 251 bytes (0, 7, 14, and at index 36, 252 % 251 = 1). 251 is prime,
    // so pieces of a round size that are lost or swapped don't line up with the pattern and change
    // the content.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    testkit::write_file(path, bytes);

    // Only a file under a handed-out target can be offered; any other file of the data folder is
    // refused, so a download can't carry it out.
    EXPECT_EQ(call("plugin:browser|offer", {{"path", (paths::data_dir() / "config.json").string()}}),
              Json({{"error", "That file wasn't saved for a download."}}));
    const Json offered = call("plugin:browser|offer", {{"path", path.string()}});
    ASSERT_TRUE(offered.contains("ok")) << offered;
    EXPECT_EQ(offered["ok"]["name"], "Sky: Part 2.zip");
    const std::string url = offered["ok"]["url"];
    // Compares the whole text, so a further field in the answer would fail as well.
    EXPECT_EQ(offered["ok"].dump(), Json({{"url", url}, {"name", "Sky: Part 2.zip"}}).dump());

    auto without = client.Get(url.c_str());
    ASSERT_TRUE(without);
    EXPECT_EQ(without->status, 403);
    EXPECT_EQ(without->body, "This download needs the launcher's key. Save the file again from the launcher's page.");
    EXPECT_TRUE(fs::exists(path)) << "a refused request takes nothing";

    // A browser that follows a link can't add the X-Quarven-Token header, so the key comes as a
    // cookie here.
    auto got = client.Get(url.c_str(), {{"Cookie", "quarven_token=" + bridge.token()}});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not three million bytes.
    EXPECT_TRUE(got->body == bytes) << got->body.size();
    // (The client decodes the header's escapes, so its UTF-8 form reads as the name too.)
    EXPECT_EQ(got->get_header_value("Content-Disposition"), "attachment; filename=\"Sky: Part 2.zip\"; filename*=UTF-8''Sky: Part 2.zip");
    EXPECT_FALSE(fs::exists(path.parent_path())) << "the file leaves the data folder";

    // The key in the query is accepted too: the answer is 410 for a spent download, not the 403 of
    // a missing key.
    auto again = client.Get((url + "?token=" + bridge.token()).c_str());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 410);
    EXPECT_EQ(again->body, "This download was already taken, or never offered. Save the file again from the launcher's page.");
}

TEST(TransferNames, TheBrowsersNameBecomesOneSafeComponent) {
    // Names are cut at 200 bytes, which can cost the extension: 300 n's and ".zip" become 200 n's.
    // A cut never splits a character: after 199 n's the two-byte é would end at byte 201, so it
    // goes whole. The control-character literals are written in pieces because "\x01b" would be
    // read as the single escape \x1b.
    const std::pair<std::string, std::string> cases[] = {
        {"skin.png", "skin.png"},
        {"C:\\Users\\a\\skin.png", "skin.png"},
        {"../../etc/passwd", "passwd"},
        {"..", "file"},
        {"  \t ", "file"},
        {"a\x01" "b\x7f" "c.zip", "abc.zip"},
        {std::string(300, 'n') + ".zip", std::string(200, 'n')},
        {std::string(199, 'n') + "\xc3\xa9" "x", std::string(199, 'n')},
    };
    for (const auto& [given, name] : cases) EXPECT_EQ(transfers::file_name_of(given), name) << given;
}

}  // namespace
