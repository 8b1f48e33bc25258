// The self-updater against the launcher-service fake: the feed, the download with its
// progress, minisign signatures made at test time, and the install by one rename.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base64.hpp"
#include "desktop/selfupdate.hpp"
#include "shell/page_link.hpp"
#include "shell/updater.hpp"
#include "support/calls.hpp"
#include "support/launcher_fake.hpp"
#include "support/log_lines.hpp"
#include "support/testkit.hpp"
#include "support/update_signing.hpp"

namespace {

namespace fs = std::filesystem;
using UpdaterEvent = shell::DownloadEvent;

// Runs f and gives back the text of what it threw. An empty string stands for success, which is
// how the callers read it.
std::string updater_failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A pretend installation: a folder holding only the program file, a fresh signing key and a fake
// service. The folder is declared before the target because the target's path is built from it.
struct UpdaterTest : ::testing::Test {
    fake::LauncherService service;
    testkit::SigningKey key = testkit::make_signing_key(testkit::temp_root());
    fs::path folder = testkit::temp_root() / "app";
    fs::path target = folder / "quarven-launcher";

    UpdaterTest() {
        testkit::write_file(target, "old program");
        // 0751 is an unusual mode on purpose: an install that gave the new file a default mode
        // instead of the old one's would be caught.
        fs::permissions(target, static_cast<fs::perms>(0751));
    }
    // Builds an updater that believes it is version 0.7.32 installed at the target. The key, the
    // size cap and the function that fetches the package can be replaced, so a test can provoke a
    // refusal without a huge file or a special server.
    shell::Updater updater(std::string public_key, std::uint64_t cap = shell::MAX_PACKAGE_BYTES,
                           shell::UpdateGet get = selfupdate::net_get()) const {
        shell::UpdaterSettings s = shell::updater_settings();
        s.publicKey = std::move(public_key);
        return shell::Updater(s, "0.7.32", {target, "linux-x86_64"}, std::move(get), cap);
    }
    shell::Updater updater() const { return updater(key.public_b64); }
    // Directory order isn't fixed, so the callers compare the list only when one name is expected,
    // or look at its size.
    std::vector<std::string> folder_names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        return out;
    }
};

