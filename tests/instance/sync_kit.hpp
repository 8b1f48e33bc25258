// The stage of the synchronisation tests: an instance "1.20.1@x" of the standard kind, the
// Modrinth fake serving versions and files (the client mod's too), and a recorded progress.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "account/api.hpp"
#include "core/paths.hpp"
#include "instance/mods.hpp"
#include "net/net_hash.hpp"
#include "support/fake_server.hpp"
#include "support/modrinth_fake.hpp"
#include "support/modrinth_fixtures.hpp"
#include "support/testkit.hpp"

namespace synckit {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using fake::Reply;

inline const std::string MC = "1.20.1@x";
inline const std::string CLIENT_BYTES = "the launcher's own mod";

inline fs::path dir() {
    return paths::instance_dir(MC);
}

// Empty before anything has been logged, so a test can search the text without checking for the
// file first.
inline std::string log_text() {
    return fs::exists(paths::log_file()) ? testkit::read_file(paths::log_file()) : "";
}

// Every file below the instance folder with its bytes.
inline std::map<std::string, std::string> snapshot() {
    // Keyed by the path relative to the instance, so two snapshots can be compared directly to
    // show that a run changed nothing. Folders themselves don't appear, and a missing instance
    // gives an empty map.
    std::map<std::string, std::string> out;
    if (!fs::exists(dir())) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir()))
        if (e.is_regular_file()) out[e.path().lexically_relative(dir()).string()] = testkit::read_file(e.path());
    return out;
}

inline std::string sha256(std::string_view bytes) {
    net::Hasher h(net::HashKind::Sha256);
    h.update(bytes);
    return *h.finish();
}

using Call = std::tuple<std::string, std::string, std::uint64_t, std::uint64_t>;

// A test sets up projects with versions, release or simple, runs sync, and then looks at the
// files, the server's counts and the recorded progress. m_ guards served_, failing_ and calls_,
// which the server's handler and the progress callback use as well as the test.
class Sync : public ::testing::Test {
protected:
    static inline const std::string& MC = synckit::MC;

    // A test with several cases can call fresh itself between them.
    void SetUp() override { fresh(); }

    // A clean instance and log, no remembered lookups, Fabric API and Mod Menu on Modrinth.
    void fresh() {
        fs::remove_all(dir());
        // Lookups remembered from an earlier case could spare requests and so change what asked
        // counts.
        fs::remove(paths::data_dir() / "modrinth-lookups.json");
        fs::remove(paths::log_file());
        {
            // The lock must end before simple is called below: that leads to versions, which takes
            // m_ again, and a std::mutex can't be locked twice by one thread.
            const std::lock_guard lock(m_);
            // served_ isn't cleared. Versions given to other projects stay, while those of
            // fabric-api and modmenu are replaced below. A handler left by an earlier fail answers
            // normally again once failing_ is empty.
            failing_.clear();
            calls_.clear();
        }
        m.server().reset_counters();
        // The digest is worked out from the same bytes the server hands out, so the two agree.
        asset = {"1.20.1", "quarven-1.0.jar", m.add_file("quarven-1.0.jar", CLIENT_BYTES), sha256(CLIENT_BYTES)};
        simple("fabric-api");
        simple("modmenu");
    }

    // A file a version lists, served as "bytes of {name}" from `host` (the name by default).
    Json file_of(const std::string& name, bool primary = true, const std::string& host = "") {
        return fixtures::modrinth_file(m, name, "bytes of " + name, primary, host);
    }
    // One version; with a game version it is served only for that one.
    static Json version(const std::string& number, const std::string& type, std::vector<Json> files, const std::string& game = "") {
        // The id comes from the number alone, so versions with the same number share it across
        // projects: everything made by release is "id-1".
        fixtures::ModrinthVersion v("id-" + number, type);
        v.number(number).files(std::move(files)).dependencies({});
        if (!game.empty()) v.game_versions({game});
        return v.json();
    }
    void versions(const std::string& project, std::vector<Json> list) {
        {
            const std::lock_guard lock(m_);
            // Copied here before the list is moved on below, because the handler that fail
            // installs answers from this copy.
            served_[project] = list;
        }
        m.add_versions(project, std::move(list));
    }
    void release(const std::string& project, std::vector<Json> files, std::vector<Json> dependencies = {}) {
        Json v = version("1", "release", std::move(files));
        // Replaces the empty dependency list that version has set.
        v["dependencies"] = std::move(dependencies);
        versions(project, {v});
    }
    // A project whose one file is "{project}.jar".
    void simple(const std::string& project, std::vector<Json> dependencies = {}) {
        release(project, {file_of(project + ".jar")}, std::move(dependencies));
    }
    // The project's version lookups answer 500 until heal.
    void fail(const std::string& project) {
        {
            const std::lock_guard lock(m_);
            failing_.insert(project);
        }
        // The handler outlives this call, so it holds its own copy of the project's name, and it
        // looks at failing_ on every request. After heal it stays in place and returns the
        // project's whole list, whatever game version was asked for.
        m.server().on("GET", "/v2/project/" + project + "/version", [this, project](const fake::Request&) {
            const std::lock_guard lock(m_);
            if (failing_.contains(project)) return Reply::status_only(500);
            return Reply::json(served_[project]);
        });
    }
    void heal(const std::string& project) {
        const std::lock_guard lock(m_);
        failing_.erase(project);
    }

    // The change starts from a default record and the result replaces the saved one, so nothing
    // from an earlier call is kept.
    void record(const std::function<void(mods::Instance&)>& change) {
        mods::Instance r;
        change(r);
        mods::save_instance(MC, r);
    }
    // Writes the text as given instead of building it from entries, so a test decides every byte
    // of the file.
    static void managed(std::string_view text) { testkit::write_file(mods::managed_file(MC), text); }
    static std::vector<Strings> entries() {
        std::vector<Strings> out;
        for (const auto& e : mods::load_managed(MC).files) out.push_back({e.source, e.file, e.kind});
        return out;
    }

    // on_progress runs while m_ is held. It must not call calls, versions, fail or heal, which
    // would wait for the same lock forever; cancelling the run from it is fine.
    mods::SyncProgress sink() {
        return [this](const std::string& stage, const std::string& message, std::uint64_t done, std::uint64_t total) {
            const std::lock_guard lock(m_);
            calls_.emplace_back(stage, message, done, total);
            if (on_progress) on_progress(done, total);
        };
    }
    std::vector<Call> calls() {
        const std::lock_guard lock(m_);
        return calls_;
    }
    // The run's error text, or "no failure".
    std::string sync(const tasks::Cancel& cancel = tasks::exiting()) {
        // An exception from the run becomes text here, so a test compares strings instead of
        // catching.
        return testkit::failure_of([&] { mods::sync_mods(MC, asset, sink(), cancel); });
    }

    std::size_t asked(const std::string& project) { return m.server().count("/v2/project/" + project + "/version"); }
    std::size_t fetched(const std::string& host) { return m.server().count("/files/" + host); }
    std::size_t files_fetched() {
        std::size_t n = 0;
        // Counts downloads from every host together, where fetched looks at one.
        for (const auto& r : m.server().requests())
            if (r.path.starts_with("/files/")) ++n;
        return n;
    }

    fake::Modrinth m;
    api::LatestAsset asset;
    std::function<void(std::uint64_t, std::uint64_t)> on_progress;  // called under the record's lock

private:
    std::mutex m_;
    std::map<std::string, std::vector<Json>> served_;
    std::set<std::string> failing_;
    std::vector<Call> calls_;
};

}  // namespace synckit