// Base64 of a signature file whose line `line` (0-based) has one byte changed, inside its
// Base64 payload when it has one.
std::string updater_tampered(const std::string& sig, std::size_t line, std::size_t at) {
    // Splits the text at line feeds and keeps a last line that has none. The result ends each line
    // with one, so apart from the changed byte only the closing line feed may differ.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto nl = sig.find('\n'); nl != std::string::npos; nl = sig.find('\n', start)) {
        lines.push_back(sig.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < sig.size()) lines.push_back(sig.substr(start));
    // Comment lines hold blanks and a colon and so don't decode; those are changed as plain text.
    // Signature lines are decoded first, so that `at` counts raw bytes and the line stays valid
    // Base64: the refusal then comes from the signature and not from its spelling.
    auto raw = base64::decode(lines[line]);
    if (raw) {
        (*raw)[at] ^= 0x01;
        lines[line] = base64::encode(*raw);
    } else {
        lines[line][at] ^= 0x01;
    }
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST_F(UpdaterTest, OnlyAPackageSignedWithTheConfiguredKeyIsInstalled) {
    const std::string bytes = "new program";
    const fs::path signed_file = testkit::temp_root() / "signed";
    testkit::write_file(signed_file, bytes);
    const std::string prehashed = testkit::minisign(key, signed_file);
    // Minisign has two forms: the current one signs a hash of the file, the legacy one signs the
    // file itself. Both must be accepted.
    const std::string legacy = testkit::minisign(key, signed_file, true);
    ASSERT_NE(prehashed.find("\n"), std::string::npos);

    const auto other = testkit::make_signing_key(testkit::temp_root());
    // The other key's public key carrying this key's id.
    auto other_raw = *base64::decode(testkit::read_file(other.pub).substr(testkit::read_file(other.pub).find('\n') + 1, 56));
    // The second line of a .pub file is 56 Base64 characters, 56 / 4 * 3 = 42 bytes: two for the
    // algorithm, eight for the key id, 32 for the key.
    const auto own_raw = *base64::decode(testkit::read_file(key.pub).substr(testkit::read_file(key.pub).find('\n') + 1, 56));
    // Bytes 2 to 9 are the key id. With this key's id on the other key, a check that compared ids
    // alone would let the package through.
    other_raw.replace(2, 8, own_raw.substr(2, 8));
    // The setting holds the whole .pub text in Base64 once more, so the changed key is wrapped
    // twice.
    const std::string same_id = base64::encode("untrusted comment: x\n" + base64::encode(other_raw) + "\n");

    struct Case {
        const char* name;
        std::string package;
        std::string signature;  // Base64 of the .minisig, as the feed carries it
        std::string public_key;
        bool installs;
    };
    const Case cases[] = {
        {"prehashed", bytes, base64::encode(prehashed), key.public_b64, true},
        {"legacy", bytes, base64::encode(legacy), key.public_b64, true},
        {"package changed", "new progran", base64::encode(prehashed), key.public_b64, false},
        {"signature changed", bytes, base64::encode(updater_tampered(prehashed, 1, 40)), key.public_b64, false},
        {"trusted comment changed", bytes, base64::encode(updater_tampered(prehashed, 2, 20)), key.public_b64, false},
        {"global signature changed", bytes, base64::encode(updater_tampered(prehashed, 3, 5)), key.public_b64, false},
        {"another key", bytes, base64::encode(prehashed), other.public_b64, false},
        {"another key, same id", bytes, base64::encode(prehashed), same_id, false},
        {"truncated", bytes, base64::encode(prehashed.substr(0, prehashed.size() / 2)), key.public_b64, false},
        {"not Base64", bytes, "not*base64", key.public_b64, false},
        {"no key configured", bytes, base64::encode(prehashed), "", false},
    };
    for (const auto& c : cases) {
        const fs::path package = folder / "package";
        testkit::write_file(package, c.package);
        // Only the version and the signature are filled in, since the package is already on the
        // disk.
        const shell::Offer offer{"0.8.0", "", "", "", c.signature};
        const std::string failure = updater_failure([&] { updater(c.public_key).install(offer, package); });
        EXPECT_EQ(failure.empty(), c.installs) << c.name << ": " << failure;
        EXPECT_EQ(testkit::read_file(target), c.installs ? bytes : "old program") << c.name;
        // A case that installs has replaced the program, so it is put back and the package cleared
        // away; otherwise the next case would start from this one's result.
        testkit::write_file(target, "old program");
        fs::remove(package);
    }
}

TEST_F(UpdaterTest, TheFeedOffersEveryOtherVersionAndRefusesWhatCantBeTrusted) {
    // No update: 204, or the running version.
    service.server.on("GET", "/v1/launcher/latest", fake::Reply::status_only(204));
    EXPECT_FALSE(updater().check());
    // The placeholder in the endpoint was filled with the running version.
    EXPECT_EQ(service.server.requests("/v1/launcher/latest").back().query.at("current"), "0.7.32");
    testkit::serve_update(service.server, key, "0.7.32", "x");
    EXPECT_FALSE(updater().check());

    // An offer needs a different version, not a higher one: 0.7.31 is older, and 0.7.32+1 differs
    // only in its build part. The service can therefore also lead users back to an earlier
    // release.
    for (const char* version : {"0.7.31", "0.7.32+1"}) {
        testkit::serve_update(service.server, key, version, "x");
        const auto offer = updater().check();
        ASSERT_TRUE(offer) << version;
        EXPECT_EQ(offer->version, version);
        EXPECT_EQ(offer->date, "2026-12-01T10:00:00Z");
        EXPECT_EQ(offer->notes, "Fixes");
        EXPECT_EQ(offer->url, service.server.url_of("/updates/package"));
    }

    const Json feed = {{"version", "0.8.0"},
                       {"platforms", {{"linux-x86_64", {{"url", "http://127.0.0.9:9/p"}, {"signature", "c2ln"}}}}}};
    struct Case {
        const char* name;
        fake::Reply reply;
        std::string failure;
    };
    Json other_platform = feed;
    // The same package listed under the AppImage key alone. The platform's name must match whole,
    // so a plain installation isn't given an AppImage.
    other_platform["platforms"] = {{"linux-x86_64-appimage", feed["platforms"]["linux-x86_64"]}};
    // The oversized feed is 65537 blanks, one byte over the limit, and is refused for its size
    // before anyone tries to read it as JSON.
    const Case cases[] = {
        {"http package off the override", fake::Reply::json(feed), "The launcher update isn't at a secure address."},
        {"no package for this platform", fake::Reply::json(other_platform),
         "Quarven Launcher 0.8.0 has no package for this system."},
        {"over 64 KiB", fake::Reply::text(std::string(64 * 1024 + 1, ' ')), "The launcher's update feed sent too much."},
        {"500", fake::Reply::status_only(500), "The launcher's update feed answered with an error (500)."},
        {"not JSON", fake::Reply::text("{"), "The launcher's update feed sent something unreadable."},
    };
    for (const auto& c : cases) {
        service.server.on("GET", "/v1/launcher/latest", c.reply);
        EXPECT_EQ(updater_failure([&] { updater().check(); }), c.failure) << c.name;
    }
}

TEST_F(UpdaterTest, ADownloadReportsItsProgressAndStaysWithinTheCap) {
    const std::string bytes(300 * 1024, 'u');
    testkit::serve_update(service.server, key, "0.8.0", bytes);
    const auto offer = *updater().check();
    std::vector<UpdaterEvent> events;
    const fs::path package = updater().download(offer, [&](const UpdaterEvent& e) { events.push_back(e); });
    EXPECT_EQ(testkit::read_file(package), bytes);
    // The package is written beside the program because a rename replaces a file in one step only
    // within one file system.
    EXPECT_EQ(package.parent_path(), folder);
    EXPECT_EQ(fs::status(package).permissions(), fs::perms::owner_all);
    // Started, at least one piece and finished. The loop below relies on this when it leaves out
    // the first and the last event.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, UpdaterEvent::Kind::started);
    EXPECT_EQ(events.front().contentLength, bytes.size());
    EXPECT_EQ(events.back().kind, UpdaterEvent::Kind::finished);
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, UpdaterEvent::Kind::progress);
        sum += events[i].chunkLength;
    }
    EXPECT_EQ(sum, bytes.size());

    // Over the cap: refused, and nothing is left beside the target.
    fs::remove(package);
    // The service names 307200 bytes against a cap of 1000. The empty callback shows that a
    // download may also run without a listener.
    EXPECT_EQ(updater_failure([&] { updater(key.public_b64, 1000).download(offer, {}); }),
              "The launcher update is too large.");
    // The same when the answer names no length and the body runs over.
    const shell::UpdateGet unsized = [](const std::string&, const auto& on_head, const auto& on_piece) {
        // No length is named, so the cap can't be applied at the head and the transfer has to go
        // on.
        if (!on_head(200, std::nullopt)) return;
        // The first 600 bytes fit under 1000 and the second piece makes 1200, so the refusal must
        // come from counting what arrives.
        for (int i = 0; i < 3 && on_piece(std::string(600, 'u')); ++i) {
        }
    };
    std::vector<UpdaterEvent> unsized_events;
    EXPECT_EQ(updater_failure([&] {
                  updater(key.public_b64, 1000, unsized).download(offer, [&](const UpdaterEvent& e) { unsized_events.push_back(e); });
              }),
              "The launcher update is too large.");
    ASSERT_FALSE(unsized_events.empty());
    EXPECT_EQ(unsized_events.front().kind, UpdaterEvent::Kind::started);
    // The missing length is passed on as missing, not as zero, so a listener can tell an unknown
    // size from an empty file.
    EXPECT_FALSE(unsized_events.front().contentLength);
    // Covers both refused downloads: neither left a part beside the program.
    EXPECT_EQ(folder_names(), std::vector<std::string>{"quarven-launcher"});

    // A package that fails its signature is not kept either.
    service.server.on("GET", "/updates/package", fake::Reply::bytes(bytes + "!"));
    // The offer still carries the signature of the bytes without the "!". The download itself
    // checks it, so a bad package is gone before an install can be asked for.
    EXPECT_EQ(updater_failure([&] { updater().download(offer, {}); }),
              "The update package's signature doesn't match the launcher's key.");
    EXPECT_EQ(folder_names(), std::vector<std::string>{"quarven-launcher"});
}

TEST_F(UpdaterTest, AnInstallReplacesTheFileWholeWhileAnOpenReaderKeepsTheOldOne) {
    testkit::serve_update(service.server, key, "0.8.0", "new program, longer than the old");
    const auto offer = *updater().check();
    const fs::path package = updater().download(offer, {});
    // Opened before the install, as a running copy would hold it. The rename only changes which
    // file the name leads to; the old file lives on until its last reader closes it.
    const int reader = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(updater().supported());
    updater().install(offer, package);
    EXPECT_EQ(testkit::read_file(target), "new program, longer than the old");
    // The downloaded package had mode 0700; the installed file has taken over the mode of the one
    // it replaced.
    EXPECT_EQ(static_cast<int>(fs::status(target).permissions()), 0751);
    EXPECT_FALSE(fs::exists(package));
    EXPECT_EQ(shell::installed_target(), target);
    char buf[64] = {};
    // 11 is the length of "old program". The buffer starts zeroed, so the bytes read end as a
    // string.
    EXPECT_EQ(::read(reader, buf, sizeof buf), 11);
    EXPECT_EQ(std::string(buf), "old program");
    ::close(reader);
}

TEST_F(UpdaterTest, AFolderTheUserMayNotWriteIsNotSupported) {
    testkit::serve_update(service.server, key, "0.8.0", "new program");
    const auto offer = *updater().check();
    // Downloaded while the folder can still be written, so that the install below has a real
    // package and is refused for the folder alone.
    const fs::path package = updater().download(offer, {});
    // Replacing a file by rename needs write permission on its folder, not on the file. Root
    // passes over these bits, so the test has to run as an ordinary user.
    fs::permissions(folder, static_cast<fs::perms>(0555));
    EXPECT_FALSE(updater().supported());
    EXPECT_EQ(updater_failure([&] { updater().install(offer, package); }),
              "This copy of Quarven Launcher can't update itself; update it the way it was installed.");
    EXPECT_EQ(updater_failure([&] { updater().download(offer, {}); }),
              "This copy of Quarven Launcher can't update itself; update it the way it was installed.");
    // Given back before the test ends, since files in a folder without write permission can't be
    // removed.
    fs::permissions(folder, static_cast<fs::perms>(0755));
    EXPECT_EQ(testkit::read_file(target), "old program");
    // A target that isn't a regular file isn't either.
    const shell::Updater on_folder(shell::updater_settings(), "0.7.32", {folder, "linux-x86_64"}, selfupdate::net_get());
    EXPECT_FALSE(on_folder.supported());
}

// The AppImage runtime hands APPIMAGE and APPDIR to every program it starts: they name this
// program's image only when the program file lies inside the mounted image.
TEST(UpdateTarget, AnAppImageIsTheTargetOnlyWhenTheProgramRunsFromItsMount) {
    const fs::path root = testkit::temp_root() / "mounts";
    const fs::path mount = root / ".mount_QuarvA";
    const fs::path program = mount / "usr" / "bin" / "quarven-launcher";
    const fs::path plain = root / "opt" / "quarven-launcher";
    testkit::write_file(program, "image program");
    testkit::write_file(plain, "plain program");
    // Its name is the beginning of ".mount_QuarvABC", which one case below uses for the program.
    // Comparing paths as text would take the program for a part of this mount.
    fs::create_directories(root / ".mount_QuarvAB");
    // The same mount under a second name: links have to be resolved before the two paths are
    // compared.
    fs::create_directory_symlink(mount, root / "linked-mount");
    const std::string image = (root / "Quarven.AppImage").string();
    const std::string other_image = (root / "Other.AppImage").string();
    struct Case {
        const char* label;
        const char* appimage;
        std::string appdir;
        fs::path program;
        fs::path file;
        std::string platform;
    };
    // When the program lies in its mount, the target is the image file, because that is what can
    // be replaced, and the platform asks for an AppImage package. In the other cases the program's
    // own path comes back with the plain platform. Both variables are needed: with either one
    // missing, even a program inside the mount counts as plain.
    const Case cases[] = {
        {"run from its own mount", image.c_str(), mount.string(), program, image, "linux-x86_64-appimage"},
        {"its mount through a link", image.c_str(), (root / "linked-mount").string(), program, image, "linux-x86_64-appimage"},
        {"started by another AppImage", other_image.c_str(), (root / ".mount_Other").string(), plain, plain, "linux-x86_64"},
        {"a mount whose name only begins like its folder", image.c_str(), (root / ".mount_QuarvAB").string(),
         root / ".mount_QuarvABC" / "quarven-launcher", root / ".mount_QuarvABC" / "quarven-launcher", "linux-x86_64"},
        {"no APPDIR", image.c_str(), "", program, program, "linux-x86_64"},
        {"no APPIMAGE", nullptr, mount.string(), program, program, "linux-x86_64"},
    };
    for (const Case& c : cases) {
        // An empty appdir in the table stands for an unset variable and is passed as a null
        // pointer.
        const auto got = shell::target_for(c.appimage, c.appdir.empty() ? nullptr : c.appdir.c_str(), c.program);
        EXPECT_EQ(got.file, c.file) << c.label;
        EXPECT_EQ(got.platform, c.platform) << c.label;
    }

    // This test program is not inside the other program's image: its own file is the target.
    const auto set = [](const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); };
    set("APPIMAGE", other_image);
    set("APPDIR", mount.string());
    const auto target = shell::running_target();
    ::unsetenv("APPIMAGE");
    ::unsetenv("APPDIR");
    // /proc/self/exe links to the file of the running process, so the expectation holds wherever
    // the tests were built.
    EXPECT_EQ(target.file, fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(target.platform, "linux-x86_64");
}

TEST_F(UpdaterTest, ThePageHoldsOffersByIdUntilInstalledOrReleased) {
    const std::string bytes(100 * 1024, 'n');
    testkit::serve_update(service.server, key, "0.8.0", bytes);
    // The page's updater commands get their updater from this maker, so they work on the pretend
    // installation and the fake service instead of the real program.
    shell::set_updater_maker([this] { return updater(); });
    // The maker captures this fixture and is kept outside it. The destructor clears it even when
    // an ASSERT leaves the test early, so no later test can call into a fixture that is gone.
    struct MakerReset {
        ~MakerReset() { shell::set_updater_maker({}); }
    } maker_reset;
    const shell::ShellContext ctx = shell::build_shell_context();
    shell::Headless headless;
    shell::PageLink link(ctx, headless);
    // Runs a command as the main window on the program's own page and waits for its answer. Errors
    // are also printed, because the comparisons below don't always show them.
    const auto call = [&](const std::string& cmd, Json args) {
        const auto got = testkit::answer_of(
            [&](commands::Responder r) { link.call("main", true, cmd, std::move(args), std::move(r)); });
        if (!got) std::cerr << cmd << ": " << got.error() << "\n";
        return got;
    };

    const auto offer = call("plugin:updater|check", Json::object());
    ASSERT_TRUE(offer) << offer.error();
    // The page gets an id and the texts to show. The package address and the signature stay on
    // this side, so the page can't swap them.
    EXPECT_EQ(*offer, (Json{{"id", 1}, {"version", "0.8.0"}, {"date", "2026-12-01T10:00:00Z"}, {"body", "Fixes"}}));
    // Refused for want of a download, but the offer is kept: the next call uses the same id.
    EXPECT_EQ(call("plugin:updater|install", {{"rid", 1}}), commands::Answer(std::unexpected("Download the update first.")));
    // onEvent is the name under which the progress events are sent to the page.
    EXPECT_EQ(call("plugin:updater|download", {{"rid", 1}, {"onEvent", "__update_1"}}), commands::Answer(Json(nullptr)));
    const auto events = headless.events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), (std::pair<std::string, Json>{"__update_1", {{"event", "Started"}, {"data", {{"contentLength", bytes.size()}}}}}));
    EXPECT_EQ(events.back(), (std::pair<std::string, Json>{"__update_1", {{"event", "Finished"}}}));
    std::uint64_t sum = 0;
    // Leaves out the first and the last event, which carry no chunkLength; the pieces between must
    // add up to the announced length.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) sum += events[i].second.at("data").at("chunkLength").get<std::uint64_t>();
    EXPECT_EQ(sum, bytes.size());
    EXPECT_EQ(testkit::read_file(target), "old program") << "a download installs nothing";

    EXPECT_EQ(call("plugin:updater|install", {{"rid", 1}}), commands::Answer(Json(nullptr)));
    EXPECT_EQ(testkit::read_file(target), bytes);
    // A finished install uses up its offer, so the same id can't install twice.
    EXPECT_EQ(call("plugin:updater|install", {{"rid", 1}}),
              commands::Answer(std::unexpected("That update is no longer available."))) << "installed: gone";

    // Released: its downloaded file with it, and refused from then on.
    testkit::write_file(target, "old program");
    // Each check hands out the next number and ids aren't used again, so a page that still holds
    // id 1 can't reach this offer.
    ASSERT_EQ(call("plugin:updater|check", Json::object())->at("id"), 2);
    EXPECT_EQ(call("plugin:updater|download", {{"rid", 2}, {"onEvent", "__update_2"}}), commands::Answer(Json(nullptr)));
    // Two names: the program and the downloaded package, which the close below must take away.
    EXPECT_EQ(folder_names().size(), 2u);
    EXPECT_EQ(call("plugin:resources|close", {{"rid", 2}}), commands::Answer(Json(nullptr)));
    EXPECT_EQ(folder_names(), std::vector<std::string>{"quarven-launcher"});
    // A released id is refused before anything is fetched or installed.
    EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", 2}, {"onEvent", "e"}}),
              commands::Answer(std::unexpected("That update is no longer available.")));
    EXPECT_EQ(testkit::read_file(target), "old program");

    // A failed download and a failed install answer their sentence and are logged.
    ASSERT_EQ(call("plugin:updater|check", Json::object())->at("id"), 3);
    service.server.on("GET", "/updates/package", fake::Reply::status_only(503));
    EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", 3}, {"onEvent", "e"}}),
              commands::Answer(std::unexpected("Couldn't download the launcher update: the server answered 503.")));
    // The search begins at the bracket that ends the line's prefix, so the time in front of it
    // doesn't matter. The log adds the version, which the page's answer doesn't name.
    EXPECT_NE(testkit::log_text().find(
                  "] Couldn't download launcher update 0.8.0: Couldn't download the launcher update: the server answered 503.\n"),
              std::string::npos)
        << testkit::log_text();
    // Replaces the 503 answer, so that the next offer can be downloaded again.
    testkit::serve_update(service.server, key, "0.8.0", bytes);
    ASSERT_EQ(call("plugin:updater|check", Json::object())->at("id"), 4);
    ASSERT_EQ(call("plugin:updater|download", {{"rid", 4}, {"onEvent", "e"}}), commands::Answer(Json(nullptr)));
    // Locked only after the download, so the failure falls on the install step and is logged as
    // one.
    fs::permissions(folder, static_cast<fs::perms>(0555));
    EXPECT_EQ(call("plugin:updater|install", {{"rid", 4}}),
              commands::Answer(std::unexpected(
                  "This copy of Quarven Launcher can't update itself; update it the way it was installed.")));
    fs::permissions(folder, static_cast<fs::perms>(0755));
    EXPECT_NE(testkit::log_text().find("] Couldn't install launcher update 0.8.0: This copy of Quarven Launcher can't"),
              std::string::npos);
    // After the failed download and the failed install the program is still the one put there
    // before.
    EXPECT_EQ(testkit::read_file(target), "old program");
}

}  // namespace
